/*
 * Converts between a loop's plain parameters and its stored settings, which also hold the ramp
 * times of pan and volume. The shared field list is expanded with a different macro for copying
 * and for patching, so most fields are not named here. Default settings, full stores and patches
 * limit the modes and the live-input share, while the plain conversions in either direction pass
 * values as given.
 */
#include "controls/LoopSettings.h"

#include "controls/ControlClamps.h"
#include "controls/OptionalFields.h"

#include <algorithm>

namespace vorl
{
namespace
{
double clampPercent(double percent) noexcept
{
    return std::clamp(percent, 0.0, 100.0);
}

void limitModesAndLiveInput(LoopSettings& s) noexcept
{
    s.tapeStopMode = clampIndex0To3(s.tapeStopMode);
    s.midiChannelMode = clampIndex0To17(s.midiChannelMode);
    s.noteMode = clampIndex0To1(s.noteMode);
    s.recordMode = clampIndex0To1(s.recordMode);
    s.inputLivePercent = clampPercent(s.inputLivePercent);
}
} // namespace

// Expands to one assignment per listed field and relies on the enclosing function naming its
// records to and from.
#define VORL_COPY_FIELD(type, name, initial) to.name = from.name;

LoopSettings makeDefaultLoopSettings(const VoiceParameters& from) noexcept
{
    // The ramp times are not assigned below, so they keep the 0.05 s from their initialisers.
    LoopSettings to;
    to.pan = from.pan;
    to.volumeDb = from.volumeDb;
    // Pan, volume and the loop-to-loop percentages are outside the field list, which is why they
    // are copied by hand.
    VORL_LOOP_VALUE_FIELDS(VORL_COPY_FIELD)
    to.loopInputPercentByLoopNumber = from.loopInputPercentByLoopNumber;
    limitModesAndLiveInput(to);
    return to;
}

VoiceParameters voiceParametersOf(const LoopSettings& from) noexcept
{
    VoiceParameters to;
    to.pan = from.pan;
    to.volumeDb = from.volumeDb;
    VORL_LOOP_VALUE_FIELDS(VORL_COPY_FIELD)
    to.loopInputPercentByLoopNumber = from.loopInputPercentByLoopNumber;
    return to;
}

LoopSlews slewsOf(const LoopSettings& settings) noexcept
{
    return {settings.panSlewSeconds, settings.volumeSlewSeconds};
}

LoopSettings loopSettingsOf(const VoiceParameters& from, const LoopSlews& slews) noexcept
{
    LoopSettings to;
    to.pan = from.pan;
    to.panSlewSeconds = slews.panSlewSeconds;
    to.volumeDb = from.volumeDb;
    to.volumeSlewSeconds = slews.volumeSlewSeconds;
    VORL_LOOP_VALUE_FIELDS(VORL_COPY_FIELD)
    to.loopInputPercentByLoopNumber = from.loopInputPercentByLoopNumber;
    return to;
}

void storeParametersExceptWindow(LoopSettings& to, const VoiceParameters& from) noexcept
{
    // The field list includes the loop window, so the copy below overwrites it; both values are
    // saved here and restored after it. The ramp times are not touched.
    const double keptStart = to.loopStartSeconds;
    const double keptLength = to.loopLengthSeconds;
    to.pan = from.pan;
    to.volumeDb = from.volumeDb;
    VORL_LOOP_VALUE_FIELDS(VORL_COPY_FIELD)
    to.loopInputPercentByLoopNumber = from.loopInputPercentByLoopNumber;
    to.loopStartSeconds = keptStart;
    to.loopLengthSeconds = keptLength;
    limitModesAndLiveInput(to);
}

#undef VORL_COPY_FIELD

// Needs the settings to be called s and the patch to be called patch where it is expanded.
#define VORL_WRITE_PRESENT_FIELD(type, name, initial) writeWhenPresent(s.name, patch.name);

void writeLoopSettingsPatch(LoopSettings& s, const LoopSettingsPatch& patch) noexcept
{
    writeWhenPresent(s.pan, patch.pan);
    writeWhenPresent(s.panSlewSeconds, patch.panSlewSeconds);
    writeWhenPresent(s.volumeDb, patch.volumeDb);
    writeWhenPresent(s.volumeSlewSeconds, patch.volumeSlewSeconds);
    VORL_LOOP_VALUE_FIELDS(VORL_WRITE_PRESENT_FIELD)

    // Only present values are limited, so a stored out-of-range value is not silently rewritten by an
    // unrelated patch.
    if (patch.bufferKeepFilterCutoffHz)
        s.bufferKeepFilterCutoffHz = clampKeepFilterHz(s.bufferKeepFilterCutoffHz);
    if (patch.tapeStopMode)
        s.tapeStopMode = clampIndex0To3(s.tapeStopMode);
    if (patch.midiChannelMode)
        s.midiChannelMode = clampIndex0To17(s.midiChannelMode);
    if (patch.noteMode)
        s.noteMode = clampIndex0To1(s.noteMode);
    if (patch.recordMode)
        s.recordMode = clampIndex0To1(s.recordMode);
    // The limit acts on the value just written: a patch of 130 is stored as 100.
    if (patch.inputLivePercent)
        s.inputLivePercent = clampPercent(s.inputLivePercent);
}

#undef VORL_WRITE_PRESENT_FIELD
} // namespace vorl
