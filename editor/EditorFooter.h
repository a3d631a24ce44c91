#pragma once

// The footer: the LOOP or GLOBAL label on the left, the selected kind's name and value (or its LFO's range,
// period and value) on the right, the selected loop's waveform in the middle. The expanded waveform reaches far
// above the footer band, so the footer spans the editor and takes no clicks; its columns follow the editor's
// size. Message thread.

#include "editor/EditorColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class VORLEditor;
class VORLProcessor;

namespace vorl
{
class EditorFooter final : public juce::Component
{
  public:
    EditorFooter(VORLEditor& editor, VORLProcessor& processor);

    struct Layout
    {
        juce::Rectangle<int> left, middle, right;
        juce::String text;
        juce::StringArray lines;
        juce::Rectangle<int> valueLine;
        bool valid = false;
    };
    // In the editor's coordinates.
    Layout computeLayout() const;
    juce::String buildText() const;
    std::optional<juce::Rectangle<int>> getLabelBounds() const;
    std::optional<juce::Rectangle<int>> getValueLineBounds() const;
    // Where the hold hint's ring sits: the right column's corner.
    juce::Rectangle<float> getHintBounds() const;

    std::optional<juce::Rectangle<int>> getWaveformHitBounds() const;
    bool isWaveformExpanded() const { return waveformExpanded; }
    void setWaveformExpanded(bool expanded) { waveformExpanded = expanded; }

    void paint(juce::Graphics& g) override;

  private:
    void paintTexts(juce::Graphics& g, const Layout& layout, const EditorColours& colours) const;
    void paintWaveform(juce::Graphics& g, juce::Rectangle<int> column) const;

    VORLEditor& editor;
    VORLProcessor& processor;
    bool waveformExpanded = false;
};
} // namespace vorl
