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

// Plays the loop and answers at which frame of `expected` (one side of the audio it should play, from the
// window's start on) its output begins: the lag where the played frames, past the fade-in and the fade-out of a
// stop still fading (a loop the processor makes fades 0.1 s), correlate best. A
// start that matches ends the search at once (the reverb's share keeps a true match near 0.94, a wrong start
// of noise near 0 and of the flute below 0.4).
inline long long playStartFrame(VORLProcessor& processor, vorl::VoiceHandle loop,
                                const std::vector<double>& expected)
{
    constexpr std::size_t blockFrames = 512;
    constexpr std::size_t fadeInFrames = 5120;
    constexpr std::size_t comparedFrames = 2048;
    processor.getEngine().applyTransportAction(loop, vorl::TransportAction::Play);
    std::vector<float> played;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(2, static_cast<int>(blockFrames));
    while (played.size() < fadeInFrames + comparedFrames)
    {
        buffer.clear();
        runBlock(processor, buffer, midi);
        played.insert(played.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockFrames);
    }
    double playedEnergy = 0.0;
    for (std::size_t i = fadeInFrames; i < fadeInFrames + comparedFrames; ++i)
        playedEnergy += played[i] * played[i];
    // Normalised, so that a louder passage elsewhere does not win.
    const auto correlation = [&](std::size_t lag)
    {
        double product = 0.0;
        double energy = 0.0;
        for (std::size_t i = fadeInFrames; i < fadeInFrames + comparedFrames; ++i)
        {
            product += played[i] * expected[lag + i];
            energy += expected[lag + i] * expected[lag + i];
        }
        return energy > 0.0 && playedEnergy > 0.0 ? product / std::sqrt(energy * playedEnergy) : 0.0;
    };
    if (expected.size() < fadeInFrames + comparedFrames)
        return -1;
    if (correlation(0) > 0.9)
        return 0;
    long long best = -1;
    double bestScore = 0.0;
    for (std::size_t lag = 0; lag + fadeInFrames + comparedFrames <= expected.size(); ++lag)
        if (const double score = correlation(lag); score > bestScore)
        {
            bestScore = score;
            best = static_cast<long long>(lag);
        }
    return best;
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
