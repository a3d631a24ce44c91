#pragma once

// The header strip: full screen, theme, runtime web and grid status buttons on the left, the five tape
// buttons in the middle, the load figure on the right. The theme and tape buttons act through the editor, full
// screen and the web editor here; a changed light or figure repaints the strip alone. Message thread.

#include "editor/TextLayoutCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

class VORLEditor;
class VORLProcessor;

namespace vorl
{
class HeaderStrip final : public juce::Component
{
  public:
    static constexpr int height = 42;
    static constexpr const char* runtimePolicyHint =
        "Set VORL_QUON_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.";

    HeaderStrip(VORLEditor& editor, VORLProcessor& processor);
    ~HeaderStrip() override;

    // Icons and colours of every button for the editor's theme.
    void updateToolbarButtons();
    void updateFullScreenButton();
    // The tape buttons light for what the selected loop, or every loop, is doing.
    void updateTransportButtons();
    void updateMonomeStatus();
    void updateLoadMeter();
    // The strip's top heightPixels, less a margin.
    void repaintTop(int heightPixels);

    void resized() override;
    void paintOverChildren(juce::Graphics& g) override;

  private:
    class FullBoundsShapeButton : public juce::ShapeButton
    {
      public:
        explicit FullBoundsShapeButton(const juce::String& name);
        ~FullBoundsShapeButton() override;
        bool hitTest(int x, int y) override;
    };

    void toggleFullScreen();
    void openRuntimeWebUi();
    void buildIconPaths();
    void addButton(juce::ShapeButton& button, std::function<void()> action, bool show);
    static void setButtonIcon(juce::ShapeButton& button, const juce::Path& icon);
    static void colourButton(juce::ShapeButton& button, juce::Colour normal);

    VORLEditor& editor;
    VORLProcessor& processor;
    FullBoundsShapeButton fullScreenButton{"standalone-fullscreen"};
    FullBoundsShapeButton themeToggleButton{"theme-toggle"};
    juce::ShapeButton monomeStatusButton{"monome-status", juce::Colours::transparentBlack,
                                         juce::Colours::transparentBlack, juce::Colours::transparentBlack};
    FullBoundsShapeButton runtimeWebButton{"runtime-web"};
    FullBoundsShapeButton tapePlayButton{"tape-play"};
    FullBoundsShapeButton tapeStopButton{"tape-stop"};
    FullBoundsShapeButton tapeFastForwardButton{"tape-fast-forward"};
    FullBoundsShapeButton tapeRewindButton{"tape-rewind"};
    FullBoundsShapeButton tapeRecordButton{"tape-record"};
    juce::Path sunIconPath, moonIconPath, smileIconPath, maximizeIconPath, minimizeIconPath, terminalIconPath,
        monomeIconPath, playIconPath, squareIconPath, fastForwardIconPath, rewindIconPath, circleIconPath;
    bool monomeConnected = false;
    juce::String monomeStatusText;
    int displayedLoadPercent = -1;
    double smoothedLoadPercent = 0.0;
    bool loadMeterPrimed = false;
    TextLayoutCache texts;
};
} // namespace vorl
