/*
 * Hands the editor's theme colours, typeface and hint area to the overlay it owns, setting the
 * area before each paint as well as on resize.
 */
#include "editor/KeyHintView.h"

#include "editor/VORLEditor.h"

vorl::KeyHintView::KeyHintView(VORLEditor& owner) : editor(owner)
{
    setInterceptsMouseClicks(false, false);
}

void vorl::KeyHintView::paint(juce::Graphics& g)
{
    const auto colours = editor.getThemeColours();
    overlay.setBounds(editor.getHintOverlayBounds());
    overlay.paint(g, colours.foreground, colours.muted, colours.accent, editor.getTypeface());
}

void vorl::KeyHintView::resized()
{
    overlay.setBounds(editor.getHintOverlayBounds());
}
