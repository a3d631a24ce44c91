// The window's theme, type and scale.
#include "editor/EditorLook.h"

#include "editor/EditorIcons.h"
#include "editor/UiScale.h"
#include "processor/VORLProcessor.h"

#include <cmath>
#include <cstdio>

namespace vorl
{
// Sets the scales and the controls' visibility as well as returning the size, so it has to run
// before anything reads the scales or asks for a font height.
EditorLook::WindowSize EditorLook::computeScaleAndSize(bool standalone)
{
    const float areaFit = computeAreaFitScale();
    const auto forced = getUiScaleOverride();
    // An override replaces the fit to the screen, and the text scale follows whichever of the two
    // was taken.
    uiScale = forced.value_or(areaFit);
    textScale = computeTextScale(uiScale);

    WindowSize size{scaledEdge(uiScale, designWidth), scaledEdge(uiScale, designHeight)};
    const auto options = readWindowEnvironment(standalone);
    // Width and height are replaced independently, so the environment may set one and leave the
    // other at its scaled design size. Neither changes the scales.
    size.width = options.width.value_or(size.width);
    size.height = options.height.value_or(size.height);
    hideControls = options.hideControls;
    return size;
}

void EditorLook::loadTypeface()
{
    // The qualifier is needed: inside the class the bare name finds this method, which takes no
    // argument.
    typeface = vorl::loadTypeface("Poppins-Regular.ttf");
    // When the font is missing, the default sans-serif stays as it was and editorFont falls back
    // to it.
    if (typeface != nullptr)
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(typeface);
}

// Prints whenever it is called; unlike the timer's line, it does not look at the debug setting
// itself.
void EditorLook::printScaleLine(juce::Component& editor, bool standalone) const
{
    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getPrimaryDisplay();
    const float globalScale = desktop.getGlobalScaleFactor();
    const double displayScale =
        std::max(display != nullptr ? display->scale : static_cast<double>(globalScale), 1.0);
    // Here -1 marks a missing primary display, whereas displayScale falls back to the global scale
    // and is never below 1.
    const double primaryScale = display != nullptr ? display->scale : -1.0;
    const double primaryDpi = display != nullptr ? display->dpi : -1.0;
    const int userWidth = display != nullptr ? juce::roundToInt(display->userBounds.getWidth()) : -1;
    const int userHeight = display != nullptr ? juce::roundToInt(display->userBounds.getHeight()) : -1;
    // A display that reports a high scale but a low density counts as unscaled. Scale 2 at 110 dpi
    // gives an effective 1 and a derived 0.5; scale 2 at 220 dpi gives 2 and 1. Both numbers are
    // for the log line and do not feed uiScale.
    const double effective =
        (displayScale >= 1.9 && primaryDpi > 0.0 && primaryDpi < 170.0) ? 1.0 : displayScale;
    const double derived = std::clamp(effective * 0.5, 0.5, 1.0);
    const auto forced = getUiScaleOverride();
    const juce::String forcedText = forced ? juce::String(*forced, 3) : juce::String("none");
    const auto exec = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    const juce::String line =
        juce::String("[UI_SCALE] stage=ctor algo=classfit-v3 exec=") + exec +
        " wrapper=" + getWrapperTypeName(static_cast<int>(juce::PluginHostType::getPluginLoadedAs())) +
        " standalone=" + (standalone ? "1" : "0") + " globalScale=" + juce::String(globalScale, 3) +
        " displayScale=" + juce::String(displayScale, 3) + " primaryScale=" + juce::String(primaryScale, 3) +
        " primaryDpi=" + juce::String(primaryDpi, 1) + " primaryUser=" + juce::String(userWidth) + "x" +
        juce::String(userHeight) +
        " approxScale=" + juce::String(juce::Component::getApproximateScaleFactorForComponent(&editor), 3) +
        " forcedScale=" + forcedText + " effectiveScale=" + juce::String(effective, 3) +
        " displayDerivedScale=" + juce::String(derived, 3) +
        " areaFitScale=" + juce::String(computeAreaFitScale(), 3) +
        " finalScale=" + juce::String(uiScale, 3) + " textScale=" + juce::String(textScale, 3) +
        " editorSize=" + juce::String(editor.getWidth()) + "x" + juce::String(editor.getHeight()) + "\n";
    std::fputs(line.toRawUTF8(), stderr);
    std::fflush(stderr);
}

void EditorLook::printTimerScaleLineOnce(juce::Component& editor)
{
    // The flag is set after the debug check, so ticks that pass while debugging is off do not use
    // up the one line.
    if (!isDebugUiScaleEnabled() || timerLinePrinted)
        return;
    timerLinePrinted = true;
    const auto screen = editor.getScreenBounds();
    // Numbers through juce::String, which ignores the C locale, as the constructor's line.
    const juce::String line =
        juce::String("[UI_SCALE] stage=timer wrapper=") +
        getWrapperTypeName(static_cast<int>(juce::PluginHostType::getPluginLoadedAs())) +
        " desktopScale=" + juce::String(editor.getDesktopScaleFactor(), 3) +
        " approxScale=" + juce::String(juce::Component::getApproximateScaleFactorForComponent(&editor), 3) +
        " localSize=" + juce::String(editor.getWidth()) + "x" + juce::String(editor.getHeight()) +
        " screenBounds=" + juce::String(screen.getWidth()) + "x" + juce::String(screen.getHeight()) + "\n";
    std::fputs(line.toRawUTF8(), stderr);
    std::fflush(stderr);
}

bool EditorLook::setTheme(EditorTheme newTheme)
{
    // Compared before the assignment, otherwise the answer would be false every time.
    const bool changed = newTheme != theme;
    theme = newTheme;
    return changed;
}

float EditorLook::scaledFontHeight(float size) const
{
    // Text never gets lower than 10, whatever the scale: size 20 at a text scale of 0.4 would be 8
    // and becomes 10, while at 1.5 it is 30.
    return std::max(size * textScale, 10.0f);
}

juce::Font EditorLook::editorFont(float size) const
{
    // Options without a typeface give the default font, so text can be drawn even when nothing was
    // loaded.
    const auto options = typeface != nullptr ? juce::FontOptions(typeface) : juce::FontOptions();
    return juce::Font(options.withHeight(scaledFontHeight(size)));
}
} // namespace vorl
