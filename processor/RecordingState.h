#pragma once

#include "engine/SpinLock.h"
#include "engine/VoiceHandle.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorl
{
// What was noted when a free recording started, so that finishing it can trim the window to what was recorded.
struct RecordOnset
{
    bool valid = false;
    double startPositionSeconds = 0.0; // the loop's play position when recording started
    std::uint64_t wrapCountAtStart = 0;
    bool forward = true;              // the loop played forwards then
    std::uint64_t renderedBlocks = 0; // blocks the engine had rendered then (RecordingControl)
};

// A loop waiting for the input to reach the record threshold.
struct ArmedStart
{
    enum Kind : std::uint8_t
    {
        threshold = 0,   // start recording at the onset
        recordChain = 1, // start recording at the onset and lead the record chain from there
    };

    VoiceHandle handle;
    std::uint8_t kind = threshold;
};

// Loops recording one pass each, in loop-number order; current is the loop recording for the chain.
struct RecordChainState
{
    bool active = false;
    std::optional<VoiceHandle> current;
};

// A record request of another thread, carried out by the audio thread at the start of its next block, so that
// recording state is changed on one thread only.
struct RecordRequest
{
    enum class Kind : std::uint8_t
    {
        toggle,
        start,
        finish,
        stop,
    };

    Kind kind = Kind::toggle;
    VoiceHandle loop;
};

// Fixed-capacity queue of record requests: any thread pushes under a spin lock held for the copy; the audio
// thread takes them all at once.
class RecordRequestQueue
{
  public:
    static constexpr std::size_t capacity = 64;

    // False when the queue is full; the request is then refused rather than dropped silently later.
    bool push(const RecordRequest& request) noexcept
    {
        const ScopedSpinLock hold(lock);
        if (count == capacity)
            return false;
        requests[count++] = request;
        return true;
    }

    // Audio thread: hands every queued request, oldest first, to the visitor after releasing the lock.
    template <typename Visit> void drain(Visit&& visit) noexcept
    {
        std::array<RecordRequest, capacity> taken;
        std::size_t takenCount = 0;
        {
            const ScopedSpinLock hold(lock);
            takenCount = count;
            for (std::size_t i = 0; i < count; ++i)
                taken[i] = requests[i];
            count = 0;
        }
        for (std::size_t i = 0; i < takenCount; ++i)
            visit(taken[i]);
    }

    void clear() noexcept
    {
        const ScopedSpinLock hold(lock);
        count = 0;
    }

  private:
    SpinLock lock;
    std::array<RecordRequest, capacity> requests{};
    std::size_t count = 0;
};
} // namespace vorl
