// The audio callback: host transport, control intake, publication, grid service, the record onset, the engine
// run in sub-blocks split at MIDI events and at the onset, engine events and the overrun report.
#include "engine/DefaultSampleRate.h"
#include "processor/VORLProcessor.h"

#include "controls/RecordingRules.h"
#include "grid/MonomeGridController.h"
#include "processor/HostBlockRendering.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr double overrunReportIntervalSeconds = 0.1;
constexpr std::size_t gridControlBatchCapacity = 256; // the grid control-event queue's bound

double highResolutionSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// Marks the calling thread as the one running processBlock for as long as the scope lives.
class AudioCallbackScope
{
  public:
    explicit AudioCallbackScope(bool& flag) : inCallback(flag) { inCallback = true; }
    ~AudioCallbackScope() { inCallback = false; }
    AudioCallbackScope(const AudioCallbackScope&) = delete;
    AudioCallbackScope& operator=(const AudioCallbackScope&) = delete;

  private:
    bool& inCallback;
};
} // namespace

void VORLProcessor::setClock(ClockFunction source) noexcept
{
    clock.store(source, std::memory_order_relaxed);
}

double VORLProcessor::nowSeconds() const
{
    const auto source = clock.load(std::memory_order_relaxed);
    return source != nullptr ? source() : highResolutionSeconds();
}

void VORLProcessor::resizeBlockScratch(int frames)
{
    blockScratch.resize(static_cast<std::size_t>(std::max(frames, 0)));
    gridControlBatch.reserve(gridControlBatchCapacity);
    // The queue and the batch swap storage every block: both keep room for the whole queue, so a grid page
    // pushing on the audio thread never allocates.
    grid.reserveGridControlEvents(gridControlBatchCapacity);
    // The key queue and the audio thread's batch swap storage too.
    grid.reserveGridInput();
}

double VORLProcessor::blockSampleRate() const
{
    const double rate = getSampleRate();
    return rate > 0.0 ? rate : vorl::defaultSampleRateHz;
}

void VORLProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const bool reportOverruns = isDebugOverrunsEnabled();
    const double callStart = reportOverruns ? highResolutionSeconds() : 0.0;
    const juce::ScopedNoDenormals noDenormals;
    const int frames = buffer.getNumSamples();
    const juce::AudioProcessLoadMeasurer::ScopedTimer measure(loadMeasurer, frames);
    const AudioCallbackScope onAudioThread(inAudioCallback);

    if (!buffer.hasBeenCleared())
        for (int channel = getTotalNumInputChannels();
             channel < std::min(getTotalNumOutputChannels(), buffer.getNumChannels()); ++channel)
            buffer.clear(channel, 0, frames);
    if (!isEngineReady())
        return;

    followHostTransport();
    const double sampleRate = blockSampleRate();
    const double now = nowSeconds();
    controls.runControlIntake(sampleRate, now);
    recording.applyQueuedRecordRequests();
    controls.publishDueSnapshots(now);
    runGridSteps(now, frames > 0 ? frames / sampleRate : 0.0);

    renderBlock(buffer, midi);
    copyPendingExportShare(frames);
    recording.handleEngineEvents();
    waveformOverview.noteAudioChanged();

    if (reportOverruns && frames > 0)
        reportOverrun(callStart, frames, sampleRate);
}

void VORLProcessor::runGridSteps(double now, double blockSeconds)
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

void VORLProcessor::renderBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int frames = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    vorl::HostBlockChannels host;
    if (channels > 0)
    {
        host.outputLeft = buffer.getWritePointer(0);
        host.inputLeft = host.outputLeft;
        host.inputRight = host.inputLeft;
    }
    if (channels > 1)
    {
        host.outputRight = buffer.getWritePointer(1);
        host.inputRight = host.outputRight;
    }

    int onset = -1;
    if (recording.hasArmedStarts() && channels > 0)
        onset = isRecordThresholdActive()
                    ? vorl::findInputOnset(host.inputLeft, host.inputRight, frames, getRecordThresholdGain())
                    : 0;

    int cursor = 0;
    auto renderUpTo = [&](int end)
    {
        if (end <= cursor)
            return;
        vorl::renderHostRange(
            host, cursor, end, blockScratch,
            [this](const vorl::EngineBlock& b) { return engine.processBlock(b); },
            [this](vorl::EngineStatus status, int failedFrames)
            { engineFailures.noteFailure(status, failedFrames); });
        cursor = end;
    };
    auto startAtOnsetBefore = [&](int position)
    {
        if (onset < 0 || onset > position)
            return;
        renderUpTo(onset);
        recording.startArmedRecordings();
        onset = -1;
    };

    bool controlsChanged = false;
    for (const auto event : midi)
    {
        const int position = std::clamp(event.samplePosition, 0, frames);
        startAtOnsetBefore(position);
        renderUpTo(position);
        // Longer messages (system exclusive) play no part here, and building one could allocate.
        if (event.numBytes <= 3)
            controls.handleMidiMessage(juce::MidiMessage(event.data, event.numBytes, event.samplePosition),
                                       controlsChanged);
    }
    startAtOnsetBefore(frames);
    renderUpTo(frames);

    if (controlsChanged)
        markControlStateDirty();
}

void VORLProcessor::reportOverrun(double callStart, int frames, double sampleRate)
{
    const double expected = frames / sampleRate;
    const double end = highResolutionSeconds();
    const double elapsed = end - callStart;
    if (elapsed <= expected || end < nextOverrunReportTime)
        return;
    std::fprintf(stderr, "[OVERRUN blockMs=%.3f elapsedMs=%.3f ratio=%.2f sr=%.1f frames=%d load=%d%%]\n",
                 expected * 1000.0, elapsed * 1000.0, elapsed / expected, sampleRate, frames,
                 static_cast<int>(std::lround(loadMeasurer.getLoadAsPercentage())));
    nextOverrunReportTime = end + overrunReportIntervalSeconds;
}

void VORLProcessor::flushEngineFailureLog()
{
    engineFailures.flush();
}
