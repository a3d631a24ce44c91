// What the grid asks of the processor, the grid's changes of loop values, the block's grid service and the
// grid status line.
#include "processor/GridHost.h"

#include "controls/ControlIntake.h"
#include "controls/HostParameterValues.h"
#include "grid/MonomeGridController.h"
#include "processor/ControlEdge.h"
#include "processor/DebugSwitches.h"
#include "processor/EngineValueDoor.h"
#include "processor/LoopList.h"
#include "processor/LoopRegistry.h"
#include "processor/StructuralChanges.h"

namespace vorl
{
namespace
{
constexpr int gridRequestPollMs = 25;

// A sweep switched on carries on from the value at this block; one switched off stops.
void applyGridSweep(ParameterLfo& cell, const LfoCellPatch& sweep, double value, double nowSeconds)
{
    if (sweep.enabled.value_or(false))
        continueLfoFrom(cell, sweep.min.value_or(0.0), sweep.max.value_or(0.0), cell.period, value,
                        nowSeconds);
    else
        cell.enabled = false;
}
} // namespace

GridHost::GridHost(Parts parts)
    : engine(parts.engine), loops(parts.loops), structural(parts.structural),
      controlState(parts.controlState), controls(parts.controls), valueDoor(parts.valueDoor),
      owner(parts.owner), grid(parts.engine, *this, *this), requestTimer(parts.loopList)
{
}

GridHost::~GridHost() = default;

void GridHost::RequestTimer::timerCallback()
{
    loopList.applyGridLoopRequests();
}

void GridHost::startRequestPolling()
{
    requestTimer.startTimer(gridRequestPollMs);
}

void GridHost::stopRequestPolling()
{
    requestTimer.stopTimer();
}

void GridHost::enableGridSearch()
{
    const std::lock_guard<std::mutex> hold(controllerMutex);
    gridSearchEnabled = true;
}

void GridHost::ensureGridController()
{
    const std::lock_guard<std::mutex> hold(controllerMutex);
    if (!gridSearchEnabled)
        return;
    if (gridController == nullptr)
    {
        gridController = std::make_unique<MonomeGridController>(
            [this](std::uint32_t x, std::uint32_t y, bool pressed)
            { queueGridInput(static_cast<int>(x), static_cast<int>(y), pressed); },
            [this](std::int32_t width, std::int32_t height, std::vector<float>& levels)
            { renderGridLedFrame(width, height, levels); });
    }
    gridController->start();
}

void GridHost::releaseGridController()
{
    gridController.reset();
}

void GridHost::reserveQueues()
{
    gridControlBatch.reserve(gridControlBatchCapacity);
    // The queue and the batch swap storage every block: both keep room for the whole queue, so a grid page
    // pushing on the audio thread never allocates.
    grid.reserveGridControlEvents(gridControlBatchCapacity);
    // The key queue and the audio thread's batch swap storage too.
    grid.reserveGridInput();
}

bool GridHost::isGridConnected() const
{
    return gridController != nullptr && gridController->getStatus().connected;
}

void GridHost::queueGridInput(int x, int y, bool pressed)
{
    grid.queueGridInput(x, y, pressed, gridController != nullptr ? gridController->getStatus().cols : 0,
                        owner.nowSeconds());
}

void GridHost::renderGridLedFrame(int width, int height, std::vector<float>& levels)
{
    // Never waits: a frame that meets a structural change keeps the last picture, and the next one catches up.
    const std::unique_lock<std::mutex> engineSettled(structural.engineRebuildGate(), std::try_to_lock);
    if (engineSettled.owns_lock())
        grid.renderGridLedFrame(width, height, levels);
}

MonomeStatusText GridHost::getMonomeStatus() const
{
    MonomeStatusText status;
    if (gridController == nullptr)
        return status;
    const auto info = gridController->getDeviceInfo();
    if (info.connected)
    {
        status.connected = true;
        status.cols = info.cols;
        status.rows = info.rows;
        status.text = "monome " + juce::String(info.cols) + "x" + juce::String(info.rows);
        if (!info.name.empty())
            status.text += " | " + juce::String(info.name);
        if (!info.serial.empty())
            status.text += " | serial=" + juce::String(info.serial);
        return status;
    }
    status.text = info.owner ? "monome: disconnected" : "monome: owned by another instance";
    return status;
}

void GridHost::runGridSteps(double now, double blockSeconds)
{
    const bool patternPlaying = grid.isPatternPlaying();
    const bool anyGridFlag =
        grid.isConnected() || grid.isInputPending() || patternPlaying || grid.areNotesActive();
    const auto status = gridController != nullptr ? gridController->getStatus() : MonomeGridStatus{};
    if (gridController != nullptr || anyGridFlag)
        grid.syncGridConnection(gridController != nullptr ? &status : nullptr);

    if (!status.connected && !grid.isInputPending() && !patternPlaying && !grid.areNotesActive())
        return;
    grid.processGridPendingLoopRemoval(now);
    grid.dispatchGridEvents(status);
    applyGridKeyChanges(now);
    if (grid.isPatternPlaying())
        grid.applyGridPatternPlayback(blockSeconds);
}

bool GridHost::isLoopNumberInUse(int loopNumber) const
{
    return loops.isLoopNumberInUse(loopNumber);
}

bool GridHost::isGridEngineReady() const
{
    return owner.isEngineReady();
}

// The grid asks on the audio thread; the loop is created or removed on the message thread with audio
// processing suspended, so the audio thread neither allocates a loop's buffers nor frees them while other
// threads may read them.
void GridHost::requestGridLoopCreation(int loopNumber) noexcept
{
    loops.requestGridLoopCreation(loopNumber);
}

void GridHost::requestGridLoopRemoval(VoiceHandle loop) noexcept
{
    loops.requestGridLoopRemoval(loop);
}

void GridHost::selectGridLoop(VoiceHandle loop)
{
    controls.requestActiveLoop(loop);
}

void GridHost::toggleGridLoopRecord(VoiceHandle loop)
{
    owner.toggleRecord(loop);
}

void GridHost::toggleGridLoopPlay(VoiceHandle loop)
{
    engine.applyTransportAction(loop, TransportAction::TogglePlay);
}

GridLengthQuantize GridHost::getGridLengthQuantize() const
{
    // Inside the audio callback these are the values in force, as recording decisions read them.
    const auto settings = controls.getGlobalSettings();
    return {settings.lengthQuantizeMode, settings.lengthQuantizeBpm};
}

double GridHost::gridNowSeconds() const
{
    return owner.nowSeconds();
}

bool GridHost::isGridDebugEnabled() const
{
    return isDebugMonomePatternEnabled();
}

void GridHost::logMonomePattern(const juce::String& text)
{
    if (isDebugMonomePatternEnabled())
        juce::Logger::writeToLog("[MONOME_PATTERN] " + text);
}

bool GridHost::applyGridControlEvents(double nowSeconds)
{
    grid.takeGridControlEvents(gridControlBatch);
    bool changed = false;
    for (const auto& change : gridControlBatch)
        changed = applyGridLoopChange(change, nowSeconds) || changed;
    return changed;
}

void GridHost::applyGridKeyChanges(double nowSeconds)
{
    if (!applyGridControlEvents(nowSeconds))
        return;
    for (const auto& change : gridControlBatch)
        if (auto* block = controlState.liveLoopControls.find(voiceHandleKey(change.loop));
            block != nullptr && block->pushPending)
            valueDoor.pushLoopValueBlock(change.loop, *block, LoopWindowMode::leaveWindow);
    controlState.markControlStateDirty();
}

// The one place a grid change enters the loop's values: its values (pan and volume with the grid's ramp, which
// the change carries) applied to the value block at once, whose push takes them to the engine. A sweep takes
// over from the value just written; it starts at the value's phase, which the store's cell edit does not
// carry, so the sweeps are applied here rather than as cell edits.
bool GridHost::applyGridLoopChange(const LoopValueChange& change, double nowSeconds)
{
    auto* block = controlState.liveLoopControls.find(voiceHandleKey(change.loop));
    if (block == nullptr)
        return false;
    auto values = change;
    values.lfoEditCount = 0;
    const bool anyValue = values.namesRampsOrCells() || values.valueCount > 0;
    if (anyValue)
    {
        controlState.applyChange(values, {}); // the grid names no input slot
        controlState.markControlStateDirty();
        controls.noteSettingsChanged();
    }
    for (std::size_t i = 0; i < change.lfoEditCount; ++i)
    {
        const auto& sweep = change.lfoEdits[i];
        if (isLoopKind(sweep.kind))
            applyGridSweep(block->lfos[kindIndex(sweep.kind)], sweep.patch,
                           readParameterKindValue(block->parameters, sweep.kind, {}), nowSeconds);
    }
    return anyValue || change.lfoEditCount > 0;
}
} // namespace vorl
