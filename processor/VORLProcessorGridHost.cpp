// The grid service of the audio callback and what the grid's key dispatch asks of the processor.
#include "processor/VORLProcessor.h"

#include "grid/MonomeGridController.h"

void VORLProcessor::syncGridConnection()
{
    if (gridController == nullptr)
    {
        gridDispatch.syncConnection(nullptr);
        gridConnected.store(false, std::memory_order_release);
        return;
    }
    const auto status = gridController->getStatus();
    gridDispatch.syncConnection(&status);
    gridConnected.store(status.connected, std::memory_order_release);
}

void VORLProcessor::processGridPendingLoopRemoval(double nowSeconds)
{
    gridDispatch.processPendingLoopRemoval(nowSeconds);
}

void VORLProcessor::dispatchGridEvents()
{
    {
        // Only a swap under the lock: the batch's storage was reserved outside the audio thread, and the
        // queue grows on the grid thread.
        const juce::SpinLock::ScopedLockType hold(gridInputLock);
        gridInputBatch.swap(gridInputEvents);
        gridInputPending.store(false, std::memory_order_release);
    }
    const auto status = gridController != nullptr ? gridController->getStatus() : MonomeGridStatus{};
    gridDispatch.dispatch(gridInputBatch, status);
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

void VORLProcessor::releaseAllGridNotes()
{
    for (const auto& entry : activeGridNotes)
        engine.noteOff(entry.second.loop, entry.second.note);
    activeGridNotes.clear();
    updateGridNotesActiveFlag();
    // Publishing builds a copy: only when there is something to take back.
    if (!monomeEnvelopeBindings.empty())
        clearMonomeEnvelopeBindings();
}

void VORLProcessor::releaseGridNotesForTile(std::int32_t tile)
{
    constexpr std::uint64_t notesPerTile = 256; // a note's key is tile * 256 + note
    bool released = false;
    for (auto it = activeGridNotes.begin(); it != activeGridNotes.end();)
    {
        if (it->first / notesPerTile != static_cast<std::uint64_t>(tile))
        {
            ++it;
            continue;
        }
        engine.noteOff(it->second.loop, it->second.note);
        it = activeGridNotes.erase(it);
        released = true;
    }
    if (released)
        updateGridNotesActiveFlag();
}

void VORLProcessor::handleGridPageKey(GridPageMode, const GridInputEvent&, int, int, vorl::VoiceHandle)
{
    // The note keyboard, slicing, pan-and-level and rate pages come next; until then page keys do nothing.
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
