#pragma once

#include "processor/LoopRecord.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorl
{
// Both buffers of a new loop, zeroed with every page touched; none when memory ran out.
std::optional<LoopBuffers> makeLoopBuffers(std::uint32_t frames);

// Keeps one pair of new-loop buffers ready, made on a thread of its own, so that a new loop's memory is never
// allocated while audio processing is suspended, nor while a musician waits for the loop; frees the buffers of
// loops taken away on that thread too. Message thread (or any thread but the audio thread: it takes a mutex,
// never for longer than a swap).
class LoopBufferReserve
{
  public:
    LoopBufferReserve() = default;
    ~LoopBufferReserve();
    LoopBufferReserve(const LoopBufferReserve&) = delete;
    LoopBufferReserve& operator=(const LoopBufferReserve&) = delete;

    // Has a pair of this length made unless one is ready or being made; a ready pair of another length goes.
    void keepReady(std::uint32_t frames);
    // The ready pair when it has this length; never waits for one being made.
    std::optional<LoopBuffers> take(std::uint32_t frames);
    // A pair taken but not used (still zero) becomes the ready pair again when none is.
    void giveBack(LoopBuffers&& buffers);
    // Frees the buffers on the reserve's thread, so that the caller spends no time on them.
    void release(std::vector<LoopBuffers>&& buffers);

  private:
    void startMaker(); // with the mutex held
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::thread maker; // started with the first keepReady
    bool stopping = false;
    std::uint32_t wantedFrames = 0; // 0: nothing to make
    std::uint32_t makingFrames = 0; // 0: nothing being made
    std::optional<LoopBuffers> ready;
    std::vector<LoopBuffers> released;
};
} // namespace vorl
