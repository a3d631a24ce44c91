/*
 * Keeps pairs of loop buffers at hand so that taking one needs no allocation. Callers ask for a
 * length with keepReady and collect it with take; one worker thread, run, does the slow work of
 * making, zeroing and freeing with the mutex released. The ready pair, the spares, the requested
 * lengths and the two work queues are shared under that mutex. Pairs move between these places and
 * are never copied.
 */
#include "processor/LoopBufferReserve.h"

#include "engine/PageMemory.h"

#include <algorithm>
#include <new>

namespace vorl
{
// Both channels or nothing: if the right one fails, the left one is freed on return.
std::optional<LoopBuffers> makeLoopBuffers(std::uint32_t frames)
{
    // Filled with zeros, not only reserved: the pages are the process's before a loop reads them.
    LoopBuffers buffers;
    if (!makeZeroed(buffers.left, frames) || !makeZeroed(buffers.right, frames))
        return std::nullopt;
    return buffers;
}

// stopping is set under the mutex so that the worker cannot miss it between its check and its
// sleep. Work still queued is not carried out; those buffers are freed with the members.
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
        // Nothing to do when the pair is there, or is being made with no later request that would
        // turn it into a spare.
        if ((ready && ready->left.size() == frames) || (makingFrames == frames && wantedFrames == 0))
            return;
        // exchange empties ready, which a plain move would leave engaged with hollow vectors.
        if (ready)
            keepSpare(std::move(*std::exchange(ready, std::nullopt)));
        // A spare of the length serves as the ready pair.
        const auto spare =
            std::find_if(spares.begin(), spares.end(),
                         [frames](const LoopBuffers& pair) { return pair.left.size() == frames; });
        if (spare != spares.end())
        {
            ready = std::move(*spare);
            spares.erase(spare);
            return;
        }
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
        // The pairs have not been moved yet, so the caller's vector still owns them.
        if (stopping)
            return; // freed by the caller
        for (auto& pair : buffers)
            toZero.push_back(std::move(pair));
        startMaker();
    }
    buffers.clear();
    wake.notify_all();
}

void LoopBufferReserve::freeSpares()
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (spares.empty() || stopping)
            return;
        // Only handed over here; the worker frees them, so the caller does not wait for that. The
        // ready pair stays.
        for (auto& pair : spares)
            toFree.push_back(std::move(pair));
        spares.clear();
        startMaker();
    }
    wake.notify_all();
}

// Call with the mutex held: that keeps two callers from both starting a thread. The new thread
// waits for the mutex first, so it sees the work its starter queued.
void LoopBufferReserve::startMaker()
{
    if (!maker.joinable())
        maker = std::thread([this] { run(); });
}

// Never waits for a pair to be made: without one of exactly this length it returns none, and the
// caller must cope. It orders no replacement either.
std::optional<LoopBuffers> LoopBufferReserve::take(std::uint32_t frames)
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (ready && ready->left.size() == frames)
        return std::exchange(ready, std::nullopt);
    const auto spare = std::find_if(spares.begin(), spares.end(),
                                    [frames](const LoopBuffers& pair) { return pair.left.size() == frames; });
    if (spare == spares.end())
        return std::nullopt;
    auto taken = std::move(*spare);
    spares.erase(spare);
    return taken;
}

// The pair is not zeroed here, unlike in release, so it is handed out again with the contents it
// came with.
void LoopBufferReserve::giveBack(LoopBuffers&& buffers)
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (buffers.left.empty() || buffers.left.size() != buffers.right.size())
        return;
    if (!ready)
        ready = std::move(buffers);
    else
        keepSpare(std::move(buffers));
}

// Call with the mutex held. Beyond maxSparePairs the pair is queued for freeing, not freed here.
void LoopBufferReserve::keepSpare(LoopBuffers&& buffers)
{
    if (spares.size() < maxSparePairs)
        spares.push_back(std::move(buffers));
    else
        toFree.push_back(std::move(buffers));
}

void LoopBufferReserve::run()
{
    std::unique_lock<std::mutex> hold(mutex);
    for (;;)
    {
        // The condition is checked before sleeping, so work queued before the thread got here is
        // not missed.
        wake.wait(hold,
                  [this] { return stopping || wantedFrames != 0 || !toZero.empty() || !toFree.empty(); });
        if (stopping)
            return;
        // Freeing goes first, so memory is given up before more is asked for. Each job ends by
        // starting over, which lets stopping and newer work be seen between jobs.
        if (!toFree.empty())
        {
            // The whole queue is taken out, so others can fill toFree while the mutex is released.
            auto freed = std::exchange(toFree, {});
            hold.unlock();
            for (auto& pair : freed)
            {
                freeGently(pair.left);
                freeGently(pair.right);
            }
            freed.clear();
            hold.lock();
            continue;
        }
        if (!toZero.empty())
        {
            auto pair = std::move(toZero.back());
            toZero.pop_back();
            hold.unlock();
            // Zeroing touched pages asks the system for nothing.
            std::fill(pair.left.begin(), pair.left.end(), 0.0);
            std::fill(pair.right.begin(), pair.right.end(), 0.0);
            hold.lock();
            // A zeroed pair can meet an open request: with 48,000 frames wanted and a pair of
            // 48,000 here, it becomes ready and nothing is allocated.
            if (!ready && pair.left.size() == wantedFrames)
            {
                ready = std::move(pair);
                wantedFrames = 0;
            }
            else
            {
                keepSpare(std::move(pair));
            }
            continue;
        }
        // Both fields change under one hold of the mutex, so keepReady sees the length as either
        // wanted or being made, with no gap between.
        const auto frames = std::exchange(wantedFrames, 0u);
        makingFrames = frames;
        hold.unlock();
        // If memory runs out, the request is dropped, not repeated, until keepReady asks again. If
        // 96,000 is asked for while 48,000 is being made, the finished pair becomes a spare and
        // the loop goes on to the new length.
        auto made = makeLoopBuffers(frames);
        hold.lock();
        makingFrames = 0;
        // A pair of the length asked last is kept; one outdated meanwhile becomes a spare.
        if (made && wantedFrames == 0 && !ready && !stopping)
            ready = std::move(made);
        else if (made && !stopping)
            keepSpare(std::move(*made));
    }
}
} // namespace vorl
