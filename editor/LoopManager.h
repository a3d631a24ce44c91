#pragma once

// The loop area: one ring view per loop. Least body until the ring views land: it keeps the loop list and the
// selection, fills its bounds with nothing and hands the editor the mouse events it asks for.

#include "engine/VoiceHandle.h"
#include "state/UiSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class VORLProcessor;

class LoopManager : public juce::Component
{
  public:
    explicit LoopManager(VORLProcessor& processor);

    std::function<void(double pan, double volume)> onPanVolumeDrag;
    std::function<void(bool)> onSelectionChanged;
    std::function<void(double fraction)> onBackgroundDrag;
    std::function<void()> onBackgroundDragEnd;
    std::function<bool(const juce::MouseEvent&)> onMouseDownFilter;
    std::function<void(const juce::MouseEvent&)> onMouseHover;

    void refreshLoops(bool keepSelection);
    void selectLoop(vorl::VoiceHandle loop);
    std::optional<vorl::VoiceHandle> getSelectedLoop() const;
    void setTheme(vorl::EditorTheme theme);

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;

  private:
    VORLProcessor& processor;
    std::vector<vorl::VoiceHandle> loops;
    std::optional<vorl::VoiceHandle> selected;
    vorl::EditorTheme theme = vorl::EditorTheme::smile;
};
