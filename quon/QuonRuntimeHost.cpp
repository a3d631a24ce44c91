/*
 * Owns one runtime server at a time, together with the gate its host calls wait at and the address
 * it was bound to. start launches the server over a fresh gate and stores all of these only once
 * the launch has succeeded. stop goes the other way: it cancels the gate, stops and destroys the
 * server, then forgets the gate and the address. The destructor runs stop as well.
 */
#include "quon/QuonRuntimeHost.h"

#include "quon/runtime/RuntimeLaunch.h"
#include "quon/runtime/RuntimeServer.h"

#include <juce_core/juce_core.h>

#include <exception>
#include <utility>

namespace
{
void writeLogLine(const std::string& line)
{
    juce::Logger::writeToLog(juce::String(line));
}

const char* flag(bool value)
{
    return value ? "1" : "0";
}
} // namespace

QuonRuntimeHost::QuonRuntimeHost(HostApiFactory factory) : makeHostApi(std::move(factory))
{
    configureFromEnvironment();
    writeLogLine("[lifecycle] [quon] host constructed");
}

QuonRuntimeHost::~QuonRuntimeHost()
{
    writeLogLine("[lifecycle] [quon] host destructor");
    stop();
}

void QuonRuntimeHost::configureFromEnvironment()
{
    const auto config = quon::readRuntimeEndpointConfig();
    host = config.host;
    basePort = config.basePort;
    portSearchCount = config.portSearchCount;
}

void QuonRuntimeHost::start()
{
    writeLogLine(std::string("[lifecycle] [quon] start requested (running=") + flag(running) + ")");
    if (running)
    {
        writeLogLine("[lifecycle] [quon] start skipped: already running");
        return;
    }
    configureFromEnvironment();

    // Kept local until the launch succeeds. The launch callback captures it, so every attempt of
    // this start shares the one gate.
    auto gate = std::make_shared<quon::HostCallGate>();
    quon::RuntimeEndpointConfig config;
    config.host = host;
    config.basePort = basePort;
    config.portSearchCount = portSearchCount;
    // Each attempt builds a whole server with its own host interface and Lua state.
    auto launch = quon::launchRuntimeServer(
        config, [this, gate] { return std::make_unique<quon::RuntimeServer>(makeHostApi(gate)); },
        writeLogLine);
    // No member has taken anything from the launch yet, so the host stays stopped and start can be
    // called again.
    if (launch.server == nullptr)
        return;
    server = std::move(launch.server);
    callGate = std::move(gate);
    boundHost = launch.host;
    boundPort = launch.port;
    running = true;
}

void QuonRuntimeHost::stop()
{
    writeLogLine(std::string("[lifecycle] [quon] stop requested (running=") + flag(running) + ")");
    // First release a host call that waits for this (the message) thread, or the join below would wait for
    // ever; stopping the server then interrupts the Lua code that runs.
    if (callGate != nullptr)
        callGate->cancel();
    // Reached after a failed start, before any start and on a repeated stop.
    if (server == nullptr)
    {
        running = false;
        boundHost.clear();
        boundPort = 0;
        writeLogLine("[lifecycle] [quon] stop no-op: no active server");
        return;
    }
    try
    {
        server->stop();
    }
    catch (const std::exception& error)
    {
        writeLogLine(std::string("[quon] runtime stop error: ") + error.what());
    }
    // A try block of its own, so that the server is destroyed even if its stop threw.
    try
    {
        server.reset();
    }
    catch (const std::exception& error)
    {
        writeLogLine(std::string("[quon] runtime stop error: ") + error.what());
    }
    // A cancelled gate cannot be opened again, so it is dropped here and the next start makes
    // another.
    callGate.reset();
    running = false;
    boundHost.clear();
    boundPort = 0;
    writeLogLine("[lifecycle] [quon] stop complete");
}

std::string QuonRuntimeHost::getWebUrl() const
{
    if (!running || boundPort <= 0)
        return {};
    // The wildcard address means listening on every interface and is no destination for a browser,
    // so the loopback address is shown instead.
    const auto shownHost =
        (boundHost.empty() || boundHost == "0.0.0.0") ? std::string("127.0.0.1") : boundHost;
    return "http://" + shownHost + ":" + std::to_string(boundPort) + "/";
}
