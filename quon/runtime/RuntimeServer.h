#pragma once

#include "RuntimeHostApi.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quon
{
// The server could not start: the stage that failed ("listen", "start_accept") and the system's error.
class RuntimeStartError : public std::runtime_error
{
  public:
    RuntimeStartError(const std::error_code& error, const std::string& stage);
    bool isAddressInUse() const noexcept { return addressInUse; }

  private:
    bool addressInUse;
};

// The live-coding runtime served to browsers on this machine: HTTP (the web editor) and the websocket
// protocol on one port of 127.0.0.1, with a network thread for the sockets and a worker thread for the Lua
// state. start, stop and destruction run on the owner's (message) thread.
class RuntimeServer
{
  public:
    // A null host interface gives the in-memory one. Throws std::runtime_error when Lua cannot be set up.
    explicit RuntimeServer(std::unique_ptr<RuntimeHostApi> hostApi);
    ~RuntimeServer();

    RuntimeServer(const RuntimeServer&) = delete;
    RuntimeServer& operator=(const RuntimeServer&) = delete;

    // address "127.0.0.1" or "localhost"; either way the socket is bound to 127.0.0.1 only. Port 0 takes a
    // free port. Throws std::runtime_error for any other address, RuntimeStartError when listening or
    // accepting fails, the library's exception when the I/O set-up fails and std::system_error for a thread.
    void start(const std::string& address, int port);
    // Stops Lua code that is running, closes every connection, joins both threads. Final.
    void stop();
    // The bound port while running, else 0.
    int getPort() const noexcept;

  private:
    class Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace quon
