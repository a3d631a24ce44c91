/*
 * Renders a host block in place by walking a cursor through it, stopping at each MIDI event and at
 * the frame where armed recordings start. Each stretch between stops goes to the engine through
 * the block scratch, and failures go to the log. Around that, it keeps the callback's load figure
 * and reports callbacks that outlast their block. The caller takes callStart from clockSeconds, so
 * both ends of an overrun are measured on one clock.
 */
#include "processor/BlockRenderer.h"

#include "controls/LoopValueStore.h"
#include "controls/RecordingRules.h"
#include "engine/LooperEngine.h"
#include "processor/ControlEdge.h"
#include "processor/RecordingControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorl
{
BlockRenderer::BlockRenderer(LooperEngine& engineToRun, RecordingControl& recordingControl,
                             ControlEdge& controlEdge, LoopValueStore& store)
    : engine(engineToRun), recording(recordingControl), controls(controlEdge), controlState(store)
{
}

double BlockRenderer::clockSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

void BlockRenderer::resize(int frames)
{
    blockScratch.resize(static_cast<std::size_t>(std::max(frames, 0)));
}

void BlockRenderer::resetLoad(double sampleRate, int maxBlockSize)
{
    loadMeasurer.reset(sampleRate, maxBlockSize);
}

double BlockRenderer::loadPercent() const
{
    // Capped at 100 for display; the overrun report prints the uncapped load.
    return juce::jlimit(0.0, 1.0, loadMeasurer.getLoadAsProportion()) * 100.0;
}

void BlockRenderer::render(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int frames = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    HostBlockChannels host;
    if (channels > 0)
    {
        // Inputs and outputs share memory, so rendering overwrites the input; this is why the
        // onset is searched for before anything is rendered. A mono block feeds its one channel to
        // both inputs.
        host.outputLeft = buffer.getWritePointer(0);
        host.inputLeft = host.outputLeft;
        host.inputRight = host.inputLeft;
    }
    if (channels > 1)
    {
        host.outputRight = buffer.getWritePointer(1);
        host.inputRight = host.outputRight;
    }

    // -1 means no start is due in this block. Without an active threshold, armed recordings start
    // at frame 0.
    int onset = -1;
    if (recording.hasArmedStarts() && channels > 0)
        onset = recording.isRecordThresholdActive() ? findInputOnset(host.inputLeft, host.inputRight, frames,
                                                                     recording.getRecordThresholdGain())
                                                    : 0;

    int cursor = 0;
    auto renderUpTo = [&](int end)
    {
        // Events on the same frame, or one at frame 0, leave nothing to render between them.
        if (end <= cursor)
            return;
        renderHostRange(
            host, cursor, end, blockScratch, [this](const EngineBlock& b) { return engine.processBlock(b); },
            [this](EngineStatus status, int failedFrames)
            { engineFailures.noteFailure(status, failedFrames); });
        cursor = end;
    };
    // Renders up to the onset before starting, so the recording begins on that very frame. With an
    // event at 100 and the onset at 300 in 512 frames: render to 100, handle the event, render to
    // 300, start, render to 512. An onset on an event's own frame starts before that event is
    // handled.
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
        // Positions outside the block are pulled to its edges, so a stray event is still handled
        // and rendering stays within the buffer.
        const int position = std::clamp(event.samplePosition, 0, frames);
        startAtOnsetBefore(position);
        renderUpTo(position);
        // Longer messages (system exclusive) play no part here, and building one could allocate.
        if (event.numBytes <= 3)
            controls.handleMidiMessage(juce::MidiMessage(event.data, event.numBytes, event.samplePosition),
                                       controlsChanged);
    }
    // Catches an onset after the last event, or in a block without MIDI.
    startAtOnsetBefore(frames);
    renderUpTo(frames);

    if (controlsChanged)
        controlState.markControlStateDirty();
}

void BlockRenderer::reportOverrun(double callStart, int frames, double sampleRate)
{
    const double expected = frames / sampleRate;
    const double end = clockSeconds();
    const double elapsed = end - callStart;
    // 480 frames at 48000 Hz allow 10 ms. An overrun inside the quiet interval is dropped, not
    // saved for the next report.
    if (elapsed <= expected || end < nextOverrunReportTime)
        return;
    std::fprintf(stderr, "[OVERRUN blockMs=%.3f elapsedMs=%.3f ratio=%.2f sr=%.1f frames=%d load=%d%%]\n",
                 expected * 1000.0, elapsed * 1000.0, elapsed / expected, sampleRate, frames,
                 static_cast<int>(std::lround(loadMeasurer.getLoadAsPercentage())));
    nextOverrunReportTime = end + overrunReportIntervalSeconds;
}
} // namespace vorl
