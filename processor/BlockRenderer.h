#pragma once

#include "processor/EngineFailureLog.h"
#include "processor/HostBlockRendering.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorl
{
class ControlEdge;
class LooperEngine;
class LoopValueStore;
class RecordingControl;

// The audio callback's rendering of a host block: the engine run in engine-sized pieces, split at MIDI events
// and at the record onset, with the callback's load measured, overruns reported and the engine's failures
// logged. The audio thread owns it; resize and resetLoad run outside the callback (construction,
// prepareToPlay), loadPercent on any thread, and the failure log flushes on the message thread.
class BlockRenderer
{
  public:
    BlockRenderer(LooperEngine& engine, RecordingControl& recording, ControlEdge& controls,
                  LoopValueStore& controlState);
    BlockRenderer(const BlockRenderer&) = delete;
    BlockRenderer& operator=(const BlockRenderer&) = delete;

    // The wall clock the overrun report measures with.
    static double clockSeconds();

    // Sizes the engine's block buffers to the engine's longest block.
    void resize(int frames);
    void resetLoad(double sampleRate, int maxBlockSize);
    double loadPercent() const;
    // Measures the callback's load while it lives.
    juce::AudioProcessLoadMeasurer::ScopedTimer measureBlock(int frames)
    {
        return juce::AudioProcessLoadMeasurer::ScopedTimer(loadMeasurer, frames);
    }

    // Renders the block in place, its MIDI handled at each event's frame and armed recordings started at the
    // input's onset.
    void render(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    // Logs a callback that took longer than its block lasts, at most every overrunReportIntervalSeconds.
    void reportOverrun(double callStart, int frames, double sampleRate);
    void flushFailureLog() { engineFailures.flush(); }

  private:
    static constexpr double overrunReportIntervalSeconds = 0.1;

    LooperEngine& engine;
    RecordingControl& recording;
    ControlEdge& controls;
    LoopValueStore& controlState;

    EngineBlockScratch blockScratch;
    juce::AudioProcessLoadMeasurer loadMeasurer;
    double nextOverrunReportTime = 0.0;
    EngineFailureLog engineFailures;
};
} // namespace vorl
