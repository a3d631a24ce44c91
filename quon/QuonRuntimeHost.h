#pragma once

#include "quon/HostCallGate.h"

#include <functional>
#include <memory>
#include <string>

namespace quon
{
class RuntimeHostApi;
class RuntimeServer;
} // namespace quon

// The processor's handle on the live-coding runtime: starts the runtime server on the first free port of its
// window on the loopback interface, reports the web editor's address while it runs, and stops it. Message
// thread only; nothing here throws: a failure is logged and leaves the host stopped.
class QuonRuntimeHost
{
  public:
    // Makes the host interface of one server attempt, over the gate that server's stop releases.
    using HostApiFactory =
        std::function<std::unique_ptr<quon::RuntimeHostApi>(std::shared_ptr<quon::HostCallGate> gate)>;

    explicit QuonRuntimeHost(HostApiFactory makeHostApi);
    ~QuonRuntimeHost();

    QuonRuntimeHost(const QuonRuntimeHost&) = delete;
    QuonRuntimeHost& operator=(const QuonRuntimeHost&) = delete;

    // Reads VORL_QUON_RUNTIME_HOST, VORL_QUON_RUNTIME_PORT and VORL_QUON_RUNTIME_PORT_SEARCH_COUNT.
    void configureFromEnvironment();
    // Idempotent while running; reads the environment again at every start.
    void start();
    // Releases host calls waiting for the message thread, stops Lua code that runs, closes every connection
    // and joins the runtime's threads. Idempotent.
    void stop();
    bool isRunning() const noexcept { return running; }
    // "http://<host>:<port>/" while running, else empty.
    std::string getWebUrl() const;

  private:
    HostApiFactory makeHostApi;
    std::unique_ptr<quon::RuntimeServer> server;
    std::string host{"127.0.0.1"};
    int basePort = 17321;
    int portSearchCount = 32;
    std::string boundHost;
    int boundPort = 0;
    bool running = false;
    // The gate of the running server's host interfaces; a new one for every start.
    std::shared_ptr<quon::HostCallGate> callGate;
};
