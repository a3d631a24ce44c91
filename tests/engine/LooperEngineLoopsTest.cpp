/*
 * Exercises the looper engine's loop calls through a fixture that holds the engine, its rendered
 * clock and the loops' buffers. Calls from the control side either take effect at once, as
 * transport actions and position moves do, or wait in a queue until the next rendered block, as
 * window changes and clears do. Rendering advances the clock by 256 frames a block and emits
 * events, which a test drains beforehand so that it later sees just those of the blocks it is
 * about. Handles pair a slot index with a generation, and several tests reuse a slot to check that
 * nothing of the old loop reaches the new one.
 */
#include "LoopEngineFixture.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace
{
using vorl::EngineEventKind;
using vorl::EngineStatus;
using vorl::TransportAction;
using vorl::VoiceHandle;

const double loopsTestInfinity = std::numeric_limits<double>::infinity();
const double loopsTestNaN = std::numeric_limits<double>::quiet_NaN();

using LoopEngine = LoopEngineFixture;
} // namespace

// A window must have a finite start that is not negative, a finite length above zero, and an end
// within the buffers. A window that ends exactly at the capacity is accepted, and one frame more
// is refused.
TEST_F(LoopEngine, CreateLoopChecksItsWindowAgainstTheBuffers)
{
    struct Case
    {
        double startSeconds;
        double lengthSeconds;
        EngineStatus status;
    };
    const double whole = seconds(capacityFrames);
    const Case cases[] = {
        {0.0, whole, EngineStatus::ok},
        {seconds(1), whole, EngineStatus::invalid_argument},
        {seconds(100), seconds(4700), EngineStatus::ok},
        {0.0, 0.0, EngineStatus::invalid_argument},
        {-seconds(1), seconds(10), EngineStatus::invalid_argument},
        {loopsTestNaN, seconds(10), EngineStatus::invalid_argument},
        {0.0, loopsTestNaN, EngineStatus::invalid_argument},
        {0.0, loopsTestInfinity, EngineStatus::invalid_argument},
        {loopsTestInfinity, seconds(10), EngineStatus::invalid_argument},
    };
    for (const Case& c : cases)
    {
        // A loop is created and destroyed first, so each case asks for a slot that has just been
        // in use.
        const auto created = engine->createLoop(request(0, 1));
        if (created.status == EngineStatus::ok)
            engine->destroyLoop(created.handle);
        auto made = request(0, 1);
        made.startSeconds = c.startSeconds;
        made.lengthSeconds = c.lengthSeconds;
        const auto result = engine->createLoop(made);
        EXPECT_EQ(result.status, c.status) << c.startSeconds << " + " << c.lengthSeconds;
        // Accepted loops are given back so that the later cases do not run out of slots. A refused
        // create must return the invalid handle, which keeps a caller from reaching some loop with
        // it by accident.
        if (result.status == EngineStatus::ok)
            engine->destroyLoop(result.handle);
        else
            EXPECT_TRUE(vorl::sameVoiceHandle(result.handle, vorl::invalidVoiceHandle));
    }

    auto nullBuffer = request(0, 10);
    nullBuffer.right = nullptr;
    EXPECT_EQ(engine->createLoop(nullBuffer).status, EngineStatus::invalid_argument);
    // The request is valid in itself, so the refusal comes from the engine not having been
    // prepared.
    EXPECT_EQ(std::make_unique<vorl::LooperEngine>()->createLoop(request(0, 10)).status,
              EngineStatus::invalid_state);
}

TEST_F(LoopEngine, SlotsRunOutAndAFailedCreateLeavesNoLoopBehind)
{
    auto nullBuffer = request(0, 10);
    nullBuffer.left = nullptr;
    EXPECT_NE(engine->createLoop(nullBuffer).status, EngineStatus::ok);

    for (std::uint32_t i = 0; i < slotCount; ++i)
        EXPECT_EQ(createLoop().index, i); // the refused loop took no slot
    // Nothing is wrong with this request except that the slots are taken, so the status must be
    // capacity_exceeded and not invalid_argument.
    const auto full = engine->createLoop(request(0, 10));
    EXPECT_EQ(full.status, EngineStatus::capacity_exceeded);
    EXPECT_EQ(full.handle.index, 0xFFFFFFFFu);
    EXPECT_EQ(full.handle.generation, 0u);
}

// State can be read as soon as the loop is created, but the event that reports its window comes
// from the next block.
TEST_F(LoopEngine, NewLoopIsStoppedAtItsWindowStartAndReportsTheWindowAtTheNextBlock)
{
    render(3); // the clock is at 768
    const VoiceHandle loop = createLoop(1200, 2400);
    const auto state = engine->getLoopState(loop);
    ASSERT_EQ(state.status, EngineStatus::ok);
    EXPECT_FALSE(state.isPlaying);
    EXPECT_FALSE(state.isRecording);
    EXPECT_DOUBLE_EQ(state.positionSeconds, seconds(1200));
    EXPECT_DOUBLE_EQ(state.windowLengthSeconds, seconds(2400));
    EXPECT_DOUBLE_EQ(state.capacitySeconds, seconds(capacityFrames));
    EXPECT_DOUBLE_EQ(state.regionStartSeconds, seconds(1200)); // no region yet: the window
    EXPECT_DOUBLE_EQ(state.regionEndSeconds, seconds(3600));
    EXPECT_EQ(state.sourceRateRatio, 1.0);
    EXPECT_EQ(state.gainDbCurrent, 0.0);

    render(1);
    const auto applied = drainKind(EngineEventKind::LoopWindowApplied);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].voiceIndex, loop.index);
    // Three blocks of 256 frames put the clock at 768. The window is applied on the first frame of
    // the fourth block, hence offset 0.
    EXPECT_EQ(applied[0].sampleTime, 768u);
    EXPECT_EQ(applied[0].sampleOffset, 0u);
}

// Both handles name the same slot, so the generation is all that tells the old loop from the new
// one. Each call that takes a handle has to compare it before it acts.
TEST_F(LoopEngine, StaleHandleAnswersInvalidVoiceIdEverywhere)
{
    const VoiceHandle stale = createLoop();
    ASSERT_EQ(engine->destroyLoop(stale), EngineStatus::ok);
    const VoiceHandle renewed = createLoop(); // same slot, next generation
    ASSERT_EQ(renewed.index, stale.index);
    ASSERT_NE(renewed.generation, stale.generation);

    std::vector<double> audio(16, 0.5);
    // The other arguments are ones the calls would accept, so the stale handle is what must cause
    // the refusal. An operation added to the engine needs a line here to be covered.
    const std::function<EngineStatus(VoiceHandle)> operations[] = {
        [&](VoiceHandle h) { return engine->destroyLoop(h); },
        [&](VoiceHandle h) { return engine->clearLoop(h); },
        [&](VoiceHandle h) { return engine->applyTransportAction(h, TransportAction::Play); },
        [&](VoiceHandle h) { return engine->setPlaybackEnabled(h, true); },
        [&](VoiceHandle h) { return engine->setPlaybackPositionFraction(h, 0.5); },
        [&](VoiceHandle h) { return engine->setPlaybackPositionInWindow(h, 0.5); },
        [&](VoiceHandle h) { return engine->setPlaybackPositionSeconds(h, 0.01); },
        [&](VoiceHandle h) { return engine->getLoopState(h).status; },
        [&](VoiceHandle h) { return engine->getPlayHeadSnapshots(h).status; },
        [&](VoiceHandle h) { return engine->getLoopWrapCount(h).status; },
        [&](VoiceHandle h) { return engine->isRecordEnabled(h).status; },
        [&](VoiceHandle h) { return engine->getLoopWriteState(h).status; },
        [&](VoiceHandle h) { return engine->noteOn(h, 60, 100); },
        [&](VoiceHandle h) { return engine->noteOff(h, 60); },
        [&](VoiceHandle h) { return engine->exportLoopSnapshot(h, "x.wav", "x.json"); },
        [&](VoiceHandle h) { return engine->setLoopWindowSeconds(h, 0.0, 0.01); },
        [&](VoiceHandle h) { return engine->setLoopWindowFractions(h, 0.0, 0.5); },
        [&](VoiceHandle h) { return engine->setLoopStartSeconds(h, 0.0); },
        [&](VoiceHandle h) { return engine->setLoopLengthSeconds(h, 0.01); },
        [&](VoiceHandle h) { return engine->initLoopWindow(h, 0.0, 0.01); },
        [&](VoiceHandle h) { return engine->getLoopWindowSeconds(h).status; },
        [&](VoiceHandle h) { return engine->getLoopWindowFractions(h).status; },
        [&](VoiceHandle h) { return engine->getLoopWindowLength(h).status; },
        [&](VoiceHandle h) {
            return engine->loadLoopAudio(h, {audio.data(), audio.data(), 16, 0.0});
        },
        [&](VoiceHandle h) { return engine->setLoopInputGain(h, 1.0, 1.0); },
        [&](VoiceHandle h) { return engine->setRecordNewGain(h, 1.0); },
        [&](VoiceHandle h) { return engine->setRecordKeepGain(h, 1.0); },
        [&](VoiceHandle h) { return engine->setRecordKeepFilterHz(h, 100.0); },
    };
    for (std::size_t i = 0; i < std::size(operations); ++i)
        EXPECT_EQ(operations[i](stale), EngineStatus::invalid_voice_id) << "operation " << i;

    // A refused query still fills its result with neutral values. Rates are 1.0 and the window's
    // end fraction is 1.0, not zero, while positions and lengths are 0.0.
    const auto state = engine->getLoopState(stale);
    EXPECT_EQ(state.sourceRateRatio, 1.0);
    EXPECT_EQ(state.currentRate, 1.0);
    EXPECT_EQ(state.positionSeconds, 0.0);
    EXPECT_EQ(state.windowLengthSeconds, 0.0);
    EXPECT_EQ(engine->getLoopWindowFractions(stale).end, 1.0);
    EXPECT_EQ(engine->getLoopState(renewed).status, EngineStatus::ok); // the stale calls did not reach it
}

TEST_F(LoopEngine, DestroyedLoopsSlotComesBackAsAFreshLoop)
{
    const VoiceHandle old = createLoop();
    // Loading at 44100 Hz into an engine that runs at 48000 Hz gives the old loop a source rate
    // ratio other than 1.0, so a ratio left in the slot would be noticed.
    std::vector<double> audio(capacityFrames, 0.25);
    ASSERT_EQ(engine->loadLoopAudio(old, {audio.data(), audio.data(), capacityFrames, 44100.0}),
              EngineStatus::ok);
    engine->applyTransportAction(old, TransportAction::PlayAndRecord);
    // 25 blocks are 6400 frames, enough to pass the loop's end. The next line makes sure that
    // there is a wrap count to be reset.
    render(25);
    ASSERT_GT(engine->getLoopWrapCount(old).count, 0u);
    ASSERT_EQ(engine->destroyLoop(old), EngineStatus::ok);

    const VoiceHandle renewed = createLoop(0, 480);
    const auto state = engine->getLoopState(renewed);
    EXPECT_FALSE(state.isPlaying);
    EXPECT_FALSE(state.isRecording);
    EXPECT_EQ(state.sourceRateRatio, 1.0);
    EXPECT_EQ(engine->getLoopWrapCount(renewed).count, 0u);
    EXPECT_FALSE(engine->isRecordEnabled(renewed).value);
}

// A window command queued for a loop that is gone by the time it comes due must not reach a new loop in the
// same slot, nor cost the block. It goes with its loop: nothing the musician still has was lost, so no drop
// is reported.
TEST_F(LoopEngine, WindowCommandForADestroyedLoopGoesWithItAndTheBlockRenders)
{
    const VoiceHandle old = createLoop(0, 4800);
    render(1);
    drain();
    // This only queues the change, and no block is rendered before the destroy, so the command is
    // still waiting when its loop goes away.
    ASSERT_EQ(engine->setLoopWindowSeconds(old, 0.0, seconds(100)), EngineStatus::ok);
    engine->destroyLoop(old);
    const VoiceHandle renewed = createLoop(0, 2400);
    drain();

    render(1); // the block succeeds
    EXPECT_TRUE(drainKind(EngineEventKind::Dropped).empty());
    // 2400 frames is the new loop's own window. A length of 100 would mean that the old command
    // had been applied to it.
    EXPECT_DOUBLE_EQ(engine->getLoopWindowLength(renewed).value, seconds(2400));
}

// Restores destroy and create loops with no block in between: what was queued for a destroyed loop must leave
// the ring with it, or the ring fills and later loops lose their windows. The survivors keep their order.
TEST_F(LoopEngine, DestroyedLoopsQueuedCommandsLeaveTheRing)
{
    const VoiceHandle kept = createLoop(0, 4800);
    render(1);
    drain();

    // The first loop was created before a rendered block, so its creation is already dealt with.
    // This one's is not when the filling starts.
    const VoiceHandle doomed = createLoop(0, 4800);
    std::uint32_t keptPushes = 0;
    std::uint32_t doomedPushes = 0;
    // Pushes until the ring refuses one. Each fourth command goes to the kept loop, as with i = 0,
    // 4 and 8, so the doomed ones lie between the kept ones and removal has to close gaps in the
    // middle. The ends run from 100 to 4099 frames, which keeps every window valid.
    for (std::uint32_t i = 0;; ++i)
    {
        const bool forKept = i % 4 == 0;
        const EngineStatus status =
            engine->setLoopWindowSeconds(forKept ? kept : doomed, 0.0, seconds(100 + i % 4000));
        if (status != EngineStatus::ok)
        {
            ASSERT_EQ(status, EngineStatus::queue_overflow);
            break;
        }
        ++(forKept ? keptPushes : doomedPushes);
    }
    ASSERT_EQ(keptPushes + doomedPushes + 1, vorl::EngineCommandQueue::commandCapacity);

    ASSERT_EQ(engine->destroyLoop(doomed), EngineStatus::ok);
    // The ring was full a moment ago, so already the first of these pushes needs room freed by the
    // destroy. The last argument is the window's end, not its length, and it grows by one frame a
    // push so that the final command can be recognised.
    for (std::uint32_t i = 0; i <= doomedPushes; ++i)
        ASSERT_EQ(engine->setLoopWindowSeconds(kept, seconds(10), seconds(20 + i)), EngineStatus::ok) << i;
    const VoiceHandle renewed = createLoop(0, 2400);
    drain();

    render(1);
    EXPECT_DOUBLE_EQ(engine->getLoopWindowSeconds(kept).start, seconds(10));
    EXPECT_DOUBLE_EQ(engine->getLoopWindowSeconds(kept).end, seconds(20 + doomedPushes))
        << "the last one wins";
    EXPECT_DOUBLE_EQ(engine->getLoopWindowLength(renewed).value, seconds(2400));
    // Applied events are counted because the final window alone would not show whether earlier
    // commands were lost. The kept loop's first batch, its second batch and the new loop's own
    // window must all be there.
    const auto applied = drainKind(EngineEventKind::LoopWindowApplied);
    EXPECT_EQ(applied.size(), keptPushes + (doomedPushes + 1) + 1)
        << "every queued window but the doomed ones";
}

TEST_F(LoopEngine, TransportActionsFromEveryState)
{
    struct Case
    {
        bool playing, recording;
        TransportAction action;
        bool playingAfter, recordingAfter;
    };
    // Some results are easy to get wrong. TogglePlay on a recording loop ends the recording and
    // plays on, and just a second toggle would stop it. ToggleRecord on a stopped loop starts
    // playback as well. Stop halts playback but leaves recording enabled.
    const Case cases[] = {
        {false, false, TransportAction::TogglePlay, true, false},
        {true, true, TransportAction::TogglePlay, true, false},
        {true, false, TransportAction::TogglePlay, false, false},
        {false, false, TransportAction::ToggleRecord, true, true},
        {true, true, TransportAction::ToggleRecord, true, false},
        {true, false, TransportAction::ToggleRecord, true, true},
        {false, false, TransportAction::Play, true, false},
        {true, true, TransportAction::Stop, false, true},
        {false, false, TransportAction::PlayAndRecord, true, true},
        {true, true, TransportAction::StopRecording, true, false},
    };
    const VoiceHandle loop = createLoop();
    for (const Case& c : cases)
    {
        engine->setPlaybackEnabled(loop, c.playing);
        engine->applyTransportAction(loop, c.recording ? TransportAction::PlayAndRecord
                                                       : TransportAction::StopRecording);
        // PlayAndRecord also switches playback on, so playback is set again to give the case the
        // start state it names. One loop runs through all the cases, so each has to set both flags
        // itself.
        engine->setPlaybackEnabled(loop, c.playing);
        ASSERT_EQ(engine->applyTransportAction(loop, c.action), EngineStatus::ok);
        const auto state = engine->getLoopState(loop);
        EXPECT_EQ(state.isPlaying, c.playingAfter)
            << static_cast<int>(c.action) << " from " << c.playing << c.recording;
        EXPECT_EQ(state.isRecording, c.recordingAfter)
            << static_cast<int>(c.action) << " from " << c.playing << c.recording;
    }
    // An action value the engine does not know is refused. The second call adds a bad handle and
    // still expects invalid_argument, so the action is checked before the handle.
    EXPECT_EQ(engine->applyTransportAction(loop, static_cast<TransportAction>(6)),
              EngineStatus::invalid_argument);
    EXPECT_EQ(engine->applyTransportAction(vorl::invalidVoiceHandle, static_cast<TransportAction>(6)),
              EngineStatus::invalid_argument);
}

TEST_F(LoopEngine, EveryRenderedBlockPublishesThePositionAndStoppingPublishesAtOnce)
{
    const VoiceHandle loop = createLoop(0, 4800);
    engine->applyTransportAction(loop, TransportAction::Play);
    render(2);
    auto state = engine->getLoopState(loop);
    EXPECT_NEAR(state.positionSeconds, seconds(512), 1e-12);

    // A move shows in the state at once, without a block. The next block then plays on from there:
    // 1000 + 256 = 1256 frames.
    engine->setPlaybackPositionSeconds(loop, seconds(1000));
    EXPECT_DOUBLE_EQ(engine->getLoopState(loop).positionSeconds, seconds(1000));
    render(1);
    EXPECT_NEAR(engine->getLoopState(loop).positionSeconds, seconds(1256), 1e-12);
    // Stopping keeps the position where playback had got to and does not return it to the window's
    // start.
    ASSERT_EQ(engine->setPlaybackEnabled(loop, false), EngineStatus::ok);
    EXPECT_NEAR(engine->getLoopState(loop).positionSeconds, seconds(1256), 1e-12);
}

// The window runs from frame 1200 to 3600. The calls differ on finite values that are too large:
// setPlaybackPositionFraction refuses 1.5, while setPlaybackPositionInWindow clamps it to the
// window's end. For 0.25 the latter gives 1200 + 0.25 * 2400 = 1800.
TEST_F(LoopEngine, PositionMovesRefuseWhatLiesOutsideAndNonFiniteValues)
{
    const VoiceHandle loop = createLoop(1200, 2400);
    struct Case
    {
        std::function<EngineStatus()> move;
        EngineStatus status;
        double position; // published afterwards
    };
    // The cases run in order on one loop. A refused move must leave the position alone, so its
    // expected position is the one from the case before it, and reordering the rows would break
    // those expectations.
    const Case cases[] = {
        {[&] { return engine->setPlaybackPositionFraction(loop, 0.5); }, EngineStatus::ok, seconds(2400)},
        {[&] { return engine->setPlaybackPositionFraction(loop, 1.0); }, EngineStatus::ok, seconds(3600)},
        {[&] { return engine->setPlaybackPositionFraction(loop, 1.5); }, EngineStatus::invalid_argument,
         seconds(3600)},
        {[&] { return engine->setPlaybackPositionFraction(loop, loopsTestNaN); },
         EngineStatus::invalid_argument, seconds(3600)},
        {[&] { return engine->setPlaybackPositionInWindow(loop, 0.25); }, EngineStatus::ok, seconds(1800)},
        {[&] { return engine->setPlaybackPositionInWindow(loop, 1.5); }, EngineStatus::ok, seconds(3600)},
        {[&] { return engine->setPlaybackPositionInWindow(loop, -loopsTestInfinity); },
         EngineStatus::invalid_argument, seconds(3600)},
        {[&] { return engine->setPlaybackPositionSeconds(loop, 0.03); }, EngineStatus::ok, 0.03},
        {[&] { return engine->setPlaybackPositionSeconds(loop, loopsTestInfinity); },
         EngineStatus::invalid_argument, 0.03},
        {[&] { return engine->setPlaybackPositionSeconds(loop, loopsTestNaN); },
         EngineStatus::invalid_argument, 0.03},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(cases[i].move(), cases[i].status) << "case " << i;
        EXPECT_NEAR(engine->getLoopState(loop).positionSeconds, cases[i].position, 1e-12) << "case " << i;
    }
}

TEST_F(LoopEngine, PhaseAndRegionFractionOfAPositionBeforeTheWindow)
{
    const VoiceHandle loop = createLoop(960, 960); // window [0.02 s, 0.04 s)
    // 0.015 s is frame 720, which is 240 frames before the window's start at 960. Measured against
    // the length of 960 that is -0.25. The region fraction keeps the sign, while the phase wraps
    // into the loop and becomes 0.75.
    ASSERT_EQ(engine->setPlaybackPositionSeconds(loop, 0.015), EngineStatus::ok);
    const auto state = engine->getLoopState(loop);
    EXPECT_NEAR(state.phase, 0.75, 1e-9);
    EXPECT_NEAR(state.regionFraction, -0.25, 1e-9);
}

TEST_F(LoopEngine, ClearLoopZeroesTheAudioAtTheNextBlockOnlyForTheLoopItNamed)
{
    const VoiceHandle loop = createLoop();
    buffersOf(0).fill(0.5);
    ASSERT_EQ(engine->clearLoop(loop), EngineStatus::ok);
    EXPECT_EQ(buffersOf(0).left[100], 0.5); // nothing happens off the audio thread
    render(1);
    for (std::uint32_t k = 0; k < capacityFrames; ++k)
        ASSERT_EQ(buffersOf(0).left[k], 0.0) << k;

    // The second clear is still queued when its loop is destroyed. The new loop has its own
    // buffers, number 1, and they must keep their 0.5, since the command named the old loop and
    // not whatever holds the slot.
    engine->clearLoop(loop);
    engine->destroyLoop(loop);
    createLoop();
    buffersOf(1).fill(0.5);
    render(1);
    EXPECT_EQ(buffersOf(1).left[100], 0.5);
}

// A reader of a loop's buffers on another thread learns from the write state whether a block wrote them.
TEST_F(LoopEngine, WriteEpochGrowsWithEveryBlockThatWritesTheBuffersStopTailIncluded)
{
    auto hearing = request(0, capacityFrames);
    hearing.inputGainLeft = 1.0;
    hearing.inputGainRight = 1.0;
    const VoiceHandle loop = engine->createLoop(hearing).handle;
    const VoiceHandle other = createLoop();
    // 0.02 s is 960 frames, or 3.75 blocks, so the tail after a stop lasts long enough to be
    // watched block by block.
    ASSERT_EQ(engine->setRecordFadeTime(loop, 0.02), EngineStatus::ok); // a post-roll of some blocks
    engine->applyTransportAction(loop, TransportAction::Play);
    engine->applyTransportAction(other, TransportAction::Play);
    render(2, 0.5);
    // The epoch may already have some value, so the test compares it with this reading instead of
    // expecting a fixed number.
    const auto playing = engine->getLoopWriteState(loop);
    ASSERT_EQ(playing.status, EngineStatus::ok);
    EXPECT_FALSE(playing.writing);
    render(2, 0.5);
    EXPECT_EQ(engine->getLoopWriteState(loop).epoch, playing.epoch) << "playing writes nothing";

    engine->applyTransportAction(loop, TransportAction::ToggleRecord);
    std::uint64_t epoch = playing.epoch;
    for (int block = 0; block < 3; ++block)
    {
        render(1, 0.5);
        const auto recording = engine->getLoopWriteState(loop);
        EXPECT_TRUE(recording.writing);
        EXPECT_GT(recording.epoch, epoch) << "block " << block;
        epoch = recording.epoch;
    }

    // The recording flag and the writing flag part here. After the stop the loop no longer counts
    // as recording, but the fade still changes its buffers, so a reader must go by the write
    // state.
    engine->applyTransportAction(loop, TransportAction::StopRecording);
    render(1, 0.5);
    ASSERT_FALSE(engine->getLoopState(loop).isRecording);
    ASSERT_TRUE(engine->getLoopWriteState(loop).writing) << "the stop tail writes on";
    int tailBlocks = 0;
    int tailWrites = 0;
    // The limit of 1000 blocks turns a tail that does not end into a failed assertion instead of a
    // hang.
    while (engine->getLoopWriteState(loop).writing && tailBlocks < 1000)
    {
        const auto before = buffersOf(0).left;
        epoch = engine->getLoopWriteState(loop).epoch;
        render(1, 0.5);
        ++tailBlocks;
        // Comparing with a copy taken before the block shows whether samples really changed,
        // independently of what the engine reports. The check goes one way: a change must raise
        // the epoch, but a raised epoch without a change is allowed.
        if (before != buffersOf(0).left)
        {
            ++tailWrites;
            EXPECT_GT(engine->getLoopWriteState(loop).epoch, epoch) << "tail block " << tailBlocks;
        }
    }
    ASSERT_FALSE(engine->getLoopWriteState(loop).writing) << "the tail ends";
    // Without this the check inside the loop could pass by not having run at all.
    EXPECT_GT(tailWrites, 0);
    epoch = engine->getLoopWriteState(loop).epoch;
    render(2, 0.5);
    EXPECT_EQ(engine->getLoopWriteState(loop).epoch, epoch);

    engine->clearLoop(loop);
    render(1);
    EXPECT_GT(engine->getLoopWriteState(loop).epoch, epoch) << "a clear writes the buffers";
    // The second loop played throughout without recording, so writes to the first must not show in
    // its state.
    EXPECT_FALSE(engine->getLoopWriteState(other).writing);
}

TEST_F(LoopEngine, PlayingLoopWrapsAndReportsEachWrap)
{
    const VoiceHandle loop = createLoop(0, 200);
    engine->applyTransportAction(loop, TransportAction::Play);
    // The first block covers 256 frames and passes the window's end once, at 200. Draining then
    // discards that event, but the wrap count keeps it.
    render(1);
    drain();
    render(2); // 512 frames over a 200-frame window
    const auto wraps = drainKind(EngineEventKind::LoopWrapped);
    // After 768 frames the play head has passed the end at 200, 400 and 600, which makes three
    // wraps. The last two fall into the blocks that start at 256 and 512, one in each, so two
    // events remain.
    EXPECT_EQ(engine->getLoopWrapCount(loop).count, 3u);
    ASSERT_EQ(wraps.size(), 2u);
    const std::uint64_t blockStarts[] = {256, 512};
    for (std::size_t i = 0; i < wraps.size(); ++i)
    {
        EXPECT_EQ(wraps[i].voiceIndex, loop.index);
        // An event's time is absolute: the start of its block plus the offset within it. The
        // spacing of 200 frames checked below holds across the block border only if both parts are
        // right.
        EXPECT_EQ(wraps[i].sampleTime, blockStarts[i] + wraps[i].sampleOffset);
    }
    EXPECT_EQ(wraps[1].sampleTime - wraps[0].sampleTime, 200u);
}

TEST_F(LoopEngine, RecordingTakesTheGainedInputThroughTheLoopsInputGain)
{
    auto quiet = request(0, 1200);
    quiet.inputGainLeft = 0.0;
    quiet.inputGainRight = 0.0;
    const VoiceHandle silent = engine->createLoop(quiet).handle;
    auto loud = request(0, 1200);
    loud.inputGainLeft = 1.0;
    loud.inputGainRight = 0.5;
    loud.recordKeepGain = 0.0;
    const VoiceHandle recorded = engine->createLoop(loud).handle;
    // 20 * log10(0.5) is about -6.02 dB, a gain of one half. The input of 0.8 becomes 0.4, which
    // is recorded as 0.4 on the left at gain 1.0 and as 0.2 on the right at gain 0.5.
    engine->setInputLevelDb(20.0 * std::log10(0.5));
    engine->applyTransportAction(silent, TransportAction::PlayAndRecord);
    engine->applyTransportAction(recorded, TransportAction::PlayAndRecord);
    // Four blocks are 1024 frames, less than the window of 1200, so frame 600 is written in a
    // single pass and no overdub enters the expected values.
    render(4, 0.8);

    EXPECT_EQ(buffersOf(0).left[600], 0.0);
    EXPECT_NEAR(buffersOf(1).left[600], 0.4, 1e-9);
    EXPECT_NEAR(buffersOf(1).right[600], 0.2, 1e-9);
}

TEST_F(LoopEngine, ExportWritesTheWholeBufferAndItsFrameNumbers)
{
    const VoiceHandle loop = createLoop(480, 960);
    render(1);
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vorl_export_test";
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "loop.wav").string();
    const std::string json = (dir / "loop.json").string();
    // Files from an earlier run are removed first, or the check that a refused export leaves no
    // WAV behind would find the old one.
    std::filesystem::remove(wav);
    std::filesystem::remove(json);

    EXPECT_EQ(engine->exportLoopSnapshot(loop, wav, ""), EngineStatus::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(wav));
    ASSERT_EQ(engine->exportLoopSnapshot(loop, wav, json), EngineStatus::ok);
    // The file has a 44-byte header and 8 bytes a frame for both channels together. The size
    // follows the capacity, so the export is not cut to the 960-frame window.
    EXPECT_EQ(std::filesystem::file_size(wav), 44u + capacityFrames * 8u);
    std::stringstream text;
    text << std::ifstream(json).rdbuf();
    // The window appears as frame numbers, with its end at 480 + 960 = 1440. The search matches
    // the text with its spacing, so a change in the JSON layout fails here even if the values are
    // right.
    EXPECT_NE(text.str().find("\"loopStartFrame\": 480"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\"loopEndFrame\": 1440"), std::string::npos);
    EXPECT_NE(text.str().find("\"sourceSampleRateHz\": 48000"), std::string::npos);
}

// After a new prepare the generations start again, so an old command's handle may name the new loop in its slot:
// commands queued before the prepare must not reach it.
TEST_F(LoopEngine, PrepareForgetsCommandsQueuedAgainstTheOldClock)
{
    const VoiceHandle old = createLoop(0, 4800);
    render(4);
    ASSERT_EQ(engine->setLoopWindowSeconds(old, 0.0, seconds(100)), EngineStatus::ok); // due at 1024
    ASSERT_EQ(engine->prepare({sampleRate, slotCount, blockFrames}), EngineStatus::ok);
    const VoiceHandle renewed = createLoop(0, 2400);
    // The two handles are equal, so comparing generations cannot keep the old command away from
    // the new loop. Only emptying the queue in prepare does.
    ASSERT_TRUE(vorl::sameVoiceHandle(old, renewed));
    drain();

    // Six blocks are 1536 frames on the restarted clock. That goes past 1024, so an old command
    // still in the queue would have come due and shortened the window to 100 frames.
    render(6);
    EXPECT_DOUBLE_EQ(engine->getLoopWindowLength(renewed).value, seconds(2400));
    EXPECT_TRUE(drainKind(EngineEventKind::Dropped).empty());
}
