// The audio callback: host transport, control intake, publication, grid service, the record onset, the engine
// run in sub-blocks split at MIDI events and at the onset, engine events and the overrun report.
#include "engine/DefaultSampleRate.h"
#include "processor/VORLProcessor.h"

#include <algorithm>

namespace
{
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
    return source != nullptr ? source() : vorl::BlockRenderer::clockSeconds();
}

void VORLProcessor::resizeBlockScratch(int frames)
{
    renderer.resize(frames);
    gridSide.reserveQueues();
}

double VORLProcessor::blockSampleRate() const
{
    const double rate = getSampleRate();
    return rate > 0.0 ? rate : vorl::defaultSampleRateHz;
}

void VORLProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const bool reportOverruns = isDebugOverrunsEnabled();
    const double callStart = reportOverruns ? vorl::BlockRenderer::clockSeconds() : 0.0;
    const juce::ScopedNoDenormals noDenormals;
    const int frames = buffer.getNumSamples();
    const auto measure = renderer.measureBlock(frames);
    const AudioCallbackScope onAudioThread(inAudioCallback);
    audioCopier.beginBlock();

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
    gridSide.runGridSteps(now, frames > 0 ? frames / sampleRate : 0.0);

    renderer.render(buffer, midi);
    audioCopier.copyPendingShare(frames, sampleRate, vorl::LoopAudioCopier::Block::rendered);
    recording.handleEngineEvents();
    waveformOverview.noteAudioChanged();

    if (reportOverruns && frames > 0)
        renderer.reportOverrun(callStart, frames, sampleRate);
}

void VORLProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    audioCopier.beginBlock();
    juce::AudioProcessor::processBlockBypassed(buffer, midi);
    if (!isEngineReady())
        return;
    // No loop renders, but a clear's zeroing and a copy beside audio go on: a save or a duplicate made while
    // the host bypasses would otherwise hold blocks off to copy.
    const int frames = buffer.getNumSamples();
    engine.advanceLoopClears(static_cast<std::uint32_t>(std::max(frames, 0)));
    audioCopier.copyPendingShare(frames, blockSampleRate(), vorl::LoopAudioCopier::Block::bypassed);
}
