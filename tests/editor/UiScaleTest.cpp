/*
 * Checks the arithmetic that sizes the editor window and the parsing of the texts that can
 * override it. One table sends a screen area through computeAreaFitScale and feeds the resulting
 * scale to scaledEdge and computeTextScale, so an error in the first shows in the later columns
 * too. The other tables pin down which texts count as a scale or a window edge, and which give no
 * value.
 */
#include "editor/UiScale.h"

#include <gtest/gtest.h>

namespace
{
using namespace vorl;

TEST(UiScale, AreaFitScaleAndSizes)
{
    struct Case
    {
        // No area means nothing to fit into, and the scale is then 1.
        std::optional<juce::Rectangle<float>> userArea;
        float scale;
        int width, height;
        float textScale;
    };
    // The text shrinks half as much as the window: scale 0.68 gives (1 + 0.68) / 2 = 0.84. Edges
    // round to the nearest pixel, as in 760 * 0.6667 = 506.7, which becomes 507. A large screen
    // does not raise the scale above 1.
    const Case cases[] = {
        {std::nullopt, 1.0f, 840, 760, 1.0f},
        {juce::Rectangle<float>(0, 0, 1366, 728), 0.68f, 571, 517, 0.84f},
        {juce::Rectangle<float>(0, 0, 1920, 1040), 0.8631f, 725, 656, 0.9315f},
        {juce::Rectangle<float>(0, 0, 1280, 984), 0.6667f, 560, 507, 0.8333f},
        {juce::Rectangle<float>(0, 0, 3840, 2100), 1.0f, 840, 760, 1.0f},
    };
    for (const auto& c : cases)
    {
        const float scale = computeAreaFitScale(c.userArea);
        EXPECT_NEAR(scale, c.scale, 1e-4f);
        EXPECT_EQ(scaledEdge(scale, designWidth), c.width);
        EXPECT_EQ(scaledEdge(scale, designHeight), c.height);
        EXPECT_NEAR(computeTextScale(scale), c.textScale, 1e-4f);
    }
    // scaledEdge itself has no limits: 840 * 0.25 = 210 and 760 * 2 = 1520. The text scale has a
    // floor: the halfway rule would give 0.625 here, and 0.7 comes out.
    EXPECT_EQ(scaledEdge(0.25f, designWidth), 210);
    EXPECT_EQ(scaledEdge(2.0f, designHeight), 1520);
    EXPECT_FLOAT_EQ(computeTextScale(0.25f), 0.7f);
}

TEST(UiScale, OverrideAndWindowTexts)
{
    // Spaces around the number are accepted, trailing characters are not. Zero, negative and
    // non-finite values give no scale.
    const std::pair<const char*, std::optional<float>> scales[] = {
        {"0.1", 0.1f},         {"3", 3.0f},          {" 1.5 ", 1.5f},       {"1.5x", std::nullopt},
        {"0", std::nullopt},   {"-1", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}};
    for (const auto& [text, expected] : scales)
        EXPECT_EQ(parseUiScaleText(text), expected) << "'" << text << "'";

    // Edges above 4096 are capped, even when the digits overflow an integer; an overflowing
    // negative number is refused like any other negative.
    const std::pair<const char*, std::optional<int>> edges[] = {{"1000", 1000},
                                                                {" +1000 ", 1000},
                                                                {"2000000000", 4096},
                                                                {"99999999999999999999", 4096},
                                                                {"4097", 4096},
                                                                {"0", std::nullopt},
                                                                {"-5", std::nullopt},
                                                                {"12px", std::nullopt},
                                                                {"", std::nullopt},
                                                                {"1.5", std::nullopt},
                                                                {"-99999999999999999999", std::nullopt}};
    for (const auto& [text, expected] : edges)
        EXPECT_EQ(parseWindowEdgeText(text), expected) << "'" << text << "'";

    // The false argument must yield neither a width nor hidden controls.
    const auto plugin = readWindowEnvironment(false);
    EXPECT_FALSE(plugin.width);
    EXPECT_FALSE(plugin.hideControls);
}
} // namespace
