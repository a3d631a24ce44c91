// The key map and the hold-to-confirm actions.
#include "editor/VORLEditor.h"

#include "editor/KeyBindings.h"
#include "editor/ParameterKindTable.h"
#include "processor/VORLProcessor.h"

namespace
{
constexpr double holdSeconds = 1.0;
constexpr double presetFailureToastSeconds = 4.0;
constexpr int globalPresetIndex = 0;
constexpr int keyQuantizeBpmIndex = 5;
constexpr int keyQuantizeResolutionIndex = 1;

enum HeldAction
{
    noAction = 0,
    savePreset = 1,
    deleteLoop = 2,
    saveSession = 3,
    loadSession = 4,
    clearLoop = 5,
};

} // namespace

void VORLEditor::selectLoop(vorl::VoiceHandle loop)
{
    loopManager.selectLoop(loop);
    syncSelectedLoop();
    repaint();
}

void VORLEditor::clearLoopSelection()
{
    loopManager.setSelection(std::nullopt);
    syncSelectedLoop();
    repaint();
}

void VORLEditor::afterLoopListChange(std::optional<vorl::VoiceHandle> select)
{
    loopManager.refreshLoops(false);
    if (select)
        loopManager.selectLoop(*select);
    syncSelectedLoop();
    pushSelectedLoopSettings();
    repaint();
}

bool VORLEditor::keyPressed(const juce::KeyPress& key)
{
    if (valueEntryOpen)
        return false;
    // On the desktop, keys count only while the window and the editor have the focus.
    if (auto* peer = getPeer(); peer != nullptr && (!peer->isFocused() || !hasKeyboardFocus(true)))
        return false;

    if (isLoopMode())
        validateSelectedLoopParameter();
    else if (!isLoopLengthQuantized() && selectedGlobalParameter == keyQuantizeBpmIndex)
        selectedGlobalParameter = keyQuantizeResolutionIndex;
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
    const auto armedWithHint = [this](int held)
    { return heldKeyAction == held && hintView.getOverlay().isHolding(); };
    switch (action)
    {
    case KeyAction::none: return false;
    case KeyAction::selectLoopByNumber:
    {
        const auto loops = processor.getVoiceHandles();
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
        const double fraction = static_cast<double>(offset) * 0.125;
        if (selected)
            processor.getEngine().setPlaybackPositionFraction(*selected, fraction);
        else
            for (const auto loop : processor.getVoiceHandles())
                processor.getEngine().setPlaybackPositionFraction(loop, fraction);
        return true;
    }
    case KeyAction::holdSavePreset:
        if (!armedWithHint(savePreset))
            armSavePreset();
        return true;
    case KeyAction::copyLoop:
        if (selected)
            copiedLoop = selected;
        return true;
    case KeyAction::pasteLoop:
        if (copiedLoop)
            if (const auto copy = processor.duplicateLoop(*copiedLoop))
            {
                copiedLoop = copy;
                afterLoopListChange(copy);
            }
        return true;
    case KeyAction::newLoop:
        if (const auto loop = processor.addLoop())
            afterLoopListChange(loop);
        return true;
    case KeyAction::holdSaveSession:
        if (!armedWithHint(saveSession))
            armSaveSession();
        return true;
    case KeyAction::holdLoadSession:
        if (!armedWithHint(loadSession))
            armLoadSession();
        return true;
    case KeyAction::holdDeleteLoop:
        if (!selected)
            return false;
        if (!(armedWithHint(deleteLoop) && sameLoop(deleteTarget, selected)))
            armDeleteLoop(*selected);
        return true;
    case KeyAction::holdClearLoop:
        if (!selected)
            return false;
        if (!(armedWithHint(clearLoop) && sameLoop(clearTarget, selected)))
            armClearLoop(*selected);
        return true;
    case KeyAction::toggleHelp:
        if (hideControls)
            return true;
        if (isKeybindingsOverlayShowing())
            closeKeybindingsOverlay();
        else
            showKeybindingsOverlay();
        return true;
    case KeyAction::cycleTheme: cycleTheme(); return true;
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

bool VORLEditor::keyStateChanged(bool)
{
    const bool gridBefore = parameterGrid.isShown();
    const int hoverBefore = parameterGrid.getHover();
    updateParameterGridVisibility();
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
struct HeldActionText
{
    const char* keyLabel;
    const char* noun;
    const char* verb;
};

HeldActionText textOf(int action)
{
    switch (action)
    {
    case savePreset: return {"z", "presets", "saving"};
    case deleteLoop: return {"delete", "loop", "deleting"};
    case saveSession: return {"o", "session", "saving"};
    case loadSession: return {"i", "session", "loading"};
    default: return {"x", "loop", "clearing"};
    }
}

vorl::ActionOutcome outcomeOf(bool done)
{
    return done ? vorl::ActionOutcome::succeeded : vorl::ActionOutcome::failed;
}

void armAction(int action, int& heldKeyAction, KeyHintOverlay& overlay, juce::Rectangle<float> bounds,
               double now)
{
    heldKeyAction = action;
    overlay.setBounds(bounds);
    const auto text = textOf(action);
    overlay.beginHold(text.verb, text.noun, holdSeconds, text.keyLabel, now);
}
} // namespace

void VORLEditor::armSavePreset()
{
    deleteTarget.reset();
    clearTarget.reset();
    armAction(savePreset, heldKeyAction, hintView.getOverlay(), getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armSaveSession()
{
    deleteTarget.reset();
    clearTarget.reset();
    armAction(saveSession, heldKeyAction, hintView.getOverlay(), getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armLoadSession()
{
    deleteTarget.reset();
    clearTarget.reset();
    armAction(loadSession, heldKeyAction, hintView.getOverlay(), getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armDeleteLoop(vorl::VoiceHandle loop)
{
    deleteTarget = loop;
    clearTarget.reset();
    armAction(deleteLoop, heldKeyAction, hintView.getOverlay(), getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armClearLoop(vorl::VoiceHandle loop)
{
    clearTarget = loop;
    deleteTarget.reset();
    armAction(clearLoop, heldKeyAction, hintView.getOverlay(), getHintOverlayBounds(), nowSeconds());
    repaint();
}

bool VORLEditor::keyMatchesHeldAction() const
{
    if (keyStateProbe == nullptr)
        return false;
    switch (heldKeyAction)
    {
    case savePreset: return vorl::isActionKeyDown(vorl::KeyAction::holdSavePreset, *keyStateProbe);
    case saveSession: return vorl::isActionKeyDown(vorl::KeyAction::holdSaveSession, *keyStateProbe);
    case loadSession: return vorl::isActionKeyDown(vorl::KeyAction::holdLoadSession, *keyStateProbe);
    case clearLoop: return vorl::isActionKeyDown(vorl::KeyAction::holdClearLoop, *keyStateProbe);
    case deleteLoop: return vorl::isActionKeyDown(vorl::KeyAction::holdDeleteLoop, *keyStateProbe);
    default: return false;
    }
}

void VORLEditor::runHeldKeyAction()
{
    auto& hint = hintView.getOverlay();
    if (!hint.isHolding() || heldKeyAction == noAction)
        return;
    const int outcome = hint.updateHold(keyMatchesHeldAction(), nowSeconds());
    if (outcome != KeyHintOverlay::none)
    {
        const int action = heldKeyAction;
        if (outcome == KeyHintOverlay::completed)
            completeHeldKeyAction(action);
        heldKeyAction = noAction;
        deleteTarget.reset();
        clearTarget.reset();
    }
    repaint();
}

void VORLEditor::completeHeldKeyAction(int action)
{
    switch (action)
    {
    case savePreset:
    {
        juce::String failure;
        const bool written = presetStore.saveCurrent(&failure);
        showActionToast("saving", "presets", outcomeOf(written), vorl::ToastBurst::particles);
        if (!written)
            showMessageToast("Could not save presets: " + failure, vorl::ToastTone::error,
                             presetFailureToastSeconds);
        return;
    }
    case deleteLoop:
    {
        bool removed = false;
        if (deleteTarget)
        {
            removed = processor.removeLoop(*deleteTarget);
            if (removed)
            {
                loopManager.refreshLoops(false);
                syncSelectedLoop();
                pushSelectedLoopSettings();
            }
        }
        showActionToast("deleting", "loop", outcomeOf(removed), vorl::ToastBurst::particles);
        return;
    }
    case saveSession: showSaveSessionArchiveDialog(); return;
    case loadSession: showLoadSessionArchiveDialog(); return;
    case clearLoop:
    {
        bool cleared = false;
        if (clearTarget)
        {
            auto& engine = processor.getEngine();
            engine.applyTransportAction(*clearTarget, vorl::TransportAction::StopRecording);
            engine.applyTransportAction(*clearTarget, vorl::TransportAction::Stop);
            cleared = engine.clearLoop(*clearTarget) == vorl::EngineStatus::ok;
        }
        showActionToast("clearing", "loop", outcomeOf(cleared), vorl::ToastBurst::particles);
        if (cleared)
            pushSelectedLoopSettings();
        return;
    }
    default: return;
    }
}
