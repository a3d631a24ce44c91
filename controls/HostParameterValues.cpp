#include "controls/HostParameterValues.h"

#include <cmath>

namespace vorl
{
namespace
{
double midiNoteOfFrequency(double hz) noexcept
{
    return hz > 0.0 ? 69.0 + 12.0 * std::log2(hz / 440.0) : 0.0;
}

bool isInputSlot(ParameterKind kind) noexcept
{
    return kindIndex(kind) >= kindIndex(ParameterKind::inputSlot1) &&
           kindIndex(kind) <= kindIndex(ParameterKind::inputSlot15);
}
} // namespace

double readParameterKindValue(const VoiceParameters& p, ParameterKind kind,
                              const InputSlotSources& sources) noexcept
{
    using enum ParameterKind;
    if (isInputSlot(kind))
    {
        const int source = sources[kindIndex(kind) - kindIndex(inputSlot1)];
        if (source >= 1 && source <= static_cast<int>(maxLoopCount))
            return p.loopInputPercentByLoopNumber[static_cast<std::size_t>(source - 1)];
        return 0.0;
    }

    switch (kind)
    {
    case pan: return p.pan;
    case volume: return p.volumeDb;
    case recordKeep: return p.bufferKeepGain;
    case recordNew: return p.inputWriteGain;
    case loopLength: return p.loopLengthSeconds;
    case loopStart: return p.loopStartSeconds;
    case rate: return p.playbackRate;
    case fadeTime: return p.fadeTimeSeconds;
    case reverbSend: return p.sendBus1;
    case tapeStop: return p.tapeStopMode;
    case tapeBias: return p.tapeBias;
    case tapeGain: return p.tapePregain;
    case bassFrequency: return midiNoteOfFrequency(p.tapeBassFrequency);
    case bassBoost: return p.tapeBassBoost;
    case bassQ: return p.tapeBassQ;
    case postLowpass: return p.postLowpassFrequencyHz;
    case postLowpassQ: return p.postLowpassQ;
    case postHighpass: return p.postHighpassFrequencyHz;
    case postHighpassQ: return p.postHighpassQ;
    case noteAttack: return p.noteAttackSeconds;
    case noteDecay: return p.noteDecaySeconds;
    case noteSustain: return p.noteSustainLevel;
    case noteRelease: return p.noteReleaseSeconds;
    case noteStartPercent: return p.noteStartPercent;
    case dawSync: return p.dawSyncEnabled ? 1.0 : 0.0;
    case midiChannel: return p.midiChannelMode;
    case noteMode: return p.noteMode;
    case recordMode: return p.recordMode;
    case resetEvery: return p.resetEverySeconds;
    case resetTo: return p.resetToPercent;
    case recordKeepFrequency: return p.bufferKeepFilterCutoffHz;
    case inputLive: return p.inputLivePercent;
    default: return 0.0; // global kinds have no loop value
    }
}
} // namespace vorl
