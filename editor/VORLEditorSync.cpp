// Editor state synchronisation: the per-loop records, the edit fields, what the editor hands to the
// processor and what it reads back every tick. Message thread only.
//
// A push is a request until the audio thread merges it and a publication shows it. Every request carries
// the sequence number the processor answered; read-back leaves a value while the snapshot's echo is older
// than the editor's last push of it, so an edit never snaps back, and without audio blocks it simply stays.
#include "editor/VORLEditor.h"
#include "controls/ParameterKind.h"

#include "editor/LfoCells.h"
#include "editor/ParameterKindTable.h"
#include "processor/VORLProcessor.h"

#include <cmath>

namespace
{
// Read-back treats a difference up to this size as no change, so rounding between float and double
// causes no repaint.
constexpr double valueTolerance = 1.0e-6;
constexpr double cellTolerance = 1.0e-9;
// A pan and volume drag counts as finished once it has been still for this long.
constexpr double gestureQuietSeconds = 0.2;
constexpr int panKind = static_cast<int>(vorl::ParameterKind::pan);
constexpr int volumeKind = static_cast<int>(vorl::ParameterKind::volume);
constexpr double silenceDb = -160.0;
constexpr double topVolumeDb = 12.0;

// Two empty selections are equal, and an empty one differs from any handle. After the first test
// both sides are known to be alike, so checking a alone makes both dereferences valid.
bool sameOptional(const std::optional<vorl::VoiceHandle>& a, const std::optional<vorl::VoiceHandle>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || vorl::sameVoiceHandle(*a, *b);
}

// The flags must match exactly, while the four numbers may differ by the cell tolerance.
bool cellsDiffer(const vorl::ParameterLfo& a, const vorl::ParameterLfo& b)
{
    return a.enabled != b.enabled || a.initialized != b.initialized ||
           std::abs(a.min - b.min) > cellTolerance || std::abs(a.max - b.max) > cellTolerance ||
           std::abs(a.period - b.period) > cellTolerance || std::abs(a.phase - b.phase) > cellTolerance;
}

// The flag is set here but not cleared, so one flag can gather the result of a long run of calls.
// Within the tolerance the field keeps its old value.
template <typename T> void takeIfDifferent(T& field, T live, bool& changed)
{
    if (std::abs(static_cast<double>(field) - static_cast<double>(live)) > valueTolerance)
    {
        field = live;
        changed = true;
    }
}

// For modes and switches, where any difference counts.
template <typename T> void takeIfUnequal(T& field, T live, bool& changed)
{
    if (field != live)
    {
        field = live;
        changed = true;
    }
}

bool listed(const std::vector<vorl::VoiceHandle>& handles, std::uint64_t key)
{
    for (const auto handle : handles)
        if (vorl::voiceHandleKey(handle) == key)
            return true;
    return false;
}
} // namespace

// Gestures and double presses compare times taken at different moments, so they have to come from
// this one source. The default clock counts milliseconds and is divided down to seconds.
double VORLEditor::editorNow() const
{
    return clock != nullptr ? clock() : juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

//==================================================================================================
// Records

vorl::LoopUiSettings VORLEditor::captureCurrentLoopSettings() const
{
    // The edit fields are not the whole record. The input percentages are taken from the loaded
    // loop's stored record and are cleared first, so a loop without a record does not inherit
    // another loop's routing.
    auto record = editFields;
    record.loopInputPercentByLoopNumber = {};
    if (loadedLoop)
        if (const auto found = loopUiSettings.find(vorl::voiceHandleKey(*loadedLoop));
            found != loopUiSettings.end())
            record.loopInputPercentByLoopNumber = found->second.loopInputPercentByLoopNumber;
    // editorLfo is indexed by kind with the loop kinds in front and the global ones behind, so the
    // copy stops at the record's size.
    std::copy_n(editorLfo.begin(), record.lfo.size(), record.lfo.begin());
    return record;
}

// Fills the edit fields and LFO cells from a record, bringing the listed values into range on the
// way. The record itself is left as it is. The capacity is that of the loop selected in the loop
// manager.
void VORLEditor::loadEditFieldsFromRecord(const vorl::LoopUiSettings& record)
{
    const double capacity = getSelectedLoopCapacitySeconds();
    editFields = record;
    // The length is settled before the start, because the start may only use what the length
    // leaves free. With a capacity of 10 s, a length of 8 s and a start of 5 s, the length stays 8
    // and the start becomes 2.
    editFields.loopLengthSeconds = std::clamp(record.loopLengthSeconds, vorl::minLoopLengthSeconds, capacity);
    editFields.loopStartSeconds =
        std::clamp(record.loopStartSeconds, 0.0, std::max(capacity - editFields.loopLengthSeconds, 0.0));
    editFields.tapeStopMode = std::clamp(record.tapeStopMode, 0, 3);
    editFields.resetEverySeconds = std::clamp(record.resetEverySeconds, 0.0, 60.0);
    editFields.resetToPercent = std::clamp(record.resetToPercent, 0.0, 100.0);
    editFields.midiChannelMode = std::clamp(record.midiChannelMode, 0, 17);
    editFields.noteMode = std::clamp(record.noteMode, 0, 1);
    editFields.recordMode = std::clamp(record.recordMode, 0, 1);
    editFields.inputLivePercent = std::clamp(record.inputLivePercent, 0.0, 100.0);
    for (std::size_t kind = 0; kind < record.lfo.size(); ++kind)
    {
        editorLfo[kind] = record.lfo[kind];
        // A kind that cannot be modulated keeps its cell's numbers but has its LFO switched off.
        if (!vorl::isLfoCapable(static_cast<int>(kind)))
            editorLfo[kind].enabled = false;
    }
}

// The pointer leads into the map, so it must not be held past a call that may erase the loop's
// entry, such as pruning. Null means that no loop is loaded or that it has no record yet.
vorl::LoopUiSettings* VORLEditor::findSelectedLoopRecord()
{
    if (!loadedLoop)
        return nullptr;
    const auto found = loopUiSettings.find(vorl::voiceHandleKey(*loadedLoop));
    return found != loopUiSettings.end() ? &found->second : nullptr;
}

// An existing record is returned untouched. A new one starts from the edit fields for the loaded
// loop and from defaults for another loop, then takes the processor's values where it has them.
// Null comes back when there is no record, the loop is not loaded and the processor has no
// settings for it.
vorl::LoopUiSettings* VORLEditor::findOrCreateLoopUiSettings(vorl::VoiceHandle loop)
{
    const auto key = vorl::voiceHandleKey(loop);
    if (const auto found = loopUiSettings.find(key); found != loopUiSettings.end())
        return &found->second;
    const bool isLoaded = loadedLoop && vorl::sameVoiceHandle(*loadedLoop, loop);
    const auto settings = processor.getLoopSettings(loop);
    if (!isLoaded && !settings)
        return nullptr;
    auto record = isLoaded ? captureCurrentLoopSettings() : vorl::LoopUiSettings{};
    if (settings)
        vorl::storeVoiceParametersInUi(vorl::voiceParametersOf(*settings), record);
    // A record for a loop that is not loaded has no edits of its own: both window flags are
    // cleared and its LFO cells start off and uninitialised, ready to be filled from the published
    // controls.
    if (!isLoaded)
    {
        record.lengthEdited = record.startEdited = false;
        for (auto& cell : record.lfo)
            cell.enabled = cell.initialized = false;
    }
    return &loopUiSettings.insert_or_assign(key, record).first->second;
}

void VORLEditor::copyPublishedLoopControls(const vorl::LoopControls& controls, vorl::LoopUiSettings& record,
                                           bool& changed)
{
    // The edited flags stay the editor's: the block's window flags are cleared by the audio thread.
    vorl::storeVoiceParametersInUi(controls.parameters, record);
    // Only a differing LFO cell reports a change here; the parameters above are stored without a
    // comparison.
    for (std::size_t kind = 0; kind < record.lfo.size(); ++kind)
        if (cellsDiffer(record.lfo[kind], controls.lfos[kind]))
        {
            record.lfo[kind] = controls.lfos[kind];
            changed = true;
        }
}

bool VORLEditor::hasPanVolumeGesture(vorl::VoiceHandle loop) const
{
    const auto found = panVolumeGestures.find(vorl::voiceHandleKey(loop));
    return found != panVolumeGestures.end() && found->second.active;
}

//==================================================================================================
// Hand-offs

void VORLEditor::requestLoopControls(vorl::VoiceHandle loop, const vorl::LoopUiSettings& record)
{
    // A sequence of zero is not stored, so the loop keeps the number of its last numbered request
    // and read-back goes on waiting for that one.
    if (const auto sequence = processor.requestLoopControls(loop, vorl::makeLoopControls(record));
        sequence != 0)
        loopRequestSequences[vorl::voiceHandleKey(loop)] = sequence;
}

// A request is settled once the echo reaches its number: request 7 is pending at echo 6 and
// settled at echo 7. A loop without a stored request is not pending.
bool VORLEditor::loopRequestPending(std::uint64_t key, std::uint64_t echo) const
{
    const auto found = loopRequestSequences.find(key);
    return found != loopRequestSequences.end() && found->second > echo;
}

// Works on the loop selected in the loop manager, whereas storeSelectedLoopSettings saves the
// loaded loop, which during a change of selection is still the one being left. The edit fields are
// captured once, so the map and the processor get the same record.
void VORLEditor::pushSelectedLoopSettings()
{
    const auto loop = loopManager.getSelectedLoop();
    if (!loop)
        return;
    const auto record = captureCurrentLoopSettings();
    processor.requestActiveLoop(loop);
    loadEditFieldsFromRecord(record);
    loopUiSettings.insert_or_assign(vorl::voiceHandleKey(*loop), record);
    requestLoopControls(*loop, record);
}

void VORLEditor::storeSelectedLoopSettings()
{
    // A loop removed elsewhere keeps no record: pruning has just dropped it.
    if (!loadedLoop || !listed(processor.getVoiceHandles(), vorl::voiceHandleKey(*loadedLoop)))
        return;
    // The fields are saved under the loaded loop's key, so this has to run before loadedLoop is
    // moved to another loop.
    const auto record = captureCurrentLoopSettings();
    loopUiSettings.insert_or_assign(vorl::voiceHandleKey(*loadedLoop), record);
    requestLoopControls(*loadedLoop, record);
}

void VORLEditor::pushGlobalControls()
{
    vorl::GlobalControls controls;
    controls.overrides = vorl::makeGlobalControlUpdate(globalValues);
    // Only the global kinds are filled in; the cells of the loop kinds keep their default state,
    // as those travel with each loop's own controls.
    for (std::size_t kind = vorl::firstGlobalKind; kind < editorLfo.size(); ++kind)
        controls.lfos[kind] = editorLfo[kind];
    // Read-back of the globals pauses until the published echoes reach this number.
    globalsRequestSequence = processor.requestGlobalControls(controls);
}

// Called for each step of a drag. The first step opens a gesture with the processor, and
// flushPanVolumeGestures closes it after a quiet spell, or pruneRemovedLoops if the loop goes away
// first.
void VORLEditor::setSelectedLoopPanAndVolume(double pan, double volumeDb)
{
    editFields.pan = std::clamp(pan, -1.0, 1.0);
    // A clamp lets NaN through, so NaN is turned into 0 dB beforehand. Otherwise -200 dB becomes
    // -160 and 20 dB becomes 12.
    editFields.volumeDb = std::isnan(volumeDb) ? 0.0 : std::clamp(volumeDb, silenceDb, topVolumeDb);
    // With no loop loaded the edit fields still take the new position, but there is no record to
    // store and nothing to send.
    if (!loadedLoop)
    {
        repaint();
        return;
    }
    auto record = captureCurrentLoopSettings();
    const double capacity = getLoopCapacitySeconds(loadedLoop);
    vorl::widenIdleLfoRange(record.lfo[panKind], record.pan, getWindowMinimum(panKind, capacity),
                            getWindowMaximum(panKind, capacity));
    vorl::widenIdleLfoRange(record.lfo[volumeKind], record.volumeDb, getWindowMinimum(volumeKind, capacity),
                            getWindowMaximum(volumeKind, capacity));

    // The lookup creates an inactive entry at the first step of a drag.
    auto& gesture = panVolumeGestures[vorl::voiceHandleKey(*loadedLoop)];
    if (!gesture.active)
    {
        gesture.active = true;
        processor.beginPanVolumeGesture();
        // The LFO states are noted only when the gesture opens. Later steps find the LFOs already
        // switched off by this method, and reading them again would lose the fact that they had
        // been running.
        gesture.panLfoWasOn = record.lfo[panKind].enabled;
        gesture.volumeLfoWasOn = record.lfo[volumeKind].enabled;
    }
    // Each step restarts the quiet time.
    gesture.lastChangeSeconds = editorNow();
    processor.setPanVolumeParameterValues(editFields.pan, editFields.volumeDb);
    // The hand holds the value: a running LFO waits until the drag has been still for a moment.
    if (gesture.panLfoWasOn)
        record.lfo[panKind].enabled = false;
    if (gesture.volumeLfoWasOn)
        record.lfo[volumeKind].enabled = false;

    // The record must be stored and loaded before the push, because the push captures the edit
    // fields and editorLfo again. Without the load it would send the LFO cells as they were before
    // the drag switched them off.
    loopUiSettings.insert_or_assign(vorl::voiceHandleKey(*loadedLoop), record);
    loadEditFieldsFromRecord(record);
    pushSelectedLoopSettings();
    repaint();
}

// Ends the gestures that have been still long enough. The time passed in must come from the same
// clock as editorNow, which stamped the last change.
void VORLEditor::flushPanVolumeGestures(double now)
{
    if (panVolumeGestures.empty())
        return;
    const auto handles = processor.getVoiceHandles();
    for (auto entry = panVolumeGestures.begin(); entry != panVolumeGestures.end();)
    {
        auto& gesture = entry->second;
        // A drag last moved at 10.0 s is left alone at 10.1 s and ended at 10.25 s.
        if (gesture.active && now - gesture.lastChangeSeconds < gestureQuietSeconds)
        {
            ++entry;
            continue;
        }
        if (gesture.active)
        {
            const auto found = loopUiSettings.find(entry->first);
            // A loop that is gone, or has no record, has no LFO to restart, but its gesture is
            // still ended below.
            if (listed(handles, entry->first) && found != loopUiSettings.end())
            {
                auto& record = found->second;
                // The map key holds the handle's first number in its upper 32 bits and the second
                // in its lower 32, so 0x0000000300000007 gives the handle {3, 7}. This must stay
                // the reverse of voiceHandleKey.
                const vorl::VoiceHandle loop{static_cast<std::uint32_t>(entry->first >> 32),
                                             static_cast<std::uint32_t>(entry->first)};
                const double capacity = getLoopCapacitySeconds(loop);
                // Only an LFO that was running when the drag began is anchored anew, at the value
                // where the hand left it.
                if (gesture.panLfoWasOn)
                    vorl::reanchorLfo(record.lfo[panKind], record.pan, now,
                                      getWindowMinimum(panKind, capacity),
                                      getWindowMaximum(panKind, capacity), getParameterStep(panKind));
                if (gesture.volumeLfoWasOn)
                    vorl::reanchorLfo(record.lfo[volumeKind], record.volumeDb, now,
                                      getWindowMinimum(volumeKind, capacity),
                                      getWindowMaximum(volumeKind, capacity), getParameterStep(volumeKind));
                requestLoopControls(loop, record);
                // The selection may have moved on during the quiet time; the edit fields then
                // belong to another loop and must not be overwritten.
                if (loadedLoop && vorl::sameVoiceHandle(*loadedLoop, loop))
                    loadEditFieldsFromRecord(record);
            }
            // This stands outside the record check so that each begun gesture gets its end, even
            // for a removed loop.
            processor.endPanVolumeGesture();
        }
        // The loop header does not advance the iterator, so erase supplies the next entry.
        entry = panVolumeGestures.erase(entry);
    }
}

//==================================================================================================
// Read-back

void VORLEditor::syncFromProcessor()
{
    // The published selection is followed before the loops are read, so a loop selected that way
    // can have its edit fields refreshed in the same tick. One flag collects the changes and leads
    // to at most one repaint.
    bool changed = false;
    readBackGlobals(changed);
    followPublishedActiveLoop();
    readBackLoops(changed);
    if (isLoopMode())
    {
        const int before = selectedLoopParameter;
        validateSelectedLoopParameter();
        changed = changed || selectedLoopParameter != before;
    }
    if (changed)
        repaint();
}

void VORLEditor::readBackGlobals(bool& changed)
{
    // Echo first: the values read after it are at least as new.
    if (globalsRequestSequence <= processor.getPublishedSettingsRequestEcho())
    {
        const auto live = processor.getGlobalSettings();
        auto& v = globalValues;
        takeIfDifferent(v.inputDb, live.inputDb, changed);
        takeIfDifferent(v.dryDb, live.dryDb, changed);
        takeIfDifferent(v.wetDb, live.wetDb, changed);
        // The editor holds whole BPM values, so the live one is rounded before the comparison:
        // 119.6 is taken as 120 and does not count as a change on the next tick.
        takeIfDifferent(v.quantizeBpm, std::nearbyint(live.lengthQuantizeBpm), changed);
        takeIfDifferent(v.reverbPredelayMs, live.reverbPredelayMs, changed);
        takeIfDifferent(v.reverbInputAmountPercent, live.reverbInputAmountPercent, changed);
        takeIfDifferent(v.reverbInputLowpassHz, live.reverbInputLowpassHz, changed);
        takeIfDifferent(v.reverbInputHighpassHz, live.reverbInputHighpassHz, changed);
        takeIfDifferent(v.reverbDampingHz, live.reverbDampingHz, changed);
        takeIfDifferent(v.reverbModFrequencyHz, live.reverbModFrequencyHz, changed);
        takeIfDifferent(v.reverbModDepthMs, live.reverbModDepthMs, changed);
        takeIfDifferent(v.reverbShimmerPercent, live.reverbShimmerPercent, changed);
        takeIfDifferent(v.recordThresholdDb, live.recordThresholdDb, changed);
        takeIfUnequal(v.lengthQuantizeMode, live.lengthQuantizeMode, changed);
        takeIfUnequal(v.rateScaleMode, live.rateScaleMode, changed);
        takeIfUnequal(v.recordChainEnabled, live.recordChainEnabled, changed);
        takeIfUnequal(v.autoTruncationEnabled, live.autoTruncationEnabled, changed);
    }
    if (globalsRequestSequence <= processor.getPublishedControlsRequestEcho())
    {
        const auto published = processor.getPublishedGlobalControls();
        for (std::size_t kind = vorl::firstGlobalKind; kind < editorLfo.size(); ++kind)
            if (cellsDiffer(editorLfo[kind], published.lfos[kind]))
            {
                editorLfo[kind] = published.lfos[kind];
                changed = true;
            }
    }
}

// Takes over a loop made active elsewhere without undoing the user's own choice. After a selection
// in the editor the publication can still show the earlier loop for a while, and following it then
// would throw the selection back.
void VORLEditor::followPublishedActiveLoop()
{
    const auto active = processor.getPublishedActiveLoop();
    const bool activeChanged = !sameOptional(active, lastPublishedActiveLoop);
    if (activeChanged)
        lastPublishedActiveLoop = active;
    if (awaitingSelection)
    {
        // If just one side is empty, the wait ends when the publication moves. If both are set, it
        // ends on a match or on any move. With B requested, an unchanged A keeps waiting, B ends
        // the wait, and a newly published C ends it too and is then followed.
        bool ends = false;
        if (active.has_value() != requestedSelection.has_value())
            ends = activeChanged;
        else
            ends = !active || vorl::sameVoiceHandle(*active, *requestedSelection) || activeChanged;
        if (!ends)
            return;
        awaitingSelection = false;
        requestedSelection.reset();
    }
    // An empty publication is not followed, so it does not clear the editor's selection.
    if (!active || sameOptional(active, loadedLoop))
        return;
    // The flag spans the selection call so that syncSelectedLoop can tell this choice from the
    // user's and does not start to wait for its confirmation.
    applyingProcessorSelection = true;
    loopManager.selectLoop(*active);
    applyingProcessorSelection = false;
}

void VORLEditor::readBackLoops(bool& changed)
{
    // Both echoes are read before the values they vouch for, for the same reason as with the
    // globals.
    const auto settingsEcho = processor.getPublishedSettingsRequestEcho();
    const auto controlsEcho = processor.getPublishedControlsRequestEcho();
    auto& engine = processor.getEngine();
    for (const auto loop : processor.getVoiceHandles())
    {
        const auto settings = processor.getLoopSettings(loop);
        // A loop can vanish between the listing and this call; it is skipped.
        if (!settings)
            continue;
        const auto key = vorl::voiceHandleKey(loop);
        // The settings give a first position for the ring. The engine's current pan and gain
        // replace it when the engine knows the loop.
        double pan = settings->pan;
        double level = settings->volumeDb;
        if (const auto state = engine.getLoopState(loop); state.status == vorl::EngineStatus::ok)
        {
            pan = state.panCurrent;
            level = state.gainDbCurrent;
        }
        // Records are created and refreshed for loops that are not selected as well, so an edit to
        // one of them starts from its published state. A record with a pending request keeps the
        // editor's values.
        if (const auto controls = processor.getPublishedLoopControls(loop))
            if (auto* record = findOrCreateLoopUiSettings(loop);
                record != nullptr && !loopRequestPending(key, controlsEcho))
                copyPublishedLoopControls(*controls, *record, changed);

        const bool pending = loopRequestPending(key, settingsEcho);
        if (const auto found = loopUiSettings.find(key); pending && found != loopUiSettings.end())
        {
            // Until the engine has it, the ring shows where the editor put it.
            pan = found->second.pan;
            level = found->second.volumeDb;
        }
        loopManager.placeLoop(loop, pan, level);

        // From here on only the loaded loop matters, as the edit fields show no other. A pending
        // request leaves them alone.
        if (!loadedLoop || !vorl::sameVoiceHandle(*loadedLoop, loop) || pending)
            continue;
        auto* record = findSelectedLoopRecord();
        // While the length or start carries an unsettled edit, none of the fields below is read
        // back, not just the window.
        if (record != nullptr && (record->lengthEdited || record->startEdited))
            continue;
        // The same list goes to the edit fields and to the record, so the two agree. Fields not
        // named here, such as playbackRate, keep what they hold.
        const auto take = [&settings](vorl::LoopUiSettings& into)
        {
            into.pan = settings->pan;
            into.volumeDb = settings->volumeDb;
            into.loopStartSeconds = settings->loopStartSeconds;
            into.loopLengthSeconds = settings->loopLengthSeconds;
            into.midiChannelMode = settings->midiChannelMode;
            into.noteMode = settings->noteMode;
            into.recordMode = settings->recordMode;
            into.inputLivePercent = settings->inputLivePercent;
            into.tapeStopMode = settings->tapeStopMode;
            into.dawSyncEnabled = settings->dawSyncEnabled;
        };
        take(editFields);
        if (record != nullptr)
        {
            take(*record);
            // The input percentages go to the record alone, because captureCurrentLoopSettings
            // takes them from there and not from the edit fields.
            record->loopInputPercentByLoopNumber = settings->loopInputPercentByLoopNumber;
        }
        changed = true;
    }
}

// Drops what the editor keeps for loops that the processor no longer lists. One handle list serves
// the whole pass, so the stores agree on which loops are left.
void VORLEditor::pruneRemovedLoops()
{
    const auto handles = processor.getVoiceHandles();
    std::erase_if(loopUiSettings, [&](const auto& entry) { return !listed(handles, entry.first); });
    tapeTransport.forgetRemovedLoops(handles);
    std::erase_if(loopRequestSequences, [&](const auto& entry) { return !listed(handles, entry.first); });
    for (auto entry = panVolumeGestures.begin(); entry != panVolumeGestures.end();)
    {
        if (listed(handles, entry->first))
        {
            ++entry;
            continue;
        }
        // A drag cut short by the loop's removal still has to close the gesture it opened.
        if (entry->second.active)
            processor.endPanVolumeGesture();
        entry = panVolumeGestures.erase(entry);
    }
}

//==================================================================================================
// Selection

void VORLEditor::syncSelectedLoop()
{
    windowPushedInDrag = false;
    // Pruning comes before the early return, since a loop can be removed without the selection
    // changing.
    pruneRemovedLoops();
    const auto selected = loopManager.getSelectedLoop();
    // The same loop keeps its edit fields. Two empty selections do not return here, but then there
    // is nothing to store or load.
    if (selected && loadedLoop && vorl::sameVoiceHandle(*selected, *loadedLoop))
        return;
    // Has to come before the assignment below: the edit fields still belong to the loop being
    // left.
    storeSelectedLoopSettings();
    loadedLoop = selected;
    processor.requestActiveLoop(selected);
    // Only a choice made in the editor needs confirmation. One taken from the processor is already
    // published, and waiting for it could hold up the next change.
    if (!applyingProcessorSelection)
    {
        requestedSelection = selected;
        awaitingSelection = true;
    }
    processor.setWaveformOverviewLoop(selected);
    processor.updateWaveformOverview();
    // Needs loadedLoop to be set already, as the record is looked up by it.
    loadSelectedLoopSettings();
    validateSelectedLoopParameter();
    headerStrip.updateToolbarButtons();
}

void VORLEditor::loadSelectedLoopSettings()
{
    if (!loadedLoop)
        return;
    const auto key = vorl::voiceHandleKey(*loadedLoop);
    // A loop seen for the first time gets a record built in layers: the present edit fields, then
    // the processor's settings, then the published controls. A known loop goes straight to the
    // loading below.
    if (loopUiSettings.find(key) == loopUiSettings.end())
    {
        auto record = captureCurrentLoopSettings();
        // The edit fields still hold the loop selected before: its edited flags are not this loop's.
        record.lengthEdited = record.startEdited = false;
        if (const auto settings = processor.getLoopSettings(*loadedLoop))
            vorl::storeVoiceParametersInUi(vorl::voiceParametersOf(*settings), record);
        if (const auto controls = processor.getPublishedLoopControls(*loadedLoop))
        {
            bool ignored = false;
            copyPublishedLoopControls(*controls, record, ignored);
        }
        else
        {
            // Without published controls the LFO cells start switched off and are set up from each
            // kind's value, range and step.
            const double capacity = getLoopCapacitySeconds(loadedLoop);
            for (std::size_t kind = 0; kind < record.lfo.size(); ++kind)
            {
                const int k = static_cast<int>(kind);
                record.lfo[kind].enabled = false;
                vorl::initLfoCell(k, record.lfo[kind], getParameterValue(k), getWindowMinimum(k, capacity),
                                  getWindowMaximum(k, capacity), getParameterStep(k));
            }
        }
        loopUiSettings.insert_or_assign(key, record);
    }
    validateSelectedLoopParameter();
    // The record exists by now, so this lookup does not insert an empty one.
    loadEditFieldsFromRecord(loopUiSettings[key]);
    loopManager.placeSelectedLoop(editFields.pan, editFields.volumeDb);
}

// Keeps the index among the loop kinds, which end just before the first global kind.
void VORLEditor::validateSelectedLoopParameter()
{
    selectedLoopParameter = std::clamp(selectedLoopParameter, 0, vorl::firstGlobalKind - 1);
}

// The limited rate is stored in the record and sent. For the loaded loop the edit fields must
// follow, or the next push would capture the old rate and send it again. False means that no
// record could be found or made.
bool VORLEditor::setLoopRate(vorl::VoiceHandle loop, double rate)
{
    auto* record = findOrCreateLoopUiSettings(loop);
    if (record == nullptr)
        return false;
    record->playbackRate = vorl::TapeTransport::limitRate(rate);
    requestLoopControls(loop, *record);
    if (loadedLoop && vorl::sameVoiceHandle(*loadedLoop, loop))
        loadEditFieldsFromRecord(*record);
    return true;
}
