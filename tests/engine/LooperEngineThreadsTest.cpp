/*
 * Stresses the engine with two threads sharing one pair of loops, one recording and one playing.
 * The audio thread applies mailbox patches, renders, drains events and now and then resizes a
 * loop, while the test's own thread changes levels, transport, positions and windows and reads
 * state back. The audio thread's flag ends the control loop, and results are checked after the
 * join.
 */
#include "LoopEngineFixture.h"
#include "PatchMailbox.h"

#include <atomic>
#include <thread>

namespace
{
using vorl::EngineStatus;
using vorl::TransportAction;
using vorl::VoiceHandle;

using EngineThreads = LoopEngineFixture;
} // namespace

// The audio thread renders (and queues windows of its own) while another thread drives the same loops through
// values (posted as patches the audio thread applies at block start), levels, transport, position moves,
// window changes, clears and queries. Run under ThreadSanitizer this is the
// check that every hand-off between the two is well defined.
TEST_F(EngineThreads, RenderingWhileAnotherThreadControlsAndQueries)
{
    auto recording = request(0, 2400);
    // Lets the constant 0.1 input reach the recorder, so the overdub has something to write.
    recording.inputGainLeft = 1.0;
    recording.inputGainRight = 1.0;
    const VoiceHandle recorder = engine->createLoop(recording).handle;
    const VoiceHandle player = createLoop(1000, 2000);
    // Both loops are started before the thread exists, so the first block already has work for
    // them.
    engine->applyTransportAction(recorder, TransportAction::PlayAndRecord);
    engine->applyTransportAction(player, TransportAction::Play);

    constexpr int blocks = 600;
    std::atomic<bool> audioDone{false};
    // Also counts refused patches. It needs no atomic because the audio thread alone changes it
    // and it is read after the join.
    int failedBlocks = 0;
    vorl::testing::PatchMailbox<2> mailbox;
    const VoiceHandle loops[] = {recorder, player};
    std::thread audio(
        [&]
        {
            std::vector<double> in(blockFrames, 0.1), outLeft(blockFrames), outRight(blockFrames);
            std::vector<vorl::EngineEvent> events(64);
            for (int b = 0; b < blocks; ++b)
            {
                mailbox.take(
                    [&](std::size_t slot, const vorl::LoopParameterPatch& patch)
                    {
                        if (engine->applyLoopParameters(loops[slot], patch) != EngineStatus::ok)
                            ++failedBlocks;
                    });
                if (engine->processBlock({in.data(), in.data(), outLeft.data(), outRight.data(),
                                          blockFrames}) != EngineStatus::ok)
                    ++failedBlocks;
                engine->drainEvents(events.data(), events.size());
                // Alternates the length, since multiples of 7 are even and odd in turn: block 0
                // gives 1500, block 7 gives 2000. This competes with the window changes made on
                // the same loop by the other thread.
                if (b % 7 == 0)
                    engine->setLoopLengthSeconds(player, seconds(b % 2 == 0 ? 1500 : 2000));
            }
            audioDone.store(true, std::memory_order_release);
        });

    int round = 0;
    bool queriesAnswered = true;
    while (!audioDone.load(std::memory_order_acquire))
    {
        // round % 2 picks the loop and its mailbox slot together, so patch and queries concern the
        // same loop.
        const VoiceHandle loop = loops[round % 2];
        vorl::LoopParameterPatch patch;
        patch.recordKeepGain = 0.5 + 0.1 * (round % 5);
        patch.recordNewGain = 0.9;
        patch.keepFilterHz = 200.0 + round % 100;
        mailbox.post(round % 2, patch);
        engine->setDryLevelDb(-6.0 - round % 3);
        engine->setWetLevelSlew(0.001 * (round % 4));
        // A toggle may stop the player; the Play in the following two rounds gets it going again.
        engine->applyTransportAction(player,
                                     round % 3 == 0 ? TransportAction::TogglePlay : TransportAction::Play);
        // Positions from 1000 to 1899 stay below the window end set two calls later, which is at
        // least 2000.
        engine->setPlaybackPositionSeconds(player, seconds(1000 + round % 900));
        engine->setPlaybackPositionFraction(recorder, 0.001 * (round % 1000));
        engine->setLoopWindowSeconds(player, seconds(1000), seconds(2000 + round % 500));
        if (round % 50 == 0)
            engine->clearLoop(recorder);

        // Short-circuiting keeps the flag false after one failed query, and later rounds then skip
        // the queries.
        queriesAnswered = queriesAnswered && engine->getLoopState(loop).status == EngineStatus::ok &&
                          engine->getPlayHeadSnapshots(loop).snapshots.size() >= 2 &&
                          engine->getLoopWindowSeconds(loop).status == EngineStatus::ok &&
                          engine->getLoopWindowFractions(loop).status == EngineStatus::ok &&
                          engine->getLoopWrapCount(loop).status == EngineStatus::ok &&
                          engine->isRecordEnabled(loop).status == EngineStatus::ok &&
                          engine->getDryLevelDb().status == EngineStatus::ok;
        ++round;
    }
    audio.join();

    EXPECT_EQ(failedBlocks, 0);
    EXPECT_TRUE(queriesAnswered);
    EXPECT_GT(round, 0);
}
