#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

namespace vorl::test
{
// One logger for the whole test program, installed before any test starts a thread. Captures come and go
// under its mutex: swapping JUCE's global logger pointer while the processor's own threads (the grid thread
// among them) write lines would be a data race.
class TestLogHub : public juce::Logger
{
  public:
    using Sink = std::function<void(const juce::String&)>;

    void add(const void* owner, Sink sink)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        sinks.emplace_back(owner, std::move(sink));
    }

    void remove(const void* owner)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        std::erase_if(sinks, [owner](const auto& entry) { return entry.first == owner; });
    }

    bool isInstalled() const { return juce::Logger::getCurrentLogger() == this; }

  protected:
    void logMessage(const juce::String& message) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (sinks.empty())
            std::cerr << message << std::endl;
        for (auto& entry : sinks)
            entry.second(message);
    }

  private:
    std::mutex mutex;
    std::vector<std::pair<const void*, Sink>> sinks;
};

inline TestLogHub& testLogHub()
{
    static TestLogHub hub;
    return hub;
}
} // namespace vorl::test
