#include "quon/QuonRuntimeHost.h"

QuonRuntimeHost::QuonRuntimeHost(VORLProcessor* owner) : processor(owner)
{
    juce::Logger::writeToLog("[lifecycle] [quon] host constructed");
}

QuonRuntimeHost::~QuonRuntimeHost()
{
    juce::Logger::writeToLog("[lifecycle] [quon] host destructor");
    stop();
}

void QuonRuntimeHost::start()
{
    if (running)
    {
        juce::Logger::writeToLog("[lifecycle] [quon] start skipped: already running");
        return;
    }
    running = true;
}

void QuonRuntimeHost::stop()
{
    juce::Logger::writeToLog("[lifecycle] [quon] stop requested (running=" + juce::String(running ? 1 : 0) +
                             ")");
    if (!running)
    {
        juce::Logger::writeToLog("[lifecycle] [quon] stop no-op: no active server");
        return;
    }
    running = false;
    boundPort = 0;
    juce::Logger::writeToLog("[lifecycle] [quon] stop complete");
}

juce::String QuonRuntimeHost::getWebUrl() const
{
    if (!running || boundPort <= 0)
        return {};
    const auto shownHost = (host.isEmpty() || host == "0.0.0.0") ? juce::String("127.0.0.1") : host;
    return "http://" + shownHost + ":" + juce::String(boundPort) + "/";
}
