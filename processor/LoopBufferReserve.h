#pragma once

#include "controls/VoiceParameters.h"
#include "processor/LoopRecord.h"

#include <condition_variable>
#include <cstddef>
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
// allocated while audio processing is suspended, nor while a musician waits for the loop. The buffers of loops
// taken away are zeroed on that thread and kept as spares for the next loops of their length (a restore or a
// session load brings back loops of the lengths it replaced): memory given back to the system, or taken from
// it, holds the audio thread up for milliseconds on some systems (engine/PageMemory.h). Spares beyond
// maxSparePairs, and all of them when the host releases audio, are given back a piece at a time. Message
// thread (or any thread but the audio thread: it takes a mutex, never for longer than a swap).
class LoopBufferReserve
{
  public:
    static constexpr std::size_t maxSparePairs = maxLoopCount;

    LoopBufferReserve() = default;
    ~LoopBufferReserve();
    LoopBufferReserve(const LoopBufferReserve&) = delete;
    LoopBufferReserve& operator=(const LoopBufferReserve&) = delete;

    // Has a pair of this length made unless one is ready or being made; a ready pair of another length becomes
    // a spare.
    void keepReady(std::uint32_t frames);
    // The ready pair, or a zeroed spare, of this length; never waits for one being made.
    std::optional<LoopBuffers> take(std::uint32_t frames);
    // A pair taken but not used (still zero) becomes the ready pair again when none is, else a spare.
    void giveBack(LoopBuffers&& buffers);
    // Buffers of loops taken away: zeroed and kept as spares on the reserve's thread, so that the caller
    // spends no time on them.
    void release(std::vector<LoopBuffers>&& buffers);
    // The spares given back to the system, on the reserve's thread: while no audio runs.
    void freeSpares();

  private:
    void startMaker(); // with the mutex held
    void run();
    // With the mutex held; the pairs beyond the spares' room go to be freed.
    void keepSpare(LoopBuffers&& buffers);

    std::mutex mutex;
    std::condition_variable wake;
    std::thread maker; // started with the first keepReady
    bool stopping = false;
    std::uint32_t wantedFrames = 0; // 0: nothing to make
    std::uint32_t makingFrames = 0; // 0: nothing being made
    std::optional<LoopBuffers> ready;
    std::vector<LoopBuffers> spares; // zero, every page touched
    std::vector<LoopBuffers> toZero; // released, still holding their loops' audio
    std::vector<LoopBuffers> toFree;
};
} // namespace vorl
