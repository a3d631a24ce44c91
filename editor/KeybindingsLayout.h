#pragma once

// Where the keybindings panel's texts go: the title, the subtitle and one row per key, the descriptions wrapped
// at spaces, with the largest type at which every row and every word fits the panel. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <span>
#include <vector>

namespace vorl
{
struct KeybindingsHelpRow
{
    const char* key;
    const char* description;
};

// The panel's rows, in the order shown.
std::span<const KeybindingsHelpRow> keybindingsHelpRows();

// The panel over a window of these local bounds.
juce::Rectangle<int> keybindingsPanelBounds(juce::Rectangle<int> window);

struct KeybindingsLayout
{
    struct Row
    {
        juce::String key;
        juce::Rectangle<int> keyBox;
        juce::StringArray descriptionLines;
        std::vector<juce::Rectangle<int>> lineBoxes; // one per description line
    };

    juce::Font titleFont{juce::FontOptions{}}, subtitleFont{juce::FontOptions{}},
        rowFont{juce::FontOptions{}};
    juce::Rectangle<int> titleBox, subtitleBox;
    std::vector<Row> rows; // the rows that fit, in order
};

// uiScale and textScale as the editor has them; a null typeface means the framework's default.
KeybindingsLayout layoutKeybindingsPanel(juce::Rectangle<int> panel, float uiScale, float textScale,
                                         juce::Typeface::Ptr typeface);
} // namespace vorl
