// The loop-value store's one snapshot (the loops' values with the loop list, the global settings in force and
// the request echoes), the global settings and the readers that other threads use.
#include "processor/ControlEdge.h"

#include "controls/ControlClamps.h"

namespace vorl
{
namespace
{
void logDroppedRequest()
{
    juce::Logger::writeToLog("[VORL] loop control request dropped: too many requests pending");
}
} // namespace

ControlEdge::ControlEdge(LooperEngine& engine, LoopRegistry& loops, LoopValueStore& store,
                         EngineValueDoor& door, RecordingControl& recording, ControlEdgeHost& host) noexcept
    : engine(engine), loops(loops), store(store), door(door), recording(recording), host(host)
{
}

// Sequence 0 means the store did not take the request. It is logged and still returned, so the
// caller can tell a dropped request from a queued one.
std::uint64_t ControlEdge::requestLoopControls(VoiceHandle loop, const LoopControls& controls)
{
    const auto sequence = store.requestLoopControls(loop, controls);
    if (sequence == 0)
        logDroppedRequest();
    return sequence;
}

// Copies handle, number and armed flag out of the registry, so what is built from the keys no
// longer depends on the live loop list.
ListedLoopKeys ControlEdge::listedLoopKeys() const
{
    ListedLoopKeys keys;
    for (const auto& record : loops)
        keys.add(record.handle, record.loopNumber, record.armed);
    return keys;
}

// Merges against the loop list and settings of this moment. The audio thread takes the store's try
// variant because it must not wait for a lock; other threads take the plain one. Callers use the
// result to decide whether the control state has to be marked dirty.
bool ControlEdge::rebuildControlState()
{
    const auto listed = listedLoopKeys();
    return host.onAudioThread() ? store.tryRebuildControlState(listed, &globalSettings)
                                : store.rebuildControlState(listed, &globalSettings);
}

// Runs inside the store's publishing calls and reads the live loop list and settings without
// taking a lock. The publishing thread must therefore be one that may read them: the audio thread,
// or another while processing is suspended.
void ControlEdge::fillListing(LoopValueSnapshot& snapshot) const noexcept
{
    snapshot.listed = listedLoopKeys();
    snapshot.settings = globalSettings;
    snapshot.settingsRequestEcho = appliedRequestSequence;
}

void ControlEdge::publishControlState()
{
    store.publishControlState([this](LoopValueSnapshot& s) { fillListing(s); });
}

// Merging comes before publishing, so that this snapshot can already hold the merged values
// instead of leaving them to the next one.
void ControlEdge::publishControlStateNow()
{
    if (rebuildControlState())
        store.markControlStateDirty();
    publishControlState();
}

// Called with the current time and leaves it to the store whether a snapshot is due. The filler is
// noexcept like this method, since an exception leaving either would end the process.
void ControlEdge::publishDueSnapshots(double nowSeconds) noexcept
{
    store.publishIfDue(nowSeconds, [this](LoopValueSnapshot& s) noexcept { fillListing(s); });
}

void ControlEdge::noteSettingsChanged()
{
    // The audio thread only marks the change (it publishes at its own pace, without allocating); other
    // threads change settings only while audio processing is suspended and publish at once.
    if (host.onAudioThread())
        store.markControlStateDirty();
    else
        publishControlState();
}

// The three echo readers work from the published snapshot on whatever thread calls them, and give
// 0 as long as none has been published.
std::uint64_t ControlEdge::getPublishedControlsRequestEcho() const
{
    const auto snapshot = store.loadPublishedControlState();
    return snapshot ? snapshot->requestEcho : 0;
}

std::uint64_t ControlEdge::getPublishedSettingsRequestEcho() const
{
    const auto snapshot = store.loadPublishedControlState();
    return snapshot ? snapshot->settingsRequestEcho : 0;
}

std::uint64_t ControlEdge::getPublishedLoopSettingsRequestEcho() const
{
    const auto snapshot = store.loadPublishedControlState();
    return snapshot ? snapshot->loopSettingsRequestEcho : 0;
}

// Other threads get the published copy, which can trail the values in force, and default settings
// before the first snapshot.
GlobalSettings ControlEdge::getGlobalSettings() const
{
    if (host.onAudioThread())
        return globalSettings; // the audio thread owns the values in force
    const auto snapshot = store.loadPublishedControlState();
    return snapshot ? snapshot->settings : GlobalSettings{};
}

// Lays the store's newest global values over the published settings, so a caller can see a
// requested value before a snapshot carries it. Unlike getGlobalSettings it has no branch for the
// audio thread and starts from the snapshot there too.
GlobalSettings ControlEdge::getNewestGlobalSettings() const
{
    const auto snapshot = store.loadPublishedControlState();
    if (!snapshot)
        return GlobalSettings{};
    GlobalControlUpdate newer;
    // Collected in a separate update first, because the snapshot is shared and only the local copy
    // of its settings may change.
    store.addNewestGlobalValues(*snapshot, newer);
    auto settings = snapshot->settings;
    storeGlobalControlUpdate(settings, newer);
    return settings;
}

// The audio thread reads the live block, other threads the snapshot. An unknown loop and a missing
// snapshot both give nullopt, so off the audio thread the two cannot be told apart.
std::optional<LoopControls> ControlEdge::getLoopControls(VoiceHandle loop) const
{
    if (host.onAudioThread())
    {
        const auto* block = loopValueBlock(loop);
        return block != nullptr ? std::optional<LoopControls>(*block) : std::nullopt;
    }
    const auto snapshot = store.loadPublishedControlState();
    return snapshot ? snapshot->listedLoopControls(loop) : std::nullopt;
}

// False also stands for a loop that is not found and for a snapshot that does not exist yet.
bool ControlEdge::isLoopArmed(VoiceHandle loop) const
{
    if (host.onAudioThread())
    {
        const auto* record = loops.findLoop(loop);
        return record != nullptr && record->armed;
    }
    const auto snapshot = store.loadPublishedControlState();
    return snapshot && snapshot->isArmed(loop);
}

// The live registry answers on the audio thread only; elsewhere the number is the one of the last
// published loop list.
std::optional<int> ControlEdge::loopNumberOf(VoiceHandle loop) const
{
    if (host.onAudioThread())
        return loops.getLoopNumber(loop);
    const auto snapshot = store.loadPublishedControlState();
    return snapshot ? snapshot->loopNumber(loop) : std::nullopt;
}

std::optional<int> ControlEdge::inputSourceLoopNumber(VoiceHandle loop, int slot) const
{
    if (host.onAudioThread())
        return loops.getInputSourceLoopNumber(loop, slot);
    const auto snapshot = store.loadPublishedControlState();
    return snapshot ? snapshot->inputSourceLoopNumber(loop, slot) : std::nullopt;
}

// This reader and the next two ask the store for the newest value of a single field and hand it
// the value from getGlobalSettings alongside, which depends on the calling thread as described
// there.
bool ControlEdge::isAutoTruncationEnabled() const
{
    return store.newestGlobalValue(&GlobalControlUpdate::autoTruncationEnabled,
                                   getGlobalSettings().autoTruncationEnabled);
}

bool ControlEdge::isRecordChainEnabled() const
{
    return store.newestGlobalValue(&GlobalControlUpdate::recordChainEnabled,
                                   getGlobalSettings().recordChainEnabled);
}

double ControlEdge::getRecordThresholdDb() const
{
    return store.newestGlobalValue(&GlobalControlUpdate::recordThresholdDb,
                                   getGlobalSettings().recordThresholdDb);
}

// Stores the update in one go, then sends the record chain switch through its own setter as well,
// because that switch also acts on the recording and a plain store would skip this. An unset
// switch leaves the recording alone.
void ControlEdge::applyGlobalControlUpdate(const GlobalControlUpdate& update)
{
    storeGlobalControlUpdate(globalSettings, update);
    if (update.recordChainEnabled)
        setRecordChainEnabled(*update.recordChainEnabled);
    noteSettingsChanged();
}

void ControlEdge::setRecordChainEnabled(bool enabled)
{
    globalSettings.recordChainEnabled = enabled;
    // Only switching off resets the chain, while the pending transport is pruned in both
    // directions.
    if (!enabled)
        recording.resetRecordChain();
    recording.prunePendingTransport();
    noteSettingsChanged();
}

void ControlEdge::setAutoTruncationEnabled(bool enabled)
{
    globalSettings.autoTruncationEnabled = enabled;
    noteSettingsChanged();
}

void ControlEdge::setRecordThresholdDb(double dB)
{
    // Limited before it is stored, so readers and snapshots get the limited threshold and not the
    // raw request.
    globalSettings.recordThresholdDb = limitRecordThresholdDb(dB);
    noteSettingsChanged();
}
} // namespace vorl
