// Save and restore through the built VST3 bundle, loaded by the framework's VST3 hosting as a host loads it.

#include "PluginHosting.h"
#include "chunk/ChunkBytes.h"
#include "state/StateChunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace vorl::test
{
namespace
{
constexpr int blockFrames = 512;
constexpr double toneHz = 1000.0;
// Also serves as a frame count: the tone lasts one second, so its length and loop end are 48000
// frames too.
constexpr std::uint32_t savedRateHz = 48000;

// Loads the bundle and prepares it, so a caller can set state and render straight away. A failed
// load is recorded without ending the test and returns null, which the caller must check before
// using the plug-in.
std::unique_ptr<juce::AudioPluginInstance> loadAt(double sampleRate)
{
    juce::String error;
    auto plugin = loadVst3Plugin(builtVst3Bundle(), sampleRate, blockFrames, error);
    EXPECT_NE(plugin, nullptr) << error;
    if (plugin != nullptr)
        plugin->prepareToPlay(sampleRate, blockFrames);
    return plugin;
}

// The chunk inside a host blob; the wrapper's own trailing bytes are ignored by the decoder.
StateChunk chunkInside(const juce::MemoryBlock& blob)
{
    StateChunk chunk;
    // Two layers come off before decoding: the host's blob is XML in JUCE's binary wrapping, and
    // the plug-in's own bytes sit in its IComponent element as base64 text.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_NE(xml, nullptr);
    if (xml == nullptr)
        return chunk;
    juce::MemoryBlock component;
    EXPECT_TRUE(component.fromBase64Encoding(xml->getChildElementAllSubText("IComponent", {})));
    EXPECT_EQ(vorl::decodeStateChunk(component.getData(), component.getSize(), chunk), StateChunkError::none);
    return chunk;
}

// One second of a 1 kHz tone at 48 kHz in loop 2, playing, with its pan and send set in the state document.
std::vector<std::uint8_t> toneChunk(double send = 0.25)
{
    const auto document = R"({"schemaVersion":5,"activeLoopNumber":2,
        "loops":[{"loopNumber":2,"pan":0.5,"sendBus1":)" +
                          std::to_string(send) + R"(,"lfos":[{"index":9,"enabled":true,"min":-1}]}]})";
    ChunkBytes b;
    b.header(4).text(document).text("{}").text(R"({"5":2})").u32(1);
    // Field order matters here but the values hide it: frame count, the two sample rates and the
    // end positions are all 48000 for a one-second loop. hostKnobsChunk writes the same fields
    // with differing numbers.
    b.u32(savedRateHz).u32(savedRateHz).u32(savedRateHz).u32(0).u32(savedRateHz).u32(0).u32(savedRateHz);
    b.u32(2).u8(1);
    for (std::uint32_t i = 0; i < savedRateHz; ++i)
    {
        // At 48 frames a period, one second holds exactly 1000 periods, so the loop wraps in phase
        // and the wrap does not disturb the frequency measurement.
        const auto sample = static_cast<float>(
            0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * toneHz * i / savedRateHz));
        b.f32({sample, sample});
    }
    return b.bytes;
}

// Silence in, the plug-in's output out: the loops as they play.
juce::AudioBuffer<float> render(juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> out(2, blocks * blockFrames);
    juce::AudioBuffer<float> block(2, blockFrames);
    juce::MidiBuffer midi;
    for (int k = 0; k < blocks; ++k)
    {
        // The block is processed in place, so without clearing it the previous output would be fed
        // back in as input.
        block.clear();
        plugin.processBlock(block, midi);
        for (int channel = 0; channel < 2; ++channel)
            out.copyFrom(channel, k * blockFrames, block, channel, 0, blockFrames);
    }
    return out;
}

// Rising zero crossings per second of the left channel.
double toneFrequency(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const float* left = audio.getReadPointer(0);
    int first = -1, last = -1, crossings = 0;
    for (int i = 1; i < audio.getNumSamples(); ++i)
    {
        // Strictly below zero, then at or above it: a sample of exactly zero counts as the end of
        // one crossing and cannot start another.
        if (!(left[i - 1] < 0.0f && left[i] >= 0.0f))
            continue;
        // The first crossing only opens the span. Leaving it out of the count makes crossings the
        // number of whole periods between first and last.
        if (first < 0)
            first = i;
        else
            ++crossings;
        last = i;
    }
    // For example, 84 periods over 4032 frames at 48 kHz give 84 * 48000 / 4032 = 1000 Hz. Fewer
    // than two crossings give 0, which also avoids dividing by an empty span.
    return crossings > 0 ? crossings * sampleRate / (last - first) : 0.0;
}

// An instance restored from the tone chunk, what it played, and the host blob it then saved.
struct SavedTone
{
    juce::AudioBuffer<float> heard;
    juce::MemoryBlock saved;
};

// Sets the hand-built chunk, renders 8 blocks (4096 frames) and only then saves, so the blob comes
// from an instance that has already been playing. If loading fails, both members stay empty.
SavedTone saveRestoredTone()
{
    SavedTone result;
    auto original = loadAt(48000.0);
    if (original == nullptr)
        return result;
    const auto blob = hostBlobFor(toneChunk());
    original->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    result.heard = render(*original, 8);
    original->getStateInformation(result.saved);
    return result;
}

float rms(const juce::AudioBuffer<float>& audio)
{
    return audio.getRMSLevel(0, 0, audio.getNumSamples());
}

// Compares the sound first, then saves the restored instance again and compares the decoded chunk,
// so a value lost on either the way in or the way out shows up.
TEST(HostStateVst3, SaveDestroyNewInstanceRestoreKeepsLoopsControlsAndSound)
{
    const auto before = saveRestoredTone();
    // Without this check two silent renders would reach the level comparison below, where the
    // ratio of their levels means nothing.
    ASSERT_GT(before.heard.getMagnitude(0, before.heard.getNumSamples()), 0.1f) << "the loop plays";

    auto restored = loadAt(48000.0);
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(before.saved.getData(), static_cast<int>(before.saved.getSize()));
    const auto heardAfter = render(*restored, 8);
    // 0.01 dB allows the levels to differ by about 0.1 percent.
    EXPECT_NEAR(juce::Decibels::gainToDecibels(rms(heardAfter) / rms(before.heard)), 0.0f, 0.01f);
    EXPECT_NEAR(toneFrequency(heardAfter, 48000.0), toneHz, 2.0);

    juce::MemoryBlock savedAgain;
    restored->getStateInformation(savedAgain);
    const auto first = chunkInside(before.saved);
    const auto second = chunkInside(savedAgain);
    ASSERT_EQ(second.snapshots.size(), 1u);
    EXPECT_EQ(second.snapshots[0].loopNumber, 2u);
    EXPECT_TRUE(second.snapshots[0].wasPlaying);
    EXPECT_EQ(second.snapshots[0].loopEndFrame, savedRateHz);
    EXPECT_TRUE(second.snapshots[0].samples == first.snapshots[0].samples);
    // toneChunk wrote this text without the space. The comparison expects the form the plug-in
    // writes, not the bytes that went in.
    EXPECT_EQ(second.gridTileAssignmentsJson, R"({"5": 2})");

    const auto document = juce::JSON::parse(juce::String(second.stateJson));
    EXPECT_EQ(static_cast<int>(document["activeLoopNumber"]), 2);
    const auto loop = document["loops"][0];
    // Exact comparison works because 0.5 and 0.25 have exact binary forms.
    EXPECT_EQ(static_cast<double>(loop["pan"]), 0.5);
    EXPECT_EQ(static_cast<double>(loop["sendBus1"]), 0.25);
    // The LFO's number is a field of its entry, not its place in the list: number 9 is the sole
    // entry, at position 0.
    EXPECT_EQ(static_cast<int>(loop["lfos"][0]["index"]), 9);
    EXPECT_TRUE(static_cast<bool>(loop["lfos"][0]["enabled"]));
    EXPECT_EQ(static_cast<double>(loop["lfos"][0]["min"]), -1.0);
}

// A chunk without global values leaves the settings in force; the first save writes them. The engine must
// have run with those same settings, or the reloaded reverb differs from the one heard.
TEST(HostStateVst3, LoopSendingAllToTheReverbKeepsItsLevelAfterReload)
{
    auto original = loadAt(48000.0);
    ASSERT_NE(original, nullptr);
    const auto blob = hostBlobFor(toneChunk(1.0));
    original->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    // 40 blocks are about 0.43 s, five times what the tone tests render, so reverb that builds up
    // over time counts in the level.
    const auto heard = render(*original, 40);
    juce::MemoryBlock saved;
    original->getStateInformation(saved);

    auto restored = loadAt(48000.0);
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto heardAfter = render(*restored, 40);
    EXPECT_NEAR(juce::Decibels::gainToDecibels(rms(heardAfter) / rms(heard)), 0.0f, 0.01f);
}

// Stricter than comparing levels, since it also fixes the phase. The save came after 4096 frames,
// which is 85 periods and a third, so an instance that resumed from that point would be out of
// step. The restored loop has to start where the first one started after its own restore.
TEST(HostStateVst3, RestoredInstanceSoundsSampleForSampleLikeTheSavedOne)
{
    const auto before = saveRestoredTone();
    auto restored = loadAt(48000.0);
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(before.saved.getData(), static_cast<int>(before.saved.getSize()));
    const auto heardAfter = render(*restored, 8);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < heardAfter.getNumSamples(); ++i)
            ASSERT_NEAR(heardAfter.getSample(channel, i), before.heard.getSample(channel, i), 1e-6f)
                << "channel " << channel << " frame " << i;
}

TEST(HostStateVst3, ChunkSavedAt48kHzRestoredAt44k1KeepsItsPitch)
{
    const auto saved = saveRestoredTone().saved;

    auto at44 = loadAt(44100.0);
    ASSERT_NE(at44, nullptr);
    at44->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto heard = render(*at44, 40);
    // Played at the engine's own rate the tone would sound at 918.75 Hz.
    EXPECT_NEAR(toneFrequency(heard, 44100.0), toneHz, 2.0);

    juce::MemoryBlock savedAt44;
    at44->getStateInformation(savedAt44);
    const auto chunk = chunkInside(savedAt44);
    ASSERT_EQ(chunk.snapshots.size(), 1u);
    // The two rates part here: sampleRateHz follows the host to 44100, while sourceSampleRateHz
    // and the frame count stay with the recording.
    EXPECT_EQ(chunk.snapshots[0].sampleRateHz, 44100u);
    EXPECT_EQ(chunk.snapshots[0].sourceSampleRateHz, savedRateHz);
    EXPECT_EQ(chunk.snapshots[0].frameCount, savedRateHz) << "the audio is kept as recorded, not resampled";
}
// A project reopened: loop 1 active, its pan and volume set from the host, its window from 10 s to 12 s.
std::vector<std::uint8_t> hostKnobsChunk()
{
    constexpr std::uint32_t frames = 12 * savedRateHz;
    const char* document = R"({"schemaVersion":5,"activeLoopNumber":1,
        "loops":[{"loopNumber":1,"pan":-0.5,"volumeDb":-6}]})";
    ChunkBytes b;
    b.header(4).text(document).text("{}").text("{}").u32(1);
    // The last two values are the window, from frame 480000 to frame 576000. The "Length" of 2 s
    // expected later is their difference, not a stored number.
    b.u32(frames).u32(savedRateHz).u32(savedRateHz).u32(0).u32(frames).u32(10 * savedRateHz).u32(frames);
    b.u32(1).u8(1);
    // Silence will do, because the test that uses this chunk looks only at parameters and the
    // saved document.
    for (std::uint32_t i = 0; i < frames; ++i)
        b.f32({0.0f, 0.0f});
    return b.bytes;
}

// The host-side value of a hosted parameter, in its own units.
double hostedValue(juce::AudioPluginInstance& plugin, int index, float start, float end)
{
    const auto* parameter = plugin.getParameters()[index];
    // Maps the host's 0 to 1 value linearly onto the range: a pan of 0.25 gives -1 + 0.25 * 2 =
    // -0.5. An index without a parameter gives NaN, which fails any EXPECT_NEAR.
    return parameter == nullptr ? std::nan("") : start + parameter->getValue() * (end - start);
}

TEST(HostStateVst3, HostReadsTheRestoredValuesOfTheActiveLoopAndItsNextSaveKeepsThem)
{
    auto plugin = loadAt(48000.0);
    ASSERT_NE(plugin, nullptr);
    const auto blob = hostBlobFor(hostKnobsChunk());
    plugin->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));

    struct Knob
    {
        int index;
        float start, end;
        double restored;
    };
    // Pan and volume come from the chunk's JSON document, start and length from the snapshot's
    // window, so both sources must reach the host's parameters.
    const Knob knobs[] = {{0, -1.0f, 1.0f, -0.5},    // "Pan"
                          {1, -160.0f, 12.0f, -6.0}, // "Volume"
                          {2, 0.0f, 60.0f, 10.0},    // "Start"
                          {3, 0.005f, 60.0f, 2.0}};  // "Length"
    for (const auto& knob : knobs)
        EXPECT_NEAR(hostedValue(*plugin, knob.index, knob.start, knob.end), knob.restored, 1e-3)
            << knob.index;

    // Running blocks between the restore and the save gives a stale host value the chance to
    // overwrite the restored ones, which the checks below would catch.
    render(*plugin, 4);
    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);
    const auto document = juce::JSON::parse(juce::String(chunkInside(saved).stateJson));
    EXPECT_EQ(static_cast<double>(document["loops"][0]["pan"]), -0.5) << "nothing jumped after the restore";
    // Exact on purpose: -6 dB sits at 154/172 of the range, which a float cannot hold exactly, so
    // a value sent back through the host's parameter could miss it.
    EXPECT_EQ(static_cast<double>(document["loops"][0]["volumeDb"]), -6.0);
    for (const auto& knob : knobs)
        EXPECT_NEAR(hostedValue(*plugin, knob.index, knob.start, knob.end), knob.restored, 1e-3)
            << knob.index;
}

} // namespace
} // namespace vorl::test
