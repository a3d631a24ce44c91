#pragma once

#include "controls/LoopControls.h"
#include "controls/ParameterLfo.h"
#include "editor/AudioDropTarget.h"
#include "editor/CachedLayer.h"
#include "editor/EditorColours.h"
#include "editor/EditorFooter.h"
#include "editor/EditorLook.h"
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
#include "editor/TapeTransport.h"
#include "processor/VORLProcessor.h"
#include "editor/SessionArchives.h"
#include "state/PresetStore.h"
#include "engine/VoiceHandle.h"
#include "state/EditorGlobalValues.h"
#include "state/LoopUiSettings.h"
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

    // Editor state synchronisation: the per-loop records, the edit fields of the selected loop and the global
    // values, what the editor hands to the processor and what it reads back each tick.
    vorl::LoopUiSettings captureCurrentLoopSettings() const;
    void loadEditFieldsFromRecord(const vorl::LoopUiSettings& record);
    vorl::LoopUiSettings* findSelectedLoopRecord();
    vorl::LoopUiSettings* findOrCreateLoopUiSettings(vorl::VoiceHandle loop);
    static void copyPublishedLoopControls(const vorl::LoopControls& controls, vorl::LoopUiSettings& record,
                                          bool& changed);
    void pushSelectedLoopSettings();
    void storeSelectedLoopSettings();
    void pushGlobalControls() override;
    void setSelectedLoopPanAndVolume(double pan, double volumeDb);
    void flushPanVolumeGestures(double nowSeconds);
    void syncFromProcessor();
    void pruneRemovedLoops();
    void syncSelectedLoop();
    void loadSelectedLoopSettings();
    void validateSelectedLoopParameter();
    vorl::LoopUiSettingsMap& getLoopUiSettings() { return loopUiSettings; }
    const vorl::LoopUiSettingsMap& getLoopUiSettings() const { return loopUiSettings; }
    const vorl::LoopUiSettings& getEditFields() const { return editFields; }
    vorl::EditorGlobalValues& getEditorGlobalValues() override { return globalValues; }
    const std::array<vorl::ParameterLfo, 66>& getEditorLfo() const { return editorLfo; }
    std::optional<vorl::VoiceHandle> getLoadedLoop() const { return loadedLoop; }
    LoopManager& getLoopManager() { return loopManager; }
    bool hasPanVolumeGesture(vorl::VoiceHandle loop) const;
    // Hands a loop's record to the processor and remembers the request, so that read-back leaves the
    // record's values until a publication shows them.
    void requestLoopControls(vorl::VoiceHandle loop, const vorl::LoopUiSettings& record);

    // Tape transport: the header's five buttons act on the selected loop, or on every loop without one.
    void tapePlay() { tapeTransport.play(); }
    void tapeStop() { tapeTransport.stop(); }
    void tapeFastForward() { tapeTransport.fastForward(); }
    void tapeRewind() { tapeTransport.rewind(); }
    void tapeRecord() { tapeTransport.record(); }
    // Stores a loop's user rate in its record and hands the record to the processor.
    bool setLoopRate(vorl::VoiceHandle loop, double rate);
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
    double editorNow() const;

    void updateParameterGridVisibility();

    // Footer editing (message thread). "Now" is the processor's clock, the one its LFOs run on.
    double nowSeconds() const;
    void selectNextLoopParameter(int direction);
    void selectNextGlobalParameter(int direction);
    double stepAcceleration(double amount, int direction);
    void adjustSelectedParameter(double amount);
    void setParameterValue(int kind, double value);
    void setParameterFromText(int kind, double value);
    void setParameterFromDragFraction(double fraction);
    void endBackgroundDrag();
    void notifyHostParameter(int kind);
    bool beginValueEntry();
    void commitValueEntry();
    void cancelValueEntry();
    bool isValueEntryOpen() const { return valueEntryOpen; }
    juce::TextEditor& getValueEditor() { return valueEditor; }
    int getSelectedLoopParameter() const { return selectedLoopParameter; }
    int getSelectedGlobalParameter() const { return selectedGlobalParameter; }
    vorl::LengthQuantizeContext getLengthQuantize() const;

    // LFO cells: per-loop kinds the selected loop's, global kinds the editor's.
    vorl::ParameterLfo& lfoCellOf(int kind);
    bool isSelectedParameterLfoOn();
    void toggleSelectedParameterLfo();
    // The LFO's bounds as adjustLfoBound numbers them, and its period.
    enum LfoPart
    {
        lfoMinimum = 0,
        lfoMaximum = 1,
        lfoPeriod = 2,
    };
    void adjustSelectedLfo(double amount, LfoPart part);
    void enableLoopPanVolumeLfos();
    void disableLoopPanVolumeLfos();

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

    // vorl::PresetEditor
    void presetLoopsReplaced() override;
    void repaintEditor() override { repaint(); }

    vorl::KindLimits kindLimits(int kind) const;
    void storeEditValue(int kind, double value);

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
    vorl::KeyActions keys{*this, processor, tapeTransport, hintView.getOverlay()};
    vorl::AudioDropTarget drops{*this, processor};
    juce::TooltipWindow tooltipWindow{this, 500};
    int selectedLoopParameter = 0;
    int selectedGlobalParameter = 0;
    vorl::PresetStore presetStore{processor, *this};
    vorl::SessionArchives sessions{*this, processor};
    vorl::StepAcceleration acceleration;
    double lastWindowPushSeconds = 0.0, lastPushedStart = 0.0, lastPushedLength = 0.0;
    bool valueEntryOpen = false;
    int valueEntryKind = 47;
    double valueEntryStartValue = 0.0;
    // The values the footer shows and edits: the selected loop's edit fields (their LFO cells unused: those
    // are editorLfo's 0..46) and the global values.
    vorl::LoopUiSettings editFields;
    vorl::EditorGlobalValues globalValues;
    bool globalLfoEnabled = false;
    vorl::LoopUiSettingsMap loopUiSettings; // by voiceHandleKey
    struct PanVolumeGesture
    {
        bool active = false;
        bool panLfoWasOn = false;
        bool volumeLfoWasOn = false;
        double lastChangeSeconds = 0.0;
    };
    std::unordered_map<std::uint64_t, PanVolumeGesture> panVolumeGestures;
    // Sequence numbers of the editor's newest requests: read-back leaves a value while the published
    // snapshot's echo is older than its push.
    std::uint64_t globalsRequestSequence = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> loopRequestSequences;
    bool awaitingSelection = false;
    std::optional<vorl::VoiceHandle> requestedSelection;
    std::optional<vorl::VoiceHandle> lastPublishedActiveLoop;
    bool applyingProcessorSelection = false;
    bool windowPushedInDrag = false;
    ClockFunction clock = nullptr;
    double lastTickSeconds = 0.0;
    std::optional<vorl::VoiceHandle> loadedLoop;
    bool loopRequestPending(std::uint64_t key, std::uint64_t echo) const;
    void readBackGlobals(bool& changed);
    void followPublishedActiveLoop();
    void readBackLoops(bool& changed);
    std::array<vorl::ParameterLfo, 66> editorLfo{};
    // Until the editor has held the keyboard once since its window opened.
    bool keyboardFocusOnOpenPending = true;
    void takeKeyboardFocusOnOpen();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VORLEditor)
};
