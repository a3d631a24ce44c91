// Themes, icons and the transport lights of the editor.
#include "editor/VORLEditor.h"

#include "processor/VORLProcessor.h"

#include <cmath>

namespace
{
constexpr double unityRateTolerance = 1e-6;
}

void VORLEditor::setButtonIcon(juce::ShapeButton& button, const juce::Path& icon)
{
    if (!icon.isEmpty())
        button.setShape(icon, false, true, false);
}

void VORLEditor::colourButton(juce::ShapeButton& button, juce::Colour normal)
{
    // Setting a shape button's colours does not repaint it; the timer sets them every tick, so only a change
    // does.
    static const juce::Identifier shownColour("vorlNormalColour");
    const auto argb = static_cast<juce::int64>(normal.getARGB());
    auto& properties = button.getProperties();
    if (properties.contains(shownColour) && static_cast<juce::int64>(properties[shownColour]) == argb)
        return;
    properties.set(shownColour, argb);
    button.setColours(normal, vorl::withAlpha(normal, 0.7f), vorl::withAlpha(normal, 0.5f));
    button.repaint();
}

float VORLEditor::scaledFontHeight(float size) const
{
    return std::max(size * textScale, 10.0f);
}

void VORLEditor::setTheme(vorl::EditorTheme theme, bool persist)
{
    const bool changed = theme != currentTheme;
    currentTheme = theme;
    loopManager.setTheme(theme);
    updateToolbarButtons();
    if (changed)
        repaint();
    if (persist)
        vorl::UiSettings::writeTheme(theme);
}

void VORLEditor::cycleTheme()
{
    setTheme(vorl::nextTheme(currentTheme), true);
}

void VORLEditor::updateToolbarButtons()
{
    const auto muted = getMutedColour();
    colourButton(runtimeWebButton, muted);
    setButtonIcon(runtimeWebButton, terminalIconPath);
    setButtonIcon(tapePlayButton, playIconPath);
    setButtonIcon(tapeStopButton, squareIconPath);
    setButtonIcon(tapeFastForwardButton, fastForwardIconPath);
    setButtonIcon(tapeRewindButton, rewindIconPath);
    setButtonIcon(tapeRecordButton, circleIconPath);
    updateFullScreenButton();

    colourButton(themeToggleButton, muted);
    switch (currentTheme)
    {
    case vorl::EditorTheme::dark:
        setButtonIcon(themeToggleButton, smileIconPath);
        themeToggleButton.setTooltip("Switch to smile mode");
        break;
    case vorl::EditorTheme::smile:
        setButtonIcon(themeToggleButton, sunIconPath);
        themeToggleButton.setTooltip("Switch to light mode");
        break;
    case vorl::EditorTheme::light:
        setButtonIcon(themeToggleButton, moonIconPath);
        themeToggleButton.setTooltip("Switch to dark mode");
        break;
    }
    colourButton(monomeStatusButton, muted);
    setButtonIcon(monomeStatusButton, monomeIconPath);
    updateTransportButtons();
}

void VORLEditor::updateFullScreenButton()
{
    if (!isStandalone())
    {
        fullScreenButton.setVisible(false);
        fullScreenButton.setBounds({});
        return;
    }
    colourButton(fullScreenButton, getMutedColour());
    const auto* peer = getPeer();
    const bool fullScreen = peer != nullptr && peer->isFullScreen();
    setButtonIcon(fullScreenButton, fullScreen ? minimizeIconPath : maximizeIconPath);
    const juce::String tip = fullScreen ? "Exit full screen" : "Enter full screen";
    if (fullScreenButton.getTooltip() != tip)
        fullScreenButton.setTooltip(tip);
}

void VORLEditor::updateTransportButtons()
{
    bool play = false, stop = false, fastForward = false, rewind = false, record = false;
    if (const auto selected = loopManager.getSelectedLoop())
    {
        const auto state = getLoopTransportState(*selected);
        const bool playing = state.valid && state.playing;
        play = playing && std::abs(state.rate - 1.0) <= unityRateTolerance;
        stop = !playing;
        fastForward = playing && state.rate > 0.0 && std::abs(state.rate - 1.0) > unityRateTolerance;
        rewind = playing && state.rate < -unityRateTolerance;
        record = state.valid && state.recording;
    }
    else
    {
        const auto loops = processor.getVoiceHandles();
        bool allPlaying = true, nonePlaying = true;
        for (const auto loop : loops)
        {
            const auto state = getLoopTransportState(loop);
            if (!state.valid)
                continue;
            allPlaying = allPlaying && state.playing;
            nonePlaying = nonePlaying && !state.playing;
        }
        play = !loops.empty() && allPlaying;
        stop = !loops.empty() && nonePlaying;
    }
    const auto colours = getThemeColours();
    const auto inactive = vorl::withAlpha(colours.muted, 0.82f);
    colourButton(tapePlayButton, play ? colours.foreground : inactive);
    colourButton(tapeStopButton, stop ? colours.foreground : inactive);
    colourButton(tapeFastForwardButton, fastForward ? colours.foreground : inactive);
    colourButton(tapeRewindButton, rewind ? colours.foreground : inactive);
    colourButton(tapeRecordButton, record ? colours.accent : inactive);
}

void VORLEditor::showActionToast(const juce::String& verb, const juce::String& noun, bool failed,
                                 bool particles)
{
    hintOverlay.setBounds(getHintOverlayBounds());
    hintOverlay.startToast(verb, noun, failed, 0.45, particles);
    repaint();
}
