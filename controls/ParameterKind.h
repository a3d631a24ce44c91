#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorl
{
// Every value the host, MIDI, LFOs, the editor and saved state address. The first 47 are a loop's values, one
// per host parameter; the rest are global. The numbers index saved LFO cells, so they never change.
enum class ParameterKind : std::uint32_t
{
    pan,
    volume,
    recordKeep,
    recordNew,
    loopLength,
    loopStart,
    rate,
    fadeTime,
    reverbSend,
    tapeStop,
    tapeBias,
    tapeGain,
    bassFrequency,
    bassBoost,
    bassQ,
    postLowpass,
    postLowpassQ,
    postHighpass,
    postHighpassQ,
    noteAttack,
    noteDecay,
    noteSustain,
    noteRelease,
    noteStartPercent,
    dawSync,
    midiChannel,
    noteMode,
    recordMode,
    inputSlot1, // the share of the k-th other loop fed into this one, k = 1..15
    inputSlot15 = inputSlot1 + 14,
    resetEvery,
    resetTo,
    recordKeepFrequency,
    inputLive,
    preset, // the first global kind
    quantizeResolution,
    recordChain,
    recordThreshold,
    quantizeBpm,
    inputLevel,
    dryLevel,
    wetLevel,
    reverbPredelay,
    reverbInput,
    reverbInputLowpass,
    reverbInputHighpass,
    reverbDamping,
    reverbModFrequency,
    reverbModDepth,
    globalLfo,
    rateScale,
    recordTruncation,
    reverbShimmer,
};

inline constexpr std::size_t loopParameterKindCount = 47;
inline constexpr std::size_t globalParameterKindCount = 19;
inline constexpr std::size_t parameterKindCount = loopParameterKindCount + globalParameterKindCount;
inline constexpr std::size_t inputSlotCount = 15; // "loop_input_slot_1" .. "loop_input_slot_15"

static_assert(static_cast<std::size_t>(ParameterKind::inputLive) + 1 == loopParameterKindCount);
static_assert(static_cast<std::size_t>(ParameterKind::reverbShimmer) + 1 == parameterKindCount);

// The kind's number: its LFO cell's index and its row in the parameter table.
constexpr std::size_t kindIndex(ParameterKind kind) noexcept
{
    return static_cast<std::size_t>(kind);
}
constexpr ParameterKind kindAt(std::size_t index) noexcept
{
    return static_cast<ParameterKind>(index);
}

constexpr bool isLoopKind(ParameterKind kind) noexcept
{
    return kindIndex(kind) < loopParameterKindCount;
}

// Slot 0..14 of an input-loop kind; none for any other kind.
constexpr std::optional<std::size_t> inputSlotOfKind(ParameterKind kind) noexcept
{
    if (kind < ParameterKind::inputSlot1 || kind > ParameterKind::inputSlot15)
        return std::nullopt;
    return kindIndex(kind) - kindIndex(ParameterKind::inputSlot1);
}
} // namespace vorl
