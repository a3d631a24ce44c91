#pragma once

#include "engine/EngineStatus.h"
#include "engine/FrameSpans.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorl
{
struct FrameRangeResult
{
    EngineStatus status = EngineStatus::ok;
    std::uint32_t start = 0;
    std::uint32_t end = 0; // exclusive
};

struct AudioExtentResult
{
    EngineStatus status = EngineStatus::ok;
    FrameSpans spans;
};

// A copy of a loop's whole buffers with the frame numbers that place its window and recorded range in them.
struct LoopBufferSnapshot
{
    EngineStatus status = EngineStatus::ok;
    std::vector<double> left;
    std::vector<double> right;
    std::uint32_t firstFrame = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
    std::uint32_t recordedStart = 0;
    std::uint32_t recordedEnd = 0;
};

// The engine's record of every loop's buffers, loop window and recorded range; what queries, window fractions
// and exports read. It also keeps the frames that may hold audio: every frame outside them is zero, so that
// silencing never passes over a frame that is silent already. Within those, the audio extent follows what was
// loaded and what the voice wrote after each block (windows alone add nothing to it): copies pass over the
// rest. Attach and the loading paths (setAudioFrames, keepAudioWithin, setAudioExtent) run between blocks or
// while audio is suspended; clearExposed, the per-block recorded range and noteAudioWritten run on the audio
// thread; queries and snapshots run on any thread. A range is stored as one 64-bit value, so a reader never
// pairs the start of one range with the end of another.
class LoopBufferRegistry
{
  public:
    explicit LoopBufferRegistry(std::uint32_t voiceCount);

    // Any frame of the buffers may hold audio until setAudioFrames says otherwise.
    EngineStatus attach(std::uint32_t index, double* left, double* right, std::uint32_t capacity) noexcept;
    // The window and the recorded range count as frames that may hold audio: recording writes into them
    // without telling the registry.
    EngineStatus setLoopWindow(std::uint32_t index, std::uint32_t start, std::uint32_t end) noexcept;
    // An empty range is accepted.
    EngineStatus setRecordedRange(std::uint32_t index, std::uint32_t start, std::uint32_t end) noexcept;
    // Applies a window that came through the command ring. Frames that the new window newly exposes and that
    // lie outside both the old window and the recorded range are silenced, where they may hold audio; the
    // recorded range grows to cover the window.
    EngineStatus clearExposed(std::uint32_t index, std::uint32_t start, std::uint32_t end) noexcept;
    // The caller knows every frame outside [start, end) to be zero. The window in force still counts, but not
    // for the audio extent, which becomes [start, end).
    EngineStatus setAudioFrames(std::uint32_t index, std::uint32_t start, std::uint32_t end) noexcept;
    // Silences every frame outside [start, end) that may hold audio: as many frames as the loop's audio, so
    // only where a load passes over its audio anyway. The window in force still counts.
    EngineStatus keepAudioWithin(std::uint32_t index, std::uint32_t start, std::uint32_t end) noexcept;
    // The caller knows every frame outside these spans to be zero; the frames that may hold audio stay.
    EngineStatus setAudioExtent(std::uint32_t index, const FrameSpans& spans) noexcept;
    // Frames a block wrote into the buffers: they may hold audio from now on.
    EngineStatus noteAudioWritten(std::uint32_t index, std::uint32_t start, std::uint32_t end) noexcept;
    FrameRangeResult getLoopWindow(std::uint32_t index) const noexcept;
    FrameRangeResult getRecordedRange(std::uint32_t index) const noexcept;
    // The frames that may hold audio.
    FrameRangeResult getAudioFrames(std::uint32_t index) const noexcept;
    // The audio extent: within the frames that may hold audio, every frame outside it is zero too. Read on
    // another thread while blocks run, its spans may be of two moments.
    AudioExtentResult getAudioExtent(std::uint32_t index) const noexcept;
    // Allocates the copies: never on the audio thread.
    LoopBufferSnapshot snapshot(std::uint32_t index) const;
    // The same frame numbers without the copies.
    LoopBufferSnapshot placement(std::uint32_t index) const noexcept;

  private:
    struct Record
    {
        std::atomic<double*> left{nullptr};
        std::atomic<double*> right{nullptr};
        std::atomic<std::uint32_t> capacity{0};
        std::atomic<std::uint64_t> window{0};   // start in the low half, end in the high half
        std::atomic<std::uint64_t> recorded{0}; // the same layout
        std::atomic<std::uint64_t> audio{0};    // the same layout: the frames that may hold audio
        // The audio extent's spans, each in the same layout, and how many of them there are.
        std::array<std::atomic<std::uint64_t>, FrameSpans::maxSpans> extent{};
        std::atomic<std::uint32_t> extentSpans{0};
        std::atomic<bool> attached{false};
    };

    const Record* find(std::uint32_t index) const noexcept;
    Record* find(std::uint32_t index) noexcept;
    // A slot with buffers: invalid_voice_id for a slot out of range, invalid_state for one without buffers.
    Record* findAttached(std::uint32_t index, EngineStatus& status) noexcept;
    // Whether a range given to a change may be empty.
    enum class Range
    {
        nonEmpty,
        mayBeEmpty,
    };
    // As findAttached, for a change over [start, end): invalid_argument for a range out of order or beyond the
    // buffers.
    Record* findForRange(std::uint32_t index, std::uint32_t start, std::uint32_t end, Range range,
                         EngineStatus& status) noexcept;

    static FrameSpans loadExtent(const Record& record) noexcept;
    static void storeExtent(Record& record, const FrameSpans& spans) noexcept;

    std::uint32_t count = 0;
    std::unique_ptr<Record[]> records;
};
} // namespace vorl
