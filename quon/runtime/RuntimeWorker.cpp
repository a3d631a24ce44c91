/*
 * Feeds queued messages and scheduler ticks to the Lua runtime from a single thread. enqueue and
 * stop signal the condition variable that awaitTurn sleeps on, and runtimeWorkerLoop passes what
 * it returns to handleRuntimeCommand, whose answers go out through reply. queueMutex guards the
 * queue and also stop's change of running to false.
 */
#include "RuntimeWorker.h"

#include "RuntimeProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace quon
{
RuntimeWorker::RuntimeWorker(LuaRuntime& runtime, Reply replyFunction)
    : lua(runtime), reply(std::move(replyFunction))
{
}

RuntimeWorker::~RuntimeWorker()
{
    stop();
}

void RuntimeWorker::start()
{
    if (running.exchange(true))
        return;
    try
    {
        workerThread = std::thread([this] { runtimeWorkerLoop(); });
    }
    catch (...)
    {
        running = false;
        throw;
    }
}

void RuntimeWorker::stop()
{
    {
        // Cleared under the mutex so the change cannot fall between awaitTurn's check of its
        // condition and its sleep, which would lose the notification and delay the join by up to
        // 250 ms.
        std::lock_guard<std::mutex> lock(queueMutex);
        running = false;
    }
    queueCondition.notify_all();
    if (workerThread.joinable())
        workerThread.join();
    std::lock_guard<std::mutex> lock(queueMutex);
    inbound.clear();
}

void RuntimeWorker::enqueue(InboundMessage message)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        inbound.push_back(std::move(message));
    }
    queueCondition.notify_one();
}

std::optional<InboundMessage> RuntimeWorker::awaitTurn()
{
    // Read before the lock: only this thread schedules, so nothing moves the deadline meanwhile.
    auto wait = std::chrono::nanoseconds(maxIdleWait);
    // A wake-up 5 ms ahead gives a 5 ms wait, one 2 s ahead is cut to 250 ms, and one already past
    // gives 0 instead of a negative wait.
    if (const auto wakeup = lua.nextWakeupTime())
        wait = std::min(wait, std::chrono::nanoseconds(std::max<std::int64_t>(
                                  0, saturatingSubtract(*wakeup, lua.readSteadyClock()))));
    std::unique_lock<std::mutex> lock(queueMutex);
    queueCondition.wait_for(lock, wait, [this] { return !inbound.empty() || !running.load(); });
    if (inbound.empty())
        return std::nullopt;
    auto message = std::move(inbound.front());
    inbound.pop_front();
    return message;
}

void RuntimeWorker::runtimeWorkerLoop()
{
    while (running.load())
    {
        const auto message = awaitTurn();
        try
        {
            if (message)
            {
                const auto& sender = message->sender;
                handleRuntimeCommand(lua, message->payload,
                                     [this, &sender](std::string text) { reply(sender, std::move(text)); });
            }
            // Runs after a message turn too, so a steady stream of messages cannot starve the
            // timers.
            lua.tickSchedulers();
        }
        catch (...)
        {
            // A sink that threw; the next turn goes on.
        }
    }
}
} // namespace quon
