#pragma once

#include "ProcessorHarness.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace vorl::test
{
// Runs one block with its MIDI as the plug-in wrappers do: under the callback lock, cleared while suspended.
inline void runBlock(juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                     juce::MidiBuffer& midi)
{
    const juce::ScopedLock lock(processor.getCallbackLock());
    if (processor.isSuspended())
    {
        buffer.clear();
        return;
    }
    processor.processBlock(buffer, midi);
}

// Wall-clock time as the tests set it; the processor reads it through setClock, on the grid thread too.
struct TestClock
{
    static inline std::atomic<double> seconds{1000.0};
    static double now() { return seconds.load(); }
};

// The host's transport as a test sets it.
class FakePlayHead : public juce::AudioPlayHead
{
  public:
    bool playing = false;
    bool known = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!known)
            return {};
        PositionInfo info;
        info.setIsPlaying(playing);
        return info;
    }
};

// A stereo block of a sine at the given frequency, continuing from the frame offset.
inline juce::AudioBuffer<float> sineBlock(int frames, long long firstFrame, double hz = 441.0,
                                          int channels = 2)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto value = static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * hz *
                                                             static_cast<double>(firstFrame + i) / 48000.0));
        for (int c = 0; c < channels; ++c)
            buffer.setSample(c, i, value);
    }
    return buffer;
}

// Renders `total` frames of sine in blocks of `blockFrames`, advancing the test clock with the audio, and returns
// the left output.
inline std::vector<float> renderSine(VORLProcessor& processor, long long total, int blockFrames)
{
    std::vector<float> output;
    juce::MidiBuffer midi;
    for (long long done = 0; done < total; done += blockFrames)
    {
        const int frames = static_cast<int>(std::min<long long>(blockFrames, total - done));
        auto buffer = sineBlock(frames, done);
        runBlock(processor, buffer, midi);
        output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + frames);
        TestClock::seconds += frames / 48000.0;
    }
    return output;
}

// A processor prepared by the host at 48 kHz, on the test clock.
inline std::unique_ptr<VORLProcessor> makePreparedProcessor(int hostBlockFrames = 512)
{
    auto processor = makeProcessor();
    processor->setClock(&TestClock::now);
    processor->prepareToPlay(48000.0, hostBlockFrames);
    return processor;
}
} // namespace vorl::test
