/*
 * Keeps, for each voice, the two sample buffers and the frame ranges that describe them: the loop
 * window, the recorded range, one range enclosing possible audio and a finer list of audio spans.
 * These sit in atomics, each range packed into one word. Attaching comes first, since the other
 * calls refuse a record without buffers. Setting the window or recorded range widens the audio
 * range where needed, and clearing uses that range to limit how many samples it has to zero.
 */
#include "engine/LoopBufferRegistry.h"

#include <algorithm>
#include <new>

namespace vorl
{
namespace
{
// Both ends share one 64-bit word, so a reader cannot pair the start of one update with the end of
// another. Start 2 and end 5 give 0x0000000500000002.
std::uint64_t packRange(std::uint32_t start, std::uint32_t end) noexcept
{
    return (static_cast<std::uint64_t>(end) << 32) | start;
}

FrameRangeResult unpackRange(std::uint64_t packed) noexcept
{
    return {EngineStatus::ok, static_cast<std::uint32_t>(packed), static_cast<std::uint32_t>(packed >> 32)};
}

// The smallest range that holds both; an empty range adds nothing.
std::uint64_t spanning(std::uint64_t packed, std::uint32_t start, std::uint32_t end) noexcept
{
    const FrameRangeResult range = unpackRange(packed);
    if (start >= end)
        return packed;
    // An empty range has no position worth keeping: 0 to 0 joined with 300 to 400 gives 300 to
    // 400. Two nonempty ranges take in the gap between them, so 100 to 200 and 300 to 400 give 100
    // to 400.
    if (range.start >= range.end)
        return packRange(start, end);
    return packRange(std::min(range.start, start), std::max(range.end, end));
}

void silence(double* left, double* right, std::uint32_t from, std::uint32_t to) noexcept
{
    // Callers pass limits that may cross when there is nothing to clear; without this check
    // std::fill would get a reversed range.
    if (from >= to)
        return;
    std::fill(left + from, left + to, 0.0);
    std::fill(right + from, right + to, 0.0);
}
} // namespace

LoopBufferRegistry::LoopBufferRegistry(std::uint32_t voiceCount)
    : count(voiceCount), records(std::make_unique<Record[]>(voiceCount))
{
}

const LoopBufferRegistry::Record* LoopBufferRegistry::find(std::uint32_t index) const noexcept
{
    return index < count ? &records[index] : nullptr;
}

LoopBufferRegistry::Record* LoopBufferRegistry::find(std::uint32_t index) noexcept
{
    return index < count ? &records[index] : nullptr;
}

// Until later calls change them, the window, the recorded range and the audio all cover the whole
// buffer, so nothing in it is assumed to be silent.
EngineStatus LoopBufferRegistry::attach(std::uint32_t index, double* left, double* right,
                                        std::uint32_t capacity) noexcept
{
    Record* record = find(index);
    if (record == nullptr)
        return EngineStatus::invalid_voice_id;
    if (left == nullptr || right == nullptr)
        return EngineStatus::null_pointer;
    if (capacity == 0)
        return EngineStatus::invalid_argument;
    record->left.store(left, std::memory_order_relaxed);
    record->right.store(right, std::memory_order_relaxed);
    record->capacity.store(capacity, std::memory_order_relaxed);
    record->window.store(packRange(0, capacity), std::memory_order_relaxed);
    record->recorded.store(packRange(0, capacity), std::memory_order_relaxed);
    record->audio.store(packRange(0, capacity), std::memory_order_relaxed);
    FrameSpans whole;
    whole.add(0, capacity);
    storeExtent(*record, whole);
    // Stored last with release: a reader that acquires the flag from this store also sees the
    // pointers, capacity and ranges written above.
    record->attached.store(true, std::memory_order_release);
    return EngineStatus::ok;
}

// Writes status only on failure, so callers start it at ok. An index out of range gives
// invalid_voice_id and a slot without buffers gives invalid_state.
LoopBufferRegistry::Record* LoopBufferRegistry::findAttached(std::uint32_t index,
                                                             EngineStatus& status) noexcept
{
    Record* record = find(index);
    if (record == nullptr)
        status = EngineStatus::invalid_voice_id;
    else if (!record->attached.load(std::memory_order_acquire))
        status = EngineStatus::invalid_state;
    else
        return record;
    return nullptr;
}

LoopBufferRegistry::Record* LoopBufferRegistry::findForRange(std::uint32_t index, std::uint32_t start,
                                                             std::uint32_t end, Range range,
                                                             EngineStatus& status) noexcept
{
    Record* record = findAttached(index, status);
    if (record == nullptr)
        return nullptr;
    // With start no greater than end, comparing end with the capacity bounds both. An equal pair
    // such as 0 to 0 passes only where the caller allows an empty range.
    const bool ordered = range == Range::mayBeEmpty ? start <= end : start < end;
    if (!ordered || end > record->capacity.load(std::memory_order_relaxed))
    {
        status = EngineStatus::invalid_argument;
        return nullptr;
    }
    return record;
}

EngineStatus LoopBufferRegistry::setLoopWindow(std::uint32_t index, std::uint32_t start,
                                               std::uint32_t end) noexcept
{
    EngineStatus status = EngineStatus::ok;
    Record* record = findForRange(index, start, end, Range::nonEmpty, status);
    if (record == nullptr)
        return status;
    record->window.store(packRange(start, end), std::memory_order_relaxed);
    // The audio range grows to hold the window and does not shrink when the window does, so
    // samples left outside are still known as audio for a later clear.
    record->audio.store(spanning(record->audio.load(std::memory_order_relaxed), start, end),
                        std::memory_order_relaxed);
    return EngineStatus::ok;
}

EngineStatus LoopBufferRegistry::setRecordedRange(std::uint32_t index, std::uint32_t start,
                                                  std::uint32_t end) noexcept
{
    EngineStatus status = EngineStatus::ok;
    Record* record = findForRange(index, start, end, Range::mayBeEmpty, status);
    if (record == nullptr)
        return status;
    record->recorded.store(packRange(start, end), std::memory_order_relaxed);
    record->audio.store(spanning(record->audio.load(std::memory_order_relaxed), start, end),
                        std::memory_order_relaxed);
    return EngineStatus::ok;
}

// Moves the window and zeroes frames it exposes, sparing the recorded range. With window 1000 to
// 2000, recorded 1000 to 1500 and audio 800 to 2500, a move to 500 to 2400 silences 800 to 1000
// and 2000 to 2400; the recorded range becomes 500 to 2400 and the audio range 500 to 2500.
EngineStatus LoopBufferRegistry::clearExposed(std::uint32_t index, std::uint32_t start,
                                              std::uint32_t end) noexcept
{
    EngineStatus status = EngineStatus::ok;
    Record* record = findForRange(index, start, end, Range::nonEmpty, status);
    if (record == nullptr)
        return status;

    const FrameRangeResult window = unpackRange(record->window.load(std::memory_order_relaxed));
    const FrameRangeResult recorded = unpackRange(record->recorded.load(std::memory_order_relaxed));
    const std::uint64_t packedAudio = record->audio.load(std::memory_order_relaxed);
    const FrameRangeResult audio = unpackRange(packedAudio);
    double* left = record->left.load(std::memory_order_relaxed);
    double* right = record->right.load(std::memory_order_relaxed);
    // Limited to the audio range, since frames outside it count as silent already and need no
    // write.
    if (start < window.start)
        silence(left, right, std::max(start, audio.start),
                std::min({window.start, recorded.start, audio.end}));
    if (end > window.end)
        silence(left, right, std::max({window.end, recorded.end, audio.start}), std::min(end, audio.end));

    record->window.store(packRange(start, end), std::memory_order_relaxed);
    record->recorded.store(packRange(std::min(recorded.start, start), std::max(recorded.end, end)),
                           std::memory_order_relaxed);
    record->audio.store(spanning(packedAudio, start, end), std::memory_order_relaxed);
    return EngineStatus::ok;
}

EngineStatus LoopBufferRegistry::setAudioFrames(std::uint32_t index, std::uint32_t start,
                                                std::uint32_t end) noexcept
{
    EngineStatus status = EngineStatus::ok;
    Record* record = findForRange(index, start, end, Range::mayBeEmpty, status);
    if (record == nullptr)
        return status;
    const FrameRangeResult window = unpackRange(record->window.load(std::memory_order_relaxed));
    // Replaces the audio range instead of widening it, still joined with the window. The extent
    // leaves the window out: audio of 100 to 200 under a window of 0 to 300 records a range of 0
    // to 300 but an extent of 100 to 200.
    record->audio.store(spanning(packRange(start, end), window.start, window.end), std::memory_order_relaxed);
    FrameSpans extent;
    extent.add(start, end);
    storeExtent(*record, extent);
    return EngineStatus::ok;
}

EngineStatus LoopBufferRegistry::setAudioExtent(std::uint32_t index, const FrameSpans& spans) noexcept
{
    EngineStatus status = EngineStatus::ok;
    Record* record = findAttached(index, status);
    if (record == nullptr)
        return status;
    const std::uint32_t capacity = record->capacity.load(std::memory_order_relaxed);
    // All spans are checked before one is stored, so a refused list leaves the old extent whole.
    // The enclosing audio range is not touched here.
    for (std::uint32_t i = 0; i < spans.size(); ++i)
        if (spans[i].end > capacity)
            return EngineStatus::invalid_argument;
    storeExtent(*record, spans);
    return EngineStatus::ok;
}

EngineStatus LoopBufferRegistry::noteAudioWritten(std::uint32_t index, std::uint32_t start,
                                                  std::uint32_t end) noexcept
{
    EngineStatus status = EngineStatus::ok;
    Record* record = findForRange(index, start, end, Range::mayBeEmpty, status);
    if (record == nullptr)
        return status;
    // This is a load, a change and a store, not one atomic step: calls that change the same slot's
    // extent must not overlap, or a span can be lost.
    FrameSpans extent = loadExtent(*record);
    extent.add(start, end);
    storeExtent(*record, extent);
    record->audio.store(spanning(record->audio.load(std::memory_order_relaxed), start, end),
                        std::memory_order_relaxed);
    return EngineStatus::ok;
}

FrameSpans LoopBufferRegistry::loadExtent(const Record& record) noexcept
{
    FrameSpans spans;
    // Acquire pairs with the release in storeExtent, which stores the count after the spans it
    // covers; the count is capped at maxSpans.
    const std::uint32_t n =
        std::min(record.extentSpans.load(std::memory_order_acquire), FrameSpans::maxSpans);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const FrameRangeResult span = unpackRange(record.extent[i].load(std::memory_order_relaxed));
        spans.add(span.start, span.end);
    }
    return spans;
}

void LoopBufferRegistry::storeExtent(Record& record, const FrameSpans& spans) noexcept
{
    for (std::uint32_t i = 0; i < spans.size(); ++i)
        record.extent[i].store(packRange(spans[i].start, spans[i].end), std::memory_order_relaxed);
    record.extentSpans.store(spans.size(), std::memory_order_release);
}

// Zeroes known audio outside start to end and shrinks the audio range to match. Audio of 0 to 1000
// kept within 200 to 600 loses 0 to 200 and 600 to 1000. The window stays in place and is joined
// back into the audio range, even where its samples were just zeroed.
EngineStatus LoopBufferRegistry::keepAudioWithin(std::uint32_t index, std::uint32_t start,
                                                 std::uint32_t end) noexcept
{
    EngineStatus status = EngineStatus::ok;
    Record* record = findForRange(index, start, end, Range::mayBeEmpty, status);
    if (record == nullptr)
        return status;
    const FrameRangeResult audio = unpackRange(record->audio.load(std::memory_order_relaxed));
    double* left = record->left.load(std::memory_order_relaxed);
    double* right = record->right.load(std::memory_order_relaxed);
    silence(left, right, audio.start, std::min(audio.end, start));
    silence(left, right, std::max(audio.start, end), audio.end);
    const FrameRangeResult window = unpackRange(record->window.load(std::memory_order_relaxed));
    // When the audio and the kept span do not meet, start lands past end: 0 to 100 kept within 200
    // to 600 gives 200 to 100. spanning treats that as empty and takes the window alone.
    const std::uint64_t kept = packRange(std::max(audio.start, start), std::min(audio.end, end));
    record->audio.store(spanning(kept, window.start, window.end), std::memory_order_relaxed);
    FrameSpans extent = loadExtent(*record);
    extent.keepWithin(start, end);
    storeExtent(*record, extent);
    return EngineStatus::ok;
}

// Unlike the setters, the getters report a slot without buffers as invalid_voice_id too.
FrameRangeResult LoopBufferRegistry::getLoopWindow(std::uint32_t index) const noexcept
{
    const Record* record = find(index);
    if (record == nullptr || !record->attached.load(std::memory_order_acquire))
        return {EngineStatus::invalid_voice_id, 0, 0};
    return unpackRange(record->window.load(std::memory_order_relaxed));
}

FrameRangeResult LoopBufferRegistry::getAudioFrames(std::uint32_t index) const noexcept
{
    const Record* record = find(index);
    if (record == nullptr || !record->attached.load(std::memory_order_acquire))
        return {EngineStatus::invalid_voice_id, 0, 0};
    return unpackRange(record->audio.load(std::memory_order_relaxed));
}

AudioExtentResult LoopBufferRegistry::getAudioExtent(std::uint32_t index) const noexcept
{
    const Record* record = find(index);
    if (record == nullptr || !record->attached.load(std::memory_order_acquire))
        return {EngineStatus::invalid_voice_id, {}};
    return {EngineStatus::ok, loadExtent(*record)};
}

FrameRangeResult LoopBufferRegistry::getRecordedRange(std::uint32_t index) const noexcept
{
    const Record* record = find(index);
    if (record == nullptr || !record->attached.load(std::memory_order_acquire))
        return {EngineStatus::invalid_voice_id, 0, 0};
    return unpackRange(record->recorded.load(std::memory_order_relaxed));
}

LoopBufferSnapshot LoopBufferRegistry::placement(std::uint32_t index) const noexcept
{
    LoopBufferSnapshot result;
    const Record* record = find(index);
    if (record == nullptr || !record->attached.load(std::memory_order_acquire))
    {
        result.status = EngineStatus::invalid_voice_id;
        return result;
    }
    const std::uint32_t capacity = record->capacity.load(std::memory_order_relaxed);
    const FrameRangeResult window = unpackRange(record->window.load(std::memory_order_relaxed));
    const FrameRangeResult recorded = unpackRange(record->recorded.load(std::memory_order_relaxed));
    // The ranges come from separate loads and may belong to different updates, so each is checked
    // against the capacity before use. The recorded range may be empty; the window may not.
    if (recorded.end < recorded.start || recorded.end > capacity || window.start >= window.end ||
        window.end > capacity)
    {
        result.status = EngineStatus::invalid_state;
        return result;
    }
    result.frameCount = capacity;
    result.windowStart = window.start;
    result.windowEnd = window.end;
    result.recordedStart = recorded.start;
    result.recordedEnd = recorded.end;
    return result;
}

// Copies the whole capacity of both channels, not just the window, so frame numbers in the result
// match the buffers. Copying may allocate, hence no noexcept here.
LoopBufferSnapshot LoopBufferRegistry::snapshot(std::uint32_t index) const
{
    LoopBufferSnapshot result = placement(index);
    if (result.status != EngineStatus::ok)
        return result;
    const Record* record = find(index);
    const double* left = record->left.load(std::memory_order_relaxed);
    const double* right = record->right.load(std::memory_order_relaxed);
    result.left.assign(left, left + result.frameCount);
    result.right.assign(right, right + result.frameCount);
    return result;
}
} // namespace vorl
