/*
 * Runs the strip of icon buttons along the editor's top edge, with the load figure at its right
 * end. The constructor builds the icon paths and wires each click to the editor or to a method
 * here; the buttons start transparent and without a shape until updateToolbarButtons gives them
 * both. The update methods then copy the state of editor, processor and window into the buttons,
 * which hold no state of their own to go by. Layout and painting both yield when the editor hides
 * its controls.
 */
#include "editor/HeaderStrip.h"

#include "editor/EditorIcons.h"
#include "editor/MonomeStatus.h"
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

#include <cmath>

namespace
{
constexpr int buttonSide = 18;
constexpr int monomeSide = 16;
constexpr int transportSpacing = 22;
// Five buttons at a spacing of 22: 4 * 22 + 18. It must follow any change to the two sizes or to
// the number of transport buttons.
constexpr int transportGroupWidth = 106;
// Rates this close to 1 count as normal speed; rewind uses the same margin below zero.
constexpr double unityRateTolerance = 1e-6;
} // namespace

vorl::HeaderStrip::FullBoundsShapeButton::FullBoundsShapeButton(const juce::String& name)
    : juce::ShapeButton(name, juce::Colours::transparentBlack, juce::Colours::transparentBlack,
                        juce::Colours::transparentBlack)
{
}

vorl::HeaderStrip::FullBoundsShapeButton::~FullBoundsShapeButton() = default;

bool vorl::HeaderStrip::FullBoundsShapeButton::hitTest(int x, int y)
{
    // The whole square takes the click, including the gaps in an icon's outline.
    return getLocalBounds().contains(x, y);
}

vorl::HeaderStrip::HeaderStrip(VORLEditor& owner, VORLProcessor& processorToShow)
    : editor(owner), processor(processorToShow)
{
    // Clicks between the buttons reach the loop area below.
    setInterceptsMouseClicks(false, true);
    // Gives each button an ID equal to its name, so that it can be looked up among the strip's
    // children.
    for (auto* button :
         {static_cast<juce::ShapeButton*>(&fullScreenButton),
          static_cast<juce::ShapeButton*>(&themeToggleButton), &monomeStatusButton,
          static_cast<juce::ShapeButton*>(&runtimeWebButton),
          static_cast<juce::ShapeButton*>(&tapePlayButton), static_cast<juce::ShapeButton*>(&tapeStopButton),
          static_cast<juce::ShapeButton*>(&tapeFastForwardButton),
          static_cast<juce::ShapeButton*>(&tapeRewindButton),
          static_cast<juce::ShapeButton*>(&tapeRecordButton)})
        button->setComponentID(button->getName());
    buildIconPaths();

    const bool shown = !editor.areControlsHidden();
    fullScreenButton.setTooltip("Enter full screen");
    addButton(
        fullScreenButton, [this] { toggleFullScreen(); }, editor.isStandalone() && shown);
    addButton(
        themeToggleButton, [this] { editor.cycleTheme(); }, shown);

    // This button only shows a status: it is disabled, has no click action and stays hidden until
    // updateMonomeStatus finds a connection.
    monomeStatusButton.setWantsKeyboardFocus(false);
    monomeStatusButton.setEnabled(false);
    addChildComponent(monomeStatusButton);

    tapePlayButton.setTooltip("Play");
    tapeStopButton.setTooltip("Stop (press again for start)");
    tapeFastForwardButton.setTooltip("Fast Forward");
    tapeRewindButton.setTooltip("Rewind");
    tapeRecordButton.setTooltip("Record");
    addButton(
        tapeRewindButton, [this] { editor.tapeRewind(); }, shown);
    addButton(
        tapeStopButton, [this] { editor.tapeStop(); }, shown);
    addButton(
        tapePlayButton, [this] { editor.tapePlay(); }, shown);
    addButton(
        tapeFastForwardButton, [this] { editor.tapeFastForward(); }, shown);
    addButton(
        tapeRecordButton, [this] { editor.tapeRecord(); }, shown);

    // Where the policy forbids the runtime, the button is hidden and also disabled, so showing it
    // later would still not make it clickable.
    const bool runtimeAllowed = processor.isQuonRuntimeAllowed();
    runtimeWebButton.setTooltip("Open runtime web editor");
    addButton(
        runtimeWebButton, [this] { openRuntimeWebUi(); }, runtimeAllowed && shown);
    runtimeWebButton.setEnabled(runtimeAllowed);
    if (!runtimeAllowed)
        runtimeWebButton.setTooltip(juce::String("Runtime web editor is disabled in plugin wrappers. ") +
                                    HeaderStrip::runtimePolicyHint);
}

vorl::HeaderStrip::~HeaderStrip() = default;

void vorl::HeaderStrip::toggleFullScreen()
{
    if (!editor.isStandalone())
        return;
    // The peer is null while the editor is not on the desktop. The button is refreshed from the
    // window's own state afterwards, not from the state asked for.
    if (auto* peer = editor.getPeer())
        peer->setFullScreen(!peer->isFullScreen());
    updateFullScreenButton();
}

void vorl::HeaderStrip::openRuntimeWebUi()
{
    // Asks the policy again at the moment of the click, so the method holds the rule by itself and
    // not only through the disabled button.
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

// A click while the key help shows only closes the help.
void vorl::HeaderStrip::addButton(juce::ShapeButton& button, std::function<void()> action, bool show)
{
    button.onClick = [this, action = std::move(action)]
    {
        if (!editor.closeOverlayInsteadOfClick())
            action();
    };
    // Clicking a button must not take the keyboard focus, or the editor's keys would stop reaching
    // it.
    button.setWantsKeyboardFocus(false);
    button.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // Added without being made visible, as the show argument decides that on the next line.
    addChildComponent(button);
    button.setVisible(show);
}

void vorl::HeaderStrip::buildIconPaths()
{
    // The paths are built once and kept as members, so that the frequent updates only hand them to
    // the buttons.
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
}

void vorl::HeaderStrip::setButtonIcon(juce::ShapeButton& button, const juce::Path& icon)
{
    constexpr bool resizeButtonToShape = false, keepProportions = true, dropShadow = false;
    // An empty path leaves the button the shape it already has. The shape is scaled into the
    // button's bounds with its proportions kept, so the layout alone decides the size.
    if (!icon.isEmpty())
        button.setShape(icon, resizeButtonToShape, keepProportions, dropShadow);
}

void vorl::HeaderStrip::colourButton(juce::ShapeButton& button, juce::Colour normal)
{
    // Setting a shape button's colours does not repaint it; the timer sets them every tick, so only a change
    // does.
    static const juce::Identifier shownColour("vorlNormalColour");
    // The colour's 32 bits are unsigned and would not fit a signed int, so the property holds them
    // as a 64-bit integer.
    const auto argb = static_cast<juce::int64>(normal.getARGB());
    auto& properties = button.getProperties();
    if (properties.contains(shownColour) && static_cast<juce::int64>(properties[shownColour]) == argb)
        return;
    // The last colour is stored on the button itself, so every button remembers its own. Colours
    // set elsewhere without this property would make the comparison above miss a change.
    properties.set(shownColour, argb);
    button.setColours(normal, vorl::withAlpha(normal, 0.7f), vorl::withAlpha(normal, 0.5f));
    button.repaint();
}

// Refreshes every icon and colour, so it is the call to make after a theme change. It ends by
// updating the transport colours, which depend on both the theme and the loops.
void vorl::HeaderStrip::updateToolbarButtons()
{
    const auto muted = editor.getMutedColour();
    colourButton(runtimeWebButton, muted);
    setButtonIcon(runtimeWebButton, terminalIconPath);
    setButtonIcon(tapePlayButton, playIconPath);
    setButtonIcon(tapeStopButton, squareIconPath);
    setButtonIcon(tapeFastForwardButton, fastForwardIconPath);
    setButtonIcon(tapeRewindButton, rewindIconPath);
    setButtonIcon(tapeRecordButton, circleIconPath);
    updateFullScreenButton();

    colourButton(themeToggleButton, muted);
    // Icon and tooltip show the theme the next click leads to, not the present one; the cycle runs
    // dark, smile, light, dark. They must agree with the order in which the editor's cycleTheme
    // moves.
    switch (editor.getTheme())
    {
    case vorl::EditorTheme::dark:
        setButtonIcon(themeToggleButton, smileIconPath);
        themeToggleButton.setTooltip("Switch to smile mode");
        break;
    case vorl::EditorTheme::smile:
        setButtonIcon(themeToggleButton, sunIconPath);
        themeToggleButton.setTooltip("Switch to light mode");
        break;
    case vorl::EditorTheme::light:
        setButtonIcon(themeToggleButton, moonIconPath);
        themeToggleButton.setTooltip("Switch to dark mode");
        break;
    }
    colourButton(monomeStatusButton, muted);
    setButtonIcon(monomeStatusButton, monomeIconPath);
    updateTransportButtons();
}

void vorl::HeaderStrip::updateFullScreenButton()
{
    // A plugin's window belongs to its host, so there the button is hidden and given empty bounds.
    if (!editor.isStandalone())
    {
        fullScreenButton.setVisible(false);
        fullScreenButton.setBounds({});
        return;
    }
    colourButton(fullScreenButton, editor.getMutedColour());
    const auto* peer = editor.getPeer();
    // Read from the window each time, as the user can also leave full screen by other means than
    // this button. Without a peer it counts as not full screen.
    const bool fullScreen = peer != nullptr && peer->isFullScreen();
    setButtonIcon(fullScreenButton, fullScreen ? minimizeIconPath : maximizeIconPath);
    const juce::String tip = fullScreen ? "Exit full screen" : "Enter full screen";
    // Set only on a change, as this runs repeatedly.
    if (fullScreenButton.getTooltip() != tip)
        fullScreenButton.setTooltip(tip);
}

void vorl::HeaderStrip::updateTransportButtons()
{
    bool play = false, stop = false, fastForward = false, rewind = false, record = false;
    // With a loop selected the lights follow that loop. Playing at rate 1 lights play, any other
    // positive rate lights fast forward, even 0.5, and a negative one rewind; a loop that plays at
    // rate 0 lights none of the three. A loop without a valid state counts as stopped. Record is
    // independent of the others.
    if (const auto selected = editor.getSelectedLoop())
    {
        const auto state = editor.getLoopTransportState(*selected);
        const bool playing = state.valid && state.playing;
        play = playing && std::abs(state.rate - 1.0) <= unityRateTolerance;
        stop = !playing;
        fastForward = playing && state.rate > 0.0 && std::abs(state.rate - 1.0) > unityRateTolerance;
        rewind = playing && state.rate < -unityRateTolerance;
        record = state.valid && state.recording;
    }
    else
    {
        const auto loops = processor.getVoiceHandles();
        // Without a selection play means that all loops play and stop that none does, so a mixture
        // lights neither. Loops without a valid state are passed over.
        bool allPlaying = true, nonePlaying = true;
        for (const auto loop : loops)
        {
            const auto state = editor.getLoopTransportState(loop);
            if (!state.valid)
                continue;
            allPlaying = allPlaying && state.playing;
            nonePlaying = nonePlaying && !state.playing;
        }
        // Both flags start true, so without the test for an empty list both buttons would light
        // when there are no loops.
        play = !loops.empty() && allPlaying;
        stop = !loops.empty() && nonePlaying;
    }
    const auto colours = editor.getThemeColours();
    const auto inactive = vorl::withAlpha(colours.muted, 0.82f);
    colourButton(tapePlayButton, play ? colours.foreground : inactive);
    colourButton(tapeStopButton, stop ? colours.foreground : inactive);
    colourButton(tapeFastForwardButton, fastForward ? colours.foreground : inactive);
    colourButton(tapeRewindButton, rewind ? colours.foreground : inactive);
    colourButton(tapeRecordButton, record ? colours.accent : inactive);
}

void vorl::HeaderStrip::updateMonomeStatus()
{
    const auto status = getMonomeStatus(processor);
    // Returns early when nothing changed, which spares a repaint on every call.
    if (status.connected == monomeConnected && status.text == monomeStatusText)
        return;
    monomeConnected = status.connected;
    monomeStatusText = status.text;
    const bool hidden = editor.areControlsHidden();
    monomeStatusButton.setVisible(monomeConnected && !hidden);
    monomeStatusButton.setTooltip(monomeStatusText);
    if (!hidden)
        repaintTop(height);
}

void vorl::HeaderStrip::updateLoadMeter()
{
    const double sample = std::clamp(processor.getCpuLoadPercent(), 0.0, 100.0);
    // The first sample is taken whole, so the figure does not have to climb from zero.
    if (!loadMeterPrimed)
    {
        smoothedLoadPercent = sample;
        loadMeterPrimed = true;
    }
    else
    {
        // Rises four times as fast as it falls, so short peaks show and then fade slowly. From 10,
        // a sample of 60 gives 16; from 60, a sample of 10 gives 58.5.
        smoothedLoadPercent += (sample - smoothedLoadPercent) * (sample > smoothedLoadPercent ? 0.12 : 0.03);
    }
    const int target = std::clamp(static_cast<int>(std::lround(smoothedLoadPercent)), 0, 100);
    const int before = displayedLoadPercent;
    // The figure moves by at most one percent a call, so it counts up or down without jumping. A
    // negative figure means that none has been shown yet, and the target is then taken at once.
    if (displayedLoadPercent >= 0)
        displayedLoadPercent += std::clamp(target - displayedLoadPercent, -1, 1);
    else
        displayedLoadPercent = target;
    // Only a change of the whole number costs a repaint.
    if (displayedLoadPercent != before)
        repaintTop(32);
}

void vorl::HeaderStrip::repaintTop(int heightPixels)
{
    // Limits the area to the strip and insets it by 8 pixels at the sides and 4 at top and bottom;
    // the max keeps it from turning negative in a tiny strip.
    const int h = std::min(heightPixels, getHeight());
    repaint(8, 4, std::max(getWidth() - 16, 0), std::max(h - 8, 0));
}

void vorl::HeaderStrip::resized()
{
    const int w = getWidth();
    juce::ShapeButton* buttons[] = {&fullScreenButton, &themeToggleButton,     &monomeStatusButton,
                                    &runtimeWebButton, &tapeRewindButton,      &tapeStopButton,
                                    &tapePlayButton,   &tapeFastForwardButton, &tapeRecordButton};
    // Hidden buttons also get empty bounds, so that nothing is left to take a click.
    if (editor.areControlsHidden())
    {
        for (auto* button : buttons)
        {
            button->setVisible(false);
            button->setBounds({});
        }
        return;
    }
    const int header = getHeight();
    // The height left over once 6 pixels of margin at top and bottom and the button's 18 are taken
    // off; half of it centres the row. A strip 44 high gives 14 and a row at 13, with 13 pixels
    // above and below. The monome icon is 2 pixels smaller and so starts one lower.
    const int q = header > 12 ? header - 30 : -18;
    const int qMonome = header > 12 ? header - 28 : -16;
    const int row = 6 + q / 2;
    const int monomeRow = 6 + qMonome / 2;
    if (editor.isStandalone())
    {
        // The left group advances by 24 pixels a button. Without the full screen button the others
        // each move one place to the left.
        fullScreenButton.setBounds(10, row, buttonSide, buttonSide);
        themeToggleButton.setBounds(34, row, buttonSide, buttonSide);
        runtimeWebButton.setBounds(58, row, buttonSide, buttonSide);
        monomeStatusButton.setBounds(82, monomeRow, monomeSide, monomeSide);
    }
    else
    {
        fullScreenButton.setVisible(false);
        fullScreenButton.setBounds({});
        themeToggleButton.setBounds(10, row, buttonSide, buttonSide);
        runtimeWebButton.setBounds(34, row, buttonSide, buttonSide);
        monomeStatusButton.setBounds(58, monomeRow, monomeSide, monomeSide);
    }
    int start = 10;
    // Centres the transport group: at a width of 400 it starts at 190 - 43 = 147 and ends at 253.
    // The limit of w - 116 keeps 10 pixels free on the right, and a strip too narrow to centre it
    // starts the group at 10.
    if (w - 20 > transportGroupWidth)
    {
        const int centred = (w - 20) / 2 - 43;
        if (centred >= start)
            start = std::min(centred, w - 116);
    }
    int left = start;
    for (auto* button :
         {&tapeRewindButton, &tapeStopButton, &tapePlayButton, &tapeFastForwardButton, &tapeRecordButton})
    {
        button->setBounds(left, row, buttonSide, buttonSide);
        left += transportSpacing;
    }
    // Each button is raised in turn, so the later ones end on top: where a narrow window makes the
    // groups overlap, the transport buttons lie over the left group. The false leaves the keyboard
    // focus alone.
    for (auto* button : buttons)
        button->toFront(false);
}

// The load figure is drawn over the buttons, as they may share the strip's right end in a narrow window.
void vorl::HeaderStrip::paintOverChildren(juce::Graphics& g)
{
    if (editor.areControlsHidden())
        return;
    int load = displayedLoadPercent;
    // Until updateLoadMeter has run, the processor's present load is shown unsmoothed.
    if (load < 0)
        load = std::clamp(static_cast<int>(std::lround(processor.getCpuLoadPercent())), 0, 100);
    g.setColour(editor.getMutedColour());
    // The box is at most 28 pixels high, so in a taller strip the figure stays near the top. The
    // fitted mode is given the strip's width less 10 pixels on each side.
    texts
        .laidOut(juce::String(load) + "%", editor.editorFont(18.0f),
                 {10, 6, std::max(getWidth() - 20, 0), std::min(std::max(getHeight() - 12, 0), 28)},
                 juce::Justification::centredRight, TextFit::fitted)
        .draw(g);
}
