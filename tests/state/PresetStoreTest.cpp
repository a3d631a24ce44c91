// presets.json read and written through the store, and presets captured from and applied to a processor.

#include "state/PresetStore.h"
#include "state/MemoryBudget.h"
#include "SessionTestSupport.h"
#include "../processor/AudioHarness.h"
#include "state/UiSettings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorl::sessiontest
{
namespace
{
using settingstest::runPython;

// Builds a JSON array of count copies of entry, so entries(2, "{}") is [{},{}].
std::string entries(int count, const std::string& entry)
{
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "" : ",") + entry;
    return text + "]";
}

constexpr const char* plainEntry = R"({"name":"x","global":{},"loops":[{}]})";

// Python's view of a saved file: one line, 16 entries, the key orders.
constexpr const char* inspectPresets = R"(
import json, sys
data = open(sys.argv[1], 'rb').read()
assert b'\n' not in data and b'\r' not in data, 'not one line'
doc = json.loads(data, object_pairs_hook=lambda p: p)
assert len(doc) == 16, len(doc)
entry = dict(doc[0])
assert [k for k, _ in doc[0]] == ['name', 'global', 'loops']
print(dict(doc[3])['name'])
print(' '.join(k for k, _ in entry['global']))
print(' '.join(k for k, _ in entry['loops'][0]))
print(dict(entry['loops'][0])['volume_db'])
)";

// Runs the store against a real processor and a windowless editor, with the log captured. Nothing
// is loaded on construction; each test calls load() when its file is in place.
class PresetStoreTest : public settingstest::SettingsFolderTest
{
  protected:
    // Declaration order matters: the editor and the store are built from the processor, so it must
    // come first and be destroyed last.
    std::unique_ptr<VORLProcessor> processor = test::makeProcessor();
    WindowlessEditor editor{*processor};
    PresetStore store{processor->loopList(), editor};
    test::LogCapture log;

    void writePresets(const std::string& text) { writeRaw(PresetStore::fileName, text); }
};
} // namespace

TEST_F(PresetStoreTest, FileReadingRules)
{
    writePresets(entries(20, plainEntry));
    store.load();
    EXPECT_EQ(store.getPresets().size(), 16u);
    // One message covers all four surplus entries.
    EXPECT_EQ(log.matching("[presets] ignoring extra entries beyond 16").size(), 1u);

    // Each value in the first entry breaks a different rule: out of range, wrong type, fractional,
    // overflowing or null. The second entry has a loop that is not an object, the third an array
    // for "global" and no loops.
    writePresets(
        R"([{"name":"mine","global":{"record_threshold_db":5,"quantize_bpm":1000,"record_chain_enabled":1},
        "loops":[{"tape_stop_mode":2.9,"midi_channel_mode":1e300,"allocation_seconds":1e999,"volume_db":null,
                  "buffer_keep_filter_cutoff_hz":5,"loop_input_percent_by_loop_number":[150,"x",3]}]},
        {"global":{},"loops":[{},3]},
        {"global":[],"loops":[]}])");
    store.load();
    const auto& first = store.getPresets()[0];
    // The name in the file is ignored; a preset is named after its slot.
    EXPECT_EQ(first.name, "Preset 01");
    EXPECT_EQ(first.recordThresholdDb, 0.0);
    EXPECT_EQ(first.lengthQuantizeBpm, 1000.0);
    // The number 1 does not count as true.
    EXPECT_FALSE(first.recordChainEnabled);
    ASSERT_EQ(first.loops.size(), 1u);
    const auto& p = first.loops[0].parameters;
    // 2.9 is truncated, not rounded, and the 1e300 below is brought down to 17, the highest
    // channel mode accepted.
    EXPECT_EQ(p.tapeStopMode, 2);
    EXPECT_EQ(p.midiChannelMode, 17);
    EXPECT_EQ(first.loops[0].allocationSeconds, 60.0);
    // A null volume stands for silence and is held as minus infinity.
    EXPECT_TRUE(std::isinf(p.volumeDb) && p.volumeDb < 0);
    EXPECT_EQ(p.bufferKeepFilterCutoffHz, 20.0);
    // List items are treated one by one: 150 is limited to 100, the string becomes 0, and 3 is
    // kept.
    EXPECT_EQ(p.loopInputPercentByLoopNumber[0], 100.0);
    EXPECT_EQ(p.loopInputPercentByLoopNumber[1], 0.0);
    EXPECT_EQ(p.loopInputPercentByLoopNumber[2], 3.0);
    EXPECT_TRUE(log.contains("[presets] skipped malformed preset[1]"));
    EXPECT_EQ(store.getPresets()[1].loops.size(), 1u); // the skipped entry's slot keeps its default
    EXPECT_EQ(store.getPresets()[2].loops.size(), 1u); // an empty loop list loads one default loop
    EXPECT_EQ(store.getPresets()[2].name, "Preset 03");
}

// Saves twice: first from a store loaded without a file, then after reading one entry whose volume
// is null. Python then reads the result, so the key order and the number format are judged by a
// parser other than the plug-in's own.
TEST_F(PresetStoreTest, SavedFileIsOneLineWithEveryKeyInOrderAndSilenceAsAFloor)
{
    store.load();
    ASSERT_TRUE(store.save());
    // Silence in a preset, as the live state can hold it.
    writePresets(entries(1, R"({"global":{},"loops":[{"volume_db":null}]})"));
    store.load();
    ASSERT_TRUE(store.save());
    const auto python = runPython(inspectPresets, {settingsFile(PresetStore::fileName).getFullPathName()});
    ASSERT_EQ(python.exitCode, 0) << python.output;
    // The name printed is that of entry 3, hence "Preset 04". The last line shows minus infinity
    // written as -160.0, since JSON has no number for infinity.
    EXPECT_EQ(
        python.output,
        "Preset 04\n"
        "length_quantize_mode rate_scale_mode record_chain_enabled auto_truncation_enabled "
        "record_threshold_db "
        "quantize_bpm input_db dry_db wet_db reverb_predelay_ms reverb_input_amount_percent "
        "reverb_input_lowpass_hz reverb_input_highpass_hz reverb_damping_hz reverb_mod_frequency_hz "
        "reverb_mod_depth_ms reverb_shimmer_percent\n"
        "allocation_seconds pan volume_db input_write_gain buffer_keep_gain buffer_keep_filter_cutoff_hz "
        "loop_start_seconds loop_length_seconds playback_rate fade_time_seconds send_bus1 tape_bias "
        "tape_pregain "
        "tape_bass_frequency_hz tape_bass_boost_db tape_bass_q tape_stop_mode post_lowpass_hz post_lowpass_q "
        "post_highpass_hz post_highpass_q note_attack_seconds note_decay_seconds note_sustain_level "
        "note_release_seconds note_start_percent reset_every_seconds reset_to_percent midi_channel_mode "
        "note_mode "
        "record_mode input_live_percent daw_sync_enabled loop_input_percent_by_loop_number\n"
        "-160.0\n");
    store.load();
    // At or below the floor is enough, so reading -160 back as minus infinity would pass too.
    EXPECT_LE(store.getPresets()[0].loops[0].parameters.volumeDb, -160.0);
}

TEST_F(PresetStoreTest, AMalformedFileIsKeptOnceAsBackupByTheNextSave)
{
    const std::string malformed =
        R"([{"global":{},"loops":[{}]},{"global":{} "loops":[]}])"; // one missing comma
    writePresets(malformed);
    store.load();
    EXPECT_TRUE(log.contains("[presets] invalid JSON root, expected array: " +
                             settingsFile(PresetStore::fileName).getFullPathName().toStdString()));
    // An unreadable file still leaves a full set of 16 presets in memory, so the next save would
    // replace the user's text. That is why the backup has to be made first.
    EXPECT_EQ(store.getPresets().size(), 16u);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(readRaw(PresetStore::backupFileName), malformed);
    // Once: the next save leaves the backup alone.
    writeRaw(PresetStore::backupFileName, "older");
    // The text "older" is a marker: a second backup would overwrite it.
    ASSERT_TRUE(store.save());
    EXPECT_EQ(readRaw(PresetStore::backupFileName), "older");
}

TEST_F(PresetStoreTest, AFailedWriteLeavesTheFileAndTheSlot)
{
    store.load();
    ASSERT_TRUE(store.save());
    const auto before = readRaw(PresetStore::fileName);
    // The limit is half the size of the file just saved, so a complete new one cannot be written.
    // The lambda reports through its return value: 0 when all holds, 2 when the log message is
    // missing, 1 for any other mismatch.
    const int exitCode = settingstest::runWithFileSizeLimit(
        static_cast<rlim_t>(before.size() / 2),
        [&]
        {
            // Differs from the -6 dB the slot holds, so a slot updated despite the failed write
            // would show in the check below.
            editor.globals.wetDb = -3.0;
            juce::String failure;
            const bool written = store.saveCurrent(&failure);
            const bool named = failure.endsWith(PresetStore::fileName);
            const bool logged =
                log.indexOf("[presets] failed writing " +
                            settingsFile(PresetStore::fileName).getFullPathName().toStdString()) >= 0;
            if (!logged)
                return 2;
            return !written && named && store.getPresets()[0].wetDb == -6.0 ? 0 : 1;
        });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(readRaw(PresetStore::fileName), before);
    // A save that failed must not be remembered as the last preset; -1 means none is.
    EXPECT_EQ(UiSettings::readLastPresetIndex(), -1);
}

TEST_F(PresetStoreTest, ApplyingRebuildsLoopsAndRoundsTheTempoPerPath)
{
    store.load();
    struct TempoCase
    {
        double stored;
        double applied;
    };
    // Halves go to the even neighbour here: 121.5 becomes 122, but 120.5 becomes 120. The store
    // keeps 1000 as read, and the limit of 300 applies only when the preset is applied.
    const TempoCase tempos[] = {{121.5, 122.0}, {120.5, 120.0}, {1000.0, 300.0}};
    for (const auto& c : tempos)
    {
        writePresets(entries(
            1,
            R"({"global":{"quantize_bpm":)" + std::to_string(c.stored) +
                R"(,"record_threshold_db":6},"loops":[{"allocation_seconds":2,"loop_length_seconds":1,"pan":0.25},{}]})"));
        store.load();
        store.apply(0, LastPresetIndex::remember);
        EXPECT_EQ(editor.globals.quantizeBpm, c.applied) << c.stored;
        EXPECT_EQ(editor.globals.recordThresholdDb, 0.0);
    }
    // Three applies of a two-loop preset leave two loops, numbered from 1: applying replaces the
    // loops instead of adding to them.
    EXPECT_EQ(loopNumbers(*processor), (std::vector<int>{1, 2}));
    const auto first = processor->getVoiceHandles()[0];
    EXPECT_NEAR(processor->getEngine().getLoopState(first).capacitySeconds, 2.0, 1e-9);
    EXPECT_EQ(processor->getLoopControls(first)->parameters.pan, 0.25);
    EXPECT_EQ(UiSettings::readLastPresetIndex(), 0);
    EXPECT_FALSE(processor->isSuspended());

    // Capture into slot 5 and save: the slot holds the live loops.
    store.setSelectedIndex(5);
    EXPECT_TRUE(store.saveCurrent());
    EXPECT_EQ(store.getPresets()[5].loops.size(), 2u);
    EXPECT_NEAR(store.getPresets()[5].loops[0].allocationSeconds, 2.0, 1e-9);
    // The capture takes the editor's applied tempo, not the 1000 stored in slot 0.
    EXPECT_EQ(store.getPresets()[5].lengthQuantizeBpm, 300.0);
    EXPECT_EQ(UiSettings::readLastPresetIndex(), 5);
}

TEST_F(PresetStoreTest, APresetBeyondSixteenLoopsOrTheMemoryBudgetReportsEachLoop)
{
    store.load();
    // entries() returns a complete array, so substr(1) drops its opening bracket, which the raw
    // string already holds. Its closing bracket ends "loops", and the added brace ends the preset.
    writePresets(entries(
        1, R"({"global":{},"loops":[)" +
               entries(20, R"({"allocation_seconds":0.5,"loop_length_seconds":0.25})").substr(1) + "}"));
    store.load();
    // Loading keeps all 20 loops; the limit of 16 takes effect only when they are created.
    ASSERT_EQ(store.getPresets()[0].loops.size(), 20u);
    store.apply(0, LastPresetIndex::remember);
    EXPECT_EQ(processor->getVoiceHandles().size(), 16u);
    // The index counts from zero, so loop[16] is the seventeenth. Its 0.5 s at 48 kHz make the
    // 24000 frames.
    EXPECT_TRUE(
        log.contains("loop[16]: failed to allocate loop (reason=no-free-loop-number, "
                     "requested_allocation_seconds=0.500000000, clamped_allocation_seconds=0.500000000, "
                     "requested_frames=24000, required_frames=24000, sample_rate=48000.000)"));
    EXPECT_TRUE(log.contains("[presets] apply errors:\n"));
    // LastPresetIndex::remember was passed, but an apply with errors is not remembered.
    EXPECT_EQ(UiSettings::readLastPresetIndex(), -1);

    // 1e9 seconds is 68 GB of buffers: refused before anything is allocated.
    juce::String outcome;
    EXPECT_FALSE(processor->loopList().replaceLoopsFromPreset({LoopPreset{1e9, {}}, LoopPreset{}}, &outcome));
    EXPECT_TRUE(
        outcome.startsWith("loop[0]: failed to allocate loop (reason=buffer-allocation-over-budget, "))
        << outcome;
    // 1e9 s at 48 kHz are 4.8e13 frames, more than 32 bits hold, so the count stops at the largest
    // 32-bit value instead of wrapping to a small one that would fit the budget.
    EXPECT_TRUE(outcome.contains("required_frames=4294967295")) << outcome;
    // False means that some loop failed, not that nothing changed: the sixteen old loops are gone
    // and the default second one was created.
    EXPECT_EQ(processor->getVoiceHandles().size(), 1u);
}

TEST_F(PresetStoreTest, StepsWrapAndNamesFollowTheSlot)
{
    EXPECT_EQ(makeDefaultPresetName(0), "Preset 01");
    // Indexes below zero are raised to 0, while large ones are not limited and simply use more
    // digits.
    EXPECT_EQ(makeDefaultPresetName(-5), "Preset 01");
    EXPECT_EQ(makeDefaultPresetName(99), "Preset 100");
    store.load();
    // Apply wraps around the 16 slots in both directions: 17 becomes 1 and -1 becomes 15.
    store.apply(17, LastPresetIndex::keep);
    EXPECT_EQ(store.getSelectedIndex(), 1);
    store.apply(-1, LastPresetIndex::keep);
    EXPECT_EQ(store.getSelectedIndex(), 15);
    store.step(1);
    EXPECT_EQ(store.getSelectedIndex(), 0);
    store.step(-1);
    EXPECT_EQ(store.getSelectedIndex(), 15);
    EXPECT_EQ(store.getSelectedName(), "Preset 16");
    // The applies above asked to keep the remembered index, so the 15 comes from the last step:
    // stepping does remember.
    EXPECT_EQ(UiSettings::readLastPresetIndex(), 15);
}

// A preset saved just after the editor changed a loop holds the changes: with the host suspended (prepared, no
// blocks) they all still wait; with blocks of 64 or 512 frames on a clock that stands still one was published,
// one merged by a block within the publication interval that followed, and one made after that block.
TEST_F(PresetStoreTest, ACaptureHoldsTheLoopsChangesNotYetPublished)
{
    for (const int blockFrames : {0, 64, 512})
    {
        SCOPED_TRACE(blockFrames);
        // Set on each pass and never advanced, so the publication interval cannot run out between
        // the changes.
        test::TestClock::seconds = 1000.0;
        const auto prepared = test::makePreparedProcessor(blockFrames > 0 ? blockFrames : 512);
        WindowlessEditor windowless{*prepared};
        PresetStore presets{prepared->loopList(), windowless};
        const auto loop = prepared->getVoiceHandles().front();
        const auto block = [&]
        {
            if (blockFrames > 0)
                test::renderSilence(*prepared, blockFrames);
        };
        // Sends a change as the editor would. A result of 0 means it was not accepted, and the
        // capture would then have nothing to find.
        const auto submit = [&](ParameterKind kind, double value)
        {
            LoopValueChange change;
            change.loop = loop;
            change.origin = ChangeOrigin::editor;
            change.set(kind, value);
            ASSERT_NE(prepared->submitLoopValueChange(change), 0u);
        };
        // The order sets up the three stages: one block follows fade time and pan each, none
        // follows volume. With a block size of 0, block() does nothing and all three are still
        // waiting at the capture.
        submit(ParameterKind::fadeTime, 0.3);
        block();
        submit(ParameterKind::pan, 0.5);
        block();
        submit(ParameterKind::volume, -12.0);

        const auto captured = presets.captureCurrent();
        ASSERT_EQ(captured.loops.size(), 1u);
        // Compared exactly, so the capture must return the submitted double; 0.3 passed through a
        // float would already differ.
        EXPECT_EQ(captured.loops[0].parameters.fadeTimeSeconds, 0.3);
        EXPECT_EQ(captured.loops[0].parameters.pan, 0.5);
        EXPECT_EQ(captured.loops[0].parameters.volumeDb, -12.0);
    }
}
} // namespace vorl::sessiontest
