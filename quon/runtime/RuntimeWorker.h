#pragma once

#include "LuaRuntime.h"
#include "WebSocketTransport.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quon
{
struct InboundMessage
{
    ConnectionHandle sender;
    std::string payload; // the frame's bytes as received
};

// The worker thread, the only one that touches the Lua state: each turn it waits at most 2 ms for a queued
// message, handles at most one, fires due clock wake-ups and metro ticks and pauses 1 ms. Replies leave
// through the reply function, on the worker thread.
class RuntimeWorker
{
  public:
    using Reply = std::function<void(const ConnectionHandle& to, std::string text)>;

    static constexpr auto idleWait = std::chrono::milliseconds(2);
    static constexpr auto turnPause = std::chrono::milliseconds(1);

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

    LuaRuntime& lua;
    Reply reply;
    std::thread workerThread;
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<InboundMessage> inbound; // guarded by queueMutex
    std::atomic<bool> running{false};
};
} // namespace quon
