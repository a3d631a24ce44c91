#include "editor/VORLEditor.h"

#include "editor/EditorIcons.h"
#include "editor/LfoCells.h"
#include "editor/ParameterKindTable.h"
#include "editor/UiScale.h"
#include "processor/VORLProcessor.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr double timerHz = 60.0;
constexpr double startupHelpDelayMs = 500.0;
} // namespace

VORLEditor::VORLEditor(VORLProcessor& p) : juce::AudioProcessorEditor(p), processor(p), loopManager(p)
{
    computeScaleAndSize();
    hintView.getOverlay().setTextScale(textScale);

    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    typeface = vorl::loadTypeface("Poppins-Regular.ttf");
    if (typeface != nullptr)
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(typeface);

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
        part->setVisible(!hideControls);
    }

    setTheme(vorl::UiSettings::readTheme(), ThemeChoice::forThisWindow);
    keybindingsPanel.setShowOnStartup(vorl::UiSettings::readShowHelpOnStartup());

    loopManager.reconcileLoopViews();
    if (const auto active = processor.getPublishedActiveLoop())
        loopManager.selectLoop(*active);
    else if (const auto handles = processor.getVoiceHandles(); !handles.empty())
        loopManager.selectLoop(handles.front());

    syncSelectedLoop();
    syncFromProcessor();
    applyStartupPreset();

    lastTickSeconds = nowSeconds();
    pushSelectedLoopSettings();
    startEditorLfos();
    startTimerHz(static_cast<int>(timerHz));

    juce::Component::SafePointer<VORLEditor> safeThis(this);
    juce::Timer::callAfterDelay(static_cast<int>(startupHelpDelayMs),
                                [safeThis]
                                {
                                    if (safeThis != nullptr)
                                        safeThis->keybindingsPanel.showOnceAtStartup();
                                });
    logHostAndWrapper();
}

// The loop area covers the window and takes every click: the overlays and the footer's hot spots get theirs
// first.
void VORLEditor::connectLoopArea()
{
    loopManager.onPanVolumeDrag = [this](double pan, double volumeDb)
    { setSelectedLoopPanAndVolume(pan, volumeDb); };
    loopManager.onSelectionChanged = [this](bool)
    {
        syncSelectedLoop();
        repaint();
    };
    loopManager.onBackgroundDrag = [this](double fraction) { setParameterFromDragFraction(fraction); };
    loopManager.onBackgroundDragEnd = [this] { endBackgroundDrag(); };
    loopManager.onMouseDownFilter = [this](const juce::MouseEvent& event)
    {
        if (parameterGrid.isShown())
            return true;
        if (handleOverlayClick(event.getPosition()))
            return true;
        if (toggleFooterWaveform(event))
            return true;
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
    valueEditor.onReturnKey = [this] { commitValueEntry(); };
    valueEditor.onEscapeKey = [this] { cancelValueEntry(); };
    valueEditor.onFocusLost = [this] { commitValueEntry(); };
    addChildComponent(valueEditor);
}

void VORLEditor::applyStartupPreset()
{
    presetStore.load();
    const int lastPreset = vorl::UiSettings::readLastPresetIndex();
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
    const float areaFit = vorl::computeAreaFitScale();
    const auto forced = vorl::getUiScaleOverride();
    uiScale = forced.value_or(areaFit);
    textScale = vorl::computeTextScale(uiScale);

    int width = vorl::scaledEdge(uiScale, vorl::designWidth);
    int height = vorl::scaledEdge(uiScale, vorl::designHeight);
    const bool standalone = isStandalone();
    const auto options = vorl::readWindowEnvironment(standalone);
    width = options.width.value_or(width);
    height = options.height.value_or(height);
    hideControls = options.hideControls;

    setSize(width, height);
    if (standalone)
    {
        setResizable(true, false);
        setResizeLimits(width, height, std::max(width, vorl::maxWindowEdge),
                        std::max(height, vorl::maxWindowEdge));
    }
    if (vorl::isDebugUiScaleEnabled())
        printScaleLine();
}

void VORLEditor::printScaleLine() const
{
    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getPrimaryDisplay();
    const float globalScale = desktop.getGlobalScaleFactor();
    const double displayScale =
        std::max(display != nullptr ? display->scale : static_cast<double>(globalScale), 1.0);
    const double primaryScale = display != nullptr ? display->scale : -1.0;
    const double primaryDpi = display != nullptr ? display->dpi : -1.0;
    const int userWidth = display != nullptr ? juce::roundToInt(display->userBounds.getWidth()) : -1;
    const int userHeight = display != nullptr ? juce::roundToInt(display->userBounds.getHeight()) : -1;
    const double effective =
        (displayScale >= 1.9 && primaryDpi > 0.0 && primaryDpi < 170.0) ? 1.0 : displayScale;
    const double derived = std::clamp(effective * 0.5, 0.5, 1.0);
    const auto forced = vorl::getUiScaleOverride();
    const juce::String forcedText = forced ? juce::String(*forced, 3) : juce::String("none");
    const auto exec = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    const juce::String line =
        juce::String("[UI_SCALE] stage=ctor algo=classfit-v3 exec=") + exec +
        " wrapper=" + getWrapperTypeName(static_cast<int>(juce::PluginHostType::getPluginLoadedAs())) +
        " standalone=" + (isStandalone() ? "1" : "0") + " globalScale=" + juce::String(globalScale, 3) +
        " displayScale=" + juce::String(displayScale, 3) + " primaryScale=" + juce::String(primaryScale, 3) +
        " primaryDpi=" + juce::String(primaryDpi, 1) + " primaryUser=" + juce::String(userWidth) + "x" +
        juce::String(userHeight) +
        " approxScale=" + juce::String(getApproximateScaleFactorForComponent(this), 3) +
        " forcedScale=" + forcedText + " effectiveScale=" + juce::String(effective, 3) +
        " displayDerivedScale=" + juce::String(derived, 3) +
        " areaFitScale=" + juce::String(vorl::computeAreaFitScale(), 3) +
        " finalScale=" + juce::String(uiScale, 3) + " textScale=" + juce::String(textScale, 3) +
        " editorSize=" + juce::String(getWidth()) + "x" + juce::String(getHeight()) + "\n";
    std::fputs(line.toRawUTF8(), stderr);
    std::fflush(stderr);
}

void VORLEditor::logHostAndWrapper() const
{
    juce::Logger::writeToLog(
        juce::String("[drop] host=") + juce::PluginHostType().getHostDescription() +
        " wrapper=" + getWrapperTypeName(static_cast<int>(juce::PluginHostType::getPluginLoadedAs())));
}

bool VORLEditor::closeOverlayInsteadOfClick()
{
    if (!isKeybindingsOverlayShowing() || hideControls)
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
    if (!isKeybindingsOverlayShowing() || hideControls)
        return false;
    keybindingsPanel.handleClick(point);
    return true;
}

void VORLEditor::mouseDown(const juce::MouseEvent& event)
{
    if (handleOverlayClick(event.getEventRelativeTo(this).getPosition()))
        return;
    grabKeyboardFocus();
}

// A window's first focus goes to the window itself (the standalone app's window wants the keyboard), so the
// keys would wait for a click: the editor takes the keyboard once its window shows. Clicks still grab it after.
void VORLEditor::takeKeyboardFocusOnOpen()
{
    if (!keyboardFocusOnOpenPending || !isShowing() || getPeer() == nullptr)
        return;
    if (!hasKeyboardFocus(true))
        grabKeyboardFocus();
    keyboardFocusOnOpenPending = !hasKeyboardFocus(true);
}

void VORLEditor::openRuntimeWebUi()
{
    if (!processor.isQuonRuntimeAllowed())
    {
        juce::Logger::writeToLog(juce::String("[quon] runtime web UI disabled by policy; ") +
                                 vorl::HeaderStrip::runtimePolicyHint);
        return;
    }
    const auto address = processor.getRuntimeWebUiUrl();
    if (address.isEmpty())
        juce::Logger::writeToLog("[quon] runtime web UI unavailable");
    else
        juce::URL(address).launchInDefaultBrowser();
}

void VORLEditor::toggleFullScreen()
{
    if (!isStandalone())
        return;
    if (auto* peer = getPeer())
        peer->setFullScreen(!peer->isFullScreen());
    headerStrip.updateFullScreenButton();
}

void VORLEditor::transportChanged()
{
    headerStrip.updateTransportButtons();
    headerStrip.repaintTop(vorl::HeaderStrip::height);
}

void VORLEditor::timerCallback()
{
    if (vorl::isDebugUiScaleEnabled() && !timerLinePrinted)
    {
        timerLinePrinted = true;
        const auto screen = getScreenBounds();
        // Numbers through juce::String, which ignores the C locale, as the constructor's line.
        const juce::String line =
            juce::String("[UI_SCALE] stage=timer wrapper=") +
            getWrapperTypeName(static_cast<int>(juce::PluginHostType::getPluginLoadedAs())) +
            " desktopScale=" + juce::String(getDesktopScaleFactor(), 3) +
            " approxScale=" + juce::String(getApproximateScaleFactorForComponent(this), 3) +
            " localSize=" + juce::String(getWidth()) + "x" + juce::String(getHeight()) +
            " screenBounds=" + juce::String(screen.getWidth()) + "x" + juce::String(screen.getHeight()) +
            "\n";
        std::fputs(line.toRawUTF8(), stderr);
        std::fflush(stderr);
    }
    const double now = nowSeconds();
    takeKeyboardFocusOnOpen();
    runHeldKeyAction();
    double dt = 1.0 / timerHz;
    if (lastTickSeconds > 0.0)
        dt = std::clamp(now - lastTickSeconds, 0.0, 0.1);
    lastTickSeconds = now;
    if (hintView.getOverlay().advance(dt))
        repaint();
    sessionJobs.poll();
    messageToast.expire(now);
    headerStrip.updateFullScreenButton();
    headerStrip.updateMonomeStatus();
    headerStrip.updateLoadMeter();
    flushPanVolumeGestures(editorNow());
    syncFromProcessor();
    if (loopManager.getSelectedLoop())
        processor.updateWaveformOverview();
    headerStrip.updateTransportButtons();

    if (hideControls)
        keybindingsPanel.hideAtOnce();
    if (keybindingsPanel.fade())
        repaint();
    updateParameterGridVisibility();
}
