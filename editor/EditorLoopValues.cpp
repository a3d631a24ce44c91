/*
 * Keeps the values the footer shows for the loaded loop and carries the editor's changes to the
 * processor. Edits are staged in one pending change, laid over the processor's newest values by
 * refresh, and sent by sendStaged; submit sends a finished change straight away, also for loops
 * that are not loaded. A regular sync brings the other direction: the published active loop, the
 * rings' places and the shown values. Pan and volume drags are tracked per loop, because the
 * host's gesture and the paused LFOs have to be ended after the hand has stopped. Changing the
 * loaded loop goes through syncSelectedLoop, which sends the old loop's edits first.
 */
#include "editor/EditorLoopValues.h"

#include "controls/ParameterKind.h"
#include "editor/EditFieldKinds.h"
#include "editor/LfoCells.h"
#include "editor/LfoEditing.h"
#include "editor/ParameterKindTable.h"
#include "editor/TapeTransport.h"
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
// How long a pan or volume drag must be still before flushPanVolumeGestures ends it.
constexpr double gestureQuietSeconds = 0.2;
constexpr int panKind = static_cast<int>(ParameterKind::pan);
constexpr int volumeKind = static_cast<int>(ParameterKind::volume);
constexpr double silenceDb = -160.0;
constexpr double topVolumeDb = 12.0;
// During a window drag, changes go out at most this often, and then only if the window has moved
// by at least the time of dragPushFrames.
constexpr double dragPushIntervalSeconds = 0.125;
constexpr int dragPushFrames = 2048;
constexpr double fallbackSampleRate = 48000.0;

bool sameOptional(const std::optional<VoiceHandle>& a, const std::optional<VoiceHandle>& b)
{
    // Two empty handles are equal, and one empty handle differs from any loop. The handles are
    // read only once both are known to exist.
    return a.has_value() == b.has_value() && (!a || sameVoiceHandle(*a, *b));
}

bool listed(const std::vector<VoiceHandle>& handles, std::uint64_t key)
{
    return std::any_of(handles.begin(), handles.end(),
                       [key](VoiceHandle handle) { return voiceHandleKey(handle) == key; });
}

// Every field of a cell, so that the store's cell becomes this one (its phase included).
LfoCellPatch wholeCell(const ParameterLfo& cell)
{
    LfoCellPatch patch;
    patch.period = cell.period;
    patch.min = cell.min;
    patch.max = cell.max;
    patch.enabled = cell.enabled;
    patch.phase = cell.phase;
    return patch;
}

LoopValueChange changeOf(VoiceHandle loop)
{
    LoopValueChange change;
    change.loop = loop;
    change.origin = ChangeOrigin::editor;
    return change;
}

ParameterKind kindOf(int kind)
{
    // Clamping comes before the cast, so an index out of range ends at the nearest valid kind
    // instead of an invalid enum value.
    return static_cast<ParameterKind>(clampKindIndex(kind));
}
} // namespace

EditorLoopValues::EditorLoopValues(VORLEditor& owner, VORLProcessor& audioProcessor)
    : editor(owner), processor(audioProcessor)
{
}

//==================================================================================================
// Reading

InputSlotSources EditorLoopValues::sourcesOf(VoiceHandle loop) const
{
    InputSlotSources sources{};
    // A slot whose source has no loop number is passed on as 0.
    for (int slot = 0; slot < static_cast<int>(sources.size()); ++slot)
        sources[static_cast<std::size_t>(slot)] = processor.getInputSourceLoopNumber(loop, slot).value_or(0);
    return sources;
}

std::optional<LoopControls> EditorLoopValues::newestOf(VoiceHandle loop) const
{
    return processor.getNewestLoopControls(loop, sourcesOf(loop));
}

// The footer shows a window inside the loop's buffer and modes in their ranges, whatever a copy says.
void EditorLoopValues::limitForFooter(LoopControls& controls) const
{
    auto& p = controls.parameters;
    // The capacity is the loaded loop's, so the controls passed in must belong to that loop.
    const double capacity = editor.getLoopCapacitySeconds(loadedLoop);
    // The length is limited before the start, because the start's upper limit depends on it. With
    // a capacity of 10, a start of 8 and a length of 4 the start becomes 6; a length of 12 becomes
    // 10 and forces the start to 0.
    p.loopLengthSeconds = std::clamp(p.loopLengthSeconds, minLoopLengthSeconds, capacity);
    p.loopStartSeconds = std::clamp(p.loopStartSeconds, 0.0, std::max(capacity - p.loopLengthSeconds, 0.0));
    p.tapeStopMode = std::clamp(p.tapeStopMode, 0, 3);
    p.resetEverySeconds = std::clamp(p.resetEverySeconds, 0.0, 60.0);
    p.resetToPercent = std::clamp(p.resetToPercent, 0.0, 100.0);
    p.midiChannelMode = std::clamp(p.midiChannelMode, 0, 17);
    p.noteMode = std::clamp(p.noteMode, 0, 1);
    p.recordMode = std::clamp(p.recordMode, 0, 1);
    p.inputLivePercent = std::clamp(p.inputLivePercent, 0.0, 100.0);
    for (std::size_t kind = 0; kind < controls.lfos.size(); ++kind)
        if (!isLfoCapable(static_cast<int>(kind)))
            controls.lfos[kind].enabled = false;
}

bool EditorLoopValues::refresh()
{
    // Starts from what is shown, so with no loaded loop, or one without values, the footer keeps
    // its contents.
    auto next = shownValues;
    if (loadedLoop)
    {
        auto newest = newestOf(*loadedLoop);
        // Pending edits are laid over the processor's values, so the footer shows them before they
        // are sent and a refresh in between does not undo them.
        if (hasStaged)
            applyChangeForReader(newest, staged, sourcesOf(*loadedLoop));
        // A loop whose first values are not published yet shows what the footer showed.
        if (newest)
        {
            next = loopDocumentValues(*newest);
            // Under a running LFO the footer keeps the value it showed: the wave is shown apart.
            if (shownLoop && sameVoiceHandle(*shownLoop, *loadedLoop))
                for (int kind = 0; kind < firstGlobalKind; ++kind)
                {
                    const auto index = static_cast<std::size_t>(kind);
                    // The old value is kept when the LFO was on at the last refresh and still is.
                    // A loop just loaded, or an LFO just switched on, takes the new value. Kinds
                    // that belong to an input slot are left out.
                    if (!inputSlotOfKind(kind) && next.lfos[index].enabled && shownValues.lfos[index].enabled)
                        writeLoopKindValue(next, kind, readLoopKindValue(shownValues, kind, std::nullopt));
                }
            shownLoop = loadedLoop;
        }
    }
    // Limiting comes before the comparison, so that limited values meet limited values; otherwise
    // an out-of-range copy would report a change on each refresh.
    limitForFooter(next);
    if (next == shownValues)
        return false;
    shownValues = next;
    return true;
}

const ParameterLfo& EditorLoopValues::cellOf(int loopKind) const
{
    // The result refers into shownValues, which a refresh may overwrite. Copy the cell before
    // editing it.
    return shownValues.lfos[kindIndex(kindOf(std::clamp(loopKind, 0, firstGlobalKind - 1)))];
}

std::optional<double> EditorLoopValues::rateOf(VoiceHandle loop) const
{
    // The rate does not depend on the input slots, so empty sources are enough here.
    if (const auto newest = processor.getNewestLoopControls(loop, InputSlotSources{}))
        return newest->parameters.playbackRate;
    return std::nullopt;
}

bool EditorLoopValues::isLoaded(VoiceHandle loop) const
{
    return loadedLoop && sameVoiceHandle(*loadedLoop, loop);
}

//==================================================================================================
// Editing

bool EditorLoopValues::submit(LoopValueChange& change)
{
    // The refresh follows whether or not the change was taken, so after a refusal the footer
    // returns to the processor's values.
    const bool taken = processor.submitLoopValueChange(change) != 0;
    if (isLoaded(change.loop))
        refresh();
    return taken;
}

void EditorLoopValues::stageValue(int kind, double value)
{
    if (!loadedLoop)
        return;
    // The pending change is tied to the loop loaded when its first edit arrives; further edits add
    // to it until it is sent.
    if (!hasStaged)
        staged = changeOf(*loadedLoop);
    // The edit must stand left of the ||: the other way round, it would be skipped once something
    // is staged. The right side keeps the flag set when a later edit reports false.
    hasStaged = staged.set(kindOf(kind), value) || hasStaged;
    refresh();
}

void EditorLoopValues::stageCell(int loopKind, const ParameterLfo& cell)
{
    if (!loadedLoop)
        return;
    if (!hasStaged)
        staged = changeOf(*loadedLoop);
    // The same order as in stageValue, for the same reason.
    hasStaged = staged.editLfo(kindOf(loopKind), wholeCell(cell)) || hasStaged;
    refresh();
}

void EditorLoopValues::sendStaged()
{
    if (!hasStaged)
        return;
    // The pending change is copied and cleared before it is submitted, because submit refreshes
    // and would otherwise lay the same edits over the new values again.
    auto change = staged;
    hasStaged = false;
    staged = {};
    // A loop removed elsewhere takes nothing: its values went with it.
    if (listed(processor.getVoiceHandles(), voiceHandleKey(change.loop)))
        submit(change);
    else
        refresh();
}

void EditorLoopValues::sendStagedWindowPaced(double now)
{
    // An engine without a sample rate yet would make the step below a division by zero. At 48000
    // the step is 2048 / 48000, about 0.043 seconds.
    const double rate =
        processor.getEngineSampleRate() > 0.0 ? processor.getEngineSampleRate() : fallbackSampleRate;
    const double delta = dragPushFrames / rate;
    // The first change of a drag goes out at once. After that both tests must pass: a large move
    // 0.1 seconds after the last push waits, and so does a move of 0.02 seconds however late it
    // comes.
    const bool dueByTime = !windowPushedInDrag || now - lastWindowPushSeconds >= dragPushIntervalSeconds;
    const bool moved = !windowPushedInDrag ||
                       std::abs(shownValues.parameters.loopStartSeconds - lastPushedStart) >= delta ||
                       std::abs(shownValues.parameters.loopLengthSeconds - lastPushedLength) >= delta;
    // What is held back stays staged and visible in the footer; a later call or endWindowDrag
    // sends it.
    if (!dueByTime || !moved)
        return;
    sendStaged();
    lastWindowPushSeconds = now;
    lastPushedStart = shownValues.parameters.loopStartSeconds;
    lastPushedLength = shownValues.parameters.loopLengthSeconds;
    windowPushedInDrag = true;
}

void EditorLoopValues::endWindowDrag()
{
    // Sends the last position the pacing may have held back, then clears the flag so the next
    // drag's first change is not delayed.
    sendStaged();
    windowPushedInDrag = false;
}

bool EditorLoopValues::submitCell(VoiceHandle loop, int loopKind, const ParameterLfo& cell)
{
    // Goes past the staged change, so it works for any loop and leaves pending edits of the loaded
    // one untouched.
    auto change = changeOf(loop);
    change.editLfo(kindOf(loopKind), wholeCell(cell));
    return submit(change);
}

bool EditorLoopValues::setLoopRate(VoiceHandle loop, double rate)
{
    // A loop without published controls is refused before anything is built.
    if (!newestOf(loop))
        return false;
    auto change = changeOf(loop);
    change.set(ParameterKind::rate, TapeTransport::limitRate(rate));
    return submit(change);
}

void EditorLoopValues::setEveryPanVolumeLfo(bool on)
{
    const double now = editor.nowSeconds();
    for (const auto loop : processor.getVoiceHandles())
    {
        const auto newest = newestOf(loop);
        if (!newest)
            continue;
        // Pan and volume share one change per loop, so both cells are switched together.
        auto change = changeOf(loop);
        const std::pair<int, double> cells[] = {{panKind, newest->parameters.pan},
                                                {volumeKind, newest->parameters.volumeDb}};
        for (const auto& [kind, value] : cells)
        {
            // A copy of the loop's current cell: switching off clears the enabled flag and keeps
            // period, range and phase for the next time.
            auto cell = newest->lfos[static_cast<std::size_t>(kind)];
            const bool wasOn = cell.enabled;
            cell.enabled = on;
            if (on)
            {
                if (kind == panKind)
                    initLfoCell(kind, cell, value, -1.0, 1.0, editor.getParameterStep(kind));
                else
                    initLfoCell(kind, cell, value, silenceDb, topVolumeDb, editor.getParameterStep(kind));
                // Only a cell that was off has its phase aligned with the present value; a running
                // one keeps its phase.
                if (!wasOn)
                    alignLfoPhase(cell, now, value, lfoAngle(cell, now));
            }
            change.editLfo(kindOf(kind), wholeCell(cell));
        }
        submit(change);
    }
}

//==================================================================================================
// Pan and volume drags

void EditorLoopValues::setSelectedLoopPanAndVolume(std::optional<double> pan, std::optional<double> volumeDb)
{
    if (pan)
        pan = std::clamp(*pan, -1.0, 1.0);
    // A NaN would pass through the clamp unchanged, so it is turned into 0 dB first. 20 becomes
    // 12.
    if (volumeDb)
        volumeDb = std::isnan(*volumeDb) ? 0.0 : std::clamp(*volumeDb, silenceDb, topVolumeDb);
    if (!loadedLoop || (!pan && !volumeDb))
    {
        editor.repaint();
        return;
    }
    refresh(); // the cells as they are now, whoever changed them last
    const double capacity = editor.getLoopCapacitySeconds(loadedLoop);
    // Creates the loop's entry on its first move; later moves of the same drag find it again.
    auto& gesture = panVolumeGestures[voiceHandleKey(*loadedLoop)];
    if (!gesture.active)
    {
        // The host's gesture is opened once per drag. Its matching end is in
        // flushPanVolumeGestures, or in pruneRemovedLoops when the loop goes away first.
        gesture.active = true;
        processor.controlEdge().hostParameters().beginPanVolumeGesture();
    }
    // Each move restarts the quiet period. The time passed to flushPanVolumeGestures is compared
    // with this one, so both have to come from the same clock.
    gesture.lastChangeSeconds = editor.editorNow();
    // Only what the hand moves: its lane, its value and its cell. The hand holds the value: a running LFO
    // waits until the drag has been still for a moment.
    const auto move = [&](int kind, double value, bool& held, bool& lfoWasOn)
    {
        auto cell = cellOf(kind);
        widenIdleLfoRange(cell, value, editor.getWindowMinimum(kind, capacity),
                          editor.getWindowMaximum(kind, capacity));
        // Whether the LFO ran is noted on the first move alone: that move switches the cell off,
        // and a later look would find it off and forget to bring it back into play.
        if (!held)
        {
            held = true;
            lfoWasOn = cell.enabled;
        }
        if (lfoWasOn)
            cell.enabled = false;
        processor.controlEdge().hostParameters().setValue(
            hostParameterIndexForKind(kindOf(kind)).value_or(-1), value);
        // Value and cell are both staged, so sendStaged below delivers them in one change, for
        // both lanes if both moved.
        stageValue(kind, value);
        stageCell(kind, cell);
    };
    if (pan)
        move(panKind, *pan, gesture.panHeld, gesture.panLfoWasOn);
    if (volumeDb)
        move(volumeKind, *volumeDb, gesture.volumeHeld, gesture.volumeLfoWasOn);
    processor.requestActiveLoop(loadedLoop);
    sendStaged();
    editor.repaint();
}

void EditorLoopValues::flushPanVolumeGestures(double now)
{
    if (panVolumeGestures.empty())
        return;
    const auto handles = processor.getVoiceHandles();
    for (auto entry = panVolumeGestures.begin(); entry != panVolumeGestures.end();)
    {
        auto& gesture = entry->second;
        // A drag that moved less than gestureQuietSeconds ago stays open: with its last move at
        // 5.0, it is still kept at 5.1 and is ended at 5.3.
        if (gesture.active && now - gesture.lastChangeSeconds < gestureQuietSeconds)
        {
            ++entry;
            continue;
        }
        if (gesture.active)
        {
            // Takes the map's key apart again, the upper half first. This must mirror
            // voiceHandleKey: a key with 2 in its upper and 5 in its lower 32 bits gives the
            // handle {2, 5}.
            const VoiceHandle loop{static_cast<std::uint32_t>(entry->first >> 32),
                                   static_cast<std::uint32_t>(entry->first)};
            // A loop that is gone gets no LFO change, but its host gesture is still ended below.
            const auto newest = listed(handles, entry->first) ? newestOf(loop) : std::nullopt;
            if (newest && (gesture.panLfoWasOn || gesture.volumeLfoWasOn))
            {
                const double capacity = editor.getLoopCapacitySeconds(loop);
                auto change = changeOf(loop);
                const std::pair<int, double> cells[] = {{panKind, newest->parameters.pan},
                                                        {volumeKind, newest->parameters.volumeDb}};
                for (const auto& [kind, value] : cells)
                {
                    // A lane whose LFO was not running when the drag took hold of it is left
                    // alone.
                    if (!(kind == panKind ? gesture.panLfoWasOn : gesture.volumeLfoWasOn))
                        continue;
                    auto cell = newest->lfos[static_cast<std::size_t>(kind)];
                    // The anchor is the loop's newest value, where the drag left it, not the one
                    // from before the drag.
                    reanchorLfo(cell, value, now, editor.getWindowMinimum(kind, capacity),
                                editor.getWindowMaximum(kind, capacity), editor.getParameterStep(kind));
                    change.editLfo(kindOf(kind), wholeCell(cell));
                }
                submit(change);
            }
            processor.controlEdge().hostParameters().endPanVolumeGesture();
        }
        // Erasing yields the next entry, which is why the loop has no step of its own.
        entry = panVolumeGestures.erase(entry);
    }
}

bool EditorLoopValues::hasPanVolumeGesture(VoiceHandle loop) const
{
    const auto found = panVolumeGestures.find(voiceHandleKey(loop));
    return found != panVolumeGestures.end() && found->second.active;
}

//==================================================================================================
// Ticks and selection

void EditorLoopValues::syncFromProcessor()
{
    // Comes first, because it can change the loaded loop, and the refresh below should already
    // read the new one.
    followPublishedActiveLoop();
    placeRings();
    bool changed = refresh();
    if (editor.isLoopMode())
    {
        const int before = editor.getSelectedLoopParameter();
        // The check can move the selected parameter, which needs a repaint even when no value
        // changed.
        editor.validateSelectedLoopParameter();
        changed = changed || editor.getSelectedLoopParameter() != before;
    }
    if (changed)
        editor.repaint();
}

void EditorLoopValues::followPublishedActiveLoop()
{
    const auto active = processor.getPublishedActiveLoop();
    // Compared before the stored handle is updated; the waiting logic below needs to know whether
    // this tick brought something new.
    const bool activeChanged = !sameOptional(active, lastPublishedActiveLoop);
    if (activeChanged)
        lastPublishedActiveLoop = active;
    // After a selection in the editor, the processor may go on publishing the previous loop for a
    // while, and following it would undo the selection. With A published and B requested, an
    // unchanged A is ignored. The wait ends when B appears, or when some other loop is published,
    // which is then followed.
    if (awaitingSelection)
    {
        bool ends = false;
        // One side has a loop and the other has none, so the handles cannot be compared; only a
        // new publication settles it.
        if (active.has_value() != requestedSelection.has_value())
            ends = activeChanged;
        else
            ends = !active || sameVoiceHandle(*active, *requestedSelection) || activeChanged;
        if (!ends)
            return;
        awaitingSelection = false;
        requestedSelection.reset();
    }
    // With no active loop published, the editor keeps its selection.
    if (!active || sameOptional(active, loadedLoop))
        return;
    // Tells a syncSelectedLoop that runs during this call that the selection came from the
    // processor, so it does not start waiting for an answer to it.
    applyingProcessorSelection = true;
    editor.getLoopManager().selectLoop(*active);
    applyingProcessorSelection = false;
}

void EditorLoopValues::placeRings()
{
    auto& engine = processor.getEngine();
    for (const auto loop : processor.getVoiceHandles())
    {
        // Pan and volume only: the input slots' sources are not needed.
        const auto newest = processor.getNewestLoopControls(loop, InputSlotSources{});
        // Without published controls there is no place to show, so the ring stays where it is.
        if (!newest)
            continue;
        double pan = newest->parameters.pan;
        double level = newest->parameters.volumeDb;
        // Until the engine has taken a change, the ring shows where it goes; then where the engine's ramp is.
        if (const auto state = engine.getLoopState(loop);
            state.status == EngineStatus::ok && !newest->pushPending)
        {
            pan = state.panCurrent;
            level = state.gainDbCurrent;
        }
        editor.getLoopManager().placeLoop(loop, pan, level);
    }
}

void EditorLoopValues::pruneRemovedLoops()
{
    // One list serves all the clean-up below, so the parts agree on which loops are gone.
    const auto handles = processor.getVoiceHandles();
    editor.tapeTransport.forgetRemovedLoops(handles);
    std::erase_if(sessionScratch, [&](const auto& entry) { return !listed(handles, entry.first); });
    for (auto entry = panVolumeGestures.begin(); entry != panVolumeGestures.end();)
    {
        if (listed(handles, entry->first))
        {
            ++entry;
            continue;
        }
        // The begin sent when the drag started still needs its end, although the loop has no LFO
        // left to restore.
        if (entry->second.active)
            processor.controlEdge().hostParameters().endPanVolumeGesture();
        entry = panVolumeGestures.erase(entry);
    }
}

void EditorLoopValues::syncSelectedLoop()
{
    windowPushedInDrag = false;
    pruneRemovedLoops();
    const auto selected = editor.getLoopManager().getSelectedLoop();
    if (selected && loadedLoop && sameVoiceHandle(*selected, *loadedLoop))
        return;
    // Must run before loadedLoop changes: the staged edits belong to the old loop, and refresh
    // would otherwise lay them over the new loop's values.
    sendStaged();
    loadedLoop = selected;
    processor.requestActiveLoop(selected);
    // A choice made in the editor is remembered until the processor answers it in
    // followPublishedActiveLoop.
    if (!applyingProcessorSelection)
    {
        requestedSelection = selected;
        awaitingSelection = true;
    }
    // The overview is pointed at the new loop before it is updated; the other way round, the
    // update would still be for the old one.
    processor.setWaveformOverviewLoop(selected);
    processor.updateWaveformOverview();
    editor.validateSelectedLoopParameter();
    // Loads the new loop's values, which the ring's placement just below reads from shownValues.
    refresh();
    if (loadedLoop)
        editor.getLoopManager().placeSelectedLoop(shownValues.parameters.pan,
                                                  shownValues.parameters.volumeDb);
    editor.headerStrip.updateToolbarButtons();
}

void EditorLoopValues::pushSelection()
{
    const auto loop = editor.getLoopManager().getSelectedLoop();
    if (!loop)
        return;
    processor.requestActiveLoop(loop);
    // Asks for the loop first, then sends its pending edits, and refreshes even if there was
    // nothing to send.
    sendStaged();
    refresh();
}

//==================================================================================================
// Sessions

LoopControlsMap& EditorLoopValues::sessionRecords()
{
    // The map is rebuilt from nothing on each call, so edits to an earlier result are lost. Loops
    // without published controls get no record. The caller receives the map itself, and
    // pushSessionRecord later reads the selected loop's record from it.
    sessionScratch.clear();
    for (const auto loop : processor.getVoiceHandles())
        if (const auto newest = newestOf(loop))
            sessionScratch.insert_or_assign(voiceHandleKey(loop), loopDocumentValues(*newest));
    return sessionScratch;
}

void EditorLoopValues::pushSessionRecord()
{
    const auto found = loadedLoop ? sessionScratch.find(voiceHandleKey(*loadedLoop)) : sessionScratch.end();
    // No loaded loop, or no record for it, leaves just the ordinary push of the selection.
    if (found == sessionScratch.end())
    {
        pushSelection();
        return;
    }
    // A loaded document's values for the selected loop go to it whole, as the footer shows them.
    auto values = found->second;
    // The record was copied above, since clearing destroys it. Once cleared, a second call finds
    // nothing and falls back to pushSelection, so a record is applied once.
    sessionScratch.clear();
    limitForFooter(values);
    auto change = changeOf(*loadedLoop);
    change.wholeBlock = values;
    processor.requestActiveLoop(loadedLoop);
    // Edits still pending go out before the whole block; sent after it, they would overwrite the
    // document's values.
    sendStaged();
    submit(change);
}
} // namespace vorl
