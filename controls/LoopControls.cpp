/*
 * Limits the modes and live-input share of a loop's parameters, and takes over a full parameter
 * set while the stored loop window stays in place.
 */
#include "controls/LoopControls.h"

#include "controls/ControlClamps.h"

#include <algorithm>

namespace vorl
{
void limitModesAndLiveInput(VoiceParameters& p) noexcept
{
    p.tapeStopMode = clampIndex0To3(p.tapeStopMode);
    p.midiChannelMode = clampIndex0To17(p.midiChannelMode);
    p.noteMode = clampIndex0To1(p.noteMode);
    p.recordMode = clampIndex0To1(p.recordMode);
    p.inputLivePercent = std::clamp(p.inputLivePercent, 0.0, 100.0);
}

void storeParametersExceptWindow(VoiceParameters& stored, const VoiceParameters& parameters) noexcept
{
    // The assignment below replaces the whole struct, window included, so start and length are
    // saved first and put back afterwards.
    const double keptStart = stored.loopStartSeconds;
    const double keptLength = stored.loopLengthSeconds;
    stored = parameters;
    stored.loopStartSeconds = keptStart;
    stored.loopLengthSeconds = keptLength;
    limitModesAndLiveInput(stored);
}
} // namespace vorl
