#pragma once

#include "engine/NoteEnvelopeSettings.h"

#include <cstdint>

namespace vorl
{
// One MIDI note number of a voice: its own read position in the loop, its pitch and its envelope.
struct NoteSlot
{
    enum Stage : std::uint8_t
    {
        idle = 0,
        attack = 1,
        decay = 2,
        sustain = 3,
        release = 4,
    };

    std::uint8_t active = 0;
    std::uint8_t note = 0;
    double position = 0.0;   // frames
    double pitchRatio = 1.0; // 2^((note - 60) / 12)
    std::uint8_t stage = idle;
    double level = 0.0;
    double stageStartLevel = 0.0;
    double elapsedSeconds = 0.0;
    // While the read wraps at a window edge, the outgoing read runs on and fades out.
    std::uint8_t wrapFadeActive = 0;
    double wrapFadePosition = 0.0;
    double wrapFadeLevel = 1.0;
    double wrapFadeStep = 1.0;

    // The state a play-head snapshot shows: 1 attack, 2 decay or sustain, 3 release, 0 otherwise.
    std::uint8_t snapshotState() const noexcept
    {
        switch (stage)
        {
        case attack: return 1;
        case decay:
        case sustain: return 2;
        case release: return 3;
        default: return 0;
        }
    }
};

// Linear attack-decay-sustain-release in output time (it does not follow the play rate); every segment is a
// straight line from the level at which it began, so a retrigger or a release never jumps.
struct NoteEnvelope
{
    struct Step
    {
        double level = 0.0;
        bool finished = false; // the note has died away: its slot is to be freed
    };

    // One frame; secondsPerFrame 0 freezes the envelope. The settings are expected clamped.
    static Step step(NoteSlot& slot, const NoteEnvelopeSettings& settings, double secondsPerFrame) noexcept;
};

} // namespace vorl
