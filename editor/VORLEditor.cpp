#include "editor/VORLEditor.h"

#include "editor/EditorIcons.h"
#include "editor/KeybindingsLayout.h"
#include "editor/LfoCells.h"
#include "editor/MonomeStatus.h"
#include "editor/ParameterKindTable.h"
#include "editor/UiScale.h"
#include "processor/VORLProcessor.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr double timerHz = 60.0;
constexpr double startupHelpDelayMs = 500.0;
constexpr float helpFadePerTick = 0.08f;
constexpr const char* runtimePolicyHint = "Set VORL_QUON_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.";
} // namespace

VORLEditor::FullBoundsShapeButton::FullBoundsShapeButton(const juce::String& name)
    : juce::ShapeButton(name, juce::Colours::transparentBlack, juce::Colours::transparentBlack,
                        juce::Colours::transparentBlack)
{
}

VORLEditor::FullBoundsShapeButton::~FullBoundsShapeButton() = default;

bool VORLEditor::FullBoundsShapeButton::hitTest(int x, int y)
{
    return getLocalBounds().contains(x, y);
}

VORLEditor::VORLEditor(VORLProcessor& p) : juce::AudioProcessorEditor(p), processor(p), loopManager(p)
{
    for (auto* button :
         {static_cast<juce::ShapeButton*>(&fullScreenButton),
          static_cast<juce::ShapeButton*>(&themeToggleButton), &monomeStatusButton,
          static_cast<juce::ShapeButton*>(&runtimeWebButton),
          static_cast<juce::ShapeButton*>(&tapePlayButton), static_cast<juce::ShapeButton*>(&tapeStopButton),
          static_cast<juce::ShapeButton*>(&tapeFastForwardButton),
          static_cast<juce::ShapeButton*>(&tapeRewindButton),
          static_cast<juce::ShapeButton*>(&tapeRecordButton)})
        button->setComponentID(button->getName());

    computeScaleAndSize();
    hintOverlay.setTextScale(textScale);

    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    typeface = vorl::loadTypeface("Poppins-Regular.ttf");
    if (typeface != nullptr)
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(typeface);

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
        if (parameterGridVisible)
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
    addAndMakeVisible(loopManager);

    buildIconPaths();

    const bool standalone = isStandalone();
    fullScreenButton.onClick = [this]
    {
        if (!closeOverlayInsteadOfClick())
            toggleFullScreen();
    };
    fullScreenButton.setWantsKeyboardFocus(false);
    fullScreenButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    fullScreenButton.setTooltip("Enter full screen");
    addChildComponent(fullScreenButton);
    fullScreenButton.setVisible(standalone && !hideControls);

    themeToggleButton.onClick = [this]
    {
        if (!closeOverlayInsteadOfClick())
            cycleTheme();
    };
    themeToggleButton.setWantsKeyboardFocus(false);
    themeToggleButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    addChildComponent(themeToggleButton);
    themeToggleButton.setVisible(!hideControls);

    monomeStatusButton.setWantsKeyboardFocus(false);
    monomeStatusButton.setEnabled(false);
    addChildComponent(monomeStatusButton);

    tapePlayButton.setTooltip("Play");
    tapeStopButton.setTooltip("Stop (press again for start)");
    tapeFastForwardButton.setTooltip("Fast Forward");
    tapeRewindButton.setTooltip("Rewind");
    tapeRecordButton.setTooltip("Record");
    const std::pair<FullBoundsShapeButton*, void (VORLEditor::*)()> tapeButtons[] = {
        {&tapeRewindButton, &VORLEditor::tapeRewind},
        {&tapeStopButton, &VORLEditor::tapeStop},
        {&tapePlayButton, &VORLEditor::tapePlay},
        {&tapeFastForwardButton, &VORLEditor::tapeFastForward},
        {&tapeRecordButton, &VORLEditor::tapeRecord}};
    for (const auto& [button, action] : tapeButtons)
    {
        button->onClick = [this, action = action]
        {
            if (!closeOverlayInsteadOfClick())
                (this->*action)();
        };
        button->setWantsKeyboardFocus(false);
        button->setMouseCursor(juce::MouseCursor::PointingHandCursor);
        addChildComponent(*button);
        button->setVisible(!hideControls);
    }

    const bool runtimeAllowed = processor.isQuonRuntimeAllowed();
    runtimeWebButton.setTooltip("Open runtime web editor");
    runtimeWebButton.onClick = [this]
    {
        if (!closeOverlayInsteadOfClick())
            openRuntimeWebUi();
    };
    runtimeWebButton.setWantsKeyboardFocus(false);
    runtimeWebButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    addChildComponent(runtimeWebButton);
    runtimeWebButton.setEnabled(runtimeAllowed);
    runtimeWebButton.setVisible(runtimeAllowed && !hideControls);
    if (!runtimeAllowed)
        runtimeWebButton.setTooltip(juce::String("Runtime web editor is disabled in plugin wrappers. ") +
                                    runtimePolicyHint);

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

    setTheme(vorl::UiSettings::readTheme(), false);
    showHelpOnStartup = vorl::UiSettings::readShowHelpOnStartup();

    loopManager.refreshLoops(false);
    if (const auto active = processor.getPublishedActiveLoop())
        loopManager.selectLoop(*active);
    else if (const auto handles = processor.getVoiceHandles(); !handles.empty())
        loopManager.selectLoop(handles.front());

    syncSelectedLoop();
    syncFromProcessor();

    presetStore.load();
    const int lastPreset = vorl::UiSettings::readLastPresetIndex();
    const bool autoApply = processor.consumeStartupPresetAutoApply();
    const bool validIndex = lastPreset >= 0 && lastPreset < static_cast<int>(presetStore.getPresets().size());
    if (autoApply && validIndex)
    {
        juce::Logger::writeToLog("[lifecycle] startup preset applying index=" + juce::String(lastPreset));
        presetStore.apply(lastPreset, false);
    }
    else
    {
        juce::Logger::writeToLog(
            juce::String("[lifecycle] startup preset skipped; selecting init patch index=0 (") +
            (validIndex ? "last preset retained on disk only" : "no valid saved preset") + ")");
        presetStore.setSelectedIndex(0);
    }

    lastTickSeconds = nowSeconds();
    pushSelectedLoopSettings();

    for (std::size_t kind = vorl::firstGlobalKind; kind < editorLfo.size(); ++kind)
    {
        const int k = static_cast<int>(kind);
        vorl::initLfoCell(k, editorLfo[kind], getParameterValue(k), getParameterMinimum(k),
                          getParameterMaximum(k), getParameterStep(k));
        editorLfo[kind].enabled = false;
    }
    const auto published = processor.getPublishedGlobalControls();
    vorl::storeGlobalControlUpdate(globalValues, published.overrides);
    for (std::size_t kind = vorl::firstGlobalKind; kind < editorLfo.size(); ++kind)
        editorLfo[kind] = published.lfos[kind];

    helpOverlayAlpha = 0.0f;
    helpOverlayTarget = 0.0f;
    startTimerHz(static_cast<int>(timerHz));

    juce::Component::SafePointer<VORLEditor> safeThis(this);
    juce::Timer::callAfterDelay(static_cast<int>(startupHelpDelayMs),
                                [safeThis]
                                {
                                    if (safeThis != nullptr)
                                        safeThis->showStartupHelp();
                                });
    logHostAndWrapper();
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

void VORLEditor::buildIconPaths()
{
    sunIconPath = vorl::makeSunIcon();
    moonIconPath = vorl::makePathDataIcon("moon", "M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z");
    smileIconPath = vorl::loadSvgIcon("smile.svg");
    maximizeIconPath = vorl::makePathDataIcon(
        "maximize",
        "M8 3H5a2 2 0 0 0-2 2v3M16 3h3a2 2 0 0 1 2 2v3M8 21H5a2 2 0 0 1-2-2v-3M16 21h3a2 2 0 0 0 2-2v-3");
    minimizeIconPath = vorl::makePathDataIcon(
        "minimize",
        "M8 3v3a2 2 0 0 1-2 2H3M21 8h-3a2 2 0 0 1-2-2V3M3 16h3a2 2 0 0 1 2 2v3M16 21v-3a2 2 0 0 1 2-2h3");
    terminalIconPath = vorl::makePathDataIcon("terminal", "M4 17L10 11L4 5M12 19L20 19");
    monomeIconPath = vorl::makeMonomeIcon();
    playIconPath = vorl::loadSvgIcon("play.svg");
    squareIconPath = vorl::loadSvgIcon("square.svg");
    fastForwardIconPath = vorl::loadSvgIcon("fast-forward.svg");
    rewindIconPath = vorl::loadSvgIcon("rewind.svg");
    circleIconPath = vorl::loadSvgIcon("circle.svg");
    closeIconPath = vorl::loadSvgIcon("x.svg");
}

void VORLEditor::logHostAndWrapper() const
{
    juce::Logger::writeToLog(
        juce::String("[drop] host=") + juce::PluginHostType().getHostDescription() +
        " wrapper=" + getWrapperTypeName(static_cast<int>(juce::PluginHostType::getPluginLoadedAs())));
}

void VORLEditor::showStartupHelp()
{
    if (!startupHelpPending)
        return;
    startupHelpPending = false;
    if (hideControls)
    {
        helpOverlayAlpha = helpOverlayTarget = 0.0f;
        return;
    }
    if (showHelpOnStartup)
    {
        helpOverlayTarget = 1.0f;
        helpOverlayAlpha = 0.0f;
        repaint();
    }
}

bool VORLEditor::isKeybindingsOverlayShowing() const
{
    return helpOverlayAlpha > 0.001f || helpOverlayTarget > 0.5f;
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
    helpOverlayAlpha = helpOverlayTarget = 0.0f;
    showHelpOnStartup = false;
    vorl::UiSettings::writeShowHelpOnStartup(false);
    loopManager.setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

juce::Rectangle<int> VORLEditor::getKeybindingsPanelBounds() const
{
    return vorl::keybindingsPanelBounds(getLocalBounds());
}

juce::Rectangle<int> VORLEditor::getKeybindingsCloseBounds() const
{
    const auto panel = getKeybindingsPanelBounds();
    const int side = static_cast<int>(std::max(24.0f * uiScale, 16.0f));
    const int margin = static_cast<int>(std::max(10.0f * uiScale, 8.0f));
    return {panel.getRight() - margin - side, panel.getY() + margin, side, side};
}

bool VORLEditor::handleOverlayClick(juce::Point<int> point)
{
    if (!isKeybindingsOverlayShowing() || hideControls)
        return false;
    // Inside the panel a click does nothing; on its close box or outside it closes the panel.
    if (getKeybindingsCloseBounds().contains(point) || !getKeybindingsPanelBounds().contains(point))
        closeKeybindingsOverlay();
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
                                 runtimePolicyHint);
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
    updateFullScreenButton();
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
    if (hintOverlay.advance(dt))
        repaint();
    sessionJobs.poll();
    if (toastVisible && now >= toastExpirySeconds)
        hideToast();
    updateFullScreenButton();
    updateMonomeStatus();
    updateLoadMeter();
    flushPanVolumeGestures(editorNow());
    syncFromProcessor();
    if (loopManager.getSelectedLoop())
        processor.updateWaveformOverview();
    updateTransportButtons();

    if (hideControls)
        helpOverlayAlpha = helpOverlayTarget = 0.0f;
    const float before = helpOverlayAlpha;
    const float step = std::clamp(helpOverlayTarget - helpOverlayAlpha, -helpFadePerTick, helpFadePerTick);
    helpOverlayAlpha += step;
    if (helpOverlayAlpha != before)
        repaint();
    updateParameterGridVisibility();
}

void VORLEditor::updateMonomeStatus()
{
    const auto status = getMonomeStatus(processor);
    if (status.connected == monomeConnected && status.text == monomeStatusText)
        return;
    monomeConnected = status.connected;
    monomeStatusText = status.text;
    monomeStatusButton.setVisible(monomeConnected && !hideControls);
    monomeStatusButton.setTooltip(monomeStatusText);
    if (!hideControls)
        repaintHeaderStrip(42);
}

void VORLEditor::updateLoadMeter()
{
    const double sample = std::clamp(processor.getCpuLoadPercent(), 0.0, 100.0);
    if (!loadMeterPrimed)
    {
        smoothedLoadPercent = sample;
        loadMeterPrimed = true;
    }
    else
    {
        smoothedLoadPercent += (sample - smoothedLoadPercent) * (sample > smoothedLoadPercent ? 0.12 : 0.03);
    }
    const int target = std::clamp(static_cast<int>(std::lround(smoothedLoadPercent)), 0, 100);
    const int before = displayedLoadPercent;
    if (displayedLoadPercent >= 0)
        displayedLoadPercent += std::clamp(target - displayedLoadPercent, -1, 1);
    else
        displayedLoadPercent = target;
    if (displayedLoadPercent != before)
        repaintHeaderStrip(32);
}

void VORLEditor::repaintHeaderStrip(int heightPixels)
{
    const int h = std::min(heightPixels, getHeight());
    repaint(8, 4, std::max(getWidth() - 16, 0), std::max(h - 8, 0));
}

//==================================================================================================
