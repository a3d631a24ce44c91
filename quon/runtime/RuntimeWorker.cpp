#include "RuntimeWorker.h"

#include "RuntimeProtocol.h"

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

void RuntimeWorker::runtimeWorkerLoop()
{
    while (running.load())
    {
        std::optional<InboundMessage> message;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            if (inbound.empty())
                queueCondition.wait_until(lock, std::chrono::steady_clock::now() + idleWait);
            if (!inbound.empty())
            {
                message = std::move(inbound.front());
                inbound.pop_front();
            }
        }
        try
        {
            if (message)
            {
                const auto& sender = message->sender;
                handleRuntimeCommand(lua, message->payload,
                                     [this, &sender](std::string text) { reply(sender, std::move(text)); });
            }
            lua.tickSchedulers();
        }
        catch (...)
        {
            // A sink that threw; the next turn goes on.
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + turnPause);
    }
}
} // namespace quon
