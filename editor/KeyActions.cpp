// The key actions and what a completed hold does.
#include "editor/KeyActions.h"

#include "editor/ParameterKindTable.h"
#include "editor/TapeTransport.h"
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

namespace vorl
{
namespace
{
constexpr double presetFailureToastSeconds = 4.0;
// Index of the global parameter for which the up and down keys step through the presets.
constexpr int globalPresetIndex = 0;

ActionOutcome outcomeOf(bool done)
{
    return done ? ActionOutcome::succeeded : ActionOutcome::failed;
}
} // namespace

KeyActions::KeyActions(VORLEditor& e, VORLProcessor& p, TapeTransport& transport, KeyHintOverlay& hint)
    : editor(e), processor(p), tapeTransport(transport), holds(hint)
{
}

bool KeyActions::keyPressed(const juce::KeyPress& key)
{
    const auto found = findKeyBinding(key);
    if (!found)
        return false;
    return run(found->binding->action, found->offset);
}

// The views are reconciled before the selection, so that a loop just added is known to them when
// it is selected. The editor then takes over the new selection and its settings. An empty select
// leaves the selection to the reconciling.
void KeyActions::afterLoopListChange(std::optional<VoiceHandle> select)
{
    auto& loopManager = editor.getLoopManager();
    loopManager.reconcileLoopViews();
    if (select)
        loopManager.selectLoop(*select);
    editor.syncSelectedLoop();
    editor.pushSelectedLoopSettings();
    editor.repaint();
}

// True when the key was used.
bool KeyActions::run(KeyAction action, int offset)
{
    auto& loopManager = editor.getLoopManager();
    const auto selected = loopManager.getSelectedLoop();
    switch (action)
    {
    case KeyAction::none: return false;
    case KeyAction::selectLoopByNumber:
    {
        const auto loops = processor.getVoiceHandles();
        // The offset counts from the first key of the row: F3 gives 2 and selects the third loop.
        // A number past the last loop changes nothing, yet the key counts as used.
        const auto n = static_cast<std::size_t>(offset);
        if (n < loops.size())
        {
            loopManager.selectLoop(loops[n]);
            editor.syncSelectedLoop();
            editor.pushSelectedLoopSettings();
            editor.repaint();
        }
        return true;
    }
    case KeyAction::toggleRecord:
        if (selected)
            processor.toggleRecord(*selected);
        return true;
    case KeyAction::playOrStop: tapeTransport.playOrStopFromKeys(); return true;
    case KeyAction::jumpToEighth:
    {
        // Eighths of the loop: key 6 comes with offset 6, and 6 * 0.125 = 0.75. The largest
        // offset, 7, gives 0.875, so the jump stays short of the end. Without a selection every
        // loop jumps to the same fraction of its own length.
        const double fraction = static_cast<double>(offset) * 0.125;
        if (selected)
            processor.getEngine().setPlaybackPositionFraction(*selected, fraction);
        else
            for (const auto loop : processor.getVoiceHandles())
                processor.getEngine().setPlaybackPositionFraction(loop, fraction);
        return true;
    }
    case KeyAction::holdSavePreset:
        // Auto-repeat sends the key again while it is down. Arming each time would begin the ring
        // anew from the current time, and it would never fill.
        if (!holds.isHeld(HoldToConfirm::savePreset))
            armSavePreset();
        return true;
    case KeyAction::copyLoop:
        // Only the handle is kept here; the duplicate is made when pasting. With nothing selected
        // an earlier copy stays in place.
        if (selected)
            copiedLoop = selected;
        return true;
    case KeyAction::pasteLoop:
        if (copiedLoop)
            if (const auto copy = processor.duplicateLoop(*copiedLoop))
            {
                // The next paste duplicates this newest copy, so repeated pasting no longer
                // depends on the loop first copied.
                copiedLoop = copy;
                afterLoopListChange(copy);
            }
        return true;
    case KeyAction::newLoop:
        if (const auto loop = processor.addLoop())
            afterLoopListChange(loop);
        return true;
    case KeyAction::holdSaveSession:
        if (!holds.isHeld(HoldToConfirm::saveSession))
            armSaveSession();
        return true;
    case KeyAction::holdLoadSession:
        if (!holds.isHeld(HoldToConfirm::loadSession))
            armLoadSession();
        return true;
    case KeyAction::holdDeleteLoop:
        // Without a selected loop there is nothing to delete, and the key is reported as unused.
        if (!selected)
            return false;
        // The selected loop is part of the question: if the selection has changed since the hold
        // began, the press arms a new hold for the loop selected now.
        if (!holds.isHeld(HoldToConfirm::deleteLoop, selected))
            armDeleteLoop(*selected);
        return true;
    case KeyAction::holdClearLoop:
        if (!selected)
            return false;
        if (!holds.isHeld(HoldToConfirm::clearLoop, selected))
            armClearLoop(*selected);
        return true;
    case KeyAction::toggleHelp:
        // While the controls are hidden the key is swallowed, and the overlay neither opens nor
        // closes.
        if (editor.areControlsHidden())
            return true;
        if (editor.isKeybindingsOverlayShowing())
            editor.closeKeybindingsOverlay();
        else
            editor.showKeybindingsOverlay();
        return true;
    case KeyAction::cycleTheme: editor.cycleTheme(); return true;
    case KeyAction::raiseLfoMinimum:
    case KeyAction::lowerLfoMinimum:
    case KeyAction::raiseLfoMaximum:
    case KeyAction::lowerLfoMaximum: return adjustLfoFromKeys(action);
    case KeyAction::toggleLfo:
        editor.toggleSelectedParameterLfo();
        editor.repaint();
        return true;
    case KeyAction::previousParameter: selectParameterFromKeys(-1); return true;
    case KeyAction::nextParameter: selectParameterFromKeys(1); return true;
    case KeyAction::raiseParameter: adjustParameterFromKeys(1); return true;
    case KeyAction::lowerParameter: adjustParameterFromKeys(-1); return true;
    }
    return false;
}

// Splits the four actions into a direction and a bound: lowerLfoMaximum gives raise false and
// minimum false, so the maximum moves with direction -1. With the LFO off it returns false, which
// run() passes on, so the key counts as unused.
bool KeyActions::adjustLfoFromKeys(KeyAction action)
{
    if (!editor.isSelectedParameterLfoOn())
        return false;
    const bool raise = action == KeyAction::raiseLfoMinimum || action == KeyAction::raiseLfoMaximum;
    const bool minimum = action == KeyAction::raiseLfoMinimum || action == KeyAction::lowerLfoMinimum;
    const int direction = raise ? 1 : -1;
    editor.adjustSelectedLfo(editor.stepAcceleration(direction, direction),
                             minimum ? VORLEditor::lfoMinimum : VORLEditor::lfoMaximum);
    return true;
}

void KeyActions::selectParameterFromKeys(int direction)
{
    if (editor.isLoopMode())
        editor.selectNextLoopParameter(direction);
    else
        editor.selectNextGlobalParameter(direction);
    editor.repaint();
}

void KeyActions::adjustParameterFromKeys(int direction)
{
    // The preset entry has no amount to change: each press moves one preset on or back, without
    // acceleration or LFO.
    if (!editor.isLoopMode() && editor.getSelectedGlobalParameter() == globalPresetIndex)
    {
        editor.getPresetStore().step(direction);
        return;
    }
    const bool lfoOn = editor.isSelectedParameterLfoOn();
    const double amount = editor.stepAcceleration(direction, direction);
    // While the parameter's LFO runs, the up and down keys change its period, not the parameter's
    // own value. The minimum and maximum have keys of their own in adjustLfoFromKeys().
    if (lfoOn)
        editor.adjustSelectedLfo(amount, VORLEditor::lfoPeriod);
    else
        editor.adjustSelectedParameter(amount);
}

//==================================================================================================
// Hold-to-confirm

void KeyActions::arm(HoldToConfirm::Action action, std::optional<VoiceHandle> target)
{
    // The start time must come from the same clock that runHeldKeyAction() passes to step(), as
    // the ring's progress is measured between the two.
    holds.arm(action, target, editor.getHintOverlayBounds(), editor.nowSeconds());
    editor.repaint();
}

void KeyActions::armSavePreset()
{
    arm(HoldToConfirm::savePreset, std::nullopt);
}

void KeyActions::armSaveSession()
{
    arm(HoldToConfirm::saveSession, std::nullopt);
}

void KeyActions::armLoadSession()
{
    arm(HoldToConfirm::loadSession, std::nullopt);
}

void KeyActions::armDeleteLoop(VoiceHandle loop)
{
    arm(HoldToConfirm::deleteLoop, loop);
}

void KeyActions::armClearLoop(VoiceHandle loop)
{
    arm(HoldToConfirm::clearLoop, loop);
}

// Does nothing unless a hold is running, so it can be called on any tick. A cancelled hold is
// released without acting; a completed one acts first, because release() empties the action and
// target that completeHeldKeyAction() is given. The repaint follows every step, so the ring is
// seen to advance and to vanish.
void KeyActions::runHeldKeyAction()
{
    if (!holds.isHolding())
        return;
    const int outcome = holds.step(editor.nowSeconds());
    if (outcome != KeyHintOverlay::none)
    {
        if (outcome == KeyHintOverlay::completed)
            completeHeldKeyAction(holds.getAction(), holds.getTarget());
        holds.release();
    }
    editor.repaint();
}

void KeyActions::completeHeldKeyAction(HoldToConfirm::Action action, std::optional<VoiceHandle> target)
{
    switch (action)
    {
    case HoldToConfirm::savePreset:
    {
        juce::String failure;
        // saveCurrent() is given failure to fill with its reason. A failed save shows a second
        // toast with that reason for four seconds, since the first tells only the outcome.
        const bool written = editor.getPresetStore().saveCurrent(&failure);
        editor.showActionToast("saving", "presets", outcomeOf(written), ToastBurst::particles);
        if (!written)
            editor.showMessageToast("Could not save presets: " + failure, ToastTone::error,
                                    presetFailureToastSeconds);
        return;
    }
    case HoldToConfirm::deleteLoop:
    {
        // Stays false without a target or when the processor refuses, and the toast then reports a
        // failure.
        bool removed = false;
        if (target)
        {
            removed = processor.removeLoop(*target);
            // Views, selection and settings are brought up to date only if the list really
            // changed.
            if (removed)
            {
                editor.getLoopManager().reconcileLoopViews();
                editor.syncSelectedLoop();
                editor.pushSelectedLoopSettings();
            }
        }
        editor.showActionToast("deleting", "loop", outcomeOf(removed), ToastBurst::particles);
        return;
    }
    // The full ring only opens the dialog. Nothing has been saved or loaded at this point, so no
    // toast reports an outcome here.
    case HoldToConfirm::saveSession: editor.getSessions().showSaveDialog(); return;
    case HoldToConfirm::loadSession: editor.getSessions().showLoadDialog(); return;
    case HoldToConfirm::clearLoop:
    {
        bool cleared = false;
        if (target)
        {
            auto& engine = processor.getEngine();
            // Recording is ended first and playback second, before the clear, so that a running
            // take doesn't go on writing into the emptied loop. Both requests are made even if the
            // clear then fails.
            engine.applyTransportAction(*target, TransportAction::StopRecording);
            engine.applyTransportAction(*target, TransportAction::Stop);
            cleared = engine.clearLoop(*target) == EngineStatus::ok;
        }
        editor.showActionToast("clearing", "loop", outcomeOf(cleared), ToastBurst::particles);
        // The selected loop's settings are pushed again only after a clear that worked; the loop
        // list is unchanged, so the views need no reconciling.
        if (cleared)
            editor.pushSelectedLoopSettings();
        return;
    }
    case HoldToConfirm::noAction: return;
    }
}
} // namespace vorl
