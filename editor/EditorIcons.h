#pragma once

// The editor's single-colour icons, each normalised to the unit square; an empty path when one cannot be
// made.

#include <juce_graphics/juce_graphics.h>

namespace vorl
{
// Bounds become exactly (0, 0, 1, 1), the axes scaled independently; empty when the path has no area.
juce::Path normaliseToUnitSquare(const juce::Path& path);

// An embedded SVG by file name: its outline, strokes included. Logs "[theme] ..." when it fails.
juce::Path loadSvgIcon(const juce::String& fileName);

// SVG path data stroked 2 units wide with round joins and caps. Logs "[theme] failed to parse icon " + name.
juce::Path makePathDataIcon(const juce::String& name, const juce::String& pathData);

juce::Path makeSunIcon();
juce::Path makeMonomeIcon();

// The embedded typeface by file name; null when it is missing.
juce::Typeface::Ptr loadTypeface(const juce::String& fileName);
} // namespace vorl
