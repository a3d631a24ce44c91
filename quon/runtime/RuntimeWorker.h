#pragma once

#include "LuaRuntime.h"
#include "WebSocketTransport.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quon
{
struct InboundMessage
{
    ConnectionHandle sender;
    std::string payload; // the frame's bytes as received
};

// The worker thread, the only one that touches the Lua state: each turn it sleeps until a message arrives or
// the earliest clock wake-up or metro tick comes due, handles at most one message, then fires what is due.
// So wake-ups are late only by what the machine adds, not by a polling period. Replies leave through the
// reply function, on the worker thread.
class RuntimeWorker
{
  public:
    using Reply = std::function<void(const ConnectionHandle& to, std::string text)>;

    // The longest sleep with nothing scheduled; messages and stop wake the worker at once anyway.
    static constexpr auto maxIdleWait = std::chrono::milliseconds(250);

    RuntimeWorker(LuaRuntime& lua, Reply reply);
    ~RuntimeWorker();

    RuntimeWorker(const RuntimeWorker&) = delete;
    RuntimeWorker& operator=(const RuntimeWorker&) = delete;

    // Owner's thread. start throws std::system_error when the thread cannot be made.
    void start();
    // Lets the turn in progress finish, then joins; queued messages are dropped.
    void stop();
    bool isRunning() const noexcept { return running.load(); }

    // Any thread (the network thread in practice).
    void enqueue(InboundMessage message);

  private:
    void runtimeWorkerLoop();
    // Worker thread: until a message or stop comes, or the earliest wake-up is due. Takes the oldest message.
    std::optional<InboundMessage> awaitTurn();

    LuaRuntime& lua;
    Reply reply;
    std::thread workerThread;
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<InboundMessage> inbound; // guarded by queueMutex
    std::atomic<bool> running{false};
};
} // namespace quon
