#pragma once

#include "state/UiSettings.h"

#include <juce_graphics/juce_graphics.h>

namespace vorl
{
// The six colours every painter of the editor draws with; the ring views keep their own.
struct EditorColours
{
    juce::Colour background;
    juce::Colour foreground;
    juce::Colour muted;
    juce::Colour accent;
    juce::Colour panel;
    juce::Colour outline; // always the foreground
};

EditorColours themeColours(EditorTheme theme);

// The colour with its alpha byte replaced (never multiplied): alpha x 255 in single precision, halves to
// even.
juce::Colour withAlpha(juce::Colour colour, float alpha);

// The cycle of the theme button and the T key: dark -> smile -> light -> dark.
EditorTheme nextTheme(EditorTheme theme);
} // namespace vorl
