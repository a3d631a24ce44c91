#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorl
{
inline constexpr std::size_t maxLoopCount = 16;

// The per-loop fields of VoiceParameters between volumeDb and the loop-to-loop percentages, in saved order:
// X(type, name, default). Code that walks every field (state documents) expands this list instead of repeating
// it.
//
// Two fade defaults exist on purpose: a loop the processor makes fades 0.1 s (these values, the host
// parameter's default, saved files); a voice the engine makes bare fades 0.01 s, a short click-free
// crossfade for the engine on its own (its tests, an engine-only build), until a loop's values reach it.
#define VORL_LOOP_VALUE_FIELDS(X)                                                                            \
    X(double, inputWriteGain, 1.0)           /* "Record New" */                                              \
    X(double, bufferKeepGain, 1.0)           /* "Record Keep" */                                             \
    X(double, bufferKeepFilterCutoffHz, 0.0) /* 0 = filter off */                                            \
    X(double, loopStartSeconds, 0.0)                                                                         \
    X(double, loopLengthSeconds, 60.0)                                                                       \
    X(double, playbackRate, 1.0) /* negative plays backwards */                                              \
    X(double, fadeTimeSeconds, 0.1)                                                                          \
    X(double, sendBus1, 0.0) /* reverb send 0..1 */                                                          \
    X(double, tapeBias, 0.0)                                                                                 \
    X(double, tapePregain, 0.0)                     /* the engine receives tapePregain + 1 */                \
    X(double, tapeBassFrequency, 65.40639132514966) /* Hz, MIDI note 36 */                                   \
    X(double, tapeBassBoost, 0.0)                   /* dB */                                                 \
    X(double, tapeBassQ, 0.7071067811865476)                                                                 \
    X(std::int32_t, tapeStopMode, 0) /* 0..3 */                                                              \
    X(double, postLowpassFrequencyHz, 18000.0)                                                               \
    X(double, postLowpassQ, 0.7071067811865476)                                                              \
    X(double, postHighpassFrequencyHz, 10.0)                                                                 \
    X(double, postHighpassQ, 0.7071067811865476)                                                             \
    X(double, noteAttackSeconds, 2.0)                                                                        \
    X(double, noteDecaySeconds, 0.05)                                                                        \
    X(double, noteSustainLevel, 1.0)                                                                         \
    X(double, noteReleaseSeconds, 2.0)                                                                       \
    X(double, noteStartPercent, 0.0)                                                                         \
    X(double, resetEverySeconds, 0.0) /* 0 = no periodic reset */                                            \
    X(double, resetToPercent, 0.0)                                                                           \
    X(std::int32_t, midiChannelMode, 0) /* 0 none, 1 all channels, 2..17 channel 1..16 */                    \
    X(std::int32_t, noteMode, 0)        /* 0..1 */                                                           \
    X(std::int32_t, recordMode, 0)      /* 0..1 */                                                           \
    X(double, inputLivePercent, 100.0)                                                                       \
    X(bool, dawSyncEnabled, false)

#define VORL_DECLARE_FIELD(type, name, initial) type name = initial;

// One loop's complete parameter set, in the order every copy, conversion and file writer walks it.
struct VoiceParameters
{
    double pan = 0.0; // -1 left .. 1 right
    double volumeDb = 0.0;
    VORL_LOOP_VALUE_FIELDS(VORL_DECLARE_FIELD)
    // Entry k - 1: percent of loop number k fed into this loop; the loop's own entry is never used.
    std::array<double, maxLoopCount> loopInputPercentByLoopNumber{};

    bool operator==(const VoiceParameters&) const = default;
};
} // namespace vorl
