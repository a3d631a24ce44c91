#pragma once

// The ring area: one Loop view per loop of the processor, kept in step with the processor's loop list and fed
// a state snapshot 60 times a second. The area is a pan/volume field (left -1, right +1; top +12 dB, middle
// 0 dB, bottom silence). The views take no clicks: the manager picks them and turns gestures into
// selection, play-position jumps, pan/volume drags and a vertical drag on the empty area. Message thread only.

#include "editor/Loop.h"
#include "engine/VoiceHandle.h"
#include "state/UiSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VORLProcessor;

namespace vorl
{
// Volume to the field's vertical fraction: the upper half linear in dB from +12 to 0, the lower half linear in
// amplitude down to silence at the bottom.
double volumeDbToFieldY(double volumeDb) noexcept;
double fieldYToVolumeDb(double y) noexcept;
} // namespace vorl

class LoopManager : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
  public:
    static constexpr int viewSizeCap = 512;
    static constexpr int newViewOffset = 22;               // px per existing view
    static constexpr float backgroundDragThreshold = 8.0f; // px
    static constexpr int timerHz = 60;

    explicit LoopManager(VORLProcessor& processor);
    ~LoopManager() override;

    // Each step of a drag of the selected loop's ring, with what the step moved (none: it did not move).
    std::function<void(std::optional<double> pan, std::optional<double> volumeDb)> onPanVolumeDrag;
    std::function<void(bool hasSelection)> onSelectionChanged;
    std::function<void(double fraction)> onBackgroundDrag;
    std::function<void()> onBackgroundDragEnd;
    std::function<bool(const juce::MouseEvent&)> onMouseDownFilter;
    std::function<void(const juce::MouseEvent&)> onMouseHover;

    void reconcileLoopViews();
    // Reconciles the views, then keeps the selection if its loop is still listed.
    void refreshLoopsKeepingSelection();
    void selectLoop(vorl::VoiceHandle loop);
    void setSelection(std::optional<vorl::VoiceHandle> loop);
    std::optional<vorl::VoiceHandle> getSelectedLoop() const;
    bool hasSelectedLoop() const { return getSelectedLoop().has_value(); }
    Loop* findLoop(vorl::VoiceHandle loop) const;
    const std::vector<std::unique_ptr<Loop>>& getLoopViews() const noexcept { return loopViews; }
    void setTheme(vorl::EditorTheme theme);
    void placeSelectedLoop(double pan, double volumeDb);
    void placeLoop(vorl::VoiceHandle loop, double pan, double volumeDb);
    bool isDragging(vorl::VoiceHandle loop) const;
    // The view a click takes: the one painted on top of those drawn at the point; where none is drawn, the
    // nearest centre of those whose wider pick area holds it (the one painted on top of equals).
    Loop* pickLoopAt(juce::Point<int> point) const;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void resized() override;

  private:
    void timerCallback() override;
    int viewSize() const;
    void moveViewCentre(Loop& view, juce::Point<float> point);
    void clampViewInside(Loop& view);
    void feedSnapshot(Loop& view);
    void reportTiming();
    juce::MouseEvent forEditor(const juce::MouseEvent& event);
    // One step of a drag, from a move or from the release.
    void followPointer(juce::Point<float> position);

    VORLProcessor& processor;
    std::vector<std::unique_ptr<Loop>> loopViews;
    std::optional<vorl::VoiceHandle> selectedLoop;
    bool draggingLoop = false;
    std::optional<vorl::VoiceHandle> dragLoop;
    int theme = 0;
    bool backgroundDragPending = false;
    bool backgroundDragActive = false;
    juce::Point<float> mouseDownPosition;
    juce::Point<float> dragOffset;
    juce::Point<float> lastPointerPosition; // of the mouse-down or the last drag step
    bool debugUiTiming = false;
    double lastReportSeconds = 0.0;
    std::uint64_t reconcileCount = 0;
    std::uint64_t snapshotCount = 0;
    double snapshotMillisecondsTotal = 0.0;
    vorl::LoopViewSnapshot scratchSnapshot; // 130 heads: too large for every tick's stack frame
};
