#pragma once

// The selected loop's waveform in the footer's middle column: peak bars of the processor's overview, ticks for
// the loop window and signs for the play heads. Compact, it shows the whole buffer; expanded, the window alone.

#include "engine/PlayHeadSnapshot.h"
#include "processor/WaveformOverview.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace vorl
{
inline constexpr int footerWaveformCompactHeight = 20;
inline constexpr int footerWaveformExpandedHeight = 200;

// The strip inside a footer column; none when the column is narrower than 36 px.
std::optional<juce::Rectangle<int>> getFooterWaveformBounds(juce::Rectangle<int> column, bool expanded);

struct FooterWaveformView
{
    juce::Rectangle<int> strip;
    float windowStart = 0.0f; // fractions of the buffer
    float windowEnd = 1.0f;
    bool expanded = false;

    // x of a head at a phase of the window.
    float phaseToX(double phase) const;
    float windowStartX() const;
    float windowEndX() const;
    int tickRowY() const { return strip.getBottom() + 4; }
};

void paintFooterWaveform(juce::Graphics& g, const FooterWaveformView& view, const WaveformOverview& overview,
                         const std::vector<PlayHeadSnapshot>& heads, juce::Colour foreground);
} // namespace vorl
