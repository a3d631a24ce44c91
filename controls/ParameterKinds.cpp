/*
 * Translates host parameter indexes to per-loop kinds, decides which kinds an LFO may drive and
 * stores a kind's value in the voice parameters. Host and LFO numberings meet in the kind number,
 * so the switches below depend on its exact values. An LFO write passes the modulation test and
 * then takes the same path as a plain write, which keeps conversions and limits identical. No
 * state is kept between calls; changes are reported through the flags the caller passes in.
 */
#include "controls/ParameterKinds.h"

#include "controls/ControlClamps.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
// Host parameter index -> kind for indexes 0..23; from 24 on the two numberings agree.
constexpr std::array<ParameterKind, 24> kindOfLeadingHostIndex{0,  1,  5,  4,  3,  2,  8,  6,  10, 11, 12, 13,
                                                               14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 7,  9};

int roundedMode(double value) noexcept { return static_cast<int>(roundHalfToEven(value)); }
double clampPercent(double value) noexcept { return std::clamp(value, 0.0, 100.0); }
// Note 69 is 440 Hz and every 12 notes double the frequency, so note 36 gives about 65.4 Hz.
double frequencyOfMidiNote(double note) noexcept { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }
} // namespace

std::optional<ParameterKind> parameterKindOfHostParameter(std::uint8_t index) noexcept
{
    // Host index 2 gives kind 5 and index 22 gives kind 7, so an index below 24 must go through
    // the array and never be used as a kind directly.
    if (index < kindOfLeadingHostIndex.size())
        return kindOfLeadingHostIndex[index];
    if (index < loopParameterKindCount)
        return index;
    return std::nullopt;
}

bool isModulatableKind(ParameterKind kind) noexcept
{
    switch (kind)
    {
        case 9:
        case 24:
        case 25:
        case 26:
        case 27:
        case 47:
        case 48:
        case 49:
        case 62:
        case 63:
        case 64:
            return false;
        default:
            // The bound makes numbers past the last kind answer false as well.
            return kind < parameterKindCount;
    }
}

void writeParameterKindValue(VoiceParameters& p, ParameterKind kind, double value, const InputSlotSources& sources,
                             bool& lengthChanged, bool& startChanged) noexcept
{
    // Kinds 28..42 are handled ahead of the switch because their target depends on the source
    // loop, not on the kind alone.
    if (kind >= firstInputSlotKind && kind < firstInputSlotKind + inputSlotCount)
    {
        const int source = sources[kind - firstInputSlotKind];
        // Loop numbers start at 1 and the array at 0, so source 3 writes element 2. The test also
        // keeps source 0, an empty slot, from becoming index -1.
        if (source >= 1 && source <= static_cast<int>(maxLoopCount))
            p.loopInputPercentByLoopNumber[static_cast<std::size_t>(source - 1)] = clampPercent(value);
        return;
    }

    switch (kind)
    {
        case 0: p.pan = value; break;
        case 1: p.volumeDb = value; break;
        case 2: p.bufferKeepGain = value; break;
        case 3: p.inputWriteGain = value; break;
        case 4:
            p.loopLengthSeconds = value;
            // The flags are only ever raised here, so one pair can collect changes over several
            // writes; clearing them is up to the caller.
            lengthChanged = true;
            break;
        case 5:
            p.loopStartSeconds = value;
            startChanged = true;
            break;
        case 6: p.playbackRate = value; break;
        case 7: p.fadeTimeSeconds = value; break;
        case 8: p.sendBus1 = value; break;
        case 9: p.tapeStopMode = roundedMode(value); break;
        case 10: p.tapeBias = value; break;
        case 11: p.tapePregain = value; break;
        case 12: p.tapeBassFrequency = frequencyOfMidiNote(value); break;
        case 13: p.tapeBassBoost = value; break;
        case 14: p.tapeBassQ = value; break;
        case 15: p.postLowpassFrequencyHz = value; break;
        case 16: p.postLowpassQ = value; break;
        case 17: p.postHighpassFrequencyHz = value; break;
        case 18: p.postHighpassQ = value; break;
        case 19: p.noteAttackSeconds = value; break;
        case 20: p.noteDecaySeconds = value; break;
        case 21: p.noteSustainLevel = value; break;
        case 22: p.noteReleaseSeconds = value; break;
        case 23: p.noteStartPercent = value; break;
        case 24: p.dawSyncEnabled = value >= 0.5; break;
        case 25: p.midiChannelMode = roundedMode(value); break;
        case 26: p.noteMode = roundedMode(value); break;
        case 27: p.recordMode = roundedMode(value); break;
        case 43: p.resetEverySeconds = value; break;
        case 44: p.resetToPercent = value; break;
        case 45: p.bufferKeepFilterCutoffHz = value; break;
        case 46: p.inputLivePercent = clampPercent(value); break;
        // Global kinds end here and change nothing.
        default: break;
    }
}

void writeModulatedKindValue(LoopControls& controls, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged, bool& startChanged) noexcept
{
    // Both tests are needed: the first stops global kinds that are modulatable, such as 50, and
    // the second stops per-loop modes such as 9.
    if (kind >= loopParameterKindCount || !isModulatableKind(kind))
        return;
    writeParameterKindValue(controls.parameters, kind, value, sources, lengthChanged, startChanged);
    // The write above raised only the caller's flag; the block carries its own, which has to be
    // raised too.
    if (kind == 4)
        controls.loopLengthChanged = true;
    if (kind == 5)
        controls.loopStartChanged = true;
}
} // namespace vorl
