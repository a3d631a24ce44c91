#include "editor/CachedLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace vorl
{
CachedLayer::Key& CachedLayer::Key::add(const juce::String& text)
{
    const auto utf8 = text.toRawUTF8();
    const auto length = std::strlen(utf8);
    add(length);
    bytes.append(utf8, length);
    return *this;
}

namespace
{
// Shorter runs of one colour are copied with their neighbours: a fill per few pixels costs more than it saves.
constexpr int shortestFill = 8;
constexpr int rowsCopiedAlike = 4;

struct Span
{
    int start = 0, end = 0;
    juce::PixelARGB pixel; // premultiplied
    bool copy = false;

    bool operator==(const Span& other) const
    {
        return start == other.start && end == other.end && copy == other.copy &&
               pixel.getNativeARGB() == other.pixel.getNativeARGB();
    }
};

// The colour whose premultiplied pixel is `pixel`, so that a fill with it blends as the picture's pixel would.
juce::Colour colourOfPremultiplied(juce::PixelARGB pixel)
{
    const auto alpha = pixel.getAlpha();
    const auto component = [alpha](juce::uint8 wanted)
    {
        int best = 0, bestError = 256;
        for (int value = 0; value < 256 && bestError > 0; ++value)
        {
            juce::PixelARGB probe(alpha, static_cast<juce::uint8>(value), 0, 0);
            probe.premultiply();
            const int error = std::abs(static_cast<int>(probe.getRed()) - static_cast<int>(wanted));
            if (error < bestError)
            {
                best = value;
                bestError = error;
            }
        }
        return static_cast<juce::uint8>(best);
    };
    return juce::Colour(component(pixel.getRed()), component(pixel.getGreen()), component(pixel.getBlue()),
                        alpha);
}

using Ranges = std::vector<std::pair<int, int>>;

int runEnd(const juce::PixelARGB* row, int width, int x)
{
    int end = x + 1;
    while (end < width && row[end].getNativeARGB() == row[x].getNativeARGB())
        ++end;
    return end;
}

// Adds the parts of a row that are not in runs of one colour at least `shortestFill` long, widened to whole
// steps of `copyStep` pixels: the rows of a line of text then mostly come out alike and merge into few
// rectangles.
void addCopiedRanges(const juce::PixelARGB* row, int width, Ranges& ranges)
{
    constexpr int copyStep = 4;
    for (int x = 0; x < width;)
    {
        if (const int end = runEnd(row, width, x); end - x >= shortestFill)
        {
            x = end;
            continue;
        }
        int end = x;
        while (end < width)
        {
            const int next = runEnd(row, width, end);
            if (next - end >= shortestFill)
                break;
            end = next;
        }
        ranges.emplace_back(x / copyStep * copyStep,
                            std::min((end + copyStep - 1) / copyStep * copyStep, width));
        x = end;
    }
}

// Sorted, with touching and overlapping ranges joined.
void joinRanges(Ranges& ranges)
{
    std::sort(ranges.begin(), ranges.end());
    std::size_t kept = 0;
    for (const auto& range : ranges)
    {
        if (kept > 0 && range.first <= ranges[kept - 1].second)
            ranges[kept - 1].second = std::max(ranges[kept - 1].second, range.second);
        else
            ranges[kept++] = range;
    }
    ranges.resize(kept);
}

// One row as the copied ranges and, between them, spans of one colour.
void splitRow(const juce::PixelARGB* row, int width, const Ranges& copied, std::vector<Span>& spans)
{
    spans.clear();
    const auto addFills = [&](int from, int to)
    {
        for (int x = from; x < to;)
        {
            const int end = std::min(runEnd(row, width, x), to);
            spans.push_back({x, end, row[x], false});
            x = end;
        }
    };
    int filledTo = 0;
    for (const auto& [start, end] : copied)
    {
        addFills(filledTo, start);
        spans.push_back({start, end, {}, true});
        filledTo = end;
    }
    addFills(filledTo, width);
}
} // namespace

void CachedLayer::clear()
{
    image = {};
    fills.clear();
    copied.clear();
    keptKey.clear();
    pixelArea = {};
    pixelScale = 0.0f;
}

juce::Graphics* CachedLayer::beginRender(juce::Graphics& g, juce::Rectangle<float> area, const Key& key)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (!(scale > 0.0f) || area.isEmpty())
    {
        clear();
        return nullptr;
    }
    // Whole pixels around the area, so that the copy lands on the pixel grid.
    const auto scaled = area * scale;
    const int left = static_cast<int>(std::floor(scaled.getX())),
              top = static_cast<int>(std::floor(scaled.getY()));
    const juce::Rectangle<int> pixels(left, top, static_cast<int>(std::ceil(scaled.getRight())) - left,
                                      static_cast<int>(std::ceil(scaled.getBottom())) - top);
    if (image.isValid() && scale == pixelScale && pixels == pixelArea && key.getBytes() == keptKey)
        return nullptr;

    if (!image.isValid() || image.getWidth() != pixels.getWidth() || image.getHeight() != pixels.getHeight())
        image = juce::Image(juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true,
                            juce::SoftwareImageType());
    else
        image.clear(image.getBounds());
    pixelArea = pixels;
    pixelScale = scale;
    keptKey = key.getBytes();
    ++renderCount;
    renderContext = std::make_unique<juce::Graphics>(image);
    renderContext->addTransform(juce::AffineTransform::scale(scale).translated(
        static_cast<float>(-pixels.getX()), static_cast<float>(-pixels.getY())));
    return renderContext.get();
}

void CachedLayer::endRender()
{
    renderContext.reset();
    splitPicture();
}

// A span with the same place and colour as one in the row above extends that one's rectangle downwards.
void CachedLayer::splitPicture()
{
    fills.clear();
    copied.clear();
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    struct Open
    {
        Span span;
        int top = 0;
    };
    std::vector<Open> open, next;
    std::vector<Span> row;
    const auto close = [this](const Open& rectangle, int bottom)
    {
        const auto& span = rectangle.span;
        const juce::Rectangle<int> area(pixelArea.getX() + span.start, pixelArea.getY() + rectangle.top,
                                        span.end - span.start, bottom - rectangle.top);
        if (span.copy)
            copied.push_back(area);
        else if (span.pixel.getAlpha() != 0)
        {
            const auto colour = colourOfPremultiplied(span.pixel);
            auto found = std::find_if(fills.begin(), fills.end(),
                                      [colour](const Fill& fill) { return fill.colour == colour; });
            if (found == fills.end())
                found = fills.insert(fills.end(), Fill{colour, {}});
            found->area.push_back(area);
        }
    };
    const auto line = [&data](int y)
    { return reinterpret_cast<const juce::PixelARGB*>(data.getLinePointer(y)); };
    Ranges copiedRanges;
    for (int y = 0; y < data.height; ++y)
    {
        // The rows of a group share their copied ranges, so that they mostly come out alike.
        if (y % rowsCopiedAlike == 0)
        {
            copiedRanges.clear();
            for (int r = y; r < std::min(y + rowsCopiedAlike, data.height); ++r)
                addCopiedRanges(line(r), data.width, copiedRanges);
            joinRanges(copiedRanges);
        }
        splitRow(line(y), data.width, copiedRanges, row);
        next.clear();
        std::size_t o = 0; // both lists run left to right
        for (const auto& span : row)
        {
            while (o < open.size() && open[o].span.start < span.start)
                close(open[o++], y);
            if (o < open.size() && open[o].span == span)
                next.push_back(open[o++]);
            else
                next.push_back({span, y});
        }
        while (o < open.size())
            close(open[o++], y);
        std::swap(open, next);
    }
    for (const auto& rectangle : open)
        close(rectangle, data.height);
}

void CachedLayer::drawPicture(juce::Graphics& g) const
{
    if (!image.isValid())
        return;
    juce::Graphics::ScopedSaveState state(g);
    if (pixelScale != 1.0f)
        g.addTransform(juce::AffineTransform::scale(1.0f / pixelScale)); // pixels from here
    for (const auto& fill : fills)
    {
        g.setColour(fill.colour);
        for (const auto& area : fill.area)
            g.fillRect(area);
    }
    g.setColour(juce::Colours::black); // an opaque fill: the copies keep the picture's own alpha
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    for (const auto& area : copied)
        g.drawImage(image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                    area.getX() - pixelArea.getX(), area.getY() - pixelArea.getY(), area.getWidth(),
                    area.getHeight());
}
} // namespace vorl
