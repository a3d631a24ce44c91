#pragma once

#include <cstdint>

namespace vorl
{
// The modes the controls carry. Saved files, host parameters and the records keep them as their numbers, so
// each enumerator is its saved number; the ...Of functions read a number as the code that acts on it does.

enum class RecordMode : std::int32_t
{
    free = 0,       // until the recording is finished
    loopLength = 1, // exactly one window length
};

enum class NoteMode : std::int32_t
{
    off = 0,
    on = 1,
};

enum class TapeStopMode : std::int32_t
{
    none = 0,
    start = 1,
    stop = 2,
    startAndStop = 3,
};

enum class LengthQuantizeMode : std::uint8_t
{
    off = 0,
    thirtySecond = 1,
    sixteenth = 2,
    eighth = 3,
    quarter = 4,
    half = 5,
    bar = 6,
};

enum class RateScaleMode : std::uint8_t
{
    tenthSemitone = 0,
    majorScale = 1,
    minorScale = 2,
    musicInterval = 3,
};

// How often an LFO-moved loop window may reach the engine.
enum class ControlProfile : std::uint8_t
{
    standard = 0,
    smooth = 1,
    lowCpu = 2,
};

// A loop's MIDI channel mode: none, every channel, or one channel (2..17 for channels 1..16).
inline constexpr int midiChannelModeNone = 0;
inline constexpr int midiChannelModeAll = 1;
inline constexpr int midiChannelModeFirstChannel = 2;
inline constexpr int midiChannelModeLastChannel = 17;

// 1 and above record one length; 0 and below record freely.
constexpr RecordMode recordModeOf(int saved) noexcept
{
    return saved >= 1 ? RecordMode::loopLength : RecordMode::free;
}

// 1 and above play notes; 0 and below are off.
constexpr NoteMode noteModeOf(int saved) noexcept
{
    return saved >= 1 ? NoteMode::on : NoteMode::off;
}

// Limited to none .. start and stop.
constexpr TapeStopMode tapeStopModeOf(int saved) noexcept
{
    return saved <= 0 ? TapeStopMode::none : saved >= 3 ? TapeStopMode::startAndStop : TapeStopMode(saved);
}

// A number outside the modes is off.
constexpr LengthQuantizeMode lengthQuantizeModeOf(int saved) noexcept
{
    return saved >= 0 && saved <= 6 ? LengthQuantizeMode(saved) : LengthQuantizeMode::off;
}

// A number outside the modes is the tenth-semitone scale.
constexpr RateScaleMode rateScaleModeOf(int saved) noexcept
{
    return saved >= 0 && saved <= 3 ? RateScaleMode(saved) : RateScaleMode::tenthSemitone;
}

// A number outside the profiles is the standard one.
constexpr ControlProfile controlProfileOf(int saved) noexcept
{
    return saved >= 0 && saved <= 2 ? ControlProfile(saved) : ControlProfile::standard;
}
} // namespace vorl
