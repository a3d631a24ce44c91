// The control hand-offs (pending requests in, published snapshots out), the global settings and the readers
// that other threads use.
#include "processor/VORLProcessor.h"

#include "controls/ControlClamps.h"

#include <algorithm>

namespace
{
void logDroppedRequest()
{
    juce::Logger::writeToLog("[VORL] loop control request dropped: too many requests pending");
}
} // namespace

void VORLProcessor::requestActiveLoop(std::optional<vorl::VoiceHandle> loop)
{
    controlState.requestActiveLoop(loop);
}

std::uint64_t VORLProcessor::requestGlobalControls(const vorl::GlobalControls& controls)
{
    return controlState.requestGlobalControls(controls);
}

std::uint64_t VORLProcessor::requestLoopControls(vorl::VoiceHandle loop, const vorl::LoopControls& controls)
{
    const auto sequence = controlState.requestLoopControls(loop, controls);
    if (sequence == 0)
        logDroppedRequest();
    return sequence;
}

void VORLProcessor::forgetLoopControls(vorl::VoiceHandle loop)
{
    // A full removal list only delays the cleanup: the next merge drops blocks of loops that are gone.
    controlState.forgetLoopControls(loop);
}

void VORLProcessor::applyDecodedControlState(std::optional<vorl::VoiceHandle> activeLoop,
                                             const vorl::GlobalControls& global,
                                             const vorl::LoopControlsTable& loopControls)
{
    controlState.applyDecodedControlState(activeLoop, global, loopControls);
}

vorl::ListedLoopKeys VORLProcessor::listedLoopKeys() const
{
    vorl::ListedLoopKeys keys;
    for (const auto& record : loops)
        keys.add(record.handle, record.loopNumber);
    return keys;
}

bool VORLProcessor::rebuildControlState()
{
    return controlState.rebuildControlState(listedLoopKeys());
}

void VORLProcessor::publishControlState()
{
    controlState.publishControlState();
}

void VORLProcessor::publishControlStateNow()
{
    if (rebuildControlState())
        markControlStateDirty();
    publishControlState();
}

void VORLProcessor::publishDueSnapshots(double nowSeconds)
{
    controlState.publishIfDue(nowSeconds);
    // A merged request is answered in the settings too, even when it changed no value.
    if (appliedRequestSequence != settingsRequestEcho ||
        controlState.mergedRequestSequence != loopSettingsRequestEcho)
        settingsNeedPublish = true;
    if (!settingsNeedPublish || nowSeconds < nextSettingsPublishTime)
        return;
    if (publishedSettings.publishPooled([this](vorl::PublishedSettings& s) { fillPublishedSettings(s); }))
    {
        settingsNeedPublish = false;
        settingsRequestEcho = appliedRequestSequence;
        loopSettingsRequestEcho = controlState.mergedRequestSequence;
        nextSettingsPublishTime = nowSeconds + vorl::LoopValueStore::publishIntervalSeconds;
    }
}

std::shared_ptr<const VORLProcessor::PublishedControlState> VORLProcessor::loadPublishedControlState() const
{
    return controlState.loadPublishedControlState();
}

std::optional<vorl::VoiceHandle> VORLProcessor::getPublishedActiveLoop() const
{
    return controlState.getPublishedActiveLoop();
}

vorl::GlobalControls VORLProcessor::getPublishedGlobalControls() const
{
    return controlState.getPublishedGlobalControls();
}

std::optional<vorl::LoopControls> VORLProcessor::getPublishedLoopControls(vorl::VoiceHandle loop) const
{
    return controlState.getPublishedLoopControls(loop);
}

std::uint64_t VORLProcessor::getPublishedControlsRequestEcho() const
{
    const auto snapshot = controlState.loadPublishedControlState();
    return snapshot ? snapshot->requestEcho : 0;
}

std::uint64_t VORLProcessor::getPublishedSettingsRequestEcho() const
{
    const auto snapshot = publishedSettings.load();
    return snapshot != nullptr ? snapshot->requestEcho : 0;
}

std::uint64_t VORLProcessor::getPublishedLoopSettingsRequestEcho() const
{
    const auto settings = publishedSettings.load();
    const auto controls = controlState.loadPublishedControlState();
    if (settings == nullptr || controls == nullptr)
        return 0;
    return std::min(settings->loopSettingsRequestEcho, controls->loopSettingsRequestEcho);
}

//======================================================================================================
// Settings in force, published for other threads

void VORLProcessor::fillPublishedSettings(vorl::PublishedSettings& snapshot) const
{
    snapshot.global = globalSettings;
    snapshot.requestEcho = appliedRequestSequence;
    snapshot.loopSettingsRequestEcho = controlState.mergedRequestSequence;
    snapshot.loopCount = 0;
    for (const auto& record : loops)
    {
        if (snapshot.loopCount == snapshot.loops.size())
            break;
        auto& entry = snapshot.loops[snapshot.loopCount++];
        entry.handle = record.handle;
        entry.loopNumber = record.loopNumber;
        entry.armed = record.armed;
        const auto settings = readLiveLoopSettings(record.handle);
        entry.midiChannelMode = settings ? settings->midiChannelMode : 0;
        entry.noteMode = settings ? settings->noteMode : 0;
        entry.hasSettings = settings.has_value();
        entry.settings = settings.value_or(vorl::LoopSettings{});
    }
}

void VORLProcessor::publishSettings()
{
    publishedSettings.publish([this](vorl::PublishedSettings& s) { fillPublishedSettings(s); });
    settingsNeedPublish = false;
    settingsRequestEcho = appliedRequestSequence;
    loopSettingsRequestEcho = controlState.mergedRequestSequence;
}

void VORLProcessor::noteSettingsChanged()
{
    // The audio thread only marks the change (it publishes at its own pace, without allocating); other
    // threads change settings only while audio processing is suspended and publish at once.
    if (inAudioCallback)
        settingsNeedPublish = true;
    else
        publishSettings();
}

vorl::GlobalSettings VORLProcessor::getGlobalSettings() const
{
    if (inAudioCallback)
        return globalSettings; // the audio thread owns the values in force
    const auto snapshot = publishedSettings.load();
    return snapshot != nullptr ? snapshot->global : vorl::GlobalSettings{};
}

std::optional<vorl::LoopSettings> VORLProcessor::getLoopSettings(vorl::VoiceHandle loop) const
{
    if (inAudioCallback)
        return readLiveLoopSettings(loop);
    const auto snapshot = publishedSettings.load();
    const auto* entry = snapshot != nullptr ? snapshot->find(loop) : nullptr;
    if (entry == nullptr || !entry->hasSettings)
        return std::nullopt;
    return entry->settings;
}

std::optional<vorl::LoopSettings> VORLProcessor::readLiveLoopSettings(vorl::VoiceHandle loop) const
{
    const auto* block = loopValueBlock(loop);
    if (block == nullptr)
        return std::nullopt;
    return vorl::loopSettingsOf(block->parameters, controlState.rampsOf(vorl::voiceHandleKey(loop)));
}

void VORLProcessor::storeLoadedWindow(vorl::VoiceHandle loop)
{
    // A load places the window itself (in the loop's own seconds); taken once here, as a pushed window is. It
    // is stored as the engine holds it, even shorter than a length one can set: the region checks of the
    // intake compare the stored window with the loop's audio.
    const auto window = engine.getLoopWindowSeconds(loop);
    if (window.status != vorl::EngineStatus::ok)
        return;
    storeLoopWindow(loop, window.start, window.end - window.start);
}

bool VORLProcessor::isLoopArmed(vorl::VoiceHandle loop) const
{
    if (inAudioCallback)
    {
        const auto* record = findLoop(loop);
        return record != nullptr && record->armed;
    }
    const auto snapshot = publishedSettings.load();
    const auto* entry = snapshot != nullptr ? snapshot->find(loop) : nullptr;
    return entry != nullptr && entry->armed;
}

bool VORLProcessor::isAutoTruncationEnabled() const
{
    return controlState.newestGlobalValue(&vorl::GlobalControlUpdate::autoTruncationEnabled,
                                          getGlobalSettings().autoTruncationEnabled);
}

bool VORLProcessor::isRecordChainEnabled() const
{
    return controlState.newestGlobalValue(&vorl::GlobalControlUpdate::recordChainEnabled,
                                          getGlobalSettings().recordChainEnabled);
}

double VORLProcessor::getRecordThresholdDb() const
{
    return controlState.newestGlobalValue(&vorl::GlobalControlUpdate::recordThresholdDb,
                                          getGlobalSettings().recordThresholdDb);
}

void VORLProcessor::applyGlobalControlUpdate(const vorl::GlobalControlUpdate& update)
{
    vorl::storeGlobalControlUpdate(globalSettings, update);
    if (update.recordChainEnabled)
        setRecordChainEnabled(*update.recordChainEnabled);
    noteSettingsChanged();
}

void VORLProcessor::setRecordChainEnabled(bool enabled)
{
    globalSettings.recordChainEnabled = enabled;
    if (!enabled)
        resetRecordChain();
    prunePendingTransport();
    noteSettingsChanged();
}

void VORLProcessor::setAutoTruncationEnabled(bool enabled)
{
    globalSettings.autoTruncationEnabled = enabled;
    noteSettingsChanged();
}

void VORLProcessor::setRecordThresholdDb(double dB)
{
    globalSettings.recordThresholdDb = vorl::limitRecordThresholdDb(dB);
    noteSettingsChanged();
}
