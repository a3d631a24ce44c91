#include "AudioThreadWatch.h"

#include <gtest/gtest.h>

namespace vorl::test
{
namespace
{
constexpr std::uint32_t eightySecondsAt48k = 80u * 48000u;

// Blocks of 64 frames of one sine, each going on where the last ended, rendered on the test's thread.
struct SineBlocks
{
    explicit SineBlocks(VORLProcessor& p) : processor(p) {}
    void run()
    {
        auto block = sineBlock(64, frame, 1234.5);
        runBlock(processor, block, midi);
        frame += 64;
    }

    VORLProcessor& processor;
    juce::MidiBuffer midi;
    long long frame = 0;
};

class LoopRegistryTest : public ::testing::Test
{
  protected:
    std::unique_ptr<VORLProcessor> processor = makeProcessor();
    VoiceHandle first = processor->getVoiceHandles().front();

    // The first block pushes the new loop's control block; the tests below drive the engine path after it.
    void SetUp() override { renderSilence(*processor); }

    VoiceHandle create(std::optional<int> number, std::uint32_t frames = 48000)
    {
        const auto created = processor->loopList().createLoop(frames, std::nullopt, std::nullopt, number);
        EXPECT_TRUE(created.loop.has_value()) << created.message;
        return created.loop.value_or(invalidVoiceHandle);
    }

    std::vector<int> loopNumbers() const
    {
        std::vector<int> numbers;
        for (const auto handle : processor->getVoiceHandles())
            numbers.push_back(processor->getLoopNumber(handle).value_or(0));
        return numbers;
    }

    std::pair<long long, long long> windowOf(VoiceHandle loop) { return windowFrames(*processor, loop); }

    // Loads the audio (one channel for both) into the first loop, recorded at sourceRate, its window frames
    // 256 to 1024 pushed as an import gives it; answers the loop's values with that window.
    VoiceParameters loadWithWindow(const std::vector<double>& audio, std::uint32_t sourceRate)
    {
        LoopAudioDump dump;
        dump.left = audio.data();
        dump.right = audio.data();
        dump.frameCount = static_cast<std::uint32_t>(audio.size());
        dump.windowStart = 256;
        dump.windowEnd = 1024;
        dump.recordedEnd = dump.frameCount;
        dump.sampleRate = 48000;
        dump.sourceSampleRate = sourceRate;
        EXPECT_EQ(processor->getEngine().loadLoopDump(first, dump), EngineStatus::ok);
        auto values = *processor->makeVoiceParameters(first);
        values.loopStartSeconds = 256.0 / sourceRate;
        values.loopLengthSeconds = 768.0 / sourceRate;
        EXPECT_TRUE(processor->engineDoor()
                        .pushWindow(first, {values.loopStartSeconds, values.loopLengthSeconds},
                                    LoopWindowMode::setStartAndLength)
                        .ok());
        return values;
    }
};

TEST_F(LoopRegistryTest, NewLoopsTakeTheSmallestFreeNumberUntilAllSixteenAreTaken)
{
    create(2);
    create(4);
    const auto third = create(std::nullopt);
    EXPECT_EQ(processor->getLoopNumber(third), 3);
    EXPECT_EQ(loopNumbers(), (std::vector<int>{1, 2, 3, 4})) << "the list stays sorted by number";

    while (processor->getVoiceHandles().size() < 16)
        create(std::nullopt);
    const auto refused = processor->loopList().createLoop(48000, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(refused.loop);
    EXPECT_EQ(refused.message, "no-free-loop-number");
}

TEST_F(LoopRegistryTest, CreationFailuresReportOneReasonAndChangeNothing)
{
    struct Case
    {
        std::uint32_t frames;
        std::optional<int> number;
        const char* reason;
    };
    const Case cases[] = {{48000, 0, "invalid-loop-number"},
                          {48000, 17, "invalid-loop-number"},
                          {48000, 1, "loop-number-in-use"},
                          {0, 17, "required-frames-zero"}};
    for (const auto& c : cases)
    {
        const auto refused = processor->loopList().createLoop(c.frames, std::nullopt, std::nullopt, c.number);
        EXPECT_FALSE(refused.loop);
        EXPECT_EQ(refused.message, c.reason);
    }
    EXPECT_EQ(loopNumbers(), (std::vector<int>{1}));
    EXPECT_FALSE(processor->loopList().createLoop(0, std::nullopt, std::nullopt, std::nullopt).loop)
        << "a refusal comes without a loop";
}

TEST_F(LoopRegistryTest, WindowFollowsLengthStartAndBuffer)
{
    struct Case
    {
        std::uint32_t frames;
        std::optional<double> length;
        std::optional<double> start;
        long long windowStart;
        long long windowEnd;
    };
    const Case cases[] = {
        {100, 10.0, 5.0, 0, 100},         // the buffer is shorter than the length: whole buffer from 0
        {48000, 0.0, std::nullopt, 0, 1}, // a zero length is one frame
        {48000 * 90, std::nullopt, std::nullopt, 0, 48000 * 60}, // no length: 60 s
        {48000, std::nullopt, std::nullopt, 0, 48000},           // or the whole buffer when that is shorter
        {48000 * 10, 2.0, 9.5, 48000 * 8, 48000 * 10},           // a late start moves back until it fits
    };
    for (const auto& c : cases)
    {
        const auto loop = processor->loopList().createLoop(c.frames, c.length, c.start, std::nullopt).loop;
        ASSERT_TRUE(loop.has_value());
        EXPECT_EQ(windowOf(*loop), std::pair(c.windowStart, c.windowEnd)) << c.frames;
        const auto settings = processor->getLoopControls(*loop);
        ASSERT_TRUE(settings.has_value());
        EXPECT_DOUBLE_EQ(settings->parameters.loopLengthSeconds, (c.windowEnd - c.windowStart) / 48000.0);
        processor->removeLoop(*loop);
    }
}

TEST_F(LoopRegistryTest, FirstLoopFollowsAllMidiLaterLoopsNoneAndDawSyncComesFromTheHighestLoop)
{
    LoopValueChange sync;
    sync.loop = first;
    sync.set(ParameterKind::dawSync, 1.0);
    processor->submitLoopValueChange(sync);

    const auto second = create(std::nullopt);
    EXPECT_EQ(processor->getLoopControls(first)->parameters.midiChannelMode, 1);
    EXPECT_EQ(processor->getLoopControls(second)->parameters.midiChannelMode, 0);
    EXPECT_TRUE(processor->getLoopControls(second)->parameters.dawSyncEnabled);

    processor->removeLoop(first);
    processor->removeLoop(second);
    const auto afresh = create(std::nullopt);
    EXPECT_EQ(processor->getLoopNumber(afresh), 1);
    EXPECT_EQ(processor->getLoopControls(afresh)->parameters.midiChannelMode, 1)
        << "first loop of an empty list";
    EXPECT_FALSE(processor->getLoopControls(afresh)->parameters.dawSyncEnabled);
}

TEST_F(LoopRegistryTest, AddLoopAllocatesEightySecondsAtTheEngineRate)
{
    const auto added = processor->addLoop();
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(processor->findLoop(*added)->left.size(), eightySecondsAt48k);
    EXPECT_EQ(windowOf(*added), std::pair(10LL * 48000, 70LL * 48000));
    EXPECT_FALSE(processor->isSuspended());

    processor->prepareToPlay(44100.0, 512);
    const auto at44k = processor->addLoop();
    ASSERT_TRUE(at44k.has_value());
    EXPECT_EQ(processor->findLoop(*at44k)->right.size(), 80u * 44100u);
    EXPECT_EQ(windowOf(*at44k), std::pair(10LL * 44100, 70LL * 44100));
}

TEST_F(LoopRegistryTest, RemovingTheOnlyLoopLeavesNoneAndFreesItsNumber)
{
    EXPECT_TRUE(processor->removeLoop(first));
    EXPECT_TRUE(processor->getVoiceHandles().empty());
    EXPECT_FALSE(processor->hasLoops());
    EXPECT_FALSE(processor->isLoopNumberInUse(1));
    EXPECT_EQ(processor->getEngine().getLoopState(first).status, EngineStatus::invalid_voice_id);
    EXPECT_FALSE(processor->getLoopControls(first).has_value());
    EXPECT_FALSE(processor->getPublishedLoopControls(first).has_value());
    EXPECT_FALSE(processor->isSuspended());

    EXPECT_FALSE(processor->removeLoop(first)) << "a stale handle names no loop";
    EXPECT_EQ(processor->getLoopNumber(create(std::nullopt)), 1);
}

TEST_F(LoopRegistryTest, DuplicateCopiesAudioWindowSettingsAndSpeed)
{
    // A 2048-frame ramp recorded at 24 kHz, loaded into the first loop with a window inside it. Audio loaded
    // behind the processor's back: the processor learns the window only when it is given, as an import gives
    // it, in the loop's own seconds.
    std::vector<double> ramp(2048);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<double>(i) / 2048.0;
    auto values = loadWithWindow(ramp, 24000);
    values.sendBus1 = 0.6;
    values.playbackRate = 4.0; // sounds at 2 with the source ratio 0.5
    auto& engine = processor->getEngine();
    processor->requestLoopControls(first, makeLoopControls(values));
    renderSilence(*processor);
    ASSERT_EQ(engine.applyTransportAction(first, TransportAction::Play), EngineStatus::ok);
    renderSilence(*processor);
    ASSERT_DOUBLE_EQ(engine.getLoopState(first).currentRate, 2.0);

    const auto copy = processor->duplicateLoop(first);
    ASSERT_TRUE(copy.has_value());
    EXPECT_FALSE(processor->isSuspended());
    EXPECT_EQ(processor->getLoopNumber(*copy), 2);
    const auto* copied = processor->findLoop(*copy);
    ASSERT_EQ(copied->left.size(), processor->findLoop(first)->left.size());
    for (std::size_t i = 0; i < 2048; i += 97)
        EXPECT_EQ(copied->left[i], static_cast<double>(i) / 2048.0) << i;

    renderSilence(*processor);
    EXPECT_EQ(windowOf(*copy), std::pair(256LL, 1024LL));
    const auto copyState = engine.getLoopState(*copy);
    EXPECT_TRUE(copyState.isPlaying);
    EXPECT_DOUBLE_EQ(copyState.sourceRateRatio, 0.5);
    EXPECT_DOUBLE_EQ(copyState.currentRate, engine.getLoopState(first).currentRate)
        << "both sound at one speed";
    const auto settings = processor->getLoopControls(*copy);
    ASSERT_TRUE(settings.has_value());
    EXPECT_DOUBLE_EQ(settings->parameters.playbackRate, 4.0);
    EXPECT_DOUBLE_EQ(settings->parameters.sendBus1, 0.6);
    EXPECT_EQ(settings->parameters.midiChannelMode, 1) << "settings are the source's";
}

// The copy of a new loop (a 60 s window over longer buffers) holding a short recording: its buffers are
// silent outside the copied audio, so the block that takes the copy's window passes over none of them.
TEST_F(LoopRegistryTest, DuplicateOfAShortRecordingLeavesTheNextBlockNothingToSilence)
{
    std::vector<double> ramp(2048);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<double>(i + 1) / 2048.0;
    auto& engine = processor->getEngine();
    ASSERT_EQ(engine.loadLoopAudio(first, {ramp.data(), ramp.data(), 2048, 48000.0}), EngineStatus::ok);
    renderSilence(*processor);

    const auto copy = processor->duplicateLoop(first);
    ASSERT_TRUE(copy.has_value());
    auto& copied = *processor->findLoop(*copy);
    constexpr std::size_t silentFrame = 30 * 48000; // inside the new loop's window, beyond the recording
    ASSERT_EQ(copied.left[silentFrame], 0.0);
    copied.left[silentFrame] = copied.right[silentFrame] = 0.5;
    renderSilence(*processor);
    EXPECT_EQ(windowOf(*copy), std::pair(0LL, 2048LL));
    EXPECT_EQ(copied.left[silentFrame], 0.5) << "the block silenced a frame that was silent";
    EXPECT_EQ(copied.right[silentFrame], 0.5);
    EXPECT_EQ(std::vector<double>(copied.left.begin(), copied.left.begin() + 2048), ramp);
}

// The source cleared between the copy made while audio ran and the hand-over: its recorded range shrank to
// its window, and the copy holds nothing of the old audio, around the window either.
TEST_F(LoopRegistryTest, DuplicateOfASourceClearedMeanwhileHoldsNoneOfItsOldAudio)
{
    const auto values = loadWithWindow(std::vector<double>(2048, 0.25), 48000);
    auto& engine = processor->getEngine();
    processor->requestLoopControls(first, makeLoopControls(values));
    renderSilence(*processor);
    ASSERT_EQ(windowOf(first), std::pair(256LL, 1024LL));

    auto prepared = processor->loopList().prepareDuplicate(first);
    ASSERT_TRUE(prepared.has_value());
    ASSERT_EQ(engine.clearLoop(first), EngineStatus::ok);
    renderSilence(*processor);
    const auto copy = processor->loopList().finishDuplicate(first, *prepared);
    ASSERT_TRUE(copy.has_value());
    const auto& copied = *processor->findLoop(*copy);
    const auto silent = [](const std::vector<double>& side)
    { return std::all_of(side.begin(), side.end(), [](double sample) { return sample == 0.0; }); };
    EXPECT_TRUE(silent(copied.left));
    EXPECT_TRUE(silent(copied.right));
}

TEST_F(LoopRegistryTest, DuplicateMadeWhileTheStopTailWritesHoldsTheSourceAsTheHandOverFoundIt)
{
    // An overdub over a tone, stopped: its stop tail writes on into audio inside the recorded range, so the
    // range does not grow while it does.
    playToneOnLoop(*processor, first);
    renderSilence(*processor);
    auto& engine = processor->getEngine();
    SineBlocks sine(*processor);
    const auto run = [&sine] { sine.run(); };
    ASSERT_EQ(engine.applyTransportAction(first, TransportAction::ToggleRecord), EngineStatus::ok);
    for (int i = 0; i < 20; ++i)
        run();
    ASSERT_TRUE(engine.getLoopState(first).isRecording);
    ASSERT_EQ(engine.applyTransportAction(first, TransportAction::StopRecording), EngineStatus::ok);
    run();
    ASSERT_FALSE(engine.getLoopState(first).isRecording);
    ASSERT_TRUE(engine.getLoopWriteState(first).writing) << "the stop tail writes on";

    // A block runs between the copy made while audio runs and the hand-over, as the audio thread may run one.
    auto audio = processor->loopList().prepareDuplicate(first);
    ASSERT_TRUE(audio.has_value());
    const auto* source = processor->findLoop(first);
    const std::vector<double> before(source->left.begin(), source->left.begin() + 48000);
    run();
    ASSERT_NE(before, std::vector<double>(source->left.begin(), source->left.begin() + 48000))
        << "the tail wrote in that block";
    const auto copy = processor->loopList().finishDuplicate(first, *audio);
    ASSERT_TRUE(copy.has_value());

    const auto range = engine.getLoopExportPlacement(first).frames;
    ASSERT_EQ(range.recordedStart, 0u);
    ASSERT_EQ(range.recordedEnd, 48000u);
    const auto* copied = processor->findLoop(*copy);
    for (std::uint32_t i = range.recordedStart; i < range.recordedEnd; ++i)
        if (copied->left[i] != source->left[i] || copied->right[i] != source->right[i])
            FAIL() << "frame " << i << " differs: " << copied->left[i] << " in the copy, " << source->left[i]
                   << " in the source";
}

// The same with the host's audio thread running the tail meanwhile: under ThreadSanitizer a copy made while a
// block writes the source is a reported race.
TEST(LoopRegistryThreads, DuplicateMadeWhileTheAudioThreadRunsAStopTail)
{
    const auto processor = makePreparedProcessor(64);
    const auto source = processor->getVoiceHandles().front();
    playToneOnLoop(*processor, source);
    // Forty seconds of audio: the tail writes inside the recorded range for as long as the test runs.
    auto& engine = processor->getEngine();
    const std::vector<double> noise = []
    {
        std::vector<double> frames(40 * 48000);
        juce::Random random(7);
        for (auto& frame : frames)
            frame = random.nextDouble() - 0.5;
        return frames;
    }();
    ASSERT_EQ(
        engine.loadLoopAudio(source, LoopAudioSource{noise.data(), noise.data(),
                                                     static_cast<std::uint32_t>(noise.size()), 48000.0}),
        EngineStatus::ok);
    ASSERT_EQ(engine.applyTransportAction(source, TransportAction::Play), EngineStatus::ok);
    ASSERT_EQ(engine.setRecordFadeTime(source, 20.0), EngineStatus::ok); // the longest tail
    AudioThreadWatch watch(*processor);
    ASSERT_EQ(engine.applyTransportAction(source, TransportAction::ToggleRecord), EngineStatus::ok);
    ASSERT_TRUE(watch.renderMore(20));
    ASSERT_EQ(engine.applyTransportAction(source, TransportAction::StopRecording), EngineStatus::ok);
    ASSERT_TRUE(watch.renderMore(2));
    ASSERT_TRUE(engine.getLoopWriteState(source).writing);

    EXPECT_TRUE(processor->duplicateLoop(source).has_value());
    EXPECT_TRUE(watch.renderMore(2));
}

// The copy is made beside audio whatever the source does: recording at rate 1, resampled or backwards (the
// head, its resampler and the mirror past the window's end each write), it matches the source at every block
// while blocks go on writing, and the duplicate holds the source as the hand-over found it.
class DuplicateOfAWrittenLoop : public ::testing::TestWithParam<double>
{
};

TEST_P(DuplicateOfAWrittenLoop, CopyMatchesTheSourceAtEveryBlockAndTheHandOverOnlyTakesItBack)
{
    const auto processor = makePreparedProcessor(64);
    const auto source = processor->getVoiceHandles().front();
    playToneOnLoop(*processor, source);
    auto& engine = processor->getEngine();
    ASSERT_EQ(engine.setPlaybackRate(source, GetParam()), EngineStatus::ok);
    SineBlocks sine(*processor);
    const auto run = [&sine] { sine.run(); };
    ASSERT_EQ(engine.applyTransportAction(source, TransportAction::ToggleRecord), EngineStatus::ok);
    // Past the record fade (0.1 s), where steady runs of frames are written.
    for (int i = 0; i < 100; ++i)
        run();
    ASSERT_TRUE(engine.getLoopState(source).isRecording);

    const auto* record = processor->findLoop(source);
    const auto matchesSource = [&](const LoopBuffers& copy)
    { return copy.left == record->left && copy.right == record->right; };
    auto audio = processor->loopList().prepareDuplicate(source);
    ASSERT_TRUE(audio.has_value());
    EXPECT_TRUE(matchesSource(audio->buffers)) << "copied beside audio while the source records";
    for (int i = 0; i < 16; ++i)
    {
        const auto epoch = engine.getLoopWriteState(source).epoch;
        run();
        ASSERT_NE(epoch, engine.getLoopWriteState(source).epoch) << "block " << i << " wrote the source";
        ASSERT_TRUE(matchesSource(audio->buffers)) << "the copy took again what block " << i << " wrote";
    }

    const auto copy = processor->loopList().finishDuplicate(source, *audio);
    ASSERT_TRUE(copy.has_value());
    const auto* copied = processor->findLoop(*copy);
    EXPECT_TRUE(copied->left == record->left && copied->right == record->right);
    EXPECT_TRUE(engine.getLoopState(*copy).isRecording) << "the duplicate records as its source does";
}

INSTANTIATE_TEST_SUITE_P(Rates, DuplicateOfAWrittenLoop, ::testing::Values(1.0, 2.5, -1.0));

// A change as the editor submits it.
void submitEditorChange(VORLProcessor& processor, VoiceHandle loop,
                        std::initializer_list<std::pair<ParameterKind, double>> values,
                        std::optional<LfoCellEdit> cell = std::nullopt)
{
    LoopValueChange change;
    change.loop = loop;
    change.origin = ChangeOrigin::editor;
    for (const auto& [kind, value] : values)
        change.set(kind, value);
    if (cell)
        change.editLfo(cell->kind, cell->patch);
    ASSERT_NE(processor.submitLoopValueChange(change), 0u);
}

// The editor's changes reach a copy whatever the host does: with the host suspended (prepared, no blocks) they
// all still wait; with blocks of 64 or 512 frames on a clock that stands still one was published, one merged by
// a block within the publication interval that followed, and one made after that block.
TEST(DuplicateOfAChangedLoop, CopyHoldsChangesNotYetMergedOrPublished)
{
    for (const int blockFrames : {0, 64, 512})
    {
        SCOPED_TRACE(blockFrames);
        TestClock::seconds = 1000.0;
        const auto processor = makePreparedProcessor(blockFrames > 0 ? blockFrames : 512);
        const auto source = processor->getVoiceHandles().front();
        const auto block = [&]
        {
            if (blockFrames > 0)
                renderSilence(*processor, blockFrames);
        };
        submitEditorChange(*processor, source, {{ParameterKind::fadeTime, 0.3}});
        block();
        submitEditorChange(*processor, source, {{ParameterKind::pan, 0.5}});
        block();
        submitEditorChange(*processor, source, {{ParameterKind::volume, -12.0}});

        const auto copy = processor->duplicateLoop(source);
        ASSERT_TRUE(copy.has_value());
        const auto copied = processor->getNewestLoopControls(*copy, {});
        ASSERT_TRUE(copied.has_value());
        EXPECT_EQ(copied->parameters.fadeTimeSeconds, 0.3);
        EXPECT_EQ(copied->parameters.pan, 0.5);
        EXPECT_EQ(copied->parameters.volumeDb, -12.0);

        TestClock::seconds = 2000.0;
        renderSilence(*processor, 512);
        const auto state = processor->getEngine().getLoopState(*copy);
        EXPECT_EQ(state.panTarget, 0.5);
        EXPECT_EQ(state.volumeDbTarget, -12.0);
        EXPECT_EQ(processor->getPublishedLoopControls(*copy)->parameters.pan, 0.5);
    }
}

// A copy made while the source's rate glides through a tape stop, or while an LFO moves it, keeps the rate the
// source was set to play at: the set rate, or the LFO that sets it, never the engine's rate of the moment.
TEST(DuplicateOfAChangedLoop, CopyKeepsTheSetRateNotTheMoments)
{
    enum class Moment
    {
        tapeStop,
        rateLfo,
    };
    for (const auto moment : {Moment::tapeStop, Moment::rateLfo})
    {
        SCOPED_TRACE(static_cast<int>(moment));
        TestClock::seconds = 1000.0;
        const auto processor = makePreparedProcessor(512);
        const auto source = processor->getVoiceHandles().front();
        auto& engine = processor->getEngine();
        const auto blocks = [&](int count)
        {
            for (int i = 0; i < count; ++i)
            {
                renderSilence(*processor, 512);
                TestClock::seconds = TestClock::seconds.load() + 512.0 / 48000.0;
            }
        };
        std::optional<LfoCellEdit> lfo;
        if (moment == Moment::rateLfo)
        {
            lfo = LfoCellEdit{ParameterKind::rate, {}};
            lfo->patch.period = 2.0;
            lfo->patch.min = 0.5;
            lfo->patch.max = 2.0;
            lfo->patch.enabled = true;
        }
        // "Stop": the tape glides down over the loop's fade when it stops.
        submitEditorChange(
            *processor, source,
            {{ParameterKind::rate, 1.5}, {ParameterKind::tapeStop, 2.0}, {ParameterKind::fadeTime, 1.0}},
            lfo);
        blocks(2);
        ASSERT_EQ(engine.applyTransportAction(source, TransportAction::Play), EngineStatus::ok);
        blocks(20);
        if (moment == Moment::tapeStop)
        {
            ASSERT_EQ(engine.applyTransportAction(source, TransportAction::Stop), EngineStatus::ok);
            blocks(40);
            ASSERT_LT(engine.getLoopState(source).currentRate, 1.0) << "gliding down";
        }

        const auto copy = processor->duplicateLoop(source);
        ASSERT_TRUE(copy.has_value());
        blocks(1);
        const auto copied = *processor->getNewestLoopControls(*copy, {});
        const auto held = *processor->getNewestLoopControls(source, {});
        if (moment == Moment::tapeStop)
        {
            EXPECT_EQ(copied.parameters.playbackRate, 1.5);
            continue;
        }
        const auto& cell = copied.lfos[kindIndex(ParameterKind::rate)];
        EXPECT_TRUE(cell.enabled);
        EXPECT_EQ(cell, held.lfos[kindIndex(ParameterKind::rate)]);
        blocks(40);
        EXPECT_EQ(processor->getNewestLoopControls(*copy, {})->parameters.playbackRate,
                  processor->getNewestLoopControls(source, {})->parameters.playbackRate)
            << "both follow one wave";
    }
}

TEST_F(LoopRegistryTest, DuplicatingALoopThatIsGoneCreatesNothing)
{
    processor->removeLoop(first);
    EXPECT_FALSE(processor->duplicateLoop(first).has_value());
    EXPECT_TRUE(processor->getVoiceHandles().empty());
}

TEST_F(LoopRegistryTest, ClearAllLoopsForgetsEveryLoop)
{
    const auto second = create(std::nullopt);
    processor->requestActiveLoop(second);
    processor->publishControlStateNow();

    processor->clearAllLoops();
    processor->publishControlStateNow();
    EXPECT_TRUE(processor->getVoiceHandles().empty());
    EXPECT_FALSE(processor->getLoopControls(second).has_value());
    EXPECT_FALSE(processor->getPublishedActiveLoop().has_value());
    EXPECT_EQ(processor->getEngine().getLoopState(first).status, EngineStatus::invalid_voice_id);
}

TEST_F(LoopRegistryTest, InputSourceSlotsCountTheOtherLoopsInNumberOrder)
{
    create(3);
    const auto five = create(5);
    create(9);
    struct Case
    {
        VoiceHandle loop;
        int slot;
        std::optional<int> source;
    };
    const Case cases[] = {
        {first, 0, 3}, {first, 2, 9}, {first, 3, std::nullopt}, {five, 0, 1},
        {five, 1, 3},  {five, 2, 9},  {five, 15, std::nullopt}, {VoiceHandle{7, 9}, 0, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(processor->getInputSourceLoopNumber(c.loop, c.slot), c.source) << c.slot;
}

TEST_F(LoopRegistryTest, LookupsByNumber)
{
    const auto seven = create(7);
    EXPECT_TRUE(sameVoiceHandle(processor->findLoopByNumber(7).value(), seven));
    EXPECT_EQ(processor->lookupLoopNumber(seven), 7);
    EXPECT_FALSE(processor->findLoopByNumber(0).has_value());
    EXPECT_FALSE(processor->findLoopByNumber(17).has_value());
    EXPECT_FALSE(processor->isLoopNumberInUse(8));
}

TEST_F(LoopRegistryTest, NestedStructuralChangesResumeProcessingOnlyAtTheOutermostEnd)
{
    {
        const VORLProcessor::StructuralChange restore(*processor);
        EXPECT_TRUE(processor->isSuspended());
        ASSERT_TRUE(processor->addLoop().has_value());
        EXPECT_TRUE(processor->isSuspended()) << "the inner change must not resume the outer one";
    }
    EXPECT_FALSE(processor->isSuspended());
}

TEST_F(LoopRegistryTest, GridStructuralRequestsAreCarriedOutOnTheMessageThread)
{
    processor->gridHost().requestGridLoopCreation(5);
    processor->gridHost().requestGridLoopCreation(1); // held already: nothing to do
    EXPECT_FALSE(processor->isLoopNumberInUse(5)) << "the audio thread only asks";

    processor->loopList().applyGridLoopRequests();
    const auto five = processor->findLoopByNumber(5);
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(processor->findLoop(*five)->left.size(), eightySecondsAt48k);
    EXPECT_EQ(windowOf(*five), std::pair(10LL * 48000, 70LL * 48000));
    EXPECT_EQ(processor->getVoiceHandles().size(), 2u);
    EXPECT_TRUE(processor->getPublishedLoopControls(*five).has_value());

    processor->gridHost().requestGridLoopRemoval(first);
    EXPECT_TRUE(processor->isLoopNumberInUse(1));
    processor->loopList().applyGridLoopRequests();
    EXPECT_FALSE(processor->isLoopNumberInUse(1));
    EXPECT_FALSE(processor->isSuspended());

    processor->loopList().applyGridLoopRequests();
    EXPECT_EQ(processor->getVoiceHandles().size(), 1u) << "each request is carried out once";
}
} // namespace
} // namespace vorl::test
