// What the grid asks of the processor, the grid's changes of loop values, and the grid status line.
#include "processor/VORLProcessor.h"

#include "controls/ControlIntake.h"
#include "controls/HostParameterValues.h"
#include "grid/MonomeGridController.h"

namespace
{
// A sweep switched on carries on from the value at this block; one switched off stops.
void applyGridSweep(vorl::ParameterLfo& cell, const vorl::LfoCellPatch& sweep, double value,
                    double nowSeconds)
{
    if (sweep.enabled.value_or(false))
        vorl::continueLfoFrom(cell, sweep.min.value_or(0.0), sweep.max.value_or(0.0), cell.period, value,
                              nowSeconds);
    else
        cell.enabled = false;
}
} // namespace

void VORLProcessor::renderGridLedFrame(int width, int height, std::vector<float>& levels)
{
    // Never waits: a frame that meets a structural change keeps the last picture, and the next one catches up.
    const std::unique_lock<std::mutex> engineSettled(structural.engineRebuildGate(), std::try_to_lock);
    if (engineSettled.owns_lock())
        grid.renderGridLedFrame(width, height, levels);
}

MonomeStatusText VORLProcessor::getMonomeStatus() const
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

void VORLProcessor::selectGridLoop(vorl::VoiceHandle loop)
{
    requestActiveLoop(loop);
}

void VORLProcessor::toggleGridLoopRecord(vorl::VoiceHandle loop)
{
    toggleRecord(loop);
}

void VORLProcessor::toggleGridLoopPlay(vorl::VoiceHandle loop)
{
    engine.applyTransportAction(loop, vorl::TransportAction::TogglePlay);
}

GridLengthQuantize VORLProcessor::getGridLengthQuantize() const
{
    // Inside the audio callback these are the values in force, as recording decisions read them.
    const auto settings = getGlobalSettings();
    return {settings.lengthQuantizeMode, settings.lengthQuantizeBpm};
}

bool VORLProcessor::isGridDebugEnabled() const
{
    return isDebugMonomePatternEnabled();
}

void VORLProcessor::logMonomePattern(const juce::String& text)
{
    if (isDebugMonomePatternEnabled())
        juce::Logger::writeToLog("[MONOME_PATTERN] " + text);
}

bool VORLProcessor::applyGridControlEvents(double nowSeconds)
{
    grid.takeGridControlEvents(gridControlBatch);
    bool changed = false;
    for (const auto& change : gridControlBatch)
        changed = applyGridLoopChange(change, nowSeconds) || changed;
    return changed;
}

void VORLProcessor::applyGridKeyChanges(double nowSeconds)
{
    if (!applyGridControlEvents(nowSeconds))
        return;
    for (const auto& change : gridControlBatch)
        if (auto* block = loopValueBlock(change.loop); block != nullptr && block->pushPending)
            pushLoopValueBlock(change.loop, *block, vorl::LoopWindowMode::leaveWindow);
    markControlStateDirty();
}

// The one place a grid change enters the loop's values: its values (pan and volume with the grid's ramp, which
// the change carries) applied to the value block at once, whose push takes them to the engine. A sweep takes
// over from the value just written; it starts at the value's phase, which the store's cell edit does not
// carry, so the sweeps are applied here rather than as cell edits.
bool VORLProcessor::applyGridLoopChange(const vorl::LoopValueChange& change, double nowSeconds)
{
    auto* block = loopValueBlock(change.loop);
    if (block == nullptr)
        return false;
    auto values = change;
    values.lfoEditCount = 0;
    const bool anyValue = values.namesFieldsOrCells();
    if (anyValue)
    {
        controlState.applyChange(values, {}); // stored fields only: no input slot is named
        markControlStateDirty();
        noteSettingsChanged();
    }
    for (std::size_t i = 0; i < change.lfoEditCount; ++i)
    {
        const auto& sweep = change.lfoEdits[i];
        if (vorl::isLoopKind(sweep.kind))
            applyGridSweep(block->lfos[vorl::kindIndex(sweep.kind)], sweep.patch,
                           vorl::readParameterKindValue(block->parameters, sweep.kind, {}), nowSeconds);
    }
    return anyValue || change.lfoEditCount > 0;
}
