#pragma once

#include "engine/VoiceHandle.h"

#include <cstdint>
#include <vector>

// One grid key queued by the grid thread for the audio thread.
struct GridInputEvent
{
    std::uint8_t kind = 0; // 0: a key, the only kind
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool pressed = false;
    std::int32_t tile = 0;    // index of the 8 x 8 tile holding the key
    double timeSeconds = 0.0; // high-resolution clock at queueing
};

// Per-loop control changes that grid pages hand to the next audio block. Values are in VoiceParameters units.
struct GridControlEvent
{
    struct LfoSetting
    {
        bool enabled = false;
        double min = 0.0;
        double max = 0.0;
    };

    vorl::VoiceHandle handle;
    double pan = 0.0;
    bool panPresent = false;
    double volumeDb = 0.0;
    bool volumePresent = false;
    double rate = 1.0;
    bool ratePresent = false;
    LfoSetting panLfo;
    bool panLfoPresent = false;
    LfoSetting volumeLfo;
    bool volumeLfoPresent = false;
    LfoSetting rateLfo;
    bool rateLfoPresent = false;
};

// The processor's grid state (hold and overlay state, tile pages). Stand-in until the grid pages land: it
// holds nothing yet, and resetting it is replacing it by a default value.
struct MonomeGridState
{
};

// One recorded grid action of a pattern.
struct GridPatternEvent
{
    double timeSeconds = 0.0; // from the start of the pattern, >= 0
    std::uint8_t type = 0;    // 0 note_on, 1 note_off, 2 slice_cut, 3 slice_set_span
    std::uint8_t midiNote = 0;
    double normalizedA = 0.0;
    double normalizedB = 0.0;
};

// A tile's recorded pattern and its playback state.
struct GridPattern
{
    bool recording = false;
    bool recordStarted = false;
    bool playing = false;
    double recordStartSeconds = 0.0;
    double durationSeconds = 0.0;
    double playbackCursorSeconds = 0.0;
    std::uint64_t nextEventIndex = 0;
    std::vector<GridPatternEvent> events; // sorted by time once recording ends
};
