#pragma once

#include <juce_core/juce_core.h>

class VORLProcessor;

// The live-coding runtime's host object, owned by the processor once started; message thread only.
// Stand-in until the runtime server lands: start() marks the host running but opens no server, so it has no
// web address.
class QuonRuntimeHost
{
  public:
    explicit QuonRuntimeHost(VORLProcessor* processor);
    ~QuonRuntimeHost();

    QuonRuntimeHost(const QuonRuntimeHost&) = delete;
    QuonRuntimeHost& operator=(const QuonRuntimeHost&) = delete;

    void start();
    void stop();
    bool isRunning() const noexcept { return running; }
    // Empty while no server is bound to a port.
    juce::String getWebUrl() const;

  private:
    VORLProcessor* processor;
    juce::String host{"127.0.0.1"};
    int boundPort = 0;
    bool running = false;
};
