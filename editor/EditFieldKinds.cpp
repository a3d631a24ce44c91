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

void writeLoopKindValue(LoopUiSettings& r, int kind, double v)
{
    switch (static_cast<ParameterKind>(kind))
    {
    case ParameterKind::pan: r.pan = v; break;
    case ParameterKind::volume: r.volumeDb = v; break;
    case ParameterKind::recordKeep: r.bufferKeepGain = v; break;
    case ParameterKind::recordNew: r.inputWriteGain = v; break;
    case ParameterKind::loopLength: r.loopLengthSeconds = v; break;
    case ParameterKind::loopStart: r.loopStartSeconds = v; break;
    case ParameterKind::rate: r.playbackRate = v; break;
    case ParameterKind::fadeTime: r.fadeTimeSeconds = v; break;
    case ParameterKind::reverbSend: r.sendBus1 = v; break;
    case ParameterKind::tapeStop: r.tapeStopMode = static_cast<std::int32_t>(v); break;
    case ParameterKind::tapeBias: r.tapeBias = v; break;
    case ParameterKind::tapeGain: r.tapePregain = v; break;
    case ParameterKind::bassFrequency: r.tapeBassNote = static_cast<std::int32_t>(v); break;
    case ParameterKind::bassBoost: r.tapeBassBoostDb = v; break;
    case ParameterKind::bassQ: r.tapeBassQ = v; break;
    case ParameterKind::postLowpass: r.postLowpassHz = v; break;
    case ParameterKind::postLowpassQ: r.postLowpassQ = v; break;
    case ParameterKind::postHighpass: r.postHighpassHz = v; break;
    case ParameterKind::postHighpassQ: r.postHighpassQ = v; break;
    case ParameterKind::noteAttack: r.noteAttackSeconds = v; break;
    case ParameterKind::noteDecay: r.noteDecaySeconds = v; break;
    case ParameterKind::noteSustain: r.noteSustainLevel = v; break;
    case ParameterKind::noteRelease: r.noteReleaseSeconds = v; break;
    case ParameterKind::noteStartPercent: r.noteStartPercent = v; break;
    case ParameterKind::dawSync: r.dawSyncEnabled = v >= 0.5; break;
    case ParameterKind::midiChannel: r.midiChannelMode = static_cast<std::int32_t>(v); break;
    case ParameterKind::noteMode: r.noteMode = static_cast<std::int32_t>(v); break;
    case ParameterKind::recordMode: r.recordMode = static_cast<std::int32_t>(v); break;
    case ParameterKind::resetEvery: r.resetEverySeconds = v; break;
    case ParameterKind::resetTo: r.resetToPercent = v; break;
    case ParameterKind::recordKeepFrequency: r.bufferKeepFilterCutoffHz = v; break;
    case ParameterKind::inputLive: r.inputLivePercent = v; break;
    default: break;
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
