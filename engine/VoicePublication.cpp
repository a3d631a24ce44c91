/*
 * Publishes a voice's head and note positions, and a mark of its buffer writes, from the audio
 * thread to readers elsewhere. The positions form one set guarded by a sequence number: the writer
 * makes it odd, stores the entries and their count, and makes it even again. A reader copies the
 * set and keeps the copy only if the number was even and has not changed. The write mark is a
 * single atomic value and needs no such guard.
 */
#include "engine/VoicePublication.h"

#include "engine/NoteList.h"
#include "engine/PlayHeadPair.h"
#include "engine/PlayHeadSnapshot.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

void VoicePublication::publishSnapshots(const PlayHeadPair& heads, const NoteList& notes,
                                        std::uint32_t loopStart, std::uint32_t loopEnd, double frameRate,
                                        double maxRate) noexcept
{
    // Subtracting as doubles lets a reversed window give a negative length instead of a huge
    // unsigned one; the test in put then yields phase 0.
    const double length = static_cast<double>(loopEnd) - loopStart;
    std::uint32_t count = 0;
    auto put = [&](std::uint8_t source, std::uint8_t state, double position, double rate, double gain,
                   std::uint8_t note, bool releasing)
    {
        // There is no bounds check: the two heads leave 128 entries, so activeCount() must not
        // exceed that.
        Snapshot& out = snapshots[count++];
        const double u = length > 0.0 ? (position - loopStart) / length : 0.0;
        out.source.store(source, relaxed);
        out.state.store(state, relaxed);
        out.positionSeconds.store(frameRate > 0.0 ? position / frameRate : 0.0, relaxed);
        // Taking off the floor wraps the phase into the window from either side. For a window of
        // 1000 to 5000, position 6000 gives 1.25 and so 0.25, and position 500 gives -0.125 and so
        // 0.875.
        out.phase.store(u - std::floor(u), relaxed);
        out.rate.store(rate, relaxed);
        out.gain.store(gain, relaxed);
        out.note.store(note, relaxed);
        out.releasing.store(releasing, relaxed);
    };
    // A head's gain is only 1 or 0 here: a fading head still reports 1, and releasing marks its
    // fade-out.
    auto putHead = [&](std::uint8_t source, const PlayHead& head)
    {
        put(source, static_cast<std::uint8_t>(head.state), head.position, head.rate,
            head.state != PlayHeadState::Stopped ? 1.0 : 0.0, 0, head.state == PlayHeadState::FadeOut);
    };

    // Sequence lock: odd while writing; readers retry, the audio thread never waits.
    // The acquire keeps the stores below from moving above the increment.
    snapshotSequence.fetch_add(1, std::memory_order_acquire);
    putHead(PlayHeadSnapshot::sourceActiveHead, heads.active());
    putHead(PlayHeadSnapshot::sourceInactiveHead, heads.inactive());
    for (std::uint32_t i = 0; i < notes.activeCount(); ++i)
    {
        const NoteSlot& note = notes.activeSlot(i);
        // A note moves at the active head's rate times its own pitch ratio, so it runs backwards
        // with the head. At rate -2, ratio 3 and maxRate 4, the product -6 is published as -4.
        put(PlayHeadSnapshot::sourceNote, note.snapshotState(), note.position,
            std::clamp(heads.active().rate * note.pitchRatio, -maxRate, maxRate), note.level, note.note,
            note.stage == NoteSlot::release);
    }
    snapshotCount.store(count, relaxed);
    snapshotSequence.fetch_add(1, std::memory_order_release);
}

// A retry overwrites what an earlier attempt copied, so only entries below the returned count are
// meaningful.
std::uint32_t VoicePublication::readSnapshots(PlayHeadSnapshot* out, std::uint32_t capacity) const noexcept
{
    if (out == nullptr)
        return 0;
    for (;;)
    {
        const std::uint64_t before = snapshotSequence.load(std::memory_order_acquire);
        if (before % 2 != 0)
            continue;
        // Acquire loads keep the final sequence load below them.
        constexpr auto acquire = std::memory_order_acquire;
        // Heads are stored first, so a small capacity cuts off notes before heads: a capacity of 2
        // still gets both heads.
        const std::uint32_t count = std::min(snapshotCount.load(acquire), capacity);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const Snapshot& in = snapshots[i];
            out[i].source = in.source.load(acquire);
            out[i].state = in.state.load(acquire);
            out[i].positionSeconds = in.positionSeconds.load(acquire);
            out[i].phase = in.phase.load(acquire);
            out[i].rate = in.rate.load(acquire);
            out[i].gain = in.gain.load(acquire);
            out[i].note = in.note.load(acquire);
            out[i].releasing = in.releasing.load(acquire);
        }
        if (snapshotSequence.load(relaxed) == before)
            return count;
    }
}

// Every call changes the mark, even when the flag stays the same: the third call with true stores
// 7, a fourth with false stores 8.
void VoicePublication::publishWrite(bool writing) noexcept
{
    ++writeEpoch;
    mark.store((writeEpoch << 1) | (writing ? 1u : 0u), std::memory_order_release);
}
} // namespace vorl
