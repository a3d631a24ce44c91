// The one path from a loop's values to the engine, the loop-to-loop input routing, and the stored settings.
#include "processor/VORLProcessor.h"

#include "controls/ControlClamps.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double longestFadeSeconds = 10.0;
constexpr double fadeShareOfWindow = 0.25; // a loop's fades never last longer than a quarter of its window

enum PushStatus
{
    update,
    loopWindow,
    rate,
    fade,
    postRoll,
    send1,
    tapeBias,
    tapePregain,
    tapeBassFrequency,
    tapeBassBoost,
    tapeBassQ,
    postLpfHz,
    postLpfQ,
    postHpfHz,
    postHpfQ,
    pushStatusCount
};

constexpr const char* pushStatusNames[pushStatusCount] = {
    "update",      "loopWindow",        "rate",          "fade",      "postRoll",  "send1",    "tapeBias",
    "tapePregain", "tapeBassFrequency", "tapeBassBoost", "tapeBassQ", "postLpfHz", "postLpfQ", "postHpfHz",
    "postHpfQ",
};

double rampOrDefault(double seconds)
{
    return (std::isfinite(seconds) && seconds >= 0.0) ? seconds : vorl::defaultSlewSeconds;
}

double percentToGain(double percent)
{
    return std::clamp(percent, 0.0, 100.0) / 100.0;
}
} // namespace

vorl::NoteEnvelopeSettings VORLProcessor::noteSettingsOf(const vorl::VoiceParameters& p)
{
    vorl::NoteEnvelopeSettings note;
    note.attackSeconds = p.noteAttackSeconds;
    note.decaySeconds = p.noteDecaySeconds;
    note.sustainLevel = p.noteSustainLevel;
    note.releaseSeconds = p.noteReleaseSeconds;
    note.noteMode = vorl::engineNoteModeByte(p.noteMode);
    note.noteStartPercent = p.noteStartPercent;
    note.resetEverySeconds = p.resetEverySeconds;
    note.resetToPercent = p.resetToPercent;
    return note;
}

bool VORLProcessor::pushVoiceParameters(vorl::VoiceHandle loop, const vorl::VoiceParameters& parameters,
                                        std::int32_t windowMode, bool applyAll, juce::String* message)
{
    vorl::VoiceParameterUpdate request;
    request.parameters = parameters;
    request.windowMode = windowMode;
    request.applyAll = applyAll;
    return applyVoiceParametersToEngine(loop, request, message);
}

bool VORLProcessor::applyVoiceParametersToEngine(vorl::VoiceHandle loop,
                                                 const vorl::VoiceParameterUpdate& request,
                                                 juce::String* message)
{
    if (!isEngineReady())
    {
        if (message != nullptr)
            *message = "engine-not-ready";
        return false;
    }

    using Mode = vorl::VoiceParameterUpdate;
    const auto& p = request.parameters;
    const double length = vorl::clampLoopLengthSeconds(p.loopLengthSeconds);
    double baseLength = length;
    if (request.windowMode == Mode::leaveWindow || request.windowMode == Mode::setStart)
    {
        const auto current = engine.getLoopWindowLength(loop);
        if (current.status == vorl::EngineStatus::ok)
            baseLength = vorl::clampLoopLengthSeconds(current.value);
    }
    const double fadeCap = baseLength * fadeShareOfWindow;
    const double fadeSeconds =
        std::isfinite(p.fadeTimeSeconds) ? std::clamp(p.fadeTimeSeconds, 0.0, longestFadeSeconds) : 0.0;
    const double cappedFade = std::min(fadeCap, fadeSeconds);

    const auto* stored = loopSettings.find(vorl::voiceHandleKey(loop));
    const double panRamp =
        stored != nullptr ? rampOrDefault(stored->panSlewSeconds) : vorl::defaultSlewSeconds;
    const double volumeRamp =
        stored != nullptr ? rampOrDefault(stored->volumeSlewSeconds) : vorl::defaultSlewSeconds;

    std::array<vorl::EngineStatus, pushStatusCount> statuses{};
    statuses.fill(vorl::EngineStatus::ok);

    if (request.applyAll)
    {
        vorl::LoopParameterPatch patch;
        patch.pan = p.pan;
        patch.panRampSeconds = panRamp;
        patch.panPresent = true;
        patch.volumeDb = vorl::clampVolumeDbOrSilence(p.volumeDb);
        patch.volumeRampSeconds = volumeRamp;
        patch.volumePresent = true;
        patch.recordNewGain = p.inputWriteGain;
        patch.recordNewGainPresent = true;
        patch.recordKeepGain = p.bufferKeepGain;
        patch.recordKeepGainPresent = true;
        patch.keepFilterHz = p.bufferKeepFilterCutoffHz;
        patch.keepFilterHzPresent = true;
        patch.note = noteSettingsOf(p);
        patch.notePresent = true;
        patch.tapeStopMode = static_cast<std::uint8_t>(vorl::clampIndex0To3(p.tapeStopMode));
        patch.tapeStopModePresent = true;
        statuses[update] = engine.applyLoopParameters(loop, patch);
    }

    switch (request.windowMode)
    {
    case Mode::setStart:
        statuses[loopWindow] = engine.setLoopStartSeconds(loop, p.loopStartSeconds);
        break;
    case Mode::setLength:
        statuses[loopWindow] = engine.setLoopLengthSeconds(loop, length);
        break;
    case Mode::setStartAndLength:
        statuses[loopWindow] =
            engine.setLoopWindowSeconds(loop, p.loopStartSeconds, p.loopStartSeconds + length);
        break;
    default:
        break;
    }

    if (request.applyAll)
    {
        statuses[rate] = engine.setPlaybackRate(loop, p.playbackRate);
        statuses[fade] = engine.setFadeTime(loop, cappedFade);
        statuses[postRoll] = engine.setRecordFadeTime(loop, cappedFade);
        statuses[send1] = engine.setReverbSend(loop, p.sendBus1);
        statuses[tapeBias] = engine.setTapeBias(loop, p.tapeBias);
        statuses[tapePregain] = engine.setTapePregain(loop, p.tapePregain + 1.0);
        statuses[tapeBassFrequency] = engine.setTapeBassFrequencyHz(loop, p.tapeBassFrequency);
        statuses[tapeBassBoost] = engine.setTapeBassBoostDb(loop, p.tapeBassBoost);
        statuses[tapeBassQ] = engine.setTapeBassQ(loop, p.tapeBassQ);
        statuses[postLpfHz] = engine.setPostLowpassHz(loop, p.postLowpassFrequencyHz);
        statuses[postLpfQ] = engine.setPostLowpassQ(loop, p.postLowpassQ);
        statuses[postHpfHz] = engine.setPostHighpassHz(loop, p.postHighpassFrequencyHz);
        statuses[postHpfQ] = engine.setPostHighpassQ(loop, p.postHighpassQ);
        applyLoopInputRouting(loop, p);
    }

    const bool ok = std::all_of(statuses.begin(), statuses.end(),
                                [](vorl::EngineStatus s) { return s == vorl::EngineStatus::ok; });

    if (message != nullptr)
    {
        juce::String text;
        for (int i = 0; i < pushStatusCount; ++i)
            text << (i == 0 ? "" : " ") << pushStatusNames[i] << "=" << static_cast<int>(statuses[i]);
        *message = text;
    }

    if (ok)
        storePushedParameters(loop, request, length, panRamp, volumeRamp);
    return ok;
}

void VORLProcessor::storePushedParameters(vorl::VoiceHandle loop, const vorl::VoiceParameterUpdate& request,
                                          double clampedLength, double panRamp, double volumeRamp)
{
    auto* settings = findOrInsertLoopSettings(loop);
    if (settings == nullptr)
        return;

    using Mode = vorl::VoiceParameterUpdate;
    const auto& p = request.parameters;
    if (request.applyAll)
    {
        vorl::storeParametersExceptWindow(*settings, p);
        settings->panSlewSeconds = panRamp;
        settings->volumeSlewSeconds = volumeRamp;
        if (auto* record = findLoop(loop))
        {
            record->midiChannelMode = settings->midiChannelMode;
            record->noteMode = settings->noteMode;
        }
    }
    if (request.windowMode == Mode::setStart || request.windowMode == Mode::setStartAndLength)
        settings->loopStartSeconds = p.loopStartSeconds;
    if (request.windowMode == Mode::setLength || request.windowMode == Mode::setStartAndLength)
        settings->loopLengthSeconds = clampedLength;
    noteSettingsChanged();
}

vorl::LoopSettings* VORLProcessor::findOrInsertLoopSettings(vorl::VoiceHandle loop)
{
    // Only loops of the list get settings, so the table never fills with entries nothing removes.
    if (findLoop(loop) == nullptr)
        return loopSettings.find(vorl::voiceHandleKey(loop));
    return loopSettings.findOrInsert(vorl::voiceHandleKey(loop));
}

void VORLProcessor::applyLoopSettingsPatch(vorl::VoiceHandle loop, const vorl::LoopSettingsPatch& patch)
{
    auto* settings = findOrInsertLoopSettings(loop);
    if (settings == nullptr)
        return;
    vorl::writeLoopSettingsPatch(*settings, patch);
    if (patch.midiChannelMode || patch.noteMode)
    {
        if (auto* record = findLoop(loop))
        {
            record->midiChannelMode = settings->midiChannelMode;
            record->noteMode = settings->noteMode;
        }
    }
    noteSettingsChanged();
}

std::optional<vorl::VoiceParameters> VORLProcessor::makeVoiceParameters(vorl::VoiceHandle loop) const
{
    if (const auto settings = readLiveLoopSettings(loop))
        return vorl::voiceParametersOf(*settings);
    return std::nullopt;
}

void VORLProcessor::applyLoopInputRouting(vorl::VoiceHandle loop, const vorl::VoiceParameters& parameters)
{
    const auto* record = findLoop(loop);
    if (record == nullptr)
        return;
    const double live = percentToGain(parameters.inputLivePercent);
    engine.setLoopInputGain(loop, live, live);
    for (const auto& source : loops)
    {
        if (source.loopNumber == record->loopNumber || source.loopNumber < 1 ||
            source.loopNumber > vorl::maxLoopCount)
            continue;
        const double feed = percentToGain(
            parameters.loopInputPercentByLoopNumber[static_cast<std::size_t>(source.loopNumber - 1)]);
        engine.setLoopFeedGain(source.handle, loop, feed, feed);
    }
}

void VORLProcessor::refreshInputRouting()
{
    if (!isEngineReady())
        return;

    // Rebuilt from nothing, so a removed loop leaves no feed behind.
    for (const auto& destination : loops)
    {
        engine.setLoopInputGain(destination.handle, 0.0, 0.0);
        for (const auto& source : loops)
            if (!vorl::sameVoiceHandle(source.handle, destination.handle))
                engine.setLoopFeedGain(source.handle, destination.handle, 0.0, 0.0);
    }

    for (const auto& destination : loops)
    {
        if (const auto* live = controlState.liveLoopControls.find(vorl::voiceHandleKey(destination.handle)))
            applyLoopInputRouting(destination.handle, live->parameters);
        else if (const auto parameters = makeVoiceParameters(destination.handle))
            applyLoopInputRouting(destination.handle, *parameters);
    }
}
