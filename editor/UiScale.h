#pragma once

// How big the editor draws and how big its window starts, from the display and the environment. Message
// thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace vorl
{
inline constexpr int designWidth = 840;
inline constexpr int designHeight = 760;
// The standalone window grows up to this and never starts larger.
inline constexpr int maxWindowEdge = 4096;

struct WindowOptions
{
    std::optional<int> width;
    std::optional<int> height;
    bool hideControls = false;
};

// A decimal number with nothing but white space around it, finite and above 0; none otherwise.
std::optional<float> parseUiScaleText(const juce::String& text);
// A base-10 integer (leading white space and a sign allowed, trailing white space allowed) above 0, limited
// to maxWindowEdge; none otherwise.
std::optional<int> parseWindowEdgeText(const juce::String& text);

// VORL_UI_SCALE limited to 0.25..2, read once per process.
std::optional<float> getUiScaleOverride();

// WINDOW_WIDTH, WINDOW_HEIGHT and HIDE_CONTROLS; read only when standalone.
WindowOptions readWindowEnvironment(bool standalone);

// From a user area (logical pixels) of the primary display; none means no primary display.
float computeAreaFitScale(std::optional<juce::Rectangle<float>> primaryUserArea);
float computeAreaFitScale();
float computeTextScale(float scale);

// The default edge length at a scale: the single-precision product rounded half to even.
int scaledEdge(float scale, int designEdge);

bool isDebugUiScaleEnabled();
} // namespace vorl
