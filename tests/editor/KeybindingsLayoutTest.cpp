// The keybindings panel's layout at the window sizes the app opens with: every row and every word fits,
// measured with the fonts the panel draws with.
#include "editor/EditorIcons.h"
#include "editor/KeybindingsLayout.h"
#include "editor/UiScale.h"

#include <gtest/gtest.h>

namespace
{
using namespace vorl;

int textWidth(const juce::Font& font, const juce::String& text)
{
    // Rounded up, so that a text 100.2 px wide asks for 101 px and a box of 100 px fails.
    return static_cast<int>(std::ceil(juce::GlyphArrangement::getStringWidth(font, text)));
}

TEST(KeybindingsLayout, EveryRowAndEveryWordFitsAtTheOpeningSizes)
{
    const auto typeface = loadTypeface("Poppins-Regular.ttf");
    ASSERT_NE(typeface, nullptr);
    struct Case
    {
        const char* what;
        int width, height;
        // The window's width over the design's 840: 571 / 840 is about 0.68.
        float uiScale;
    };
    // The sizes the standalone app opens at on a large, a full-HD and a 768-line display.
    for (const auto& c : {Case{"design size", 840, 760, 1.0f}, Case{"default", 725, 656, 725.0f / 840.0f},
                          Case{"small display", 571, 517, 0.68f}})
    {
        SCOPED_TRACE(c.what);
        const auto panel = keybindingsPanelBounds({0, 0, c.width, c.height});
        const auto layout = layoutKeybindingsPanel(panel, c.uiScale, computeTextScale(c.uiScale), typeface);
        // Everything drawn must keep 16 px from each edge of the panel.
        const auto inside = panel.reduced(16);
        EXPECT_TRUE(inside.contains(layout.titleBox)) << layout.titleBox.toString();
        EXPECT_TRUE(inside.contains(layout.subtitleBox)) << layout.subtitleBox.toString();
        // Measured in the font the layout returns, so a change of its size or scaling is caught
        // here too.
        EXPECT_LE(textWidth(layout.titleFont, "Keybindings"), layout.titleBox.getWidth());
        EXPECT_LE(textWidth(layout.subtitleFont, "Press 'H', click outside, or click X to close"),
                  layout.subtitleBox.getWidth());
        // Holds at the 0.68 scale as well, so rows cannot be made to fit by shrinking the text
        // without limit.
        EXPECT_GE(layout.rowFont.getHeight(), 10.0f) << "legible";

        const auto rows = keybindingsHelpRows();
        ASSERT_EQ(layout.rows.size(), rows.size());
        // The lowest edge used so far. Each row must start at or under it, beginning with the
        // subtitle's bottom.
        int below = layout.subtitleBox.getBottom();
        for (std::size_t i = 0; i < rows.size(); ++i)
        {
            const auto& row = layout.rows[i];
            SCOPED_TRACE(rows[i].key);
            EXPECT_EQ(row.key, rows[i].key);
            EXPECT_TRUE(inside.contains(row.keyBox)) << row.keyBox.toString();
            EXPECT_GE(row.keyBox.getY(), below) << "rows do not overlap";
            EXPECT_LE(textWidth(layout.rowFont, row.key), row.keyBox.getWidth());
            EXPECT_GE(row.keyBox.getHeight(), static_cast<int>(layout.rowFont.getHeight()));
            // Lines break between words only: together they are the description.
            EXPECT_EQ(row.descriptionLines.joinIntoString(" "), juce::String(rows[i].description));
            // Must hold before the loop below, which uses the line's number as an index into the
            // boxes.
            ASSERT_EQ(row.lineBoxes.size(), static_cast<std::size_t>(row.descriptionLines.size()));
            for (int line = 0; line < row.descriptionLines.size(); ++line)
            {
                const auto box = row.lineBoxes[static_cast<std::size_t>(line)];
                EXPECT_TRUE(inside.contains(box)) << box.toString();
                EXPECT_FALSE(box.intersects(row.keyBox));
                EXPECT_LE(textWidth(layout.rowFont, row.descriptionLines[line]), box.getWidth())
                    << row.descriptionLines[line];
                // A description of several lines can reach lower than its key box, so the next row
                // has to clear both; the key box is added after the loop.
                below = std::max(below, box.getBottom());
            }
            below = std::max(below, row.keyBox.getBottom());
        }
    }
}
} // namespace
