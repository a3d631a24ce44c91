/*
 * Builds the plugin's editor window from its parts, joins them with callbacks, and keeps them in
 * step with the processor from a 60 Hz timer. Clicks in the loop area pass a filter that serves
 * the overlays and the footer first, while keys go through a focus check to the key actions. The
 * loop manager holds the selection, so a change to it is followed by syncSelectedLoop and a
 * repaint. Construction order matters: window, parts, theme, startup loop, values, preset, and the
 * timer after these.
 */
#include "editor/VORLEditor.h"

#include "editor/LfoCells.h"
#include "editor/ParameterKindTable.h"
#include "editor/UiScale.h"
#include "processor/VORLProcessor.h"

#include <cmath>

namespace
{
// Also gives the length of a tick, 1/60 second, when there is no earlier tick to measure from.
constexpr double timerHz = 60.0;
constexpr double startupHelpDelayMs = 500.0;
// Positions in the list of global parameters; keyPressed moves the selection from the first of
// these to the second when loop lengths aren't quantized.
constexpr int keyQuantizeBpmIndex = 5;
constexpr int keyQuantizeResolutionIndex = 1;
} // namespace

VORLEditor::VORLEditor(VORLProcessor& p) : juce::AudioProcessorEditor(p), processor(p), loopManager(p)
{
    setUpWindow();
    addParts();
    setTheme(vorl::UiSettings::readTheme(), ThemeChoice::forThisWindow);

    selectStartupLoop();

    // The startup loop is chosen by now, so these calls fill the editor from that loop before the
    // preset is applied.
    syncSelectedLoop();
    syncFromProcessor();
    applyStartupPreset();

    // Set before the timer starts, so the first tick measures its time from here.
    lastTickSeconds = nowSeconds();
    pushSelectedLoopSettings();
    startEditorLfos();
    startTimerHz(static_cast<int>(timerHz));
    keybindingsPanel.showOnceAtStartup(startupHelpDelayMs);
    vorl::AudioDropTarget::logHostAndWrapper();
}

// The window's size and scale, its type and its keyboard.
void VORLEditor::setUpWindow()
{
    computeScaleAndSize();
    // Read after computeScaleAndSize, so that the hint overlay gets the text scale for this
    // window.
    hintView.getOverlay().setTextScale(look.getTextScale());

    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    look.loadTypeface();
}

// Children added later lie in front: the loop area is at the back, then the value box and the
// header, with the footer, hints, toast, key help and parameter grid above them.
void VORLEditor::addParts()
{
    connectLoopArea();
    addAndMakeVisible(loopManager);
    setUpValueEditor();
    addAndMakeVisible(headerStrip);
    for (auto* part : std::initializer_list<juce::Component*>{&footer, &hintView, &messageToast,
                                                              &keybindingsPanel, &parameterGrid})
    {
        // They span the editor, so the editor's clip is theirs: no clip of their own to set up each paint.
        part->setPaintingIsUnclipped(true);
        addChildComponent(part);
        part->setVisible(!areControlsHidden());
    }
}

// The processor's active loop, else its first.
void VORLEditor::selectStartupLoop()
{
    // The views are matched to the processor's loops first, so the loop to select already has one.
    loopManager.reconcileLoopViews();
    if (const auto active = processor.getPublishedActiveLoop())
        loopManager.selectLoop(*active);
    else if (const auto handles = processor.getVoiceHandles(); !handles.empty())
        loopManager.selectLoop(handles.front());
}

// The loop area covers the window and takes every click: the overlays and the footer's hot spots get theirs
// first.
void VORLEditor::connectLoopArea()
{
    loopManager.onPanVolumeDrag = [this](std::optional<double> pan, std::optional<double> volumeDb)
    { setSelectedLoopPanAndVolume(pan, volumeDb); };
    loopManager.onSelectionChanged = [this](bool)
    {
        syncSelectedLoop();
        repaint();
    };
    loopManager.onBackgroundDrag = [this](double fraction) { setParameterFromDragFraction(fraction); };
    loopManager.onBackgroundDragEnd = [this] { endBackgroundDrag(); };
    // Returning true means the click has been used. The order is the priority: parameter grid, key
    // help, footer waveform, then a double click on the value line.
    loopManager.onMouseDownFilter = [this](const juce::MouseEvent& event)
    {
        // While the grid is shown it swallows the click, and the tests below don't run.
        if (parameterGrid.isShown())
            return true;
        if (handleOverlayClick(event.getPosition()))
            return true;
        if (toggleFooterWaveform(event))
            return true;
        // There may be no value line, hence the optional. The event is converted to the editor's
        // coordinates, in which the line's bounds are given.
        const auto line = getValueLineBounds();
        if (event.getNumberOfClicks() > 1 && line &&
            line->contains(event.getEventRelativeTo(this).getPosition()))
            return beginValueEntry();
        return false;
    };
    loopManager.onMouseHover = [this](const juce::MouseEvent& event)
    {
        const auto point = event.getPosition();
        juce::String tip;
        if (isKeybindingsOverlayShowing())
        {
            // While the key help shows, just its close button gets the hand cursor and the footer
            // gives no tip.
            const bool overClose = getKeybindingsCloseBounds().contains(point);
            loopManager.setMouseCursor(overClose ? juce::MouseCursor::PointingHandCursor
                                                 : juce::MouseCursor::NormalCursor);
        }
        else
        {
            loopManager.setMouseCursor(juce::MouseCursor::NormalCursor);
            const auto label = getFooterLabelBounds();
            if (label && label->contains(point))
                tip = getVersionText();
        }
        // The help text is touched only when the tip changes, not at every mouse move; leaving the
        // label sets it back to empty.
        if (tip != hoverTooltip)
        {
            hoverTooltip = tip;
            loopManager.setHelpText(tip);
        }
    };
}

void VORLEditor::setUpValueEditor()
{
    valueEditor.setMultiLine(false);
    valueEditor.setReturnKeyStartsNewLine(false);
    valueEditor.setJustification(juce::Justification::centredRight);
    valueEditor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    valueEditor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    valueEditor.setFont(editorFont(20.0f));
    // Return and losing the focus both commit the typed value; Escape is the way to drop it.
    valueEditor.onReturnKey = [this] { commitValueEntry(); };
    valueEditor.onEscapeKey = [this] { cancelValueEntry(); };
    valueEditor.onFocusLost = [this] { commitValueEntry(); };
    addChildComponent(valueEditor);
}

// The last preset is applied when the processor allows it and the saved index is in the list.
// Otherwise the first entry is marked as selected without being applied, so the processor's values
// stay as they are.
void VORLEditor::applyStartupPreset()
{
    presetStore.load();
    const int lastPreset = vorl::UiSettings::readLastPresetIndex();
    // Asked before the index is checked, so the processor's answer is consumed even when the saved
    // index turns out to be invalid.
    const bool autoApply = processor.consumeStartupPresetAutoApply();
    const bool validIndex = lastPreset >= 0 && lastPreset < static_cast<int>(presetStore.getPresets().size());
    if (autoApply && validIndex)
    {
        juce::Logger::writeToLog("[lifecycle] startup preset applying index=" + juce::String(lastPreset));
        presetStore.apply(lastPreset, vorl::LastPresetIndex::keep);
    }
    else
    {
        juce::Logger::writeToLog(
            juce::String("[lifecycle] startup preset skipped; selecting init patch index=0 (") +
            (validIndex ? "last preset retained on disk only" : "no valid saved preset") + ")");
        presetStore.setSelectedIndex(0);
    }
}

// The global kinds' LFO cells: laid out around today's values, then what the processor publishes.
void VORLEditor::startEditorLfos()
{
    footerEditing.startGlobalLfos();
}

VORLEditor::~VORLEditor() = default;

bool VORLEditor::isStandalone() const
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

void VORLEditor::computeScaleAndSize()
{
    const bool standalone = isStandalone();
    const auto [width, height] = look.computeScaleAndSize(standalone);
    setSize(width, height);
    if (standalone)
    {
        setResizable(true, false);
        // The starting size is also the smallest. The max keeps the upper limit from falling below
        // the lower one.
        setResizeLimits(width, height, std::max(width, vorl::maxWindowEdge),
                        std::max(height, vorl::maxWindowEdge));
    }
    if (vorl::isDebugUiScaleEnabled())
        look.printScaleLine(*this, standalone);
}

// Closes the key help wherever the click fell, unlike handleOverlayClick, which lets the panel
// decide by the point. False means there was nothing to close and the click is still free.
bool VORLEditor::closeOverlayInsteadOfClick()
{
    if (!isKeybindingsOverlayShowing() || areControlsHidden())
        return false;
    closeKeybindingsOverlay();
    return true;
}

void VORLEditor::closeKeybindingsOverlay()
{
    keybindingsPanel.close();
    loopManager.setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

bool VORLEditor::handleOverlayClick(juce::Point<int> point)
{
    if (!isKeybindingsOverlayShowing() || areControlsHidden())
        return false;
    keybindingsPanel.handleClick(point);
    // The click counts as used whatever the panel did with it, so it doesn't reach the loops
    // beneath.
    return true;
}

void VORLEditor::mouseDown(const juce::MouseEvent& event)
{
    // A click on the key help ends here and doesn't take the keyboard focus.
    if (handleOverlayClick(event.getEventRelativeTo(this).getPosition()))
        return;
    grabKeyboardFocus();
}

// A window's first focus goes to the window itself (the standalone app's window wants the keyboard), so the
// keys would wait for a click: the editor takes the keyboard once its window shows. Clicks still grab it after.
void VORLEditor::takeKeyboardFocusOnOpen()
{
    // Focus can't be taken before the editor is on screen in a real window, so the request stays
    // pending until then.
    if (!keyboardFocusOnOpenPending || !isShowing() || getPeer() == nullptr)
        return;
    if (!hasKeyboardFocus(true))
        grabKeyboardFocus();
    // Taking the focus can fail, so the request is cleared once the focus is really here or in a
    // child; until then each tick tries again.
    keyboardFocusOnOpenPending = !hasKeyboardFocus(true);
}

void VORLEditor::transportChanged()
{
    headerStrip.updateTransportButtons();
    headerStrip.repaintTop(vorl::HeaderStrip::height);
}

// One tick: time-driven parts move on first, then values are read from the processor, then the
// buttons and overlays that show them are updated. It runs on the message thread, so long work
// here would stall the window.
void VORLEditor::timerCallback()
{
    look.printTimerScaleLineOnce(*this);
    const double now = nowSeconds();
    takeKeyboardFocusOnOpen();
    keys.runHeldKeyAction();
    double dt = 1.0 / timerHz;
    // Limited so that animations don't jump: a pause of 2 seconds counts as 0.1, and a clock that
    // steps back counts as 0.
    if (lastTickSeconds > 0.0)
        dt = std::clamp(now - lastTickSeconds, 0.0, 0.1);
    lastTickSeconds = now;
    if (hintView.getOverlay().advance(dt))
        repaint();
    // The archive jobs run on a worker; polling them here brings their progress to the message
    // thread.
    sessions.getJobs().poll();
    messageToast.expire(now);
    headerStrip.updateFullScreenButton();
    headerStrip.updateMonomeStatus();
    headerStrip.updateLoadMeter();
    // Pending pan and volume gestures are flushed before the sync below reads the processor's
    // values.
    flushPanVolumeGestures(editorNow());
    syncFromProcessor();
    if (loopManager.getSelectedLoop())
        processor.updateWaveformOverview();
    headerStrip.updateTransportButtons();

    // With the controls hidden the key help goes at once, without its fade.
    if (areControlsHidden())
        keybindingsPanel.hideAtOnce();
    if (keybindingsPanel.fade())
        repaint();
    updateParameterGridVisibility();
}

//==================================================================================================
// Keys and the selection: the key actions are a part of their own.

bool VORLEditor::keyPressed(const juce::KeyPress& key)
{
    // While a value is being typed, the keys belong to the text box; false leaves them unhandled
    // here.
    if (valueEntryOpen)
        return false;
    // On the desktop, keys count only while the window and the editor have the focus.
    if (auto* peer = getPeer(); peer != nullptr && (!peer->isFocused() || !hasKeyboardFocus(true)))
        return false;

    // The selected parameter is made valid before the key acts on it. Outside loop mode, with loop
    // lengths not quantized, index 5 becomes index 1.
    if (isLoopMode())
        validateSelectedLoopParameter();
    else if (!isLoopLengthQuantized() && selectedGlobalParameter == keyQuantizeBpmIndex)
        selectedGlobalParameter = keyQuantizeResolutionIndex;
    return keys.keyPressed(key);
}

// Answers true when the key change did something here: a held action ran, or the parameter grid
// appeared, vanished or changed its hovered cell. The old values are taken first for that
// comparison.
bool VORLEditor::keyStateChanged(bool)
{
    const bool gridBefore = parameterGrid.isShown();
    const int hoverBefore = parameterGrid.getHover();
    updateParameterGridVisibility();
    if (hintView.getOverlay().isHolding())
    {
        // Runs the held action at once instead of waiting for the next timer tick.
        keys.runHeldKeyAction();
        return true;
    }
    return gridBefore != parameterGrid.isShown() || hoverBefore != parameterGrid.getHover();
}

// Selects in the loop manager first, because syncSelectedLoop brings the editor in line with what
// is selected there.
void VORLEditor::selectLoop(vorl::VoiceHandle loop)
{
    loopManager.selectLoop(loop);
    syncSelectedLoop();
    repaint();
}

void VORLEditor::clearLoopSelection()
{
    loopManager.setSelection(std::nullopt);
    syncSelectedLoop();
    repaint();
}

//==================================================================================================
// Drops: the framework asks the window; the drop target part answers.

bool VORLEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    return vorl::AudioDropTarget::isInterestedInFileDrag(files);
}

void VORLEditor::filesDropped(const juce::StringArray& files, int, int)
{
    // The drop position isn't passed on, so where on the window the files land makes no difference
    // here.
    drops.handleDroppedFiles(files, "files");
}

bool VORLEditor::isInterestedInTextDrag(const juce::String& text)
{
    return vorl::AudioDropTarget::isInterestedInTextDrag(text);
}

void VORLEditor::textDropped(const juce::String& text, int, int)
{
    drops.handleDroppedText(text);
}

void VORLEditor::takeImportedWindow(vorl::VoiceHandle)
{
    // The import set the window; the engine takes it at its next block, the published values have it now.
    syncSelectedLoop();
    // Pushed after the sync, so the settings sent are those of the loop as the import left it.
    pushSelectedLoopSettings();
}
