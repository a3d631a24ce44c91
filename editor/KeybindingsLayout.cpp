#include "editor/KeybindingsLayout.h"

#include "editor/KeyBindings.h"

#include <algorithm>
#include <cmath>

namespace
{
// The rows of the key table that carry a help text.
const std::vector<vorl::KeybindingsHelpRow>& helpRowsOfKeyTable()
{
    static const auto rows = []
    {
        std::vector<vorl::KeybindingsHelpRow> shown;
        for (const auto& binding : vorl::keyBindings())
            if (binding.helpKey != nullptr)
                shown.push_back({binding.helpKey, binding.helpText});
        return shown;
    }();
    return rows;
}

// Type shrinks from the design's sizes in these steps until everything fits, and never below this height.
constexpr float typeStep = 0.025f;
constexpr float smallestTypeHeight = 9.0f;

struct Attempt
{
    vorl::KeybindingsLayout layout;
    bool fits = false;
};

int widthOf(const juce::Font& font, const juce::String& text)
{
    return static_cast<int>(std::ceil(juce::GlyphArrangement::getStringWidth(font, text))) + 1;
}

// Greedy lines of whole words no wider than width; empty when a single word is wider.
juce::StringArray wrapWords(const juce::Font& font, const juce::String& text, int width)
{
    juce::StringArray lines;
    juce::String line;
    for (const auto& word : juce::StringArray::fromTokens(text, " ", ""))
    {
        if (widthOf(font, word) > width)
            return {};
        const auto longer = line.isEmpty() ? word : line + " " + word;
        if (line.isNotEmpty() && widthOf(font, longer) > width)
        {
            lines.add(line);
            line = word;
        }
        else
            line = longer;
    }
    if (line.isNotEmpty())
        lines.add(line);
    return lines;
}

Attempt layOut(juce::Rectangle<int> panel, float k, float textScale, float shrink,
               const juce::FontOptions& options)
{
    // The design's sizes: 30, 20 and 24 px at text scale 1 (never below 10), times the panel's factor k.
    const auto height = [&](float size)
    { return std::max(std::max(size * textScale, 10.0f) * k * shrink, smallestTypeHeight); };
    Attempt attempt;
    auto& layout = attempt.layout;
    layout.titleFont = juce::Font(options.withHeight(height(30.0f)));
    layout.subtitleFont = juce::Font(options.withHeight(height(20.0f)));
    layout.rowFont = juce::Font(options.withHeight(height(24.0f)));

    const int inner = std::max(panel.getWidth() - 36, 0);
    const int left = panel.getX() + 18;
    int remaining = std::max(panel.getHeight() - 32, 0);
    int y = panel.getY() + 16;
    const auto take = [&](int wanted)
    {
        const int box = std::min(remaining, wanted);
        y += box;
        remaining -= box;
        return box;
    };
    const int titleHeight = static_cast<int>(std::ceil(layout.titleFont.getHeight()));
    layout.titleBox = {left, y, inner, take(titleHeight)};
    const int subtitleHeight = static_cast<int>(std::ceil(layout.subtitleFont.getHeight() * 1.5f));
    layout.subtitleBox = {left, y, inner, take(subtitleHeight)};
    take(static_cast<int>(std::lround(10.0f * k * shrink)));
    bool fits = widthOf(layout.titleFont, "Keybindings") <= inner &&
                widthOf(layout.subtitleFont, "Press 'H', click outside, or click X to close") <= inner &&
                layout.titleBox.getHeight() == titleHeight &&
                layout.subtitleBox.getHeight() == subtitleHeight;

    // Keys right-aligned in a column as wide as the widest, descriptions beside them; the table centred.
    const int pitch = std::max(static_cast<int>(std::ceil(layout.rowFont.getHeight() * 26.0f / 24.0f)), 1);
    const int gap = std::max(static_cast<int>(std::lround(16.0f * k * shrink)), 6);
    int keyColumn = 0, longestDescription = 0;
    const auto& helpRows = helpRowsOfKeyTable();
    for (const auto& row : helpRows)
    {
        keyColumn = std::max(keyColumn, widthOf(layout.rowFont, row.key));
        longestDescription = std::max(longestDescription, widthOf(layout.rowFont, row.description));
    }
    const int descriptionColumn = std::max(std::min(inner - keyColumn - gap, longestDescription), 0);
    const int tableLeft = left + std::max((inner - keyColumn - gap - descriptionColumn) / 2, 0);
    for (const auto& row : helpRows)
    {
        auto lines = wrapWords(layout.rowFont, row.description, descriptionColumn);
        if (lines.isEmpty() || keyColumn + gap > inner)
        {
            fits = false;
            lines = juce::StringArray(row.description); // at the smallest type: cut at the column's edge
        }
        const int rowHeight = pitch * std::max(lines.size(), 1);
        if (remaining < rowHeight)
        {
            fits = false;
            break;
        }
        vorl::KeybindingsLayout::Row laid;
        laid.key = row.key;
        laid.keyBox = {tableLeft, y, keyColumn, pitch};
        laid.descriptionLines = lines;
        for (int i = 0; i < lines.size(); ++i)
            laid.lineBoxes.push_back({tableLeft + keyColumn + gap, y + i * pitch, descriptionColumn, pitch});
        layout.rows.push_back(std::move(laid));
        take(rowHeight);
    }
    attempt.fits = fits;
    return attempt;
}
} // namespace

std::span<const vorl::KeybindingsHelpRow> vorl::keybindingsHelpRows()
{
    return helpRowsOfKeyTable();
}

// The design's margins (80 px at the sides, 120 above and below in an 840 x 760 window) in proportion to the
// window, so that a smaller window keeps the room its rows need.
juce::Rectangle<int> vorl::keybindingsPanelBounds(juce::Rectangle<int> window)
{
    const int w = window.getWidth(), h = window.getHeight();
    const int side = std::min(w * 80 / 840, 80), top = std::min(h * 120 / 760, 120);
    return {window.getX() + side, window.getY() + top, std::max(w - 2 * side, 0), std::max(h - 2 * top, 0)};
}

vorl::KeybindingsLayout vorl::layoutKeybindingsPanel(juce::Rectangle<int> panel, float uiScale,
                                                     float textScale, juce::Typeface::Ptr typeface)
{
    const auto options = typeface != nullptr ? juce::FontOptions(typeface) : juce::FontOptions();
    const float k = std::clamp(uiScale, 0.72f, 1.0f);
    Attempt attempt;
    for (float shrink = 1.0f; shrink > 0.0f; shrink -= typeStep)
    {
        attempt = layOut(panel, k, textScale, shrink, options);
        if (attempt.fits || attempt.layout.rowFont.getHeight() <= smallestTypeHeight)
            break;
    }
    return std::move(attempt.layout);
}
