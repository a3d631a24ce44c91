/*
 * Checks that embedded files can be fetched by two kinds of name, and that the icons and typeface
 * built from them draw as intended. The lookup tests compare leading bytes, sizes and pointers.
 * The icon tests go from a file name or path data to a path scaled to the unit square, paint it
 * into a small image and read single pixels, since a filled shape and a stroked outline can share
 * the same bounds. The typeface test likewise compares rendered pixels.
 */
#include "editor/EditorIcons.h"
#include "resources/EmbeddedAssets.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

namespace
{
TEST(NamedResources, TheTenNamesAnswerTheirBytes)
{
    struct Case
    {
        const char* resourceName;
        const char* leading; // the first bytes of the file
    };
    const Case cases[] = {{"PoppinsRegular_ttf", "\0\1\0\0"},
                          {"play_svg", "<svg"},
                          {"square_svg", "<svg"},
                          {"fastforward_svg", "<svg"},
                          {"rewind_svg", "<svg"},
                          {"circle_svg", "<svg"},
                          {"smile_svg", "<svg"},
                          {"download_svg", "<svg"},
                          {"x_svg", "<svg"},
                          {"flute_wav", "RIFF"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.resourceName);
        // Starts at a value no lookup should answer, so a size that was never written shows up.
        int size = -1;
        const char* bytes = vorl::getNamedResource(c.resourceName, size);
        ASSERT_NE(bytes, nullptr);
        // The typeface's leading bytes begin with a zero, so a string compare would stop at once;
        // memcmp looks at all four.
        EXPECT_EQ(std::memcmp(bytes, c.leading, 4), 0);
        if (std::strcmp(c.resourceName, "PoppinsRegular_ttf") == 0)
            EXPECT_EQ(size, 158240);
        else if (std::strcmp(c.resourceName, "flute_wav") == 0)
            EXPECT_EQ(size, 5695064);
        else
            EXPECT_GT(size, 100);
    }
    int size = -1;
    // This compares addresses, not contents: both lookups must hand out the same stored bytes.
    // Either call may write size first, which is harmless as both name the same asset.
    EXPECT_EQ(vorl::getNamedResource("flute_wav", size), vorl::getEmbeddedAssetByFileName("flute.wav", size));
    EXPECT_EQ(size, 5695064);
}

TEST(NamedResources, UnknownNamesAnswerNullAndZero)
{
    // A near miss must not match: the file-name spelling, a different case, or a known name with
    // one letter added.
    for (const char* name : {"flute.wav", "Flute_wav", "", "play_svgx", "fast-forward.svg"})
    {
        SCOPED_TRACE(name);
        int size = -1;
        EXPECT_EQ(vorl::getNamedResource(name, size), nullptr);
        EXPECT_EQ(size, 0);
    }
    int size = -1;
    EXPECT_EQ(vorl::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    for (const char* name : {"Flute.wav", "flute_wav", "play", ""})
    {
        SCOPED_TRACE(name);
        // Reset on each pass, or the 0 left by the previous name would hide a lookup that doesn't
        // write the size.
        size = -1;
        EXPECT_EQ(vorl::getEmbeddedAssetByFileName(name, size), nullptr);
        EXPECT_EQ(size, 0);
    }
}

// Fills the icon into 24 x 24 and answers whether the pixel at (x, y) is lit.
struct RenderedIcon
{
    // The last argument clears the image, so pixels that are not painted have alpha 0.
    juce::Image image{juce::Image::ARGB, 24, 24, true};
    explicit RenderedIcon(const juce::Path& unitPath)
    {
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        // Unit 0 lands on 1 and unit 1 on 23, which leaves a one-pixel margin around the icon; the
        // centre 0.5 lands on 12.
        g.fillPath(unitPath, juce::AffineTransform::scale(22.0f).translated(1.0f, 1.0f));
    }
    // Edges are antialiased, so a pixel counts as lit when the white fill covers roughly more than
    // half of it.
    bool lit(int x, int y) const { return image.getPixelAt(x, y).getAlpha() > 128; }
    int litCount() const
    {
        int count = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                count += lit(x, y) ? 1 : 0;
        return count;
    }
};

TEST(EditorIcons, EmbeddedIconsAreStrokesNotFilledShapes)
{
    // Points in the 24-unit design grid, which the unit square maps back onto only approximately: each icon's
    // bounds include half the stroke. Points chosen well inside a stroke or well away from every stroke.
    struct Case
    {
        const char* file;
        std::vector<juce::Point<int>> onStroke;
        std::vector<juce::Point<int>> clear;
    };
    // The clear points carry the main check: the circle's {12, 12} would be lit if its outline
    // were filled instead of stroked.
    const Case cases[] = {
        {"circle.svg", {{12, 1}, {1, 12}, {22, 12}, {12, 22}}, {{12, 12}, {9, 9}, {15, 15}}},
        {"square.svg", {{1, 12}, {22, 12}, {12, 1}, {12, 22}}, {{12, 12}, {7, 7}}},
        {"x.svg", {{12, 12}, {2, 2}, {21, 21}, {2, 21}}, {{12, 3}, {3, 12}}},
        {"play.svg", {{1, 12}, {1, 3}}, {{7, 12}}},
        {"smile.svg", {{12, 1}, {12, 22}}, {{12, 6}}},
        {"fast-forward.svg", {{12, 12}, {1, 3}}, {{5, 12}}},
        {"rewind.svg", {{12, 12}, {22, 3}}, {{18, 12}}},
        {"download.svg", {{12, 6}, {1, 20}, {12, 22}}, {{6, 6}, {18, 6}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const auto path = vorl::loadSvgIcon(c.file);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_NEAR(path.getBounds().getWidth(), 1.0f, 1e-4f);
        EXPECT_NEAR(path.getBounds().getHeight(), 1.0f, 1e-4f);
        const RenderedIcon icon(path);
        // An almost blank image would pass each of the clear checks, so some paint is required
        // first.
        EXPECT_GT(icon.litCount(), 20);
        for (const auto p : c.onStroke)
            EXPECT_TRUE(icon.lit(p.x, p.y)) << "stroke pixel " << p.x << "," << p.y;
        for (const auto p : c.clear)
            EXPECT_FALSE(icon.lit(p.x, p.y)) << "clear pixel " << p.x << "," << p.y;
    }
}

TEST(EditorIcons, PathDataAndShapeIconsAreStrokedOutlines)
{
    const auto moon = vorl::makePathDataIcon("moon", "M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z");
    const auto sun = vorl::makeSunIcon();
    const auto monome = vorl::makeMonomeIcon();
    // Pointers keep the list from copying the three paths.
    for (const auto* path : {&moon, &sun, &monome})
    {
        ASSERT_FALSE(path->isEmpty());
        EXPECT_NEAR(path->getBounds().getWidth(), 1.0f, 1e-4f);
    }
    EXPECT_FALSE(RenderedIcon(sun).lit(12, 12)) << "the sun's disc is an outline";
    EXPECT_FALSE(RenderedIcon(monome).lit(6, 6)) << "the grid's squares are outlines";
    EXPECT_TRUE(RenderedIcon(monome).lit(1, 1));

    EXPECT_TRUE(vorl::makePathDataIcon("broken", "").isEmpty());
    EXPECT_TRUE(vorl::loadSvgIcon("missing.svg").isEmpty());
    // An empty path has bounds of zero size, which cannot be scaled up to 1, so it has to come
    // back empty.
    EXPECT_TRUE(vorl::normaliseToUnitSquare(juce::Path()).isEmpty());
}

TEST(EditorTypeface, EmbeddedFaceDrawsOtherGlyphsThanTheFallback)
{
    const auto poppins = vorl::loadTypeface("Poppins-Regular.ttf");
    ASSERT_NE(poppins, nullptr);
    EXPECT_EQ(vorl::loadTypeface("x.svg"), nullptr) << "an SVG is no typeface";
    EXPECT_EQ(vorl::loadTypeface("Missing.ttf"), nullptr);

    // Text, size, colour and position are fixed here, so two renders can differ only through the
    // font passed in.
    const auto render = [](const juce::Font& font)
    {
        juce::Image image(juce::Image::ARGB, 240, 40, true);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(font);
        g.drawText("Quiet loops 1.25", 0, 0, 240, 40, juce::Justification::centredLeft);
        return image;
    };
    const auto embedded = render(juce::Font(juce::FontOptions(poppins).withHeight(24.0f)));
    const auto fallback = render(juce::Font(juce::FontOptions().withName("DejaVu Sans").withHeight(24.0f)));
    // Counts differing alpha values over the 9600 pixels. Had the embedded face been silently
    // replaced by the fallback, the images would match and the count would stay near 0.
    int differing = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 240; ++x)
            differing += embedded.getPixelAt(x, y).getAlpha() != fallback.getPixelAt(x, y).getAlpha() ? 1 : 0;
    EXPECT_GT(differing, 200);
    EXPECT_EQ(poppins->getName(), "Poppins");
}
} // namespace
