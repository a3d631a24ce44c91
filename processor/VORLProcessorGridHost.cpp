// What the grid's key dispatch asks of the processor, and the grid status line.
#include "processor/VORLProcessor.h"

#include "grid/MonomeGridController.h"

void VORLProcessor::renderGridLedFrame(int width, int height, std::vector<float>& levels)
{
    // Never waits: a frame that meets a structural change keeps the last picture, and the next one catches up.
    const std::unique_lock<std::mutex> engineSettled(engineRebuildGate, std::try_to_lock);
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

void VORLProcessor::storeGridLoopSettings(vorl::VoiceHandle loop, std::optional<double> pan,
                                          std::optional<double> volumeDb, std::optional<double> rate)
{
    constexpr double gridRampSeconds = 0.5;
    vorl::LoopSettingsPatch patch;
    if (pan)
    {
        patch.pan = *pan;
        patch.panSlewSeconds = gridRampSeconds;
    }
    if (volumeDb)
    {
        patch.volumeDb = *volumeDb;
        patch.volumeSlewSeconds = gridRampSeconds;
    }
    if (rate)
        patch.playbackRate = *rate;
    applyLoopSettingsPatch(loop, patch);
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
