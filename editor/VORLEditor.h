#pragma once

#include "controls/LoopControls.h"
#include "controls/ParameterLfo.h"
#include "editor/AudioDropTarget.h"
#include "editor/CachedLayer.h"
#include "editor/EditorColours.h"
#include "editor/EditorFooter.h"
#include "editor/EditorLoopValues.h"
#include "editor/EditorLook.h"
#include "editor/FooterEditing.h"
#include "editor/FooterNumbers.h"
#include "editor/HeaderStrip.h"
#include "editor/KeyActions.h"
#include "editor/KeyHintView.h"
#include "editor/KeyStateProbe.h"
#include "editor/KeybindingsLayout.h"
#include "editor/KeybindingsPanel.h"
#include "editor/LfoEditing.h"
#include "editor/LoopManager.h"
#include "editor/MessageToast.h"
#include "editor/ParameterGridOverlay.h"
#include "editor/ParameterKindTable.h"
#include "editor/TapeTransport.h"
#include "processor/VORLProcessor.h"
#include "editor/SessionArchives.h"
#include "state/PresetStore.h"
#include "engine/VoiceHandle.h"
#include "state/EditorGlobalValues.h"
#include "state/LoopDocumentValues.h"
#include "state/UiSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <optional>
#include <unordered_map>

// Both name the same loop, or both none.
inline bool sameLoop(std::optional<vorl::VoiceHandle> a, std::optional<vorl::VoiceHandle> b)
{
    return a.has_value() == b.has_value() && (!a || vorl::sameVoiceHandle(*a, *b));
}

// The plug-in window: the shell that owns and lays out its parts (the header strip, the loop area, the footer,
// the hold hint, the message toast, the key help and the parameter grid, and the key actions, the audio drops
// and the session archives, which draw nothing) and holds what they show: the selected kind, the edit fields.
// Message thread only; it polls the processor with one 60 Hz timer and never waits for the audio thread.
class VORLEditor : public juce::AudioProcessorEditor,
                   public juce::FileDragAndDropTarget,
                   public juce::TextDragAndDropTarget,
                   public juce::Timer,
                   private vorl::PresetEditor
{
  public:
    explicit VORLEditor(VORLProcessor& processor);
    ~VORLEditor() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void resized() override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    bool isInterestedInTextDrag(const juce::String& text) override;
    void textDropped(const juce::String& text, int x, int y) override;

    void timerCallback() override;

    // Themes and type
    enum class ThemeChoice
    {
        forThisWindow,
        remembered, // also written to the UI settings
    };
    void setTheme(vorl::EditorTheme theme, ThemeChoice choice);
    void cycleTheme();
    vorl::EditorTheme getTheme() const { return look.getTheme(); }
    vorl::EditorColours getThemeColours() const { return look.getColours(); }
    juce::Colour getMutedColour() const { return getThemeColours().muted; }
    void updateTransportButtons() { headerStrip.updateTransportButtons(); }
    void showActionToast(const juce::String& verb, const juce::String& noun, vorl::ActionOutcome outcome,
                         vorl::ToastBurst burst);
    float scaledFontHeight(float size) const { return look.scaledFontHeight(size); }
    juce::Font editorFont(float size) const { return look.editorFont(size); }
    juce::Typeface::Ptr getTypeface() const { return look.getTypeface(); }
    bool isStandalone() const;
    // The header's buttons: a click while the key help shows only closes it.
    bool closeOverlayInsteadOfClick();

    // Scale and help
    float getUiScale() const { return look.getUiScale(); }
    float getTextScale() const { return look.getTextScale(); }
    bool areControlsHidden() const { return look.areControlsHidden(); }
    bool isKeybindingsOverlayShowing() const { return keybindingsPanel.isShowing(); }
    void closeKeybindingsOverlay();
    juce::Rectangle<int> getKeybindingsPanelBounds() const { return keybindingsPanel.getPanelBounds(); }
    juce::Rectangle<int> getKeybindingsCloseBounds() const { return keybindingsPanel.getCloseBounds(); }

    // The footer's layout, in the editor's coordinates.
    using FooterLayout = vorl::EditorFooter::Layout;
    FooterLayout computeFooterLayout() const { return footer.computeLayout(); }
    juce::String buildFooterText() const { return footer.buildText(); }
    std::optional<juce::Rectangle<int>> getFooterLabelBounds() const { return footer.getLabelBounds(); }
    std::optional<juce::Rectangle<int>> getValueLineBounds() const { return footer.getValueLineBounds(); }
    juce::Rectangle<float> getHintOverlayBounds() const { return footer.getHintBounds(); }
    juce::Rectangle<int> getToastBounds() const { return messageToast.getBoxBounds(); }
    static juce::String getVersionText() { return "Version 1.6.0"; }

    // Parameter kinds
    int getSelectedParameterKind() const;
    bool isLoopMode() const;
    juce::String getParameterName(int kind) const;
    juce::String formatParameterValue(int kind, double value) const;
    double getParameterValue(int kind) const;
    double getParameterMinimum(int kind) const;
    double getParameterMaximum(int kind) const;
    double getParameterStep(int kind) const;
    double getWindowMinimum(int kind, double capacitySeconds) const;
    double getWindowMaximum(int kind, double capacitySeconds) const;
    double getSelectedLoopCapacitySeconds() const;
    double getLoopCapacitySeconds(std::optional<vorl::VoiceHandle> loop) const;
    bool isLoopLengthQuantized() const;

    // The loop values it shows and edits: the store's, read each tick; an edit submits what it changed.
    vorl::EditorLoopValues& getLoopValues() { return loopValues; }
    const vorl::EditorLoopValues& getLoopValues() const { return loopValues; }
    // The selected loop's block as the footer shows it.
    const vorl::LoopControls& getEditFields() const { return loopValues.shown(); }
    vorl::LoopControls captureCurrentLoopControls() const { return loopValues.shown(); }
    void pushSelectedLoopSettings() { loopValues.pushSelection(); }
    void pushGlobalControls() override { footerEditing.pushGlobalControls(); }
    void setSelectedLoopPanAndVolume(std::optional<double> pan, std::optional<double> volumeDb)
    {
        loopValues.setSelectedLoopPanAndVolume(pan, volumeDb);
    }
    void flushPanVolumeGestures(double now) { loopValues.flushPanVolumeGestures(now); }
    void syncFromProcessor()
    {
        const bool globalsChanged = footerEditing.readBackGlobals();
        loopValues.syncFromProcessor();
        if (globalsChanged)
            repaint();
    }
    void pruneRemovedLoops() { loopValues.pruneRemovedLoops(); }
    void syncSelectedLoop() { loopValues.syncSelectedLoop(); }
    void validateSelectedLoopParameter()
    {
        selectedLoopParameter = std::clamp(selectedLoopParameter, 0, vorl::firstGlobalKind - 1);
    }
    vorl::EditorGlobalValues& getEditorGlobalValues() override { return globalValues; }
    std::optional<vorl::VoiceHandle> getLoadedLoop() const { return loopValues.getLoadedLoop(); }
    LoopManager& getLoopManager() { return loopManager; }
    bool hasPanVolumeGesture(vorl::VoiceHandle loop) const { return loopValues.hasPanVolumeGesture(loop); }

    // Tape transport: the header's five buttons act on the selected loop, or on every loop without one.
    void tapePlay() { tapeTransport.play(); }
    void tapeStop() { tapeTransport.stop(); }
    void tapeFastForward() { tapeTransport.fastForward(); }
    void tapeRewind() { tapeTransport.rewind(); }
    void tapeRecord() { tapeTransport.record(); }
    // Submits a loop's user rate.
    bool setLoopRate(vorl::VoiceHandle loop, double rate) { return loopValues.setLoopRate(loop, rate); }
    using LoopTransportState = vorl::TapeTransport::LoopState;
    LoopTransportState getLoopTransportState(vorl::VoiceHandle loop) const
    {
        return tapeTransport.getLoopState(loop);
    }
    // After a tape action: the header's lights follow at once.
    void transportChanged();
    // The clock of the play button's double press and the gestures' 0.2 s; tests replace it.
    using ClockFunction = double (*)();
    void setClock(ClockFunction source) noexcept { clock = source; }
    double editorNow() const
    {
        return clock != nullptr ? clock() : juce::Time::getMillisecondCounterHiRes() / 1000.0;
    }

    void updateParameterGridVisibility();

    // Footer editing (FooterEditing's). "Now" is the processor's clock, the one its LFOs run on.
    double nowSeconds() const { return processor.nowSeconds(); }
    void selectNextLoopParameter(int direction) { footerEditing.selectNextLoopParameter(direction); }
    void selectNextGlobalParameter(int direction) { footerEditing.selectNextGlobalParameter(direction); }
    double stepAcceleration(double amount, int direction)
    {
        return footerEditing.stepAcceleration(amount, direction);
    }
    void adjustSelectedParameter(double amount) { footerEditing.adjustSelectedParameter(amount); }
    void setParameterFromText(int kind, double value) { footerEditing.setParameterFromText(kind, value); }
    void setParameterFromDragFraction(double fraction)
    {
        footerEditing.setParameterFromDragFraction(fraction);
    }
    void endBackgroundDrag() { footerEditing.endBackgroundDrag(); }
    void notifyHostParameter(int kind) { footerEditing.notifyHostParameter(kind); }
    bool beginValueEntry() { return footerEditing.beginValueEntry(); }
    void commitValueEntry() { footerEditing.commitValueEntry(); }
    void cancelValueEntry() { footerEditing.cancelValueEntry(); }
    bool isValueEntryOpen() const { return valueEntryOpen; }
    juce::TextEditor& getValueEditor() { return valueEditor; }
    int getSelectedLoopParameter() const { return selectedLoopParameter; }
    int getSelectedGlobalParameter() const { return selectedGlobalParameter; }
    vorl::LengthQuantizeContext getLengthQuantize() const { return footerEditing.getLengthQuantize(); }

    // LFO cells: per-loop kinds the selected loop's, global kinds the editor's.
    const vorl::ParameterLfo& lfoCellOf(int kind) const { return footerEditing.lfoCellOf(kind); }
    bool isSelectedParameterLfoOn() const { return lfoCellOf(getSelectedParameterKind()).enabled; }
    void toggleSelectedParameterLfo() { footerEditing.toggleSelectedParameterLfo(); }
    // The LFO's bounds as adjustLfoBound numbers them, and its period.
    enum LfoPart
    {
        lfoMinimum = 0,
        lfoMaximum = 1,
        lfoPeriod = 2,
    };
    void adjustSelectedLfo(double amount, LfoPart part)
    {
        footerEditing.adjustSelectedLfo(amount, static_cast<vorl::FooterEditing::LfoPart>(part));
    }

    // Keys, hold-to-confirm and the selection.
    vorl::KeyActions& getKeys() { return keys; }
    const KeyHintOverlay& getHintOverlay() const { return hintView.getOverlay(); }
    std::optional<vorl::VoiceHandle> getSelectedLoop() const { return loopManager.getSelectedLoop(); }
    void selectLoop(vorl::VoiceHandle loop);
    void clearLoopSelection();
    vorl::PresetStore& getPresetStore() { return presetStore; }
    vorl::SessionArchives& getSessions() { return sessions; }

    // Drag and drop and the message toast.
    // After an import into the selected loop: the edit fields take the window the import set.
    void takeImportedWindow(vorl::VoiceHandle loop);
    void showMessageToast(const juce::String& text, vorl::ToastTone tone, double seconds);
    juce::String getToastMessage() const { return messageToast.getMessage(); }
    bool isToastError() const { return messageToast.isError(); }
    double getToastExpirySeconds() const { return messageToast.getExpirySeconds(); }

    // Footer waveform.
    std::optional<juce::Rectangle<int>> getFooterWaveformHitBounds() const
    {
        return footer.getWaveformHitBounds();
    }
    bool toggleFooterWaveform(const juce::MouseEvent& event);
    bool isFooterWaveformExpanded() const { return footer.isWaveformExpanded(); }
    void setFooterWaveformExpanded(bool expanded) { footer.setWaveformExpanded(expanded); }

    // Parameter grid (Ctrl held) and the help panel.
    bool isParameterGridVisible() const { return parameterGrid.isShown(); }
    juce::Rectangle<float> getParameterGridPanel() const { return parameterGrid.getPanel(); }
    juce::Rectangle<float> getParameterGridTile(int index) const { return parameterGrid.getTile(index); }
    int getParameterGridHover() const { return parameterGrid.getHover(); }
    void updateParameterGridHover(juce::Point<float> mouse);
    void showKeybindingsOverlay() { keybindingsPanel.show(); }
    float getHelpOverlayAlpha() const { return keybindingsPanel.getAlpha(); }
    // How many key rows the help panel has room for.
    int countVisibleHelpRows() const { return static_cast<int>(getKeybindingsLayout().rows.size()); }
    const vorl::KeybindingsLayout& getKeybindingsLayout() const { return keybindingsPanel.getLayout(); }
    // The modifier test of the grid; tests replace it.
    std::function<bool()> isCtrlDownNow;
    // The grid's and the help panel's unchanging parts are copied from pictures; tests paint without them to
    // compare.
    bool cacheOverlayPictures = true;
    const vorl::CachedLayer& getParameterGridLayer() const { return parameterGrid.getLayer(); }
    const vorl::CachedLayer& getKeybindingsLayer() const { return keybindingsPanel.getLayer(); }

  private:
    void setUpWindow();
    void computeScaleAndSize();
    void addParts();
    void selectStartupLoop();
    void connectLoopArea();
    void setUpValueEditor();
    void applyStartupPreset();
    void startEditorLfos();
    // Editor coordinates; true when the help panel took the click.
    bool handleOverlayClick(juce::Point<int> point);

    friend class vorl::EditorLoopValues;
    friend class vorl::FooterEditing;

    // vorl::PresetEditor
    void presetLoopsReplaced() override
    {
        loopManager.reconcileLoopViews();
        syncSelectedLoop();
    }
    void repaintEditor() override { repaint(); }

    VORLProcessor& processor;
    vorl::EditorLook look;
    juce::String hoverTooltip;
    // The parts, back to front.
    LoopManager loopManager;
    juce::TextEditor valueEditor;
    vorl::HeaderStrip headerStrip{*this, processor};
    vorl::EditorFooter footer{*this, processor};
    vorl::KeyHintView hintView{*this};
    vorl::MessageToast messageToast{*this};
    vorl::KeybindingsPanel keybindingsPanel{*this};
    vorl::ParameterGridOverlay parameterGrid{*this};
    vorl::TapeTransport tapeTransport{*this, processor};
    vorl::EditorLoopValues loopValues{*this, processor};
    vorl::FooterEditing footerEditing{*this, processor, loopValues};
    vorl::KeyActions keys{*this, processor, tapeTransport, hintView.getOverlay()};
    vorl::AudioDropTarget drops{*this, processor};
    juce::TooltipWindow tooltipWindow{this, 500};
    int selectedLoopParameter = 0;
    int selectedGlobalParameter = 0;
    vorl::PresetStore presetStore{processor.loopList(), *this};
    vorl::SessionArchives sessions{*this, processor};
    bool valueEntryOpen = false;
    // The global values the footer shows and edits, and the global kinds' LFO cells (47..65).
    vorl::EditorGlobalValues globalValues;
    bool globalLfoEnabled = false;
    ClockFunction clock = nullptr;
    double lastTickSeconds = 0.0;
    std::array<vorl::ParameterLfo, 66> editorLfo{};
    // Until the editor has held the keyboard once since its window opened.
    bool keyboardFocusOnOpenPending = true;
    void takeKeyboardFocusOnOpen();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VORLEditor)
};
