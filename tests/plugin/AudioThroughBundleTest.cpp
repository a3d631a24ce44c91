// Audio and MIDI through the built VST3 bundle, loaded by the framework's VST3 hosting as a host loads it.

#include "../state/chunk/ChunkBytes.h"
#include "PluginHosting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace vorl::test
{
namespace
{
// Plays audio and MIDI through the built bundle and judges it by its output samples alone. Loading
// gives an instance prepared for the longest block, restoring a state puts a sounding loop into
// it, and running blocks returns the peak level. The first test checks the plain input path; the
// second drives two instances alike, so that a single note is the only thing that can make them
// differ.
constexpr double sampleRate = 48000.0;
constexpr int longestBlock = 2048;
constexpr int blockFrames = 512;

std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    juce::String error;
    auto plugin = loadVst3Plugin(builtVst3Bundle(), sampleRate, longestBlock, error);
    // A failed load is recorded here but null is still returned, so callers assert on the result
    // before using it.
    EXPECT_NE(plugin, nullptr) << error;
    if (plugin != nullptr)
        plugin->prepareToPlay(sampleRate, longestBlock);
    return plugin;
}

// Loop 1, active and following every MIDI channel, playing one second of a 1 kHz tone.
void restoreToneLoop(juce::AudioPluginInstance& plugin)
{
    const char* document = R"({"schemaVersion":5,"activeLoopNumber":1,
        "loops":[{"loopNumber":1,"midiChannelMode":1}]})";
    constexpr std::uint32_t rate = 48000;
    ChunkBytes b;
    // The calls write the state's fields one after another, so their order and widths are the
    // format and must match what the plug-in reads.
    b.header(4).text(document).text("{}").text("{}").u32(1);
    b.u32(rate).u32(rate).u32(rate).u32(0).u32(rate).u32(0).u32(rate);
    b.u32(1).u8(1);
    // 48000 frames at 1 kHz hold exactly 1000 periods of 48 samples, so the tone joins up where
    // the loop wraps.
    for (std::uint32_t i = 0; i < rate; ++i)
    {
        const auto sample =
            static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
        b.f32({sample, sample});
    }
    const juce::MemoryBlock blob = hostBlobFor(b.bytes);
    plugin.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
}

// Silence in; the loudest output sample of the blocks, the first block carrying the MIDI.
float loudestOutput(juce::AudioPluginInstance& plugin, int blocks, juce::MidiBuffer midi = {})
{
    float loudest = 0.0f;
    juce::AudioBuffer<float> block(2, blockFrames);
    for (int k = 0; k < blocks; ++k)
    {
        block.clear();
        plugin.processBlock(block, midi);
        // Without this the same event would be sent again with every following block.
        midi.clear();
        loudest = std::max(loudest, block.getMagnitude(0, blockFrames));
    }
    return loudest;
}

juce::MidiBuffer message(const juce::MidiMessage& m)
{
    juce::MidiBuffer midi;
    midi.addEvent(m, 0);
    return midi;
}

TEST(AudioThroughBundle, FreshPluginPassesTheInputAtMinusTwelveDecibelsInBlocksOfAnySize)
{
    const auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    // Counts on across the blocks, so the sine stays continuous when the block size changes: the
    // third block starts at frame 576.
    long long frame = 0;
    for (int frames : {64, 512, 2048, 1000, 2048})
    {
        juce::AudioBuffer<float> buffer(2, frames);
        for (int i = 0; i < frames; ++i, ++frame)
            for (int c = 0; c < 2; ++c)
                buffer.setSample(c, i,
                                 static_cast<float>(0.5 * std::sin(0.0577 * static_cast<double>(frame))));
        // Processing overwrites the buffer in place, so the input is copied for the comparison.
        const auto input = buffer;
        juce::MidiBuffer midi;
        plugin->processBlock(buffer, midi);
        // The gain is 10^(-12/20) = 0.2511886 and must hold from the very first frame.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                ASSERT_NEAR(buffer.getSample(c, i), 0.2511886f * input.getSample(c, i), 1e-6f)
                    << frames << "-frame block, channel " << c << ", frame " << i;
    }
}

TEST(AudioThroughBundle, ControllersAndNotesReachTheActiveLoop)
{
    const auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    restoreToneLoop(*plugin);
    ASSERT_GT(loudestOutput(*plugin, 8), 0.05f) << "the loop plays";

    // The volume ramps over 50 ms (five blocks) before the loudness is taken.
    loudestOutput(*plugin, 5, message(juce::MidiMessage::controllerEvent(3, 7, 0)));
    EXPECT_LT(loudestOutput(*plugin, 4), 1e-6f) << "controller 7 at 0 silences the loop";
    loudestOutput(*plugin, 5, message(juce::MidiMessage::controllerEvent(3, 7, 100)));
    EXPECT_GT(loudestOutput(*plugin, 4), 0.05f);

    const auto twin = loadPlugin();
    ASSERT_NE(twin, nullptr);
    restoreToneLoop(*twin);
    loudestOutput(*twin, 8);
    // The twin gets its controllers at the same blocks as the first instance: 5 + 4 there equals 9
    // here, so both have run 26 blocks before the exact comparison.
    loudestOutput(*twin, 9, message(juce::MidiMessage::controllerEvent(3, 7, 0)));
    loudestOutput(*twin, 9, message(juce::MidiMessage::controllerEvent(3, 7, 100)));
    ASSERT_EQ(loudestOutput(*twin, 4), loudestOutput(*plugin, 4)) << "the twins sound alike";

    juce::AudioBuffer<float> withNote(2, blockFrames), without(2, blockFrames);
    withNote.clear();
    without.clear();
    auto note = message(juce::MidiMessage::noteOn(9, 60, 1.0f));
    juce::MidiBuffer none;
    float difference = 0.0f;
    for (int k = 0; k < 16; ++k)
    {
        withNote.clear();
        without.clear();
        plugin->processBlock(withNote, note);
        twin->processBlock(without, none);
        // The note-on goes out once, with the first block only.
        note.clear();
        for (int i = 0; i < blockFrames; ++i)
            difference = std::max(difference, std::abs(withNote.getSample(0, i) - without.getSample(0, i)));
    }
    EXPECT_GT(difference, 1e-3f) << "the note plays the loop";
}
} // namespace
} // namespace vorl::test
