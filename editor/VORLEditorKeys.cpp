// The key map and the hold-to-confirm actions.
#include "editor/VORLEditor.h"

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

bool noModifiers(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown();
}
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

double VORLEditor::playbackRateForKeys(vorl::VoiceHandle loop) const
{
    return resolveLoopRate(processor, loop, 1.0);
}

void VORLEditor::playOrStopFromKeys()
{
    auto& engine = processor.getEngine();
    const auto start = [&](vorl::VoiceHandle loop)
    {
        setLoopRate(loop, playbackRateForKeys(loop));
        engine.applyTransportAction(loop, vorl::TransportAction::Play);
    };
    if (const auto selected = loopManager.getSelectedLoop())
    {
        const auto state = engine.getLoopState(*selected);
        const bool readable = state.status == vorl::EngineStatus::ok;
        // Ending a take goes through the processor so that truncation and the record onset follow it.
        if (readable && state.isRecording)
            processor.finishRecording(*selected);
        else if (!readable || state.isPlaying)
            engine.applyTransportAction(*selected, vorl::TransportAction::TogglePlay);
        else
            start(*selected);
        return;
    }
    const auto loops = processor.getVoiceHandles();
    bool allPlaying = !loops.empty();
    for (const auto loop : loops)
    {
        const auto state = engine.getLoopState(loop);
        allPlaying = allPlaying && state.status == vorl::EngineStatus::ok && state.isPlaying;
    }
    for (const auto loop : loops)
    {
        const auto state = engine.getLoopState(loop);
        const bool readable = state.status == vorl::EngineStatus::ok;
        if (readable && state.isRecording)
            processor.finishRecording(loop);
        else if (allPlaying)
            engine.applyTransportAction(loop, vorl::TransportAction::Stop);
        else if (!readable || !state.isPlaying)
            start(loop);
    }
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
    const bool lfoOn = isSelectedParameterLfoOn();
    const auto selected = loopManager.getSelectedLoop();
    const auto c = juce::CharacterFunctions::toLowerCase(key.getTextCharacter());
    const int code = key.getKeyCode();
    const bool plain = noModifiers(key);

    if (code >= juce::KeyPress::F1Key && code <= juce::KeyPress::F12Key)
    {
        const auto loops = processor.getVoiceHandles();
        const auto n = static_cast<std::size_t>(code - juce::KeyPress::F1Key);
        if (n < loops.size())
        {
            loopManager.selectLoop(loops[n]);
            syncSelectedLoop();
            pushSelectedLoopSettings();
            repaint();
        }
        return true;
    }
    if (c == 'r')
    {
        if (selected)
            processor.toggleRecord(*selected);
        return true;
    }
    if (c == 'p' || (code == juce::KeyPress::spaceKey && plain))
    {
        playOrStopFromKeys();
        return true;
    }
    if (c >= '0' && c <= '7')
    {
        const double fraction = static_cast<double>(c - '0') * 0.125;
        if (selected)
            processor.getEngine().setPlaybackPositionFraction(*selected, fraction);
        else
            for (const auto loop : processor.getVoiceHandles())
                processor.getEngine().setPlaybackPositionFraction(loop, fraction);
        return true;
    }
    const auto armedWithHint = [this](int action)
    { return heldKeyAction == action && hintOverlay.isHolding(); };
    if (c == 'z')
    {
        if (!armedWithHint(savePreset))
            armSavePreset();
        return true;
    }
    if (c == 'c')
    {
        if (selected)
            copiedLoop = selected;
        return true;
    }
    if (c == 'v')
    {
        if (copiedLoop)
            if (const auto copy = processor.duplicateLoop(*copiedLoop))
            {
                copiedLoop = copy;
                afterLoopListChange(copy);
            }
        return true;
    }
    if (c == 'n')
    {
        if (const auto loop = processor.addLoop())
            afterLoopListChange(loop);
        return true;
    }
    if (c == 'o')
    {
        if (!armedWithHint(saveSession))
            armSaveSession();
        return true;
    }
    if (c == 'i')
    {
        if (!armedWithHint(loadSession))
            armLoadSession();
        return true;
    }
    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && plain)
    {
        if (!selected)
            return false;
        if (!(armedWithHint(deleteLoop) && sameLoop(deleteTarget, selected)))
            armDeleteLoop(*selected);
        return true;
    }
    if (c == 'x')
    {
        if (!selected)
            return false;
        if (!(armedWithHint(clearLoop) && sameLoop(clearTarget, selected)))
            armClearLoop(*selected);
        return true;
    }
    if (c == 'h')
    {
        if (hideControls)
            return true;
        if (isKeybindingsOverlayShowing())
            closeKeybindingsOverlay();
        else
            showKeybindingsOverlay();
        return true;
    }
    if (c == 't')
    {
        cycleTheme();
        return true;
    }
    if (c == 'w' || c == 's' || c == 'q' || c == 'a')
    {
        if (!lfoOn)
            return false;
        const int direction = (c == 'w' || c == 'q') ? 1 : -1;
        adjustSelectedLfo(stepAcceleration(direction, direction), (c == 'w' || c == 's') ? 1 : 0);
        return true;
    }
    if (c == 'l')
    {
        toggleSelectedParameterLfo();
        repaint();
        return true;
    }
    if ((code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) && plain)
    {
        const int direction = code == juce::KeyPress::rightKey ? 1 : -1;
        if (isLoopMode())
            selectNextLoopParameter(direction);
        else
            selectNextGlobalParameter(direction);
        repaint();
        return true;
    }
    if ((code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) && plain)
    {
        const int direction = code == juce::KeyPress::upKey ? 1 : -1;
        if (!isLoopMode() && selectedGlobalParameter == globalPresetIndex)
        {
            presetStore.step(direction);
            return true;
        }
        const double amount = stepAcceleration(direction, direction);
        if (lfoOn)
            adjustSelectedLfo(amount, 2);
        else
            adjustSelectedParameter(amount);
        return true;
    }
    return false;
}

bool VORLEditor::keyStateChanged(bool)
{
    const bool gridBefore = parameterGridVisible;
    const int hoverBefore = parameterGridHover;
    updateParameterGridVisibility();
    if (hintOverlay.isHolding())
    {
        runHeldKeyAction();
        return true;
    }
    return gridBefore != parameterGridVisible || hoverBefore != parameterGridHover;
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
    armAction(savePreset, heldKeyAction, hintOverlay, getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armSaveSession()
{
    deleteTarget.reset();
    clearTarget.reset();
    armAction(saveSession, heldKeyAction, hintOverlay, getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armLoadSession()
{
    deleteTarget.reset();
    clearTarget.reset();
    armAction(loadSession, heldKeyAction, hintOverlay, getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armDeleteLoop(vorl::VoiceHandle loop)
{
    deleteTarget = loop;
    clearTarget.reset();
    armAction(deleteLoop, heldKeyAction, hintOverlay, getHintOverlayBounds(), nowSeconds());
    repaint();
}

void VORLEditor::armClearLoop(vorl::VoiceHandle loop)
{
    clearTarget = loop;
    deleteTarget.reset();
    armAction(clearLoop, heldKeyAction, hintOverlay, getHintOverlayBounds(), nowSeconds());
    repaint();
}

bool VORLEditor::keyMatchesHeldAction() const
{
    const auto down = [this](int code) { return keyStateProbe != nullptr && keyStateProbe->isKeyDown(code); };
    switch (heldKeyAction)
    {
    case savePreset: return down('z') || down('Z');
    case saveSession: return down('o') || down('O');
    case loadSession: return down('i') || down('I');
    case clearLoop: return down('x') || down('X');
    case deleteLoop: return down(juce::KeyPress::deleteKey) || down(juce::KeyPress::backspaceKey);
    default: return false;
    }
}

void VORLEditor::runHeldKeyAction()
{
    if (!hintOverlay.isHolding() || heldKeyAction == noAction)
        return;
    const int outcome = hintOverlay.updateHold(keyMatchesHeldAction(), nowSeconds());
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
        showActionToast("saving", "presets", !written, true);
        if (!written)
            showMessageToast("Could not save presets: " + failure, true, presetFailureToastSeconds, false);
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
        showActionToast("deleting", "loop", !removed, true);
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
        showActionToast("clearing", "loop", !cleared, true);
        if (cleared)
            pushSelectedLoopSettings();
        return;
    }
    default: return;
    }
}
