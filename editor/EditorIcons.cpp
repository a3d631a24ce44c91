/*
 * Builds the editor's icons as filled outlines and loads its typeface, both from the embedded
 * assets or from shapes given in code. Path data and the hand-made shapes are stroked first, while
 * an SVG file brings its own outline; all of them end in normaliseToUnitSquare, so a painter can
 * scale any icon the same way. Failures give an empty path or a null typeface, so callers have to
 * cope with both.
 */
#include "editor/EditorIcons.h"

#include "resources/EmbeddedAssets.h"

#include <string_view>

namespace vorl
{
namespace
{
juce::Path strokedOutline(const juce::Path& shape)
{
    juce::Path outline;
    // The stroke is applied before normalising, so its thickness counts towards the bounds and
    // then scales with the icon.
    juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(outline, shape, {}, 1.0f);
    return normaliseToUnitSquare(outline);
}

// The framework's font loader crashes on bytes that are no font, so only font files reach it.
bool looksLikeFontFile(const char* bytes, int size)
{
    // Too short for the header of a font file; this also makes the four-byte read below valid.
    if (size < 12)
        return false;
    const std::string_view tag(bytes, 4);
    // The first tag contains zero bytes, so its length is given explicitly: built from the plain
    // literal, the view would end at the first zero and never match.
    return tag == std::string_view("\0\1\0\0", 4) || tag == "OTTO" || tag == "true" || tag == "ttcf";
}

const char* embeddedBytesOf(const juce::String& fileName, int& size)
{
    return getEmbeddedAssetByFileName(fileName.toRawUTF8(), size);
}
} // namespace

juce::Path normaliseToUnitSquare(const juce::Path& path)
{
    const auto bounds = path.getBounds();
    // A path without width or height, such as a single straight line, would lead to a division by
    // zero below.
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return {};
    auto normalised = path;
    // Moving to the origin has to come before scaling. With bounds at (2, 4), 10 wide and 20 high,
    // the point (12, 14) moves to (10, 10) and ends at (1, 0.5).
    normalised.applyTransform(juce::AffineTransform::translation(-bounds.getX(), -bounds.getY())
                                  .scaled(1.0f / bounds.getWidth(), 1.0f / bounds.getHeight()));
    return normalised;
}

juce::Path loadSvgIcon(const juce::String& fileName)
{
    int size = 0;
    const char* bytes = embeddedBytesOf(fileName, size);
    if (bytes == nullptr || size <= 0)
    {
        juce::Logger::writeToLog("[theme] missing svg resource " + fileName);
        return {};
    }
    const auto drawable = juce::Drawable::createFromSVGString(juce::String::fromUTF8(bytes, size));
    if (drawable == nullptr)
    {
        juce::Logger::writeToLog("[theme] failed to create svg drawable for " + fileName);
        return {};
    }
    const auto outline = drawable->getOutlineAsPath();
    if (outline.isEmpty())
    {
        juce::Logger::writeToLog("[theme] empty svg outline for " + fileName);
        return {};
    }
    return normaliseToUnitSquare(outline);
}

juce::Path makePathDataIcon(const juce::String& name, const juce::String& pathData)
{
    const auto shape = juce::Drawable::parseSVGPath(pathData);
    if (shape.isEmpty())
    {
        juce::Logger::writeToLog("[theme] failed to parse icon " + name);
        return {};
    }
    return strokedOutline(shape);
}

juce::Path makeSunIcon()
{
    juce::Path sun;
    sun.addEllipse(7.0f, 7.0f, 10.0f, 10.0f);
    // Each row is a ray's start and end point around the centre (12, 12). The tips lie at 1 and
    // 23, so with the stroke's half width of 1 the sun spans 0 to 24 on both axes.
    const float rays[8][4] = {
        {12, 1, 12, 3}, {12, 21, 12, 23}, {4.22f, 4.22f, 5.64f, 5.64f},   {18.36f, 18.36f, 19.78f, 19.78f},
        {1, 12, 3, 12}, {21, 12, 23, 12}, {4.22f, 19.78f, 5.64f, 18.36f}, {18.36f, 5.64f, 19.78f, 4.22f}};
    for (const auto& ray : rays)
    {
        sun.startNewSubPath(ray[0], ray[1]);
        sun.lineTo(ray[2], ray[3]);
    }
    return strokedOutline(sun);
}

juce::Path makeMonomeIcon()
{
    juce::Path monome;
    // Four squares with a gap of 4 between them, of which the stroke leaves 2.
    for (const auto& [x, y] : {std::pair{3.0f, 3.0f}, {14.0f, 3.0f}, {3.0f, 14.0f}, {14.0f, 14.0f}})
        monome.addRectangle(x, y, 7.0f, 7.0f);
    return strokedOutline(monome);
}

juce::Typeface::Ptr loadTypeface(const juce::String& fileName)
{
    for (const auto& asset : embeddedAssetNames)
    {
        // The file name finds the entry, and the entry's resource name finds the bytes. A match
        // that fails the checks below does not end the search.
        if (fileName != asset.fileName)
            continue;
        int size = 0;
        const char* bytes = getNamedResource(asset.resourceName, size);
        if (bytes != nullptr && size > 0 && looksLikeFontFile(bytes, size))
            return juce::Typeface::createSystemTypefaceFor(bytes, static_cast<size_t>(size));
    }
    return nullptr;
}
} // namespace vorl
