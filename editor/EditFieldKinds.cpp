/*
 * Maps a parameter kind number to the value behind it, in both directions for loop kinds and for
 * reading only for global ones. The loop functions hand the work to the shared parameter kind
 * functions and add just what differs here, while the global one picks a field in a switch.
 * Nothing is kept between calls.
 */
#include "editor/EditFieldKinds.h"

#include "controls/HostParameterValues.h"
#include "controls/ParameterKind.h"
#include "state/LoopDocumentValues.h"

namespace vorl
{
double readLoopKindValue(const LoopControls& controls, int kind, std::optional<int> inputSourceLoopNumber)
{
    const auto loopKind = static_cast<ParameterKind>(kind);
    // Handled ahead of the shared reader because the field holds Hz while a note is shown: the
    // default of about 65.41 Hz is note 36.
    if (loopKind == ParameterKind::bassFrequency)
        return hzToNote(controls.parameters.tapeBassFrequency);
    // All slots start at 0, meaning no source, as loop numbers count from 1. Only the slot this
    // kind belongs to gets a loop number.
    InputSlotSources sources{};
    if (const auto slot = inputSlotOfKind(loopKind))
        sources[*slot] = inputSourceLoopNumber.value_or(0);
    return readParameterKindValue(controls.parameters, loopKind, sources);
}

void writeLoopKindValue(LoopControls& controls, int kind, double value)
{
    // Serves as both flag arguments and is then dropped, so the caller learns nothing of a moved
    // window.
    bool windowMoved = false;
    writeParameterKindValue(controls.parameters, static_cast<ParameterKind>(kind), value, InputSlotSources{},
                            windowMoved, windowMoved);
}

double readGlobalKindValue(const EditorGlobalValues& v, int kind, int presetIndex, bool globalLfoEnabled)
{
    // The preset index and the Global LFO switch come from the arguments, the rest from the
    // values; switches read as 1 or 0.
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
    // Kinds without a case, loop kinds among them, read as 0, which cannot be told from a real
    // value of 0.
    default: return 0.0;
    }
}
} // namespace vorl
