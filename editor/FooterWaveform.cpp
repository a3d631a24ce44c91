/*
 * Places and paints the waveform strip of the footer. getFooterWaveformBounds finds the strip in
 * its column, and FooterWaveformView turns buffer fractions and head phases into x positions
 * within it. paintFooterWaveform draws back to front: bars, window ticks, inactive heads, notes,
 * active heads. Nothing is kept between calls, so the caller must supply a view that matches the
 * overview and the heads it passes.
 */
#include "editor/FooterWaveform.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
// Both the highest valid index and the scale that maps fraction 1 onto the last point.
constexpr int lastPoint = WaveformOverview::pointCount - 1;

void drawOverviewRange(juce::Graphics& g, const WaveformOverview& overview, juce::Rectangle<int> strip,
                       float lo, float hi, int barWidth)
{
    lo = std::clamp(lo, 0.0f, 1.0f);
    hi = std::clamp(hi, 0.0f, 1.0f);
    const float a = std::min(lo, hi);
    const float span = std::max(lo, hi) - a;
    // An empty or NaN range draws nothing; reversed bounds have been put in order above.
    if (!std::isfinite(span) || span <= 1e-6f)
        return;
    const int sx = strip.getX(), sw = strip.getWidth();
    // Half the height less one pixel, so a full-scale bar in the 20 pixel strip is 18 pixels high.
    const float amplitude = std::max(static_cast<float>(strip.getHeight()) / 2.0f - 1.0f, 1.0f);
    const int cy = strip.getY() + strip.getHeight() / 2;
    const float g0 = sw < 2 ? 1.0f : static_cast<float>(sw);
    for (int i = 0; i < sw; ++i)
    {
        // Rounding the start down and the end up lets neighbouring columns share their border
        // points, so no peak falls between two bars. Were lastPoint 999 with 100 columns over the
        // whole buffer, column 0 would read points 0 to 10.
        const int first = std::min(lastPoint, static_cast<int>(std::floor((i / g0 * span + a) * lastPoint)));
        const int last =
            std::min(lastPoint, static_cast<int>(std::ceil(((i + 1) / g0 * span + a) * lastPoint)));
        // The end is exclusive, and at least one point is read even where both indices meet at the
        // last one.
        const int end = std::min(first < last ? last + 1 : first + 1, WaveformOverview::pointCount);
        float peak = 0.0f;
        for (int k = std::max(first, 0); k < end; ++k)
            peak = std::max(peak, std::abs(overview.points[static_cast<std::size_t>(k)]));
        peak = std::clamp(peak, 0.0f, 1.0f);
        // Bars stand one pixel apart whatever their width, so those of width 3 overlap and reach
        // one pixel past the strip on either side.
        g.fillRect(static_cast<float>(sx + i) - static_cast<float>(barWidth / 2), cy - peak * amplitude,
                   static_cast<float>(barWidth), 2.0f * peak * amplitude);
    }
}
} // namespace

std::optional<juce::Rectangle<int>> getFooterWaveformBounds(juce::Rectangle<int> column, bool expanded)
{
    // Ten pixels of margin on each side; 36 - 20 = 16 is the narrowest strip drawn.
    const int width = column.getWidth() - 20;
    if (width < 16)
        return std::nullopt;
    const int height = expanded ? footerWaveformExpandedHeight : footerWaveformCompactHeight;
    // The 17 pixels under the strip hold the ticks and note arrows, which reach 15.5 pixels below
    // it. The column's height is not tested, so an expanded strip can begin above a low column.
    const int bottom = column.getY() + std::max(column.getHeight() - 12, 0) - 17;
    return juce::Rectangle<int>(column.getX() + 10, bottom - height, width, height);
}

float FooterWaveformView::windowStartX() const
{
    // Fractions map onto pixels 0 to width - 1, so that 1 is the last pixel and not the one after
    // it.
    const float w1 = static_cast<float>(std::max(strip.getWidth() - 1, 0));
    return static_cast<float>(strip.getX()) + w1 * std::clamp(windowStart, 0.0f, 1.0f);
}

float FooterWaveformView::windowEndX() const
{
    const float e = std::clamp(windowEnd, 0.0f, 1.0f);
    // A window that ends within rounding error of the buffer's end is put exactly on the last
    // pixel.
    if (e >= 0.9999f)
        return static_cast<float>(strip.getX() + strip.getWidth() - 1);
    const float w1 = static_cast<float>(std::max(strip.getWidth() - 1, 0));
    return static_cast<float>(strip.getX()) + w1 * e;
}

float FooterWaveformView::phaseToX(double phase) const
{
    const float p = static_cast<float>(std::clamp(phase, 0.0, 1.0));
    const float sx = static_cast<float>(strip.getX());
    const float right = static_cast<float>(strip.getX() + strip.getWidth() - 1);
    // Expanded, the strip is the window, so the phase spans all of it. Compact, it spans the part
    // between the ticks: with a strip of 101 pixels at x 0 and a window of 0.2 to 0.6, phase 0.5
    // gives 40.
    if (expanded)
    {
        const float w1 = static_cast<float>(std::max(strip.getWidth() - 1, 0));
        return w1 <= 0.0f ? sx : std::clamp(sx + w1 * p, sx, right);
    }
    const float ps = windowStartX(), pe = windowEndX();
    if (std::abs(pe - ps) <= 1e-6f)
        return ps;
    // A window whose end lies before its start runs leftwards, so the bounds are sorted before the
    // clamp.
    return std::clamp(ps + p * (pe - ps), std::min(ps, pe), std::max(ps, pe));
}

void paintFooterWaveform(juce::Graphics& g, const FooterWaveformView& view, const WaveformOverview& overview,
                         const std::vector<PlayHeadSnapshot>& heads, juce::Colour foreground)
{
    const auto strip = view.strip;
    g.setColour(foreground);
    const float s = std::clamp(view.windowStart, 0.0f, 1.0f), e = std::clamp(view.windowEnd, 0.0f, 1.0f);
    if (view.expanded)
    {
        // An empty or reversed window shows the whole buffer in place of a blank or misleading
        // range.
        if (e - s > 1e-6f)
            drawOverviewRange(g, overview, strip, s, e, 1);
        else
            drawOverviewRange(g, overview, strip, 0.0f, 1.0f, 1);
    }
    else
        drawOverviewRange(g, overview, strip, 0.0f, 1.0f, 3);

    const float tickY = static_cast<float>(view.tickRowY());
    const float startTick =
        view.expanded ? static_cast<float>(strip.getX()) : std::round(view.windowStartX());
    const float endTick = view.expanded ? static_cast<float>(strip.getX() + strip.getWidth() - 1)
                                        : std::round(view.windowEndX());
    g.fillRect(startTick - 1.5f, tickY, 3.0f, 2.0f);
    g.fillRect(endTick - 1.5f, tickY, 3.0f, 2.0f);

    // Three passes over the heads fix the stacking order, whatever order the list has.
    for (const auto& head : heads)
        if (head.source == PlayHeadSnapshot::sourceInactiveHead)
        {
            g.setColour(foreground.withAlpha(0.45f));
            g.fillEllipse(view.phaseToX(head.phase) - 1.75f, tickY, 3.5f, 3.5f);
        }
    for (const auto& head : heads)
        if (head.source == PlayHeadSnapshot::sourceNote)
        {
            const float x = view.phaseToX(head.phase);
            // The sign turns the arrow towards the direction of playback: the tip lies 2.1 pixels
            // ahead of the head's position and the base 1.4 behind. The offset of 9.75 keeps it
            // clear below the round signs.
            const float d = head.rate >= 0.0 ? 3.5f : -3.5f;
            const float y0 = tickY + 9.75f;
            juce::Path arrow;
            arrow.addTriangle(x + 0.6f * d, y0, x - 0.4f * d, y0 - 1.75f, x - 0.4f * d, y0 + 1.75f);
            // The floor of 0.1 keeps a silent note visible. A releasing note at gain 0.5 is drawn
            // at 0.3.
            const float alpha =
                std::clamp(static_cast<float>(head.gain), 0.1f, 1.0f) * (head.releasing ? 0.6f : 1.0f);
            g.setColour(foreground.withAlpha(alpha));
            g.fillPath(arrow);
        }
    // The passes above may have left a translucent colour set.
    g.setColour(foreground);
    for (const auto& head : heads)
        if (head.source == PlayHeadSnapshot::sourceActiveHead)
            g.fillEllipse(view.phaseToX(head.phase) - 2.5f, tickY, 5.0f, 5.0f);
}
} // namespace vorl
