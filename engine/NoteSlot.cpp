/*
 * Moves one note's envelope on by a frame and returns its level. The slot holds all the state: the
 * stage, the level at which it began and the time spent in it. Each timed stage draws its line
 * from these, and enter resets them when step changes the stage.
 */
#include "engine/NoteSlot.h"

#include <algorithm>

namespace vorl
{
namespace
{
// Summed frame times land a rounding error short of a segment's length; the segment must still end on time.
constexpr double segmentEndSnap = 1e-12;

// Progress through a segment after one more frame.
double advance(NoteSlot& slot, double segmentSeconds, double secondsPerFrame) noexcept
{
    // Callers test that segmentSeconds is above zero first, since it is the divisor below.
    slot.elapsedSeconds += secondsPerFrame;
    const double t = std::clamp(slot.elapsedSeconds / segmentSeconds, 0.0, 1.0);
    return t >= 1.0 - segmentEndSnap ? 1.0 : t;
}

void enter(NoteSlot& slot, NoteSlot::Stage stage, double startLevel) noexcept
{
    slot.stage = stage;
    slot.stageStartLevel = startLevel;
    slot.elapsedSeconds = 0.0;
}
} // namespace

NoteEnvelope::Step NoteEnvelope::step(NoteSlot& slot, const NoteEnvelopeSettings& s,
                                      double secondsPerFrame) noexcept
{
    if (slot.stage == NoteSlot::attack)
    {
        // With no attack the note has full level in this very frame, and decay starts with the
        // next.
        if (!(s.attackSeconds > 0.0))
        {
            slot.level = 1.0;
            enter(slot, NoteSlot::decay, 1.0);
            return {1.0, false};
        }
        const double t = advance(slot, s.attackSeconds, secondsPerFrame);
        slot.level = slot.stageStartLevel + (1.0 - slot.stageStartLevel) * t;
        if (t >= 1.0)
            enter(slot, NoteSlot::decay, slot.level);
        return {slot.level, false};
    }
    if (slot.stage == NoteSlot::decay)
    {
        if (s.decaySeconds > 0.0)
        {
            const double t = advance(slot, s.decaySeconds, secondsPerFrame);
            // From 1.0 towards a sustain of 0.5, a quarter of the way gives 0.875.
            slot.level = slot.stageStartLevel + (s.sustainLevel - slot.stageStartLevel) * t;
            if (t < 1.0)
                return {slot.level, false};
        }
        // Reached when the decay has run out, or at once when it has no length.
        enter(slot, NoteSlot::sustain, s.sustainLevel);
        slot.level = s.sustainLevel;
        return {slot.level, false};
    }
    if (slot.stage == NoteSlot::sustain)
    {
        slot.level = s.sustainLevel;
        return {slot.level, false};
    }
    if (slot.stage == NoteSlot::release && s.releaseSeconds > 0.0)
    {
        const double t = advance(slot, s.releaseSeconds, secondsPerFrame);
        if (t < 1.0)
        {
            slot.level = slot.stageStartLevel * (1.0 - t);
            return {slot.level, false};
        }
    }
    // An idle slot, a release of no length and a completed release end here; stage and level stay
    // as they were.
    return {0.0, true};
}
} // namespace vorl
