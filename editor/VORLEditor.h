#pragma once

#include "controls/LoopControls.h"
#include "controls/ParameterLfo.h"
#include "editor/CachedLayer.h"
#include "editor/EditorColours.h"
#include "editor/EditorFooter.h"
#include "editor/EditorLoopValues.h"
#include "editor/FooterEditing.h"
#include "editor/FooterNumbers.h"
#include "editor/HeaderStrip.h"
#include "editor/HoldToConfirm.h"
#include "editor/KeyBindings.h"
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
#include "state/PresetStore.h"
#include "state/SessionArchiveJobs.h"
#include "state/SessionEditor.h"
#include "engine/VoiceHandle.h"
#include "state/EditorGlobalValues.h"
#include "state/LoopUiSettings.h"
#include "state/UiSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

// Both name the same loop, or both none.
inline bool sameLoop(std::optional<vorl::VoiceHandle> a, std::optional<vorl::VoiceHandle> b)
{
    return a.has_value() == b.has_value() && (!a || vorl::sameVoiceHandle(*a, *b));
}

// The plug-in window: the shell that owns and lays out its parts (the header strip, the loop area, the footer,
// the hold hint, the message toast, the key help and the parameter grid) and holds what they show: the
// selected kind, the edit fields, the key actions. Message thread only; it polls the processor with one 60 Hz
// timer and never waits for the audio thread.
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
    vorl::EditorTheme getTheme() const { return currentTheme; }
    vorl::EditorColours getThemeColours() const { return vorl::themeColours(currentTheme); }
    juce::Colour getMutedColour() const { return getThemeColours().muted; }
    void updateTransportButtons() { headerStrip.updateTransportButtons(); }
    void showActionToast(const juce::String& verb, const juce::String& noun, vorl::ActionOutcome outcome,
                         vorl::ToastBurst burst);
    float scaledFontHeight(float size) const;
    juce::Font editorFont(float size) const;
    juce::Typeface::Ptr getTypeface() const { return typeface; }
    bool isStandalone() const;
    // The header's buttons: a click while the key help shows only closes it.
    bool closeOverlayInsteadOfClick();
    void toggleFullScreen();
    void openRuntimeWebUi();

    // Scale and help
    float getUiScale() const { return uiScale; }
    float getTextScale() const { return textScale; }
    bool areControlsHidden() const { return hideControls; }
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
    // The selected loop's values as the footer shows them.
    const vorl::LoopUiSettings& getEditFields() const { return loopValues.shown(); }
    vorl::LoopUiSettings captureCurrentLoopSettings() const { return loopValues.shown(); }
    void pushSelectedLoopSettings() { loopValues.pushSelection(); }
    void pushGlobalControls() override { footerEditing.pushGlobalControls(); }
    void setSelectedLoopPanAndVolume(double pan, double volumeDb)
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

    void runHeldKeyAction();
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

    // Keys and hold-to-confirm. The probe answers whether a key is physically down now; tests replace it.
    void setKeyStateProbe(std::unique_ptr<vorl::KeyStateProbe> probe)
    {
        holds.setKeyStateProbe(std::move(probe));
    }
    void armSavePreset();
    void armDeleteLoop(vorl::VoiceHandle loop);
    void armSaveSession();
    void armLoadSession();
    void armClearLoop(vorl::VoiceHandle loop);
    int getHeldKeyAction() const { return holds.getAction(); }
    const KeyHintOverlay& getHintOverlay() const { return hintView.getOverlay(); }
    std::optional<vorl::VoiceHandle> getSelectedLoop() const { return loopManager.getSelectedLoop(); }
    void selectLoop(vorl::VoiceHandle loop);
    void clearLoopSelection();
    std::optional<vorl::VoiceHandle> getCopiedLoop() const { return copiedLoop; }
    vorl::PresetStore& getPresetStore() { return presetStore; }
    // The session archive dialogs. The chooser is replaceable so that tests pick a file without a dialog: it
    // gets the title, the start file or folder, whether it saves, and what to do with the choice (a default
    // juce::File when cancelled).
    using ArchiveChooser = std::function<void(const juce::String& title, const juce::File& start, bool save,
                                              std::function<void(const juce::File&)> chosen)>;
    ArchiveChooser archiveChooser;
    void showSaveSessionArchiveDialog();
    void showLoadSessionArchiveDialog();
    // Both queue the archive's job: it runs on a worker, its progress shows in the message toast.
    void onSaveSessionArchiveChosen(const juce::File& chosen);
    void onLoadSessionArchiveChosen(const juce::File& chosen);
    vorl::SessionArchiveJobs& getSessionArchiveJobs() { return sessionJobs; }

    // Drag and drop and the message toast.
    void handleDroppedFiles(const juce::StringArray& files, const juce::String& kind);
    void handleDroppedText(const juce::String& text);
    bool importDroppedAudioFile(const juce::File& file, const juce::String& kind);
    void showMessageToast(const juce::String& text, vorl::ToastTone tone, double seconds);
    // A refused or failed drop: the message, and the failed "loading audio" action toast.
    void showDropFailure(const juce::String& text, double seconds);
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
    void computeScaleAndSize();
    void printScaleLine() const;
    void connectLoopArea();
    void setUpValueEditor();
    void applyStartupPreset();
    void startEditorLfos();
    // Editor coordinates; true when the help panel took the click.
    bool handleOverlayClick(juce::Point<int> point);
    void logHostAndWrapper() const;

    friend class vorl::EditorLoopValues;
    friend class vorl::FooterEditing;

    // vorl::PresetEditor
    void presetLoopsReplaced() override
    {
        loopManager.reconcileLoopViews();
        syncSelectedLoop();
    }
    void repaintEditor() override { repaint(); }

    // What session documents and the archive callbacks need of this editor.
    class SessionBridge final : public vorl::SessionEditor
    {
      public:
        explicit SessionBridge(VORLEditor& owner) : editor(owner) {}
        vorl::EditorGlobalValues& getEditorGlobalValues() override { return editor.getEditorGlobalValues(); }
        // Built from the store when asked: the records are the store's values.
        vorl::LoopUiSettingsMap& getLoopUiSettings() override { return editor.loopValues.sessionRecords(); }
        vorl::LoopUiSettings captureCurrentLoopSettings() override
        {
            return editor.captureCurrentLoopSettings();
        }
        bool isLoopMode() override { return editor.isLoopMode(); }
        void validateSelectedLoopParameter() override { editor.validateSelectedLoopParameter(); }
        void pushGlobalControls() override { editor.pushGlobalControls(); }
        std::optional<vorl::VoiceHandle> getSelectedLoop() override { return editor.getSelectedLoop(); }
        void reconcileLoopViews() override { editor.sessionLoopsReplaced(); }
        void selectLoop(vorl::VoiceHandle loop) override { editor.selectLoop(loop); }
        void pruneRemovedLoops() override { editor.pruneRemovedLoops(); }
        void pushSelectedLoopSettings() override { editor.loopValues.pushSessionRecord(); }
        void repaintEditor() override { editor.repaint(); }
        void showActionToast(const juce::String& verb, const juce::String& noun, vorl::ActionOutcome outcome,
                             vorl::ToastBurst burst) override
        {
            editor.showActionToast(verb, noun, outcome, burst);
        }
        void showMessageToast(const juce::String& text, vorl::ToastTone tone, double seconds) override
        {
            editor.showMessageToast(text, tone, seconds);
        }

      private:
        VORLEditor& editor;
    };
    void sessionLoopsReplaced();
    enum class ArchiveDialog
    {
        save,
        load,
    };
    void openArchiveChooser(ArchiveDialog dialog, const juce::String& title, const juce::File& start);

    bool runKeyAction(vorl::KeyAction action, int offset);
    bool adjustLfoFromKeys(int direction, LfoPart part);
    void selectParameterFromKeys(int direction);
    void adjustParameterFromKeys(int direction);
    void completeHeldKeyAction(vorl::HoldToConfirm::Action action, std::optional<vorl::VoiceHandle> target);
    void afterLoopListChange(std::optional<vorl::VoiceHandle> select);

    VORLProcessor& processor;
    juce::Typeface::Ptr typeface;
    vorl::EditorTheme currentTheme = vorl::EditorTheme::smile;
    bool hideControls = false;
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
    vorl::HoldToConfirm holds{hintView.getOverlay()};
    juce::TooltipWindow tooltipWindow{this, 500};
    int selectedLoopParameter = 0;
    int selectedGlobalParameter = 0;
    vorl::PresetStore presetStore{processor.loopList(), *this};
    SessionBridge sessionBridge{*this};
    // Destroyed before the bridge: its worker is stopped and joined first.
    vorl::SessionArchiveJobs sessionJobs{sessionBridge, processor.loopList()};
    std::unique_ptr<juce::FileChooser> saveArchiveDialog, loadArchiveDialog; // at most one of each
    bool valueEntryOpen = false;
    // The global values the footer shows and edits, and the global kinds' LFO cells (47..65).
    vorl::EditorGlobalValues globalValues;
    bool globalLfoEnabled = false;
    ClockFunction clock = nullptr;
    float uiScale = 1.0f;
    float textScale = 1.0f;
    double lastTickSeconds = 0.0;
    std::optional<vorl::VoiceHandle> copiedLoop;
    std::array<vorl::ParameterLfo, 66> editorLfo{};
    bool timerLinePrinted = false;
    // Until the editor has held the keyboard once since its window opened.
    bool keyboardFocusOnOpenPending = true;
    void takeKeyboardFocusOnOpen();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VORLEditor)
};
