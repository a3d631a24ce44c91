#include "editor/EditFieldKinds.h"

#include "controls/ParameterKind.h"

namespace vorl
{
double readLoopKindValue(const LoopUiSettings& r, int kind, std::optional<int> inputSourceLoopNumber)
{
    const auto first = static_cast<int>(ParameterKind::inputSlot1);
    if (kind >= first && kind <= static_cast<int>(ParameterKind::inputSlot15))
    {
        if (!inputSourceLoopNumber || *inputSourceLoopNumber < 1 ||
            *inputSourceLoopNumber > static_cast<int>(r.loopInputPercentByLoopNumber.size()))
            return 0.0;
        return r.loopInputPercentByLoopNumber[static_cast<std::size_t>(*inputSourceLoopNumber - 1)];
    }
    switch (static_cast<ParameterKind>(kind))
    {
    case ParameterKind::pan: return r.pan;
    case ParameterKind::volume: return r.volumeDb;
    case ParameterKind::recordKeep: return r.bufferKeepGain;
    case ParameterKind::recordNew: return r.inputWriteGain;
    case ParameterKind::loopLength: return r.loopLengthSeconds;
    case ParameterKind::loopStart: return r.loopStartSeconds;
    case ParameterKind::rate: return r.playbackRate;
    case ParameterKind::fadeTime: return r.fadeTimeSeconds;
    case ParameterKind::reverbSend: return r.sendBus1;
    case ParameterKind::tapeStop: return r.tapeStopMode;
    case ParameterKind::tapeBias: return r.tapeBias;
    case ParameterKind::tapeGain: return r.tapePregain;
    case ParameterKind::bassFrequency: return r.tapeBassNote;
    case ParameterKind::bassBoost: return r.tapeBassBoostDb;
    case ParameterKind::bassQ: return r.tapeBassQ;
    case ParameterKind::postLowpass: return r.postLowpassHz;
    case ParameterKind::postLowpassQ: return r.postLowpassQ;
    case ParameterKind::postHighpass: return r.postHighpassHz;
    case ParameterKind::postHighpassQ: return r.postHighpassQ;
    case ParameterKind::noteAttack: return r.noteAttackSeconds;
    case ParameterKind::noteDecay: return r.noteDecaySeconds;
    case ParameterKind::noteSustain: return r.noteSustainLevel;
    case ParameterKind::noteRelease: return r.noteReleaseSeconds;
    case ParameterKind::noteStartPercent: return r.noteStartPercent;
    case ParameterKind::dawSync: return r.dawSyncEnabled ? 1.0 : 0.0;
    case ParameterKind::midiChannel: return r.midiChannelMode;
    case ParameterKind::noteMode: return r.noteMode;
    case ParameterKind::recordMode: return r.recordMode;
    case ParameterKind::resetEvery: return r.resetEverySeconds;
    case ParameterKind::resetTo: return r.resetToPercent;
    case ParameterKind::recordKeepFrequency: return r.bufferKeepFilterCutoffHz;
    case ParameterKind::inputLive: return r.inputLivePercent;
    default: return 0.0;
    }
}

double readGlobalKindValue(const EditorGlobalValues& v, int kind, int presetIndex, bool globalLfoEnabled)
{
    switch (static_cast<ParameterKind>(kind))
    {
    case ParameterKind::preset: return presetIndex;
    case ParameterKind::quantizeResolution: return v.lengthQuantizeMode;
    case ParameterKind::recordChain: return v.recordChainEnabled ? 1.0 : 0.0;
    case ParameterKind::recordThreshold: return v.recordThresholdDb;
    case ParameterKind::quantizeBpm: return v.quantizeBpm;
    case ParameterKind::inputLevel: return v.inputDb;
    case ParameterKind::dryLevel: return v.dryDb;
    case ParameterKind::wetLevel: return v.wetDb;
    case ParameterKind::reverbPredelay: return v.reverbPredelayMs;
    case ParameterKind::reverbInput: return v.reverbInputAmountPercent;
    case ParameterKind::reverbInputLowpass: return v.reverbInputLowpassHz;
    case ParameterKind::reverbInputHighpass: return v.reverbInputHighpassHz;
    case ParameterKind::reverbDamping: return v.reverbDampingHz;
    case ParameterKind::reverbModFrequency: return v.reverbModFrequencyHz;
    case ParameterKind::reverbModDepth: return v.reverbModDepthMs;
    case ParameterKind::globalLfo: return globalLfoEnabled ? 1.0 : 0.0;
    case ParameterKind::rateScale: return v.rateScaleMode;
    case ParameterKind::recordTruncation: return v.autoTruncationEnabled ? 1.0 : 0.0;
    case ParameterKind::reverbShimmer: return v.reverbShimmerPercent;
    default: return 0.0;
    }
}
} // namespace vorl
