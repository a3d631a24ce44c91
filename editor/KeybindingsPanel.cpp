/*
 * Shows the key help as a panel over the editor that fades in and closes at once. show and
 * showAtStartup set a target, and each fade call moves alpha one step towards it. Clicks and
 * drawing share getPanelBounds and getCloseBounds, so the hit areas follow the picture. paint goes
 * through paintPanel, directly during the fade or through a cached picture once fully shown, with
 * text placed by getLayout.
 */
#include "editor/KeybindingsPanel.h"

#include "editor/EditorIcons.h"
#include "editor/VORLEditor.h"
#include "state/UiSettings.h"

namespace
{
// From 0 to 1 takes 13 calls of fade: twelve full steps reach 0.96 and the last covers the rest.
constexpr float fadePerTick = 0.08f;
}

vorl::KeybindingsPanel::KeybindingsPanel(VORLEditor& owner)
    : editor(owner), closeIcon(vorl::loadSvgIcon("x.svg"))
{
    // The panel gets no mouse events itself; handleClick has to be called with a point in the
    // editor's coordinates.
    setInterceptsMouseClicks(false, false);
}

void vorl::KeybindingsPanel::show()
{
    target = 1.0f;
    repaint();
}

// Alpha drops with the target, so there is no fade out. Closing also stores that the help should
// not open at the next start, and clears showOnStartup so that a startup call still waiting does
// not bring the panel back.
void vorl::KeybindingsPanel::close()
{
    alpha = target = 0.0f;
    showOnStartup = false;
    vorl::UiSettings::writeShowHelpOnStartup(false);
    repaint();
}

void vorl::KeybindingsPanel::showOnceAtStartup(double delayMs)
{
    // Read now rather than when the delay ends, so a close in between can still overrule it.
    showOnStartup = vorl::UiSettings::readShowHelpOnStartup();
    // The panel may be deleted before the delay ends; the pointer is then null and the callback
    // does nothing.
    juce::Component::SafePointer<KeybindingsPanel> safeThis(this);
    juce::Timer::callAfterDelay(static_cast<int>(delayMs),
                                [safeThis]
                                {
                                    if (safeThis != nullptr)
                                        safeThis->showAtStartup();
                                });
}

void vorl::KeybindingsPanel::showAtStartup()
{
    if (!startupPending)
        return;
    // Used up even when the controls are hidden, so the panel does not pop up later by this route.
    startupPending = false;
    if (editor.areControlsHidden())
    {
        alpha = target = 0.0f;
        return;
    }
    if (showOnStartup)
    {
        target = 1.0f;
        alpha = 0.0f;
        repaint();
    }
}

// Returns whether alpha moved, so the caller can tell when the fade has settled. The step is
// clamped to what is left and does not overshoot the target.
bool vorl::KeybindingsPanel::fade()
{
    const float before = alpha;
    alpha += std::clamp(target - alpha, -fadePerTick, fadePerTick);
    return alpha != before;
}

juce::Rectangle<int> vorl::KeybindingsPanel::getPanelBounds() const
{
    return vorl::keybindingsPanelBounds(editor.getLocalBounds());
}

// At scale 1 the button is 24 pixels wide and 10 from the edges, so a panel ending at x = 760 puts
// it at 726. At scale 0.5 the minimums of 16 and 8 apply.
juce::Rectangle<int> vorl::KeybindingsPanel::getCloseBounds() const
{
    const auto panel = getPanelBounds();
    const float uiScale = editor.getUiScale();
    const int side = static_cast<int>(std::max(24.0f * uiScale, 16.0f));
    const int margin = static_cast<int>(std::max(10.0f * uiScale, 8.0f));
    return {panel.getRight() - margin - side, panel.getY() + margin, side, side};
}

// A click inside the panel but off the button does nothing.
void vorl::KeybindingsPanel::handleClick(juce::Point<int> point)
{
    if (getCloseBounds().contains(point) || !getPanelBounds().contains(point))
        editor.closeKeybindingsOverlay();
}

// Fitting the text may try many type sizes, so the result is kept between paints and made again
// when the panel's bounds change. The reference refers to that kept layout and its contents change
// with it.
const vorl::KeybindingsLayout& vorl::KeybindingsPanel::getLayout() const
{
    const auto panel = getPanelBounds();
    if (!layout || layoutPanel != panel)
    {
        layout = vorl::layoutKeybindingsPanel(panel, editor.getUiScale(), editor.getTextScale(),
                                              editor.getTypeface());
        layoutPanel = panel;
    }
    return *layout;
}

void vorl::KeybindingsPanel::paint(juce::Graphics& g)
{
    const float a = alpha;
    if (a <= 0.001f)
        return;
    const auto colours = editor.getThemeColours();
    // While it fades every frame differs: only the shown panel is kept as a picture.
    if (!editor.cacheOverlayPictures || a < 1.0f)
    {
        paintPanel(g, colours, a);
        return;
    }
    // The values the picture is drawn from, so that a new theme, size, typeface or icon gives a
    // different key.
    key.clear();
    key.add(colours.background).add(colours.outline).add(colours.foreground).add(colours.muted);
    key.add(getPanelBounds()).add(getCloseBounds()).add(editor.getUiScale());
    key.add(editor.scaledFontHeight(24.0f)).add(editor.getTypeface().get()).add(closeIcon.getBounds());
    // The outline is centred on the panel's edge and reaches half a pixel outside, hence the
    // margin. Alpha is 1 here because smaller values have already returned.
    layer.draw(g, getPanelBounds().toFloat().expanded(2.0f), key,
               [this, &colours](juce::Graphics& target) { paintPanel(target, colours, 1.0f); });
}

void vorl::KeybindingsPanel::paintPanel(juce::Graphics& g, const EditorColours& colours, float a) const
{
    const auto panel = getPanelBounds();
    const auto closeBox = getCloseBounds().toFloat();
    g.setColour(vorl::withAlpha(colours.background, a));
    g.fillRoundedRectangle(panel.toFloat(), 12.0f);
    g.setColour(vorl::withAlpha(colours.outline, a));
    g.drawRoundedRectangle(panel.toFloat(), 12.0f, 1.0f);

    // The highlight reaches 3 pixels beyond the area that takes the click.
    const auto grown = closeBox.expanded(3.0f);
    g.setColour(vorl::withAlpha(colours.foreground, 0.14f * a));
    g.fillRoundedRectangle(grown, 6.0f);
    g.setColour(vorl::withAlpha(colours.foreground, 0.55f * a));
    g.drawRoundedRectangle(grown, 6.0f, 1.0f);
    g.setColour(vorl::withAlpha(colours.foreground, a));
    // Without an icon path the button shows a letter instead.
    if (closeIcon.isEmpty())
    {
        g.setFont(editor.editorFont(16.0f));
        g.drawText("X", closeBox.toNearestInt(), juce::Justification::centred, false);
    }
    else
    {
        // Stroked before scaling, so the line thickens with the button: a 24 pixel box leaves
        // 17.28 after the inset, and 0.083 of that is about 1.4 pixels.
        juce::Path stroked;
        juce::PathStrokeType(0.083f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath(stroked, closeIcon);
        const auto inset = closeBox.reduced(0.14f * closeBox.getWidth());
        stroked.applyTransform(
            juce::AffineTransform::scale(std::max(inset.getWidth(), 0.0f), std::max(inset.getHeight(), 0.0f))
                .translated(inset.getX(), inset.getY()));
        g.fillPath(stroked);
    }

    const auto& laid = getLayout();
    g.setColour(vorl::withAlpha(colours.muted, a));
    texts
        .laidOut("Keybindings", laid.titleFont, laid.titleBox, juce::Justification::centredTop,
                 TextFit::curtailed)
        .draw(g);
    texts
        .laidOut("Press 'H', click outside, or click X to close", laid.subtitleFont, laid.subtitleBox,
                 juce::Justification::centredTop, TextFit::curtailed)
        .draw(g);
    // Only rows that fitted are in the list, and each has as many boxes as description lines, so
    // one index serves both.
    for (const auto& row : laid.rows)
    {
        g.setColour(vorl::withAlpha(colours.foreground, a));
        texts
            .laidOut(row.key, laid.rowFont, row.keyBox, juce::Justification::centredRight, TextFit::curtailed)
            .draw(g);
        g.setColour(vorl::withAlpha(colours.muted, a));
        for (int i = 0; i < row.descriptionLines.size(); ++i)
            texts
                .laidOut(row.descriptionLines[i], laid.rowFont, row.lineBoxes[static_cast<std::size_t>(i)],
                         juce::Justification::centredLeft, TextFit::curtailed)
                .draw(g);
    }
}
