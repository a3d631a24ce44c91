/*
 * Turns one parameter kind of a loop into the plain number a host shows. Input slot kinds are
 * resolved first, through the slot's source loop; the other kinds are picked by index from the
 * loop's parameters, with 0 for an index that has no case.
 */
#include "controls/HostParameterValues.h"

#include <cmath>

namespace vorl
{
namespace
{
double midiNoteOfFrequency(double hz) noexcept
{
    // Equal-tempered scale with 440 Hz at note 69: 880 Hz gives 81 and 220 Hz gives 57. Zero and
    // negative frequencies have no logarithm and give 0.
    return hz > 0.0 ? 69.0 + 12.0 * std::log2(hz / 440.0) : 0.0;
}
} // namespace

double readParameterKindValue(const VoiceParameters& p, ParameterKind kind,
                              const InputSlotSources& sources) noexcept
{
    if (const auto slot = inputSlotOfKind(kind))
    {
        // Sources are numbered from 1 and the percentages from index 0, so source 3 reads element
        // 2. A number outside 1..maxLoopCount counts as no source.
        const int source = sources[*slot];
        if (source >= 1 && source <= static_cast<int>(maxLoopCount))
            return p.loopInputPercentByLoopNumber[static_cast<std::size_t>(source - 1)];
        return 0.0;
    }

    // The case numbers are kindIndex values, so reordering the kinds would silently return the
    // wrong parameter. Indices 28 to 42 have no case.
    switch (kindIndex(kind))
    {
    case 0:
        return p.pan;
    case 1:
        return p.volumeDb;
    case 2:
        return p.bufferKeepGain;
    case 3:
        return p.inputWriteGain;
    case 4:
        return p.loopLengthSeconds;
    case 5:
        return p.loopStartSeconds;
    case 6:
        return p.playbackRate;
    case 7:
        return p.fadeTimeSeconds;
    case 8:
        return p.sendBus1;
    case 9:
        return p.tapeStopMode;
    case 10:
        return p.tapeBias;
    case 11:
        return p.tapePregain;
    case 12:
        return midiNoteOfFrequency(p.tapeBassFrequency);
    case 13:
        return p.tapeBassBoost;
    case 14:
        return p.tapeBassQ;
    case 15:
        return p.postLowpassFrequencyHz;
    case 16:
        return p.postLowpassQ;
    case 17:
        return p.postHighpassFrequencyHz;
    case 18:
        return p.postHighpassQ;
    case 19:
        return p.noteAttackSeconds;
    case 20:
        return p.noteDecaySeconds;
    case 21:
        return p.noteSustainLevel;
    case 22:
        return p.noteReleaseSeconds;
    case 23:
        return p.noteStartPercent;
    case 24:
        return p.dawSyncEnabled ? 1.0 : 0.0;
    case 25:
        return p.midiChannelMode;
    case 26:
        return p.noteMode;
    case 27:
        return p.recordMode;
    case 43:
        return p.resetEverySeconds;
    case 44:
        return p.resetToPercent;
    case 45:
        return p.bufferKeepFilterCutoffHz;
    case 46:
        return p.inputLivePercent;
    default:
        return 0.0;
    }
}
} // namespace vorl
