/*
 * Keeps one ring view per loop of the processor and turns mouse gestures into selection,
 * play-position jumps and pan or volume changes. A 60 Hz timer runs the reconcile pass, which
 * drops and adds views by voice handle, reapplies the selection and feeds the views fresh
 * snapshots. A press starts a ring drag or arms a background drag, followPointer carries it on,
 * and the release clears its state. A ring's centre stands for its pan and volume, so the two
 * decibel conversions serve both placing a ring and reading a drag.
 */
#include "editor/LoopManager.h"

#include "processor/VORLProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorl
{
namespace
{
constexpr double topVolumeDb = 12.0;
constexpr double silenceDb = -160.0;
constexpr double silenceAmplitude = 1.0e-8;
} // namespace

// The halves meet at 0.5 for 0 dB. +6 dB gives (12 - 6) / 12 * 0.5 = 0.25; -20 dB is an amplitude
// of 0.1 and gives 0.5 + 0.5 * 0.9 = 0.95.
double volumeDbToFieldY(double volumeDb) noexcept
{
    // NaN would pass through std::clamp unchanged, so it is taken as 0 dB.
    if (std::isnan(volumeDb))
        volumeDb = 0.0;
    if (volumeDb <= -159.999999999)
        return 1.0;
    const double b = std::clamp(volumeDb, silenceDb, topVolumeDb); // +inf counts as +12 dB
    if (b >= 0.0)
        return std::clamp((topVolumeDb - b) / topVolumeDb * 0.5, 0.0, 0.5);
    const double a = std::pow(10.0, b / 20.0);
    if (a <= silenceAmplitude)
        return 1.0;
    return std::clamp(0.5 + 0.5 * (1.0 - a), 0.5, 1.0);
}

// The inverse of volumeDbToFieldY: 0.25 gives 12 - 24 * 0.25 = +6 dB, and 0.75 gives an amplitude
// of 0.5, about -6.02 dB.
double fieldYToVolumeDb(double y) noexcept
{
    y = std::clamp(y, 0.0, 1.0);
    if (y <= 0.5)
        return topVolumeDb - 24.0 * y;
    const double t = 1.0 - 2.0 * (y - 0.5);
    // At the bottom edge t is 0 and its logarithm would be minus infinity.
    if (t <= silenceAmplitude)
        return silenceDb;
    return std::max(20.0 * std::log10(t), silenceDb);
}
} // namespace vorl

namespace
{
constexpr double timingReportIntervalSeconds = 1.0;

double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// The environment is read on the first call only; a later change to the variable has no effect.
bool readDebugUiTiming()
{
    static const bool on = []
    {
        const char* value = std::getenv("VORL_DEBUG_UI_TIMING");
        return value != nullptr && value[0] != '0';
    }();
    return on;
}

bool sameOptional(const std::optional<vorl::VoiceHandle>& a, const std::optional<vorl::VoiceHandle>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || vorl::sameVoiceHandle(*a, *b);
}
} // namespace

LoopManager::LoopManager(VORLProcessor& p) : processor(p)
{
    setOpaque(false);
    debugUiTiming = readDebugUiTiming();
    lastReportSeconds = nowSeconds();
    startTimerHz(timerHz);
}

LoopManager::~LoopManager()
{
    onPanVolumeDrag = nullptr;
    onSelectionChanged = nullptr;
    onBackgroundDrag = nullptr;
    onBackgroundDragEnd = nullptr;
    onMouseDownFilter = nullptr;
    onMouseHover = nullptr;
    loopViews.clear();
}

int LoopManager::viewSize() const
{
    if (getWidth() < 1 || getHeight() < 1)
        return 1;
    return std::min({getWidth(), getHeight(), viewSizeCap});
}

void LoopManager::timerCallback()
{
    reconcileLoopViews();
}

// Also runs on resizing, on selecting and on a press, so a repeat with an unchanged loop list must
// leave views and selection as they are. Dead views go before new ones are placed, and the
// selection is checked once both are done.
void LoopManager::reconcileLoopViews()
{
    if (debugUiTiming)
        ++reconcileCount;
    if (!processor.isEngineReady())
    {
        loopViews.clear();
        setSelection(std::nullopt);
        return;
    }

    const auto handles = processor.getVoiceHandles();
    const auto listed = [&handles](vorl::VoiceHandle loop)
    {
        return std::any_of(handles.begin(), handles.end(),
                           [loop](vorl::VoiceHandle h) { return vorl::sameVoiceHandle(h, loop); });
    };
    loopViews.erase(std::remove_if(loopViews.begin(), loopViews.end(),
                                   [&](const std::unique_ptr<Loop>& view)
                                   { return !listed(view->getVoiceHandle()); }),
                    loopViews.end());

    const int d = viewSize();
    const auto bounds = getLocalBounds();
    for (const auto handle : handles)
    {
        if (findLoop(handle) != nullptr)
            continue;
        auto view = std::make_unique<Loop>(&processor.getEngine(), handle);
        view->setTheme(theme);
        view->setInterceptsMouseClicks(false, false);
        view->setBounds(0, 0, d, d);
        // With two views present, the third is centred 44 px right of and below the middle, before
        // clamping.
        const auto n = static_cast<float>(loopViews.size());
        moveViewCentre(*view, {static_cast<float>(bounds.getX()) +
                                   static_cast<float>(bounds.getWidth()) * 0.5f + newViewOffset * n,
                               static_cast<float>(bounds.getY()) +
                                   static_cast<float>(bounds.getHeight()) * 0.5f + newViewOffset * n});
        clampViewInside(*view);
        addAndMakeVisible(*view);
        view->toFront(false);
        loopViews.push_back(std::move(view));
    }

    if (selectedLoop && findLoop(*selectedLoop) == nullptr)
        setSelection(std::nullopt);
    // Needed even when nothing changed: views just added get their selection flags, and the
    // selected ring returns to the front of them. The listener is not called again for the same
    // handle.
    setSelection(selectedLoop);

    for (auto& view : loopViews)
        feedSnapshot(*view);
    if (debugUiTiming)
        reportTiming();
}

// Keeps the whole view inside, where moveViewCentre holds only its centre. In an area of 800 x
// 400, a 400 px view has half = 200, so its centre may lie from 200 to 600 across but only at 200
// down.
void LoopManager::clampViewInside(Loop& view)
{
    const auto bounds = getLocalBounds();
    const int s =
        std::min({view.getWidth(), view.getHeight(), std::max(1, std::min(getWidth(), getHeight()))});
    const int half = s / 2;
    const auto at = view.getBounds().getCentre();
    const int x =
        std::clamp(at.x, bounds.getX() + half, std::max(bounds.getX() + half, bounds.getRight() - half));
    const int y =
        std::clamp(at.y, bounds.getY() + half, std::max(bounds.getY() + half, bounds.getBottom() - half));
    view.setBounds(x - half, y - half, s, s);
}

void LoopManager::feedSnapshot(Loop& view)
{
    auto& engine = processor.getEngine();
    const auto handle = view.getVoiceHandle();
    const double started = debugUiTiming ? juce::Time::getMillisecondCounterHiRes() : 0.0;
    const auto state = engine.getLoopState(handle);
    if (debugUiTiming)
    {
        ++snapshotCount;
        snapshotMillisecondsTotal += std::max(0.0, juce::Time::getMillisecondCounterHiRes() - started);
    }
    // A loop whose state can't be read keeps the last snapshot its view was given.
    if (state.status != vorl::EngineStatus::ok)
        return;

    // One snapshot is refilled for view after view, so a field not written here would carry over
    // from the loop before. Entries of heads past headCount are such leftovers and must not be
    // read.
    auto& snapshot = scratchSnapshot;
    snapshot.playing = state.isPlaying;
    snapshot.recording = state.isRecording;
    snapshot.armed = processor.isLoopArmed(handle);
    snapshot.windowLengthSeconds = state.windowLengthSeconds;
    snapshot.phase = state.phase;
    snapshot.rate = state.currentRate;
    snapshot.headCount = 0;
    const auto heads = engine.getPlayHeadSnapshots(handle);
    // If this query fails, headCount stays 0 and the view still gets the loop's own state.
    if (heads.status == vorl::EngineStatus::ok)
        for (const auto& head : heads.snapshots)
        {
            if (snapshot.headCount == snapshot.heads.size())
                break;
            auto& out = snapshot.heads[snapshot.headCount++];
            out.source = static_cast<std::uint8_t>(head.source);
            out.state = static_cast<std::uint8_t>(head.state);
            out.phase = head.phase;
            out.rate = head.rate;
            out.gain = head.gain;
            out.note = head.note;
            out.releasing = head.releasing;
        }
    view.applySnapshot(snapshot);
}

void LoopManager::reportTiming()
{
    const double now = nowSeconds();
    if (now - lastReportSeconds < timingReportIntervalSeconds)
        return;
    const double average =
        snapshotCount > 0 ? snapshotMillisecondsTotal / static_cast<double>(snapshotCount) : 0.0;
    std::fprintf(stderr, "[UIDBG_SNAPSHOT reconcile=%llu snapshots=%llu avgSnapshotMs=%.3f loops=%zu]\n",
                 static_cast<unsigned long long>(reconcileCount),
                 static_cast<unsigned long long>(snapshotCount), average, loopViews.size());
    lastReportSeconds = now;
    reconcileCount = snapshotCount = 0;
    snapshotMillisecondsTotal = 0.0;
}

// The selection is copied first, since the reconcile may clear it.
void LoopManager::refreshLoopsKeepingSelection()
{
    const auto kept = selectedLoop;
    reconcileLoopViews();
    if (kept)
        setSelection(findLoop(*kept) != nullptr ? kept : std::nullopt);
}

// Reconciling first gives a loop just made its view. A handle that is not listed leaves the
// selection as it was.
void LoopManager::selectLoop(vorl::VoiceHandle loop)
{
    reconcileLoopViews();
    if (findLoop(loop) != nullptr)
        setSelection(loop);
}

// The comparison must come before the assignment. The listener runs last, with the views already
// updated; going straight from one loop to another also calls it, with true.
void LoopManager::setSelection(std::optional<vorl::VoiceHandle> loop)
{
    const bool changed = !sameOptional(selectedLoop, loop);
    selectedLoop = loop;
    for (auto& view : loopViews)
    {
        const bool isThis = loop && vorl::sameVoiceHandle(*loop, view->getVoiceHandle());
        view->setSelected(isThis);
        view->setNoSelection(!loop.has_value());
        if (isThis)
            view->toFront(false);
    }
    if (changed && onSelectionChanged)
        onSelectionChanged(loop.has_value());
}

// setSelection stores a handle unchecked, so one without a view is reported here as no selection.
std::optional<vorl::VoiceHandle> LoopManager::getSelectedLoop() const
{
    if (selectedLoop && findLoop(*selectedLoop) != nullptr)
        return selectedLoop;
    return std::nullopt;
}

Loop* LoopManager::findLoop(vorl::VoiceHandle loop) const
{
    for (const auto& view : loopViews)
        if (vorl::sameVoiceHandle(view->getVoiceHandle(), loop))
            return view.get();
    return nullptr;
}

void LoopManager::setTheme(vorl::EditorTheme newTheme)
{
    const int value = static_cast<int>(newTheme);
    if (value == theme)
        return;
    theme = value;
    for (auto& view : loopViews)
        view->setTheme(theme);
    repaint();
}

bool LoopManager::isDragging(vorl::VoiceHandle loop) const
{
    return draggingLoop && dragLoop && vorl::sameVoiceHandle(*dragLoop, loop);
}

void LoopManager::placeSelectedLoop(double pan, double volumeDb)
{
    if (selectedLoop)
        placeLoop(*selectedLoop, pan, volumeDb);
}

// Pan 0.5 becomes (0.5 + 1) / 2 = 0.75 across. In an area of 800 x 400, with +6 dB, the centre
// goes to (600, 100).
void LoopManager::placeLoop(vorl::VoiceHandle loop, double pan, double volumeDb)
{
    if (isDragging(loop))
        return; // the editor's tick must not fight the hand
    auto* view = findLoop(loop);
    const auto bounds = getLocalBounds().toDouble();
    if (view == nullptr || bounds.getWidth() <= 1.0 || bounds.getHeight() <= 1.0)
        return;
    const double x = (std::clamp(pan, -1.0, 1.0) + 1.0) / 2.0;
    const double y = vorl::volumeDbToFieldY(volumeDb);
    moveViewCentre(*view, {static_cast<float>(bounds.getX() + x * bounds.getWidth()),
                           static_cast<float>(bounds.getY() + y * bounds.getHeight())});
}

// Only the centre is held inside the area, so a ring may hang half outside; otherwise hard left,
// hard right and silence could not be reached.
void LoopManager::moveViewCentre(Loop& view, juce::Point<float> point)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = std::clamp(point.x, bounds.getX(), bounds.getRight());
    const float y = std::clamp(point.y, bounds.getY(), bounds.getBottom());
    view.setTopLeftPosition(static_cast<int>(std::floor(x - static_cast<float>(view.getWidth()) / 2.0f)),
                            static_cast<int>(std::floor(y - static_cast<float>(view.getHeight()) / 2.0f)));
}

// setSize keeps the top-left corner, then the view is pushed wholly inside. A ring at hard pan is
// therefore pulled inwards until placeLoop sets it again.
void LoopManager::resized()
{
    reconcileLoopViews();
    const int d = viewSize();
    const auto bounds = getLocalBounds();
    for (auto& view : loopViews)
    {
        view->setSize(d, d);
        if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
            continue;
        const int half = d / 2;
        const int x = std::clamp(view->getX() + half, bounds.getX() + half,
                                 std::max(bounds.getX() + half, bounds.getRight() - half));
        const int y = std::clamp(view->getY() + half, bounds.getY() + half,
                                 std::max(bounds.getY() + half, bounds.getBottom() - half));
        view->setTopLeftPosition(x - half, y - half);
    }
}

juce::MouseEvent LoopManager::forEditor(const juce::MouseEvent& event)
{
    return event.getEventRelativeTo(getParentComponent() != nullptr ? getParentComponent() : this);
}

void LoopManager::mouseDown(const juce::MouseEvent& event)
{
    // The filter has the first say. When it takes the press, both kinds of drag are cleared, so
    // the moves and the release that follow change nothing.
    if (onMouseDownFilter && onMouseDownFilter(forEditor(event)))
    {
        draggingLoop = false;
        dragLoop.reset();
        backgroundDragPending = backgroundDragActive = false;
        return;
    }
    reconcileLoopViews();
    backgroundDragPending = backgroundDragActive = false;
    lastPointerPosition = event.position;

    Loop* picked = pickLoopAt(event.getPosition());
    if (picked == nullptr)
    {
        // The second press of a double click clears the selection and arms no background drag.
        if (event.getNumberOfClicks() >= 2)
            setSelection(std::nullopt);
        else
        {
            backgroundDragPending = true;
            mouseDownPosition = event.position;
        }
        draggingLoop = false;
        dragLoop.reset();
        return;
    }

    const auto handle = picked->getVoiceHandle();
    // Read before setSelection overwrites it: a first click on a ring only selects it, and a jump
    // needs the ring to have been selected already.
    const bool wasSelected = selectedLoop && vorl::sameVoiceHandle(*selectedLoop, handle);
    setSelection(handle);
    if (wasSelected && picked->jumpToRingPosition(event.position - picked->getPosition().toFloat()))
    {
        draggingLoop = false;
        dragLoop.reset();
        return;
    }
    draggingLoop = true;
    dragLoop = handle;
    // Keeps the grabbed spot under the pointer. A ring centred at (100, 100) and taken at (110,
    // 90) has the offset (-10, 10), so moving to (130, 90) puts its centre at (120, 100).
    dragOffset = picked->getBounds().toFloat().getCentre() - event.position;
    picked->toFront(false);
    picked->grabKeyboardFocus();
}

Loop* LoopManager::pickLoopAt(juce::Point<int> point) const
{
    Loop* nearest = nullptr;
    int best = 0;
    // From the front: the rings lie on each other in the order they are painted.
    for (int i = getNumChildComponents() - 1; i >= 0; --i)
    {
        auto* view = dynamic_cast<Loop*>(getChildComponent(i));
        if (view == nullptr)
            continue;
        const auto inView = (point - view->getPosition()).toFloat();
        // A ring drawn at the point wins at once, even over a view further forward that was only
        // noted for its wider pick area.
        if (view->coversPoint(inView))
            return view;
        if (!view->containsPickPoint(inView))
            continue;
        // Squared distances sort like real ones, and the strict comparison leaves a tie to the
        // view in front, which was met first.
        const int distance = view->getBounds().getCentre().getDistanceSquaredFrom(point);
        if (nearest == nullptr || distance < best)
        {
            nearest = view;
            best = distance;
        }
    }
    return nearest;
}

void LoopManager::mouseDrag(const juce::MouseEvent& event)
{
    followPointer(event.position);
}

void LoopManager::followPointer(juce::Point<float> position)
{
    lastPointerPosition = position;
    const auto bounds = getLocalBounds().toDouble();
    // Once past 8 px the drag stays active, even if the pointer comes back.
    if (backgroundDragPending && !backgroundDragActive &&
        mouseDownPosition.getDistanceFrom(position) >= backgroundDragThreshold)
        backgroundDragActive = true;
    if (backgroundDragActive)
    {
        if (onBackgroundDrag && bounds.getHeight() > 1.0)
            onBackgroundDrag(std::clamp((position.y - bounds.getY()) / bounds.getHeight(), 0.0, 1.0));
        return;
    }
    if (!draggingLoop || !dragLoop)
        return;
    auto* view = findLoop(*dragLoop);
    if (view == nullptr)
        return;
    // Taken before the move, to tell which axis changed by at least a whole pixel. Pushing on
    // against an edge changes neither, so nothing is sent.
    const auto from = view->getPosition();
    moveViewCentre(*view, position + dragOffset);
    if (bounds.getWidth() <= 1.0 || bounds.getHeight() <= 1.0)
        return;
    // Values come from where the view ended up after clamping and flooring, not from the pointer.
    // A centre at (600, 100) in 800 x 400 gives pan 2 * 0.75 - 1 = 0.5 and +6 dB.
    const auto at = view->getBounds().toDouble().getCentre();
    const double x = (at.x - bounds.getX()) / bounds.getWidth();
    const double y = std::clamp((at.y - bounds.getY()) / bounds.getHeight(), 0.0, 1.0);
    // A step sends what it moved: an upward drag leaves a pan set elsewhere meanwhile alone.
    std::optional<double> pan, volumeDb;
    if (view->getX() != from.x)
        pan = 2.0 * x - 1.0;
    if (view->getY() != from.y)
        volumeDb = vorl::fieldYToVolumeDb(y);
    // The callback carries no handle, so a ring that lost the selection during its drag still
    // moves but sends nothing.
    if ((pan || volumeDb) && selectedLoop && vorl::sameVoiceHandle(*selectedLoop, *dragLoop) &&
        onPanVolumeDrag)
        onPanVolumeDrag(pan, volumeDb);
}

void LoopManager::mouseUp(const juce::MouseEvent& event)
{
    // A release away from the last move is the gesture's last step: the framework reports that position with
    // the release alone, without a drag event before it.
    if (event.position != lastPointerPosition)
        followPointer(event.position);
    // Read after followPointer, since the release itself may pass the threshold. The flags are
    // cleared before the callback, which therefore finds no drag running.
    const bool wasBackgroundDrag = backgroundDragActive;
    draggingLoop = false;
    dragLoop.reset();
    backgroundDragPending = backgroundDragActive = false;
    if (wasBackgroundDrag && onBackgroundDragEnd)
        onBackgroundDragEnd();
}

void LoopManager::mouseMove(const juce::MouseEvent& event)
{
    if (onMouseHover)
        onMouseHover(forEditor(event));
}

void LoopManager::mouseExit(const juce::MouseEvent& event)
{
    if (onMouseHover)
        onMouseHover(forEditor(event));
}
