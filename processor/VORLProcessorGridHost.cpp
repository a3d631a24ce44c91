// What the grid asks of the processor, the grid's changes of loop values, and the grid status line.
#include "processor/VORLProcessor.h"

#include "controls/ControlIntake.h"
#include "grid/MonomeGridController.h"

namespace
{
void applyGridSweep(vorl::ParameterLfo& cell, const GridControlEvent::LfoSetting& sweep, double value,
                    double nowSeconds)
{
    if (sweep.enabled)
        vorl::continueLfoFrom(cell, sweep.min, sweep.max, cell.period, value, nowSeconds);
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
        if (auto* block = loopValueBlock(change.handle); block != nullptr && block->pushPending)
            pushLoopValueBlock(change.handle, *block, vorl::LoopWindowMode::leaveWindow);
    markControlStateDirty();
}

// The one place a grid change enters the loop's values: one change of the store (pan and volume with the
// grid's ramp), applied to its value block at once, whose push takes it to the engine. A sweep takes over from
// the value just written; it starts at the value's phase, which a cell edit does not carry.
bool VORLProcessor::applyGridLoopChange(const GridControlEvent& change, double nowSeconds)
{
    auto* block = loopValueBlock(change.handle);
    if (block == nullptr)
        return false;
    if (change.pan || change.volumeDb || change.rate)
    {
        vorl::LoopValueChange values;
        values.loop = change.handle;
        values.origin = vorl::ChangeOrigin::grid;
        values.fields.pan = change.pan;
        values.fields.volumeDb = change.volumeDb;
        values.fields.playbackRate = change.rate;
        if (change.pan)
            values.fields.panSlewSeconds = gridPanLevelRampSeconds;
        if (change.volumeDb)
            values.fields.volumeSlewSeconds = gridPanLevelRampSeconds;
        controlState.applyChange(values, {}); // stored fields only: no input slot is named
        markControlStateDirty();
        noteSettingsChanged();
    }

    auto sweep = [&](const std::optional<GridControlEvent::LfoSetting>& setting, vorl::ParameterKind kind,
                     double value)
    {
        if (setting)
            applyGridSweep(block->lfos[vorl::kindIndex(kind)], *setting, value, nowSeconds);
    };
    sweep(change.panLfo, vorl::ParameterKind::pan, block->parameters.pan);
    sweep(change.volumeLfo, vorl::ParameterKind::volume, block->parameters.volumeDb);
    sweep(change.rateLfo, vorl::ParameterKind::rate, block->parameters.playbackRate);
    return change.pan || change.volumeDb || change.rate || change.panLfo || change.volumeLfo ||
           change.rateLfo;
}
