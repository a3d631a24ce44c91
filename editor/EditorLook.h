#pragma once

// How the window looks: its theme, its typeface, the scale of its layout and text, and whether its controls
// show (the window environment can hide them). The editor's parts read it through the editor. Message thread.

#include "editor/EditorColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorl
{
class EditorLook
{
  public:
    struct WindowSize
    {
        int width = 0, height = 0;
    };
    // The scales from the screen (or their override) and the window's size from them (or the environment's).
    WindowSize computeScaleAndSize(bool standalone);
    // The bundled typeface, also the default sans-serif one of every window.
    void loadTypeface();
    // The debug scale lines on stderr: the one after sizing, and the timer's first.
    void printScaleLine(juce::Component& editor, bool standalone) const;
    void printTimerScaleLineOnce(juce::Component& editor);

    EditorTheme getTheme() const { return theme; }
    // True when the theme changed.
    bool setTheme(EditorTheme newTheme);
    EditorColours getColours() const { return themeColours(theme); }
    float scaledFontHeight(float size) const;
    juce::Font editorFont(float size) const;
    juce::Typeface::Ptr getTypeface() const { return typeface; }
    float getUiScale() const { return uiScale; }
    float getTextScale() const { return textScale; }
    bool areControlsHidden() const { return hideControls; }

  private:
    juce::Typeface::Ptr typeface;
    EditorTheme theme = EditorTheme::smile;
    float uiScale = 1.0f;
    float textScale = 1.0f;
    bool hideControls = false;
    bool timerLinePrinted = false;
};
} // namespace vorl
