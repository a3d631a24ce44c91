// The key actions and what a completed hold does.
#include "editor/VORLEditor.h"

#include "editor/KeyBindings.h"
#include "editor/ParameterKindTable.h"
#include "processor/VORLProcessor.h"

namespace
{
constexpr double presetFailureToastSeconds = 4.0;
// Position in the global parameter selection where the raise and lower keys step through presets
// instead of changing a value.
constexpr int globalPresetIndex = 0;
// This index and the next use the same numbering as selectedGlobalParameter; keyPressed moves the
// selection from 5 to 1 while loop length is not quantized.
constexpr int keyQuantizeBpmIndex = 5;
constexpr int keyQuantizeResolutionIndex = 1;
} // namespace

// Selects in the loop manager first and then syncs the editor to it. Unlike the number keys, this
// path does not call pushSelectedLoopSettings.
void VORLEditor::selectLoop(vorl::VoiceHandle loop)
{
    loopManager.selectLoop(loop);
    syncSelectedLoop();
    repaint();
}

// Having no loop selected is a valid state: the jump keys then act on every loop, while the delete
// and clear holds refuse the key.
void VORLEditor::clearLoopSelection()
{
    loopManager.setSelection(std::nullopt);
    syncSelectedLoop();
    repaint();
}

// Call after loops were added. Views are reconciled first, so the handle to select is looked up
// among views that match the current loops; with nullopt the selection stays as reconciling left
// it.
void VORLEditor::afterLoopListChange(std::optional<vorl::VoiceHandle> select)
{
    loopManager.reconcileLoopViews();
    if (select)
        loopManager.selectLoop(*select);
    syncSelectedLoop();
    pushSelectedLoopSettings();
    repaint();
}

// Returning false tells JUCE the key was not used, so it is offered to the parent component.
bool VORLEditor::keyPressed(const juce::KeyPress& key)
{
    // While a value is being typed, no key may trigger an action.
    if (valueEntryOpen)
        return false;
    // On the desktop, keys count only while the window and the editor have the focus.
    if (auto* peer = getPeer(); peer != nullptr && (!peer->isFocused() || !hasKeyboardFocus(true)))
        return false;

    // Repairs a selection that no longer applies before any action uses it. With loop length
    // unquantized and index 5 selected, a raise key therefore acts on index 1.
    if (isLoopMode())
        validateSelectedLoopParameter();
    else if (!isLoopLengthQuantized() && selectedGlobalParameter == keyQuantizeBpmIndex)
        selectedGlobalParameter = keyQuantizeResolutionIndex;
    // The offset tells apart keys that share one binding; only the loop number and eighth jump
    // actions read it.
    const auto found = vorl::findKeyBinding(key);
    if (!found)
        return false;
    return runKeyAction(found->binding->action, found->offset);
}

// True when the key was used.
bool VORLEditor::runKeyAction(vorl::KeyAction action, int offset)
{
    using vorl::KeyAction;
    const auto selected = loopManager.getSelectedLoop();
    using vorl::HoldToConfirm;
    switch (action)
    {
    case KeyAction::none: return false;
    case KeyAction::selectLoopByNumber:
    {
        const auto loops = processor.getVoiceHandles();
        // Offsets count from zero: with three loops, offset 2 picks the third and offset 3 fails
        // the check. A negative offset would become a huge number and fail too. The key counts as
        // used either way.
        const auto n = static_cast<std::size_t>(offset);
        if (n < loops.size())
        {
            loopManager.selectLoop(loops[n]);
            syncSelectedLoop();
            pushSelectedLoopSettings();
            repaint();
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
        // Offset 3 gives 0.375 of the loop. With no loop selected, every loop jumps to the same
        // fraction.
        const double fraction = static_cast<double>(offset) * 0.125;
        if (selected)
            processor.getEngine().setPlaybackPositionFraction(*selected, fraction);
        else
            for (const auto loop : processor.getVoiceHandles())
                processor.getEngine().setPlaybackPositionFraction(loop, fraction);
        return true;
    }
    case KeyAction::holdSavePreset:
        // A key held down repeats and calls keyPressed again. Without this check each repeat would
        // arm the hold anew, so it could not run to its end.
        if (!holds.isHeld(HoldToConfirm::savePreset))
            armSavePreset();
        return true;
    case KeyAction::copyLoop:
        // Only the handle is remembered; the duplicate is made at paste time.
        if (selected)
            copiedLoop = selected;
        return true;
    case KeyAction::pasteLoop:
        if (copiedLoop)
            if (const auto copy = processor.duplicateLoop(*copiedLoop))
            {
                // The newest copy becomes the source of the next paste: A gives B, then B gives C.
                // If duplicating fails, the remembered handle and the selection stay as they were.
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
        if (!selected)
            return false;
        // The target is part of the check, so a hold on one loop does not count as a hold on
        // another loop selected meanwhile.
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
        // With the controls hidden the key is swallowed and the overlay is left alone.
        if (hideControls)
            return true;
        if (isKeybindingsOverlayShowing())
            closeKeybindingsOverlay();
        else
            showKeybindingsOverlay();
        return true;
    case KeyAction::cycleTheme: cycleTheme(); return true;
    // These four keys count as used only while the selected parameter's LFO is on.
    case KeyAction::raiseLfoMinimum: return adjustLfoFromKeys(1, lfoMinimum);
    case KeyAction::lowerLfoMinimum: return adjustLfoFromKeys(-1, lfoMinimum);
    case KeyAction::raiseLfoMaximum: return adjustLfoFromKeys(1, lfoMaximum);
    case KeyAction::lowerLfoMaximum: return adjustLfoFromKeys(-1, lfoMaximum);
    case KeyAction::toggleLfo:
        toggleSelectedParameterLfo();
        repaint();
        return true;
    case KeyAction::previousParameter: selectParameterFromKeys(-1); return true;
    case KeyAction::nextParameter: selectParameterFromKeys(1); return true;
    case KeyAction::raiseParameter: adjustParameterFromKeys(1); return true;
    case KeyAction::lowerParameter: adjustParameterFromKeys(-1); return true;
    }
    // Reached only by a value outside the cases above. Having no default lets compilers warn when
    // a new action lacks a case.
    return false;
}

bool VORLEditor::adjustLfoFromKeys(int direction, LfoPart part)
{
    if (!isSelectedParameterLfoOn())
        return false;
    adjustSelectedLfo(stepAcceleration(direction, direction), part);
    return true;
}

void VORLEditor::selectParameterFromKeys(int direction)
{
    if (isLoopMode())
        selectNextLoopParameter(direction);
    else
        selectNextGlobalParameter(direction);
    repaint();
}

// The same two keys have three meanings: step presets on the global preset entry, change the
// period when the selected parameter's LFO is on, or otherwise change the parameter itself.
void VORLEditor::adjustParameterFromKeys(int direction)
{
    if (!isLoopMode() && selectedGlobalParameter == globalPresetIndex)
    {
        presetStore.step(direction);
        return;
    }
    const bool lfoOn = isSelectedParameterLfoOn();
    const double amount = stepAcceleration(direction, direction);
    if (lfoOn)
        adjustSelectedLfo(amount, lfoPeriod);
    else
        adjustSelectedParameter(amount);
}

// JUCE calls this on presses and releases alike, which is how Ctrl going up or down reaches the
// parameter grid.
bool VORLEditor::keyStateChanged(bool)
{
    // Both values are taken before the update changes them, so the return value can report whether
    // this key change affected the grid.
    const bool gridBefore = parameterGrid.isShown();
    const int hoverBefore = parameterGrid.getHover();
    updateParameterGridVisibility();
    // A running hold takes the key change for itself and is advanced at once.
    if (hintView.getOverlay().isHolding())
    {
        runHeldKeyAction();
        return true;
    }
    return gridBefore != parameterGrid.isShown() || hoverBefore != parameterGrid.getHover();
}

//==================================================================================================
// Hold-to-confirm

namespace
{
vorl::ActionOutcome outcomeOf(bool done)
{
    return done ? vorl::ActionOutcome::succeeded : vorl::ActionOutcome::failed;
}
} // namespace

// Arming only starts the hold at the current time. The save happens in completeHeldKeyAction once
// runHeldKeyAction sees the hold complete; nullopt means no loop is involved.
void VORLEditor::armSavePreset()
{
    holds.arm(vorl::HoldToConfirm::savePreset, std::nullopt, getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armSaveSession()
{
    holds.arm(vorl::HoldToConfirm::saveSession, std::nullopt, getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armLoadSession()
{
    holds.arm(vorl::HoldToConfirm::loadSession, std::nullopt, getHintOverlayBounds(), nowSeconds());
    repaint();
}

// The loop is stored with the hold, so completion acts on this loop even if the selection changes
// in the meantime.
void VORLEditor::armDeleteLoop(vorl::VoiceHandle loop)
{
    holds.arm(vorl::HoldToConfirm::deleteLoop, loop, getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armClearLoop(vorl::VoiceHandle loop)
{
    holds.arm(vorl::HoldToConfirm::clearLoop, loop, getHintOverlayBounds(), nowSeconds());
    repaint();
}

// Advances the hold to the current time. It does nothing when no hold is running, so callers need
// not check first.
void VORLEditor::runHeldKeyAction()
{
    if (!holds.isHolding())
        return;
    const int outcome = holds.step(nowSeconds());
    // Any outcome other than none ends the hold, but only completed runs the action. Action and
    // target are read from holds, so release has to come last.
    if (outcome != KeyHintOverlay::none)
    {
        if (outcome == KeyHintOverlay::completed)
            completeHeldKeyAction(holds.getAction(), holds.getTarget());
        holds.release();
    }
    repaint();
}

void VORLEditor::completeHeldKeyAction(vorl::HoldToConfirm::Action action,
                                       std::optional<vorl::VoiceHandle> target)
{
    using vorl::HoldToConfirm;
    switch (action)
    {
    case HoldToConfirm::savePreset:
    {
        juce::String failure;
        const bool written = presetStore.saveCurrent(&failure);
        showActionToast("saving", "presets", outcomeOf(written), vorl::ToastBurst::particles);
        // The action toast shows only that saving failed; this one adds the reason that
        // saveCurrent wrote into failure.
        if (!written)
            showMessageToast("Could not save presets: " + failure, vorl::ToastTone::error,
                             presetFailureToastSeconds);
        return;
    }
    case HoldToConfirm::deleteLoop:
    {
        bool removed = false;
        // Without a target, removed stays false and the toast reports a failure.
        if (target)
        {
            removed = processor.removeLoop(*target);
            if (removed)
            {
                // The same steps as afterLoopListChange without a new selection; the repaint comes
                // from runHeldKeyAction.
                loopManager.reconcileLoopViews();
                syncSelectedLoop();
                pushSelectedLoopSettings();
            }
        }
        showActionToast("deleting", "loop", outcomeOf(removed), vorl::ToastBurst::particles);
        return;
    }
    // For sessions the completed hold only opens a dialog, so there is no outcome to show in a
    // toast yet.
    case HoldToConfirm::saveSession: showSaveSessionArchiveDialog(); return;
    case HoldToConfirm::loadSession: showLoadSessionArchiveDialog(); return;
    case HoldToConfirm::clearLoop:
    {
        bool cleared = false;
        if (target)
        {
            auto& engine = processor.getEngine();
            // Recording is stopped first, then the transport, so the loop is asked to go idle
            // before it is cleared. Only the status of clearLoop decides the reported outcome.
            engine.applyTransportAction(*target, vorl::TransportAction::StopRecording);
            engine.applyTransportAction(*target, vorl::TransportAction::Stop);
            cleared = engine.clearLoop(*target) == vorl::EngineStatus::ok;
        }
        showActionToast("clearing", "loop", outcomeOf(cleared), vorl::ToastBurst::particles);
        if (cleared)
            pushSelectedLoopSettings();
        return;
    }
    case HoldToConfirm::noAction: return;
    }
}
