#pragma once

#include "AudioHarness.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace vorl::test
{
// Fills the loop with a 441 Hz tone of one second, its window the tone, and plays it, so that every block of
// the output sounds. Before any audio thread runs.
inline void playToneOnLoop(VORLProcessor& processor, VoiceHandle loop)
{
    constexpr std::uint32_t frames = 48000;
    std::vector<double> tone(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        tone[i] = 0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * i / 48000.0);
    auto& engine = processor.getEngine();
    engine.loadLoopAudio(loop, LoopAudioSource{tone.data(), tone.data(), frames, 48000.0});
    auto values = *processor.makeVoiceParameters(loop);
    values.loopStartSeconds = 0.0;
    values.loopLengthSeconds = 1.0;
    processor.engineDoor().pushWindow(loop, {values.loopStartSeconds, values.loopLengthSeconds},
                                      LoopWindowMode::setStartAndLength);
    processor.requestLoopControls(loop, makeLoopControls(values));
    renderSilence(processor);
    engine.applyTransportAction(loop, TransportAction::Play);
    renderSilence(processor);
}

// Plays the host's audio thread: short blocks of silent input back to back (or each at its time on the real
// clock, as a device asks for them), each under the callback lock and cleared instead of processed while
// processing is suspended, as the wrappers run them. A block that comes out silent while a loop plays is a gap.
class AudioThreadWatch
{
  public:
    enum class Pace
    {
        backToBack,
        realTime,
    };

    explicit AudioThreadWatch(juce::AudioProcessor& p, int frames = 64, Pace blockPace = Pace::backToBack)
        : processor(p), blockFrames(frames), pace(blockPace), thread([this] { run(); })
    {
    }

    ~AudioThreadWatch()
    {
        stop.store(true);
        thread.join();
    }

    // Waits until this many more blocks have been rendered (bounded: false after 10 s).
    bool renderMore(std::uint64_t count)
    {
        const auto target = blocks.load() + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (blocks.load() < target)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    std::uint64_t silentBlocks() const { return silent.load(); }
    std::uint64_t renderedBlocks() const { return blocks.load(); }

  private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, blockFrames);
        juce::MidiBuffer midi;
        const auto blockTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(blockFrames / 48000.0));
        auto due = std::chrono::steady_clock::now();
        while (!stop.load())
        {
            if (pace == Pace::realTime)
            {
                due += blockTime;
                std::this_thread::sleep_until(due);
            }
            buffer.clear();
            midi.clear();
            runBlock(processor, buffer, midi);
            if (buffer.getMagnitude(0, 0, blockFrames) == 0.0f)
                silent.fetch_add(1);
            blocks.fetch_add(1);
        }
    }

    juce::AudioProcessor& processor;
    const int blockFrames;
    const Pace pace;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> silent{0};
    std::thread thread;
};
} // namespace vorl::test
