// When the parameter grid shows and what its hover selects, the footer waveform's click, and the toasts.
#include "editor/VORLEditor.h"
#include "controls/ParameterKind.h"

#include "editor/ParameterGrid.h"
#include "editor/ParameterKindTable.h"

namespace
{
// Held as an int because grid entries are compared by their integer kind.
constexpr int quantizeBpmKind = static_cast<int>(vorl::ParameterKind::quantizeBpm);
constexpr double actionToastSeconds = 0.45;
// Lower limit for message toasts: a request for 0.05 seconds still shows for 0.2.
constexpr double shortestToastSeconds = 0.2;
} // namespace

// Works out visibility afresh on each call: the grid shows only while Ctrl is down, the window has
// focus, and neither hidden controls, value entry nor the help panel rules it out.
void VORLEditor::updateParameterGridVisibility()
{
    auto* peer = getPeer();
    // A supplied isCtrlDownNow takes precedence; otherwise the live keyboard state is asked, not
    // the state of the last event.
    const bool ctrl =
        isCtrlDownNow ? isCtrlDownNow() : juce::ModifierKeys::getCurrentModifiersRealtime().isCtrlDown();
    const bool helpHidden = !keybindingsPanel.isShowing();
    const bool show =
        !areControlsHidden() && !valueEntryOpen && helpHidden && peer != nullptr && peer->isFocused() && ctrl;
    if (parameterGrid.setShown(show))
        repaint();
    if (parameterGrid.isShown())
    {
        // Laid out before the hover test, which needs current cell positions.
        parameterGrid.layOut();
        updateParameterGridHover(getMouseXYRelative().toFloat());
    }
}

void VORLEditor::updateParameterGridHover(juce::Point<float> mouse)
{
    const int hoverBefore = parameterGrid.getHover();
    const int loopBefore = selectedLoopParameter, globalBefore = selectedGlobalParameter;
    const int hover = parameterGrid.hoverAt(mouse);
    // A negative hover means no cell is under the mouse, and the selection stays.
    if (hover >= 0)
    {
        const auto entry = vorl::getParameterGridEntries(isLoopMode())[static_cast<std::size_t>(hover)];
        // The BPM entry cannot be picked while loop length is unquantized, matching the rule in
        // keyPressed.
        const bool selectable = entry.present && !(entry.kind == quantizeBpmKind && !isLoopLengthQuantized());
        if (selectable && isLoopMode())
            selectedLoopParameter = vorl::loopSlotOfKind(entry.kind).value_or(selectedLoopParameter);
        else if (selectable)
            selectedGlobalParameter = vorl::globalIndexOfKind(entry.kind).value_or(selectedGlobalParameter);
    }
    if (hoverBefore != hover || loopBefore != selectedLoopParameter ||
        globalBefore != selectedGlobalParameter)
        repaint();
}

bool VORLEditor::toggleFooterWaveform(const juce::MouseEvent& event)
{
    // The second press of a double click reports 2 and is ignored, so a double click toggles once.
    if (event.getNumberOfClicks() != 1)
        return false;
    const auto strip = getFooterWaveformHitBounds();
    // The event may come from a child component, so its position is converted to editor
    // coordinates first.
    if (!strip || !strip->contains(event.getEventRelativeTo(this).getPosition()))
        return false;
    footer.setWaveformExpanded(!footer.isWaveformExpanded());
    repaint();
    return true;
}

void VORLEditor::showActionToast(const juce::String& verb, const juce::String& noun,
                                 vorl::ActionOutcome outcome, vorl::ToastBurst burst)
{
    auto& overlay = hintView.getOverlay();
    overlay.setBounds(getHintOverlayBounds());
    overlay.startToast(verb, noun, outcome, actionToastSeconds, burst);
    repaint();
}

void VORLEditor::showMessageToast(const juce::String& text, vorl::ToastTone tone, double seconds)
{
    // The toast receives an end time, not a duration.
    messageToast.show(text, tone, nowSeconds() + std::max(seconds, shortestToastSeconds));
}
