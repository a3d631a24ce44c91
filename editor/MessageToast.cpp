/*
 * Draws a short-lived message box over the editor. The caller supplies the clock: show stores an
 * absolute expiry time, and expire, given the present time on the same clock, hides the box once
 * that time is reached. A second show before then replaces text, tone and expiry together.
 */
#include "editor/MessageToast.h"

#include "editor/VORLEditor.h"

vorl::MessageToast::MessageToast(VORLEditor& owner) : editor(owner)
{
    setInterceptsMouseClicks(false, false);
}

void vorl::MessageToast::show(const juce::String& text, ToastTone toastTone, double expiry)
{
    message = text;
    tone = toastTone;
    expirySeconds = expiry;
    visible = true;
    repaint(getBoxBounds());
}

void vorl::MessageToast::hide()
{
    if (!visible)
        return;
    visible = false;
    message.clear();
    repaint(getBoxBounds());
}

void vorl::MessageToast::expire(double nowSeconds)
{
    if (visible && nowSeconds >= expirySeconds)
        hide();
}

juce::Rectangle<int> vorl::MessageToast::getBoxBounds() const
{
    // Leaves 16 pixels on each side while the width stays within 120 to 640: an editor 500 wide
    // gives a box of 468 at x 16.
    const int width = std::clamp(getWidth() - 32, 120, 640);
    return {(getWidth() - width) / 2, 50, width, 32};
}

void vorl::MessageToast::paint(juce::Graphics& g)
{
    if (!visible || message.isEmpty())
        return;
    const auto colours = editor.getThemeColours();
    const bool error = isError();
    const auto box = getBoxBounds().toFloat();
    const auto fill = error ? vorl::withAlpha(colours.accent, 0.16f) : vorl::withAlpha(colours.muted, 0.2f);
    const auto outline =
        error ? vorl::withAlpha(colours.accent, 0.95f) : vorl::withAlpha(colours.foreground, 0.85f);
    g.setColour(fill);
    g.fillRoundedRectangle(box, 7.0f);
    g.setColour(outline);
    g.drawRoundedRectangle(box, 7.0f, 1.1f);
    g.setColour(error ? colours.accent : colours.foreground);
    g.setFont(editor.editorFont(14.0f));
    g.drawFittedText(message, getBoxBounds().reduced(10, 3), juce::Justification::centred, 2);
}
