// The host's save and restore through getStateInformation and setStateInformation, in process.

#include "../processor/AudioThreadWatch.h"
#include "chunk/ChunkBytes.h"
#include "controls/ControlClamps.h"
#include "state/StateChunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <thread>

namespace vorl::test
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

Bytes save(VORLProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

void restore(VORLProcessor& processor, const Bytes& bytes)
{
    processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

// The LFOs' clock stands still, so the values they drive are the same at every save and in every processor.
constexpr double frozenSeconds = 1234.5;
double frozenClock()
{
    return frozenSeconds;
}

std::unique_ptr<VORLProcessor> makeFrozenProcessor()
{
    auto processor = makeProcessor();
    processor->setClock(&frozenClock);
    return processor;
}

StateChunk decoded(const Bytes& bytes)
{
    StateChunk chunk;
    EXPECT_EQ(vorl::decodeStateChunk(bytes.data(), bytes.size(), chunk), StateChunkError::none);
    return chunk;
}

// A distinct ramp per loop number, so that swapped audio shows.
double rampSample(int loopNumber, std::size_t frame, int channel)
{
    return (channel == 0 ? 1.0 : -1.0) * (static_cast<double>(frame % 997) / 997.0) * (loopNumber / 16.0);
}

// The loop's ramp through its whole buffers, known to the engine as its audio.
void fillWithRamp(VORLProcessor& p, VoiceHandle loop, int loopNumber)
{
    auto& record = *p.findLoop(loop);
    for (std::size_t i = 0; i < record.left.size(); ++i)
    {
        record.left[i] = rampSample(loopNumber, i, 0);
        record.right[i] = rampSample(loopNumber, i, 1);
    }
    placeWrittenAudio(p, loop);
}

// Replaces the processor's loops by small ones with ramps in them: numbers 3 and 5, loop 5 playing and
// recording, loop 3 stopped; controls with an LFO cell, a global override and loop 5 active.
void makeSmallSession(VORLProcessor& p)
{
    p.clearAllLoops();
    const auto three = p.loopList().createLoop(4096, std::nullopt, std::nullopt, 3).loop.value();
    const auto five = p.loopList().createLoop(2048, std::nullopt, std::nullopt, 5).loop.value();
    fillWithRamp(p, five, 5);
    // Loop 3 holds audio over its whole buffer with a window inside it.
    std::vector<double> left(4096), right(4096);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = rampSample(3, i, 0);
        right[i] = rampSample(3, i, 1);
    }
    p.getEngine().loadLoopDump(three, {left.data(), right.data(), 4096, 480, 2880, 0, 4096, 48000, 48000});
    p.getEngine().applyTransportAction(five, TransportAction::PlayAndRecord);

    LoopControls controls = makeLoopControls(*p.makeVoiceParameters(five));
    controls.parameters.pan = -0.25;
    controls.parameters.sendBus1 = 0.4;
    controls.parameters.loopInputPercentByLoopNumber[2] = 30.0;
    controls.lfos[10] = {true, true, 0.2, 0.9, 4.0, 0.5};
    p.requestLoopControls(five, controls);
    GlobalControls global;
    global.overrides.wetDb = -9.0;
    global.lfos[55] = {true, true, 2.0, 40.0, 3.0, 0.0};
    p.requestGlobalControls(global);
    p.requestActiveLoop(five);
    p.publishControlStateNow();
    renderSilence(p);
}

// Loop by loop: number, buffer, rates, window, play state and every sample. The recorded range is left out: a
// restored loop holds its whole buffer as recorded.
void expectSameLoopAudio(const StateChunk& a, const StateChunk& b)
{
    ASSERT_EQ(a.snapshots.size(), b.snapshots.size());
    for (std::size_t i = 0; i < a.snapshots.size(); ++i)
    {
        const auto& x = a.snapshots[i];
        const auto& y = b.snapshots[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(x.loopNumber, y.loopNumber);
        EXPECT_EQ(x.frameCount, y.frameCount);
        EXPECT_EQ(x.sampleRateHz, y.sampleRateHz);
        EXPECT_EQ(x.sourceSampleRateHz, y.sourceSampleRateHz);
        EXPECT_EQ(x.loopStartFrame, y.loopStartFrame);
        EXPECT_EQ(x.loopEndFrame, y.loopEndFrame);
        EXPECT_EQ(x.wasPlaying, y.wasPlaying);
        EXPECT_TRUE(x.samples == y.samples);
    }
}

TEST(HostStateRoundTrip, SaveDestroyRestoreBringsBackLoopsAudioAndControls)
{
    Bytes bytes;
    std::pair<long long, long long> windowThree, windowFive;
    {
        const auto original = makeFrozenProcessor();
        makeSmallSession(*original);
        windowThree = windowFrames(*original, *original->findLoopByNumber(3));
        windowFive = windowFrames(*original, *original->findLoopByNumber(5));
        bytes = save(*original);
    }
    ASSERT_FALSE(bytes.empty());

    const auto restored = makeFrozenProcessor();
    restore(*restored, bytes);
    renderSilence(*restored);
    auto& engine = restored->getEngine();

    ASSERT_EQ(restored->getVoiceHandles().size(), 2u);
    const auto three = restored->findLoopByNumber(3).value();
    const auto five = restored->findLoopByNumber(5).value();
    EXPECT_EQ(windowFrames(*restored, three), windowThree);
    EXPECT_EQ(windowFrames(*restored, five), windowFive);
    const auto saved = decoded(bytes);
    ASSERT_EQ(saved.snapshots.size(), 2u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(saved.snapshots[0].samples[2 * i], static_cast<float>(rampSample(3, i, 0)));
    for (const auto& snapshot : saved.snapshots)
    {
        const auto& record =
            *restored->findLoop(restored->findLoopByNumber(int(snapshot.loopNumber)).value());
        ASSERT_EQ(record.left.size(), snapshot.frameCount);
        for (std::size_t i = 0; i < snapshot.frameCount; ++i)
        {
            ASSERT_EQ(record.left[i], snapshot.samples[2 * i]) << snapshot.loopNumber << " frame " << i;
            ASSERT_EQ(record.right[i], snapshot.samples[2 * i + 1]) << snapshot.loopNumber << " frame " << i;
        }
    }
    EXPECT_FALSE(engine.getLoopState(three).isPlaying);
    EXPECT_TRUE(engine.getLoopState(five).isPlaying);
    EXPECT_FALSE(engine.getLoopState(five).isRecording) << "a recording is never resumed by a restore";

    const auto controls = restored->getPublishedLoopControls(five);
    ASSERT_TRUE(controls);
    EXPECT_EQ(controls->parameters.pan, -0.25);
    EXPECT_EQ(controls->parameters.sendBus1, 0.4);
    EXPECT_EQ(controls->parameters.loopInputPercentByLoopNumber[2], 30.0);
    EXPECT_EQ(controls->lfos[10], (ParameterLfo{true, true, 0.2, 0.9, 4.0, 0.5}));
    EXPECT_DOUBLE_EQ(controls->parameters.tapeBias, evaluateLfo(controls->lfos[10], frozenSeconds));
    const auto global = restored->getPublishedGlobalControls();
    EXPECT_EQ(global.overrides.wetDb, -9.0);
    EXPECT_EQ(global.lfos[55], (ParameterLfo{true, true, 2.0, 40.0, 3.0, 0.0}));
    EXPECT_EQ(global.overrides.reverbPredelayMs, evaluateLfo(global.lfos[55], frozenSeconds));
    ASSERT_TRUE(restored->getPublishedActiveLoop());
    EXPECT_TRUE(sameVoiceHandle(*restored->getPublishedActiveLoop(), five));

    // Saved again, the loops come out as they went in, and a third generation changes nothing at all.
    const auto again = save(*restored);
    expectSameLoopAudio(decoded(again), saved);
    const auto third = makeFrozenProcessor();
    restore(*third, again);
    renderSilence(*third);
    EXPECT_EQ(save(*third), again);
}

TEST(HostStateRoundTrip, SilentLoopStaysSilent)
{
    Bytes bytes;
    {
        const auto original = makeFrozenProcessor();
        const auto loop = original->getVoiceHandles().front();
        LoopControls controls = makeLoopControls(*original->makeVoiceParameters(loop));
        controls.parameters.volumeDb = -std::numeric_limits<double>::infinity();
        original->requestLoopControls(loop, controls);
        original->publishControlStateNow();
        bytes = save(*original);
    }
    const auto restored = makeFrozenProcessor();
    restore(*restored, bytes);
    const auto loop = restored->getVoiceHandles().front();
    const auto controls = restored->getPublishedLoopControls(loop);
    ASSERT_TRUE(controls);
    EXPECT_EQ(clampVolumeDbOrSilence(controls->parameters.volumeDb),
              -std::numeric_limits<double>::infinity());
    renderSilence(*restored);
    EXPECT_EQ(restored->getEngine().getLoopState(loop).volumeDbTarget, -160.0)
        << "the engine reports silence";
}

TEST(HostStateRoundTrip, ChunkSavedAt48kHzPlaysAtItsPitchAt44k1)
{
    const auto original = makeFrozenProcessor();
    makeSmallSession(*original);
    const auto bytes48 = save(*original);

    const auto at44 = makeFrozenProcessor();
    at44->prepareToPlay(44100.0, 512);
    restore(*at44, bytes48);
    renderSilence(*at44);
    for (const int number : {3, 5})
    {
        const auto loop = at44->findLoopByNumber(number).value();
        EXPECT_DOUBLE_EQ(at44->getEngine().getLoopState(loop).sourceRateRatio, 48000.0 / 44100.0) << number;
        EXPECT_EQ(windowFrames(*at44, loop), windowFrames(*original, *original->findLoopByNumber(number)))
            << "the window keeps its frames";
    }

    // Saved at 44.1 kHz the loops still say they were recorded at 48 kHz; back at 48 kHz they play at
    // ratio 1.
    const auto bytes44 = save(*at44);
    for (const auto& s : decoded(bytes44).snapshots)
    {
        EXPECT_EQ(s.sampleRateHz, 44100u);
        EXPECT_EQ(s.sourceSampleRateHz, 48000u);
    }
    const auto back = makeFrozenProcessor();
    restore(*back, bytes44);
    renderSilence(*back);
    EXPECT_DOUBLE_EQ(back->getEngine().getLoopState(back->findLoopByNumber(3).value()).sourceRateRatio, 1.0);
    expectSameLoopAudio(decoded(save(*back)), decoded(bytes48));
}

TEST(HostStateRoundTrip, OlderChunkVersionsTakeFreeNumbersAndClearTileAssignments)
{
    struct Case
    {
        std::uint32_t version;
        std::vector<std::uint32_t> savedNumbers; // empty for version 2, which has none
        std::vector<int> expectedNumbers;
    };
    const Case cases[] = {
        {2, {}, {1, 2}},
        {3, {4, 4}, {1, 4}},  // the second loop 4 takes the first free number
        {3, {0, 17}, {1, 2}}, // numbers outside 1..16 take free numbers too
        {4, {9, 2}, {2, 9}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        ChunkBytes b;
        b.header(c.version).text("").text("");
        if (c.version >= 4)
            b.text(R"({"3":9})");
        b.u32(2);
        for (std::size_t loop = 0; loop < 2; ++loop)
        {
            b.u32(4).u32(48000).u32(48000).u32(1).u32(3).u32(0).u32(4);
            if (c.version >= 3)
                b.u32(c.savedNumbers[loop]);
            b.u8(0).f32({0.5f, 0.5f, 0.25f, 0.25f, 0.125f, 0.125f, 0.0f, 0.0f});
        }

        const auto p = makeFrozenProcessor();
        p->readGridTileAssignmentsJson(juce::JSON::parse(R"({"1":1})"));
        restore(*p, b.bytes);
        std::vector<int> numbers;
        for (const auto handle : p->getVoiceHandles())
            numbers.push_back(p->getLoopNumber(handle).value());
        EXPECT_EQ(numbers, c.expectedNumbers);
        const auto tiles = juce::JSON::toString(p->writeGridTileAssignmentsJson(), true);
        EXPECT_EQ(tiles, c.version >= 4 ? R"({"3": 9})" : "{}");
    }
}

TEST(HostStateRoundTrip, SnapshotBeyondSixteenLoopsIsSkippedWithALine)
{
    ChunkBytes b;
    b.header(4).text("").text("").text("").u32(17);
    for (std::uint32_t number = 1; number <= 17; ++number)
        b.loopHeader(1, number, 0).f32({0.5f, -0.5f});

    const auto p = makeFrozenProcessor();
    LogCapture log;
    restore(*p, b.bytes);
    EXPECT_EQ(p->getVoiceHandles().size(), 16u);
    EXPECT_TRUE(log.contains("[save] set_state skipped loop number=17: no-free-loop-number"));
    EXPECT_TRUE(log.contains("[save] set_state apply_ok loops=17"));
}

TEST(HostStateRoundTrip, GridDocumentsTravelWithTheChunk)
{
    const auto original = makeFrozenProcessor();
    makeSmallSession(*original);
    original->readGridPatternsJson(juce::JSON::parse(R"({
        "2": {"durationSeconds": 1.5, "events": [
            {"timeSeconds": 0.5, "type": 9, "midiNote": 200, "normalizedA": 0.25, "normalizedB": 1},
            {"timeSeconds": 0.25, "type": 1, "midiNote": 60},
            {"timeSeconds": -1, "type": 1}]},
        "x": {"durationSeconds": 0, "events": [{"timeSeconds": 2}]},
        "7": {"durationSeconds": 3, "events": [{"timeSeconds": "soon"}]}})"));
    original->readGridTileAssignmentsJson(juce::JSON::parse(R"({"0": 5, "4": 3.0, "6": 11, "8": "3"})"));

    const auto restored = makeFrozenProcessor();
    restore(*restored, save(*original));
    EXPECT_EQ(juce::JSON::toString(restored->writeGridTileAssignmentsJson(), true), R"({"0": 5, "4": 3})")
        << "assignments to loops that do not exist are dropped";
    EXPECT_EQ(
        juce::JSON::toString(restored->writeGridPatternsJson(), true),
        R"({"0": {"durationSeconds": 2.0, "events": [{"timeSeconds": 2.0, "type": 0, "midiNote": 0, )"
        R"("normalizedA": 0.0, "normalizedB": 0.0}]}, "2": {"durationSeconds": 1.5, "events": [)"
        R"({"timeSeconds": 0.25, "type": 1, "midiNote": 60, "normalizedA": 0.0, "normalizedB": 0.0}, )"
        R"({"timeSeconds": 0.5, "type": 3, "midiNote": 127, "normalizedA": 0.25, "normalizedB": 1.0}]}})");
}

// A host may restore again and again before its audio runs (loading a project, undoing, switching
// programs). Each restore's windows wait in the engine for a block; those of the loops it replaced must not
// crowd out the windows of later ones.
TEST(HostStateRoundTrip, ThirtyRestoresWithNoBlockBetweenLoseNoLoop)
{
    const auto original = makeFrozenProcessor();
    original->clearAllLoops();
    for (int number = 1; number <= static_cast<int>(maxLoopCount); ++number)
    {
        const auto loop =
            original->loopList().createLoop(480, std::nullopt, std::nullopt, number).loop.value();
        std::vector<double> left(480), right(480);
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            left[i] = rampSample(number, i, 0);
            right[i] = rampSample(number, i, 1);
        }
        const auto n = static_cast<std::uint32_t>(number);
        ASSERT_EQ(original->getEngine().loadLoopDump(
                      loop, {left.data(), right.data(), 480, n, 240 + n, 0, 480, 48000, 48000}),
                  EngineStatus::ok);
    }
    renderSilence(*original);
    const auto bytes = save(*original);
    ASSERT_EQ(decoded(bytes).snapshots.size(), maxLoopCount);

    const auto restored = makeFrozenProcessor();
    LogCapture log;
    for (int i = 0; i < 30; ++i)
        restore(*restored, bytes);
    EXPECT_FALSE(log.contains("set_state skipped loop"));
    EXPECT_EQ(restored->getVoiceHandles().size(), maxLoopCount);
    renderSilence(*restored);
    expectSameLoopAudio(decoded(save(*restored)), decoded(bytes));
}

//==================================================================================================
// Saving that cannot or should not produce a whole chunk

TEST(HostStateSave, LoopThatCannotBeWrittenIsSkippedAndTheRestIsWritten)
{
    struct Case
    {
        const char* name;
        void (*spoil)(VORLProcessor&, VoiceHandle);
        const char* line;
    };
    const Case cases[] = {
        {"the engine no longer knows the loop, so its window and state cannot be read",
         [](VORLProcessor& p, VoiceHandle loop) { p.getEngine().destroyLoop(loop); },
         "[save] get_state skipped loop number=3: its audio could not be captured"},
        {"a source rate no chunk can hold",
         [](VORLProcessor& p, VoiceHandle loop)
         {
             std::vector<double> audio(4096, 0.25);
             ASSERT_EQ(p.getEngine().loadLoopDump(
                           loop, {audio.data(), audio.data(), 4096, 0, 4096, 0, 4096, 48000, 0xfffffff0u}),
                       EngineStatus::ok);
         },
         "[save] get_state skipped loop number=3: source-rate-out-of-range"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto p = makeFrozenProcessor();
        makeSmallSession(*p);
        const auto whole = decoded(save(*p));
        c.spoil(*p, p->findLoopByNumber(3).value());
        LogCapture log;
        const auto bytes = save(*p);

        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(log.contains("[save] get_state ok bytes="));
        const auto chunk = decoded(bytes);
        ASSERT_EQ(chunk.snapshots.size(), 1u);
        EXPECT_EQ(chunk.snapshots[0].loopNumber, 5u);
        // Its record moved up into the skipped one's place, all of its audio with it.
        const auto five = std::find_if(whole.snapshots.begin(), whole.snapshots.end(),
                                       [](const auto& s) { return s.loopNumber == 5u; });
        ASSERT_NE(five, whole.snapshots.end());
        EXPECT_TRUE(chunk.snapshots[0].samples == five->samples);

        const auto restored = makeFrozenProcessor();
        restore(*restored, bytes);
        ASSERT_EQ(restored->getVoiceHandles().size(), 1u);
        const auto restoredFive = restored->findLoopByNumber(5).value();
        ASSERT_TRUE(restored->getPublishedLoopControls(restoredFive));
        EXPECT_EQ(restored->getPublishedLoopControls(restoredFive)->parameters.pan, -0.25)
            << "the skipped loop's controls do not land on the next loop";
    }
}

// Hosts save while the music plays, the user's saves and their own periodic backups alike: no block is held
// off into silence, the chunk holds a playing loop's audio as it stands, and a loop that records meanwhile is
// saved whole and restores.
TEST(HostStateSave, SavingWhileTheMusicPlaysSilencesNoBlock)
{
    const auto processor = makePreparedProcessor(64);
    const auto playing = processor->getVoiceHandles().front();
    playToneOnLoop(*processor, playing);
    const auto recording = processor->addLoop().value();
    ASSERT_TRUE(processor->startRecording(recording));
    AudioThreadWatch audio(*processor);
    ASSERT_TRUE(audio.renderMore(4));
    ASSERT_TRUE(processor->getEngine().getLoopState(recording).isRecording);

    const auto silentBefore = audio.silentBlocks();
    const auto bytes = save(*processor);
    ASSERT_TRUE(audio.renderMore(2));
    EXPECT_EQ(audio.silentBlocks(), silentBefore);

    const auto chunk = decoded(bytes);
    ASSERT_EQ(chunk.snapshots.size(), 2u);
    const auto& record = *processor->findLoop(playing);
    const auto& samples = chunk.snapshots[0].samples;
    ASSERT_EQ(samples.size(), 2 * record.left.size());
    for (std::size_t i = 0; i < record.left.size(); ++i)
        if (samples[2 * i] != static_cast<float>(record.left[i]) ||
            samples[2 * i + 1] != static_cast<float>(record.right[i]))
            FAIL() << "frame " << i << " of the playing loop differs";

    const auto restored = makeProcessor();
    restore(*restored, bytes);
    EXPECT_EQ(restored->getVoiceHandles().size(), 2u);
}

// The copier's clock stands still: blocks never count as stopped, so copies move on only in the blocks the test
// renders.
std::chrono::steady_clock::time_point standingCopierClock()
{
    return std::chrono::steady_clock::time_point(std::chrono::hours(1));
}

// Sixteen loops, the most there can be, and an export of one of them (as a session archive saves its loops)
// under way when the host saves: the export lets the save in between two of its shares, and the save still
// copies every loop.
TEST(HostStateSave, EveryLoopIsSavedWhileAnExportIsUnderWay)
{
    const auto p = makePreparedProcessor(64);
    p->loopAudioCopier().setClock(&standingCopierClock);
    // The first loop's 80 s take many blocks to export; fifteen short loops fill the list.
    const auto exported = p->getVoiceHandles().front();
    const auto& exportedRecord = *p->findLoop(exported);
    fillWithRamp(*p, exported, 1);
    for (int number = 2; number <= 16; ++number)
        fillWithRamp(*p, p->loopList().createLoop(4096, std::nullopt, std::nullopt, number).loop.value(),
                     number);
    ASSERT_EQ(p->getVoiceHandles().size(), 16u);
    renderSilence(*p);

    auto& copier = p->loopAudioCopier();
    const auto startedBefore = copier.copiesStarted();
    std::atomic<bool> exportDone{false};
    LoopExportCopy exportCopy;
    std::thread exporter(
        [&]
        {
            exportCopy = p->copyLoopForExport(exported);
            exportDone = true;
        });
    while (copier.copiesStarted() == startedBefore)
        std::this_thread::yield();
    renderSilence(*p); // the export's first share

    LogCapture log;
    std::atomic<bool> saveDone{false};
    Bytes bytes;
    std::thread saver(
        [&]
        {
            bytes = save(*p);
            saveDone = true;
        });
    while (!saveDone.load() || !exportDone.load())
        renderSilence(*p);
    saver.join();
    exporter.join();

    EXPECT_FALSE(log.contains("get_state skipped loop")) << "a loop was left out of the save";
    const auto chunk = decoded(bytes);
    ASSERT_EQ(chunk.snapshots.size(), 16u);
    for (const auto& snapshot : chunk.snapshots)
    {
        SCOPED_TRACE(snapshot.loopNumber);
        const auto& record = *p->findLoop(p->findLoopByNumber(static_cast<int>(snapshot.loopNumber)).value());
        ASSERT_EQ(snapshot.samples.size(), 2 * record.left.size());
        EXPECT_EQ(snapshot.samples[2 * 1000], static_cast<float>(record.left[1000]));
        EXPECT_EQ(snapshot.samples.back(), static_cast<float>(record.right.back()));
    }
    ASSERT_EQ(exportCopy.status, EngineStatus::ok);
    EXPECT_TRUE(exportCopy.left == exportedRecord.left && exportCopy.right == exportedRecord.right);
}

// A save copies only the frames the engine knows may hold audio: the rest of a record's samples stay as the
// chunk's memory came, zero. Frames written past a loop's audio without the engine (which nothing but this test
// does) therefore do not reach the chunk, and a loop's second of audio in its 80 s buffers costs a second's copy.
TEST(HostStateSave, OnlyFramesThatMayHoldAudioAreCopiedIntoTheChunk)
{
    const auto processor = makePreparedProcessor(64);
    const auto loop = processor->getVoiceHandles().front();
    playToneOnLoop(*processor, loop);
    auto& record = *processor->findLoop(loop);
    std::fill(record.left.begin() + 100000, record.left.begin() + 100100, 0.75);
    const auto chunk = decoded(save(*processor));
    ASSERT_EQ(chunk.snapshots.size(), 1u);
    const auto& samples = chunk.snapshots[0].samples;
    ASSERT_EQ(samples.size(), 2 * record.left.size());
    EXPECT_EQ(samples[2 * 100050], 0.0f) << "a frame known silent was copied";
    for (std::size_t i = 0; i < 48000; ++i)
        if (samples[2 * i] != static_cast<float>(record.left[i]))
            FAIL() << "frame " << i << " of the loop's audio differs";
}

// A restore replaces loops by loops of the same lengths as a rule: it takes over their buffers instead of
// asking the system for new memory while audio is held off, and giving the old back while it plays.
TEST(HostStateRestore, LoopsOfTheLengthsItReplacesTakeOverTheirBuffers)
{
    const auto processor = makePreparedProcessor(64);
    processor->addLoop();
    std::set<const double*> before;
    for (const auto loop : processor->getVoiceHandles())
        before.insert(processor->findLoop(loop)->left.data());
    ASSERT_EQ(before.size(), 2u);

    restore(*processor, save(*processor));
    std::set<const double*> after;
    for (const auto loop : processor->getVoiceHandles())
        after.insert(processor->findLoop(loop)->left.data());
    EXPECT_EQ(after, before);
}

TEST(HostStateSave, ChunkBeyondTheHostLimitFailsWithAClearLine)
{
    const auto p = makeFrozenProcessor(); // one 80 s loop: about 30 MB of chunk
    LogCapture log;
    juce::MemoryBlock block;
    EXPECT_FALSE(p->encodeStateChunk(block, 1024 * 1024));
    EXPECT_EQ(block.getSize(), 0u);
    const auto lines = log.matching("[save] get_state chunk too large bytes=");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" limit=1048576"), std::string::npos) << lines[0];

    EXPECT_TRUE(p->encodeStateChunk(block)) << "well within the host's limit";
    EXPECT_GT(block.getSize(), 80u * 48000u * 8u);
}

//==================================================================================================
// Restoring what must be refused

TEST(HostStateRestore, RefusedChunkLeavesEverythingAsItWasAndSaysSo)
{
    const auto valid = [] { return ChunkBytes{}.header(4).text("{}").text("{}").text("{}"); };
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"short", ChunkBytes{}.raw("VORL").bytes},
        {"wrong magic", ChunkBytes{}.raw("VORLSTV3").u32(4).text("").text("").text("").u32(0).bytes},
        {"version 1", ChunkBytes{}.header(1).text("").text("").u32(0).bytes},
        {"version 5", ChunkBytes{}.header(5).text("").text("").text("").u32(0).bytes},
        {"text length 0x80000000", ChunkBytes{}.header(4).u32(0x80000000u).bytes},
        {"text longer than the chunk", ChunkBytes{}.header(4).u32(1000).raw("{}").bytes},
        {"loop count 0x7fffffff", valid().u32(0x7fffffffu).bytes},
        {"frame count 0x7fffffff", valid().u32(1).loopHeader(0x7fffffffu, 1, 0).bytes},
        {"frameCount 0", valid().u32(1).loopHeader(0, 1, 0).f32({0, 0}).bytes},
        {"wasPlaying 2", valid().u32(1).loopHeader(1, 1, 2).f32({0, 0}).bytes},
    };

    const auto p = makeFrozenProcessor();
    makeSmallSession(*p);
    p->readGridTileAssignmentsJson(juce::JSON::parse(R"({"1":3})"));
    const auto before = save(*p);
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE(name);
        LogCapture log;
        p->setStateInformation(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
        const int decodeFailed = log.indexOf("[save] set_state decode_failed");
        const int applyFailed = log.indexOf("[save] set_state apply_failed");
        const int restoreFailed = log.indexOf("[VORL] V2 state restore failed.");
        EXPECT_GE(decodeFailed, 0);
        EXPECT_GT(applyFailed, decodeFailed);
        EXPECT_GT(restoreFailed, applyFailed);
        EXPECT_TRUE(log.contains("[save] set_state refused: "));
        EXPECT_EQ(save(*p), before);
    }
    EXPECT_FALSE(p->consumeStartupPresetAutoApply()) << "even a refused restore cancels the startup preset";
}

// A source rate no audio is recorded at (which the next save could not write either) is left out: the loop opens
// as if its audio were recorded at the rate it is stored at, and a line says so; the rest restores, and all of it
// saves.
TEST(HostStateRestore, LoopWithASourceRateNoDeviceRunsAtOpensAtItsStoredRate)
{
    struct Case
    {
        std::uint32_t sourceRateHz;
        bool kept;
    };
    const Case cases[] = {
        {0x80000000u, false}, {0xffffffffu, false}, {0, false},    {999, false},
        {768001, false},      {1000, true},         {44100, true}, {768000, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sourceRateHz);
        ChunkBytes b;
        b.header(4).text("").text("").text("").u32(3);
        b.loopHeader(2, 1, 1).f32({0.5f, -0.5f, 0.25f, -0.25f});
        b.u32(2).u32(48000).u32(c.sourceRateHz).u32(0).u32(2).u32(0).u32(2).u32(2).u8(1);
        b.f32({0.125f, -0.125f, 0.0625f, -0.0625f});
        b.loopHeader(2, 3, 0).f32({0.75f, -0.75f, 0.5f, -0.5f});

        const auto p = makeFrozenProcessor();
        LogCapture log;
        restore(*p, b.bytes);
        EXPECT_TRUE(log.contains("[save] set_state apply_ok loops=3"));
        EXPECT_EQ(log.contains("[save] set_state loop number=2: source rate " +
                               std::to_string(c.sourceRateHz) +
                               " Hz is not one audio devices run at, so it opens as recorded at 48000 Hz"),
                  !c.kept);
        std::vector<std::uint32_t> numbers;
        for (const auto handle : p->getVoiceHandles())
            numbers.push_back(static_cast<std::uint32_t>(p->getLoopNumber(handle).value()));
        EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3}));

        const auto saved = save(*p);
        ASSERT_FALSE(saved.empty());
        const auto chunk = decoded(saved);
        ASSERT_EQ(chunk.snapshots.size(), numbers.size());
        for (std::size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(chunk.snapshots[i].loopNumber, numbers[i]);
        EXPECT_EQ(chunk.snapshots[1].sourceSampleRateHz, c.kept ? c.sourceRateHz : 48000u);
    }
}

TEST(HostStateRestore, FuzzedChunksRestoreOrLeaveThePreviousStateIntact)
{
    const auto p = makeFrozenProcessor();
    p->clearAllLoops();
    for (const int number : {2, 6})
    {
        const auto loop = p->loopList().createLoop(24, std::nullopt, std::nullopt, number).loop.value();
        auto& record = *p->findLoop(loop);
        for (std::size_t i = 0; i < record.left.size(); ++i)
            record.left[i] = record.right[i] = rampSample(number, i, 0);
        placeWrittenAudio(*p, loop);
    }
    p->publishControlStateNow();
    // Once restored, a state saves to the same bytes again, so the reference can be put back between
    // candidates.
    restore(*p, save(*p));
    const auto reference = save(*p);
    const std::size_t loopsStart = reference.size() - 2 * (33 + 24 * 8) - 4;

    std::mt19937 random(4242u);
    const std::uint32_t hostile[] = {0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    std::vector<Bytes> candidates;
    for (std::size_t length = 0; length < reference.size(); length += length < loopsStart ? 97 : 1)
        candidates.emplace_back(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(length));
    for (int i = 0; i < 300; ++i)
    {
        auto bytes = reference;
        // Over the loop count and the records' fields, where sizes live.
        const std::size_t at = loopsStart + random() % (reference.size() - loopsStart - 4);
        const std::uint32_t value = hostile[random() % std::size(hostile)];
        for (int k = 0; k < 4; ++k)
            bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
        candidates.push_back(std::move(bytes));
    }

    int refusals = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
        LogCapture log;
        restore(*p, candidates[i]);
        if (log.contains("[save] set_state decode_failed"))
        {
            ++refusals;
            ASSERT_EQ(save(*p), reference) << "candidate " << i << " changed the state it was refused by";
        }
        else
        {
            restore(*p, reference);
            renderSilence(*p); // drains the engine's window commands, as the host's audio does
        }
    }
    EXPECT_GT(refusals, 100);
}
// A project reopened: the host's lanes show the active loop's restored values (notifying the host), the first
// blocks after the restore move nothing, and the next move of a lane acts as before.
TEST(HostStateRestore, HostParametersTakeTheActiveLoopsRestoredValues)
{
    auto original = makeProcessor();
    const auto first = original->getVoiceHandles().front();
    original->requestActiveLoop(first);
    renderSilence(*original);
    original->setParameterValue(0, -0.5);
    original->setParameterValue(1, -6.0);
    renderSilence(*original);
    const auto bytes = save(*original);

    auto restored = makeProcessor();
    restored->setClock(&TestClock::now);
    // Each block late enough after the last publication to be published.
    auto block = [&restored]
    {
        TestClock::seconds += 1.0;
        renderSilence(*restored);
    };
    restore(*restored, bytes);
    const auto loop = restored->getVoiceHandles().front();
    const auto window = restored->getEngine().getLoopWindowSeconds(loop);
    ASSERT_NEAR(window.start, VORLProcessor::newLoopWindowStartSeconds, 1e-9);
    const struct
    {
        int index;
        double value;
    } lanes[] = {{0, -0.5},
                 {1, -6.0},
                 {2, window.start},
                 {3, window.end - window.start},
                 {10, 36.0} /* bass frequency as a MIDI note */,
                 {46, 100.0} /* input live */};
    auto expectLanes = [&](const char* when)
    {
        for (const auto& lane : lanes)
            EXPECT_NEAR(restored->getParameterValue(lane.index), lane.value, 1e-4)
                << when << " lane " << lane.index;
    };
    expectLanes("after the restore");

    block();
    block();
    expectLanes("after two blocks");
    EXPECT_EQ(restored->getLoopControls(loop)->parameters.pan, -0.5);
    EXPECT_EQ(restored->getLoopControls(loop)->parameters.volumeDb, -6.0);
    EXPECT_NEAR(restored->getEngine().getLoopWindowSeconds(loop).start, window.start, 1e-9);

    restored->setParameterValue(0, 0.25);
    block();
    EXPECT_NEAR(restored->getLoopControls(loop)->parameters.pan, 0.25, 1e-6)
        << "the host's lane still drives the loop";
}

// Each road into a loop's values (an editor request with an LFO cell, host automation, a MIDI controller, a
// grid control event, a runtime settings request) lands in the one store: the read-back, the published
// control state and a save all show it, and a restore brings it back.
TEST(HostStateRoundTrip, ValueSetThroughEachEntranceIsReadBackSavedAndRestored)
{
    auto block = [](VORLProcessor& p, juce::MidiBuffer midi = {})
    {
        TestClock::seconds += 1.0; // late enough for every publication
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        runBlock(p, buffer, midi);
    };
    const auto original = makeProcessor();
    original->setClock(&TestClock::now);
    const auto loop = original->getVoiceHandles().front();
    original->requestActiveLoop(loop);
    block(*original);

    const ParameterLfo biasCell{true, true, 0.2, 0.9, 4.0, 0.5};
    auto edited = makeLoopControls(*original->makeVoiceParameters(loop));
    edited.parameters.sendBus1 = 0.4;
    edited.lfos[kindIndex(ParameterKind::tapeBias)] = biasCell;
    original->requestLoopControls(loop, edited);
    block(*original);

    original->setParameterValue(1, -6.0); // volume lane of the active loop
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, 64), 0); // post low-pass cutoff
    auto grid = gridLoopChange(loop);
    grid.set(ParameterKind::pan, -0.3);
    grid.panRampSeconds = gridPanLevelRampSeconds;
    original->gridModel().pushGridControlEvent(grid);
    LoopValueChange runtime;
    runtime.loop = loop;
    runtime.origin = ChangeOrigin::runtime;
    runtime.set(ParameterKind::fadeTime, 0.3);
    ASSERT_TRUE(original->submitLoopValueChange(runtime));
    block(*original, midi);
    block(*original);

    const auto before = original->getLoopControls(loop).value();
    EXPECT_EQ(before.parameters.sendBus1, 0.4);
    EXPECT_EQ(before.parameters.volumeDb, -6.0);
    EXPECT_NE(before.parameters.postLowpassFrequencyHz, VoiceParameters{}.postLowpassFrequencyHz);
    EXPECT_EQ(before.parameters.pan, -0.3);
    EXPECT_EQ(before.parameters.fadeTimeSeconds, 0.3);
    EXPECT_EQ(before.parameters, original->getPublishedLoopControls(loop)->parameters)
        << "read-back and published block are one store";

    const auto bytes = save(*original);
    const auto restored = makeProcessor();
    restored->setClock(&TestClock::now);
    restore(*restored, bytes);
    const auto again = restored->getVoiceHandles().front();
    block(*restored);
    block(*restored);

    const auto after = restored->getLoopControls(again).value().parameters;
    const auto published = restored->getPublishedLoopControls(again).value();
    for (const auto* values : {&after, &published.parameters})
    {
        EXPECT_EQ(values->sendBus1, 0.4);
        EXPECT_EQ(values->volumeDb, -6.0);
        EXPECT_EQ(values->postLowpassFrequencyHz, before.parameters.postLowpassFrequencyHz);
        EXPECT_EQ(values->pan, -0.3);
        EXPECT_EQ(values->fadeTimeSeconds, 0.3);
    }
    EXPECT_EQ(published.lfos[kindIndex(ParameterKind::tapeBias)], biasCell);
}

// The window a restored loop plays is the one its audio was saved with, and the store holds that window even
// when the saved control document names another; pushes through the other roads leave it where it is, and
// the next save writes it.
TEST(HostStateRestore, RestoredWindowIsTheStoredOneAndPushesKeepIt)
{
    Bytes bytes;
    {
        const auto original = makeFrozenProcessor();
        // Loop 3's audio is loaded straight into the engine with its window: the control document still
        // names the window the loop was created with.
        makeSmallSession(*original);
        bytes = save(*original);
    }
    const auto restored = makeFrozenProcessor();
    restore(*restored, bytes);
    renderSilence(*restored);
    const auto three = restored->findLoopByNumber(3).value();
    const auto played = restored->getEngine().getLoopWindowSeconds(three);
    ASSERT_NEAR(played.start, 480.0 / 48000.0, 1e-9);
    ASSERT_NEAR(played.end, 2880.0 / 48000.0, 1e-9);

    auto expectWindow = [&](const char* when)
    {
        const auto engine = restored->getEngine().getLoopWindowSeconds(three);
        EXPECT_NEAR(engine.start, played.start, 1e-9) << when;
        EXPECT_NEAR(engine.end, played.end, 1e-9) << when;
        const auto settings = restored->getLoopControls(three).value().parameters;
        const auto controls = restored->getPublishedLoopControls(three).value();
        for (const auto* values : {&settings, &controls.parameters})
        {
            EXPECT_NEAR(values->loopStartSeconds, played.start, 1e-9) << when;
            EXPECT_NEAR(values->loopLengthSeconds, played.end - played.start, 1e-9) << when;
        }
    };
    expectWindow("after the restore");

    // An editor's copy with another window that it does not say it moved.
    auto stale = makeLoopControls(VoiceParameters{});
    stale.parameters.pan = 0.3;
    restored->requestLoopControls(three, stale);
    renderSilence(*restored);
    restored->publishControlStateNow();
    expectWindow("after an editor request");
    EXPECT_EQ(restored->getPublishedLoopControls(three)->parameters.pan, 0.3);

    LoopValueChange runtime;
    runtime.loop = three;
    runtime.origin = ChangeOrigin::runtime;
    runtime.set(ParameterKind::tapeBias, 0.5);
    ASSERT_TRUE(restored->submitLoopValueChange(runtime));
    renderSilence(*restored);
    restored->publishControlStateNow();
    expectWindow("after a runtime request");

    const auto document = juce::JSON::parse(juce::String(decoded(save(*restored)).stateJson));
    bool found = false;
    if (const auto* loops = document.getProperty("loops", {}).getArray())
        for (const auto& element : *loops)
            if (static_cast<int>(element.getProperty("loopNumber", 0)) == 3)
            {
                found = true;
                EXPECT_NEAR(static_cast<double>(element.getProperty("loopStartSeconds", 0.0)), played.start,
                            1e-9);
                EXPECT_NEAR(static_cast<double>(element.getProperty("loopLengthSeconds", 0.0)),
                            played.end - played.start, 1e-9);
            }
    EXPECT_TRUE(found);
}

} // namespace
} // namespace vorl::test
