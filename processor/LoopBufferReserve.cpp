#include "processor/LoopBufferReserve.h"

#include <new>

namespace vorl
{
std::optional<LoopBuffers> makeLoopBuffers(std::uint32_t frames)
{
    try
    {
        // Filled with zeros, not only reserved: the pages are the process's before a loop reads them.
        LoopBuffers buffers;
        buffers.left.assign(frames, 0.0);
        buffers.right.assign(frames, 0.0);
        return buffers;
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
}

LoopBufferReserve::~LoopBufferReserve()
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (maker.joinable())
        maker.join();
}

void LoopBufferReserve::keepReady(std::uint32_t frames)
{
    if (frames == 0)
        return;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (stopping)
            return;
        if ((ready && ready->left.size() == frames) || (makingFrames == frames && wantedFrames == 0))
            return;
        if (ready)
            released.push_back(std::move(*std::exchange(ready, std::nullopt)));
        wantedFrames = frames;
        startMaker();
    }
    wake.notify_all();
}

void LoopBufferReserve::release(std::vector<LoopBuffers>&& buffers)
{
    if (buffers.empty())
        return;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (stopping)
            return; // freed by the caller
        for (auto& pair : buffers)
            released.push_back(std::move(pair));
        startMaker();
    }
    buffers.clear();
    wake.notify_all();
}

void LoopBufferReserve::startMaker()
{
    if (!maker.joinable())
        maker = std::thread([this] { run(); });
}

std::optional<LoopBuffers> LoopBufferReserve::take(std::uint32_t frames)
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (!ready || ready->left.size() != frames)
        return std::nullopt;
    return std::exchange(ready, std::nullopt);
}

void LoopBufferReserve::giveBack(LoopBuffers&& buffers)
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (!ready && !buffers.left.empty() && buffers.left.size() == buffers.right.size())
        ready = std::move(buffers);
}

void LoopBufferReserve::run()
{
    std::unique_lock<std::mutex> hold(mutex);
    for (;;)
    {
        wake.wait(hold, [this] { return stopping || wantedFrames != 0 || !released.empty(); });
        if (stopping)
            return;
        if (!released.empty())
        {
            auto freed = std::exchange(released, {});
            hold.unlock();
            freed.clear();
            hold.lock();
            continue;
        }
        const auto frames = std::exchange(wantedFrames, 0u);
        makingFrames = frames;
        hold.unlock();
        auto made = makeLoopBuffers(frames);
        hold.lock();
        makingFrames = 0;
        // A pair of the length asked last is kept; one outdated meanwhile is freed outside the lock.
        if (made && wantedFrames == 0 && !ready && !stopping)
            ready = std::move(made);
        hold.unlock();
        made.reset();
        hold.lock();
    }
}
} // namespace vorl
