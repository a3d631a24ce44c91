/*
 * Exercises the queue that carries timed commands to the audio side and events back. Commands go
 * from pushCommand into a bounded ring; intake moves them to a pending list and hands those due in
 * the block to a callback, with their offset in it. Losses come back as Dropped events through
 * drainEvents. The tests give each command a distinctive window start, so order, loss and
 * duplication can be read off what the callback received.
 */
#include "engine/EngineCommandQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using vorl::EngineCommand;
using vorl::EngineCommandQueue;
using vorl::EngineEvent;
using vorl::EngineEventKind;

struct Applied
{
    EngineCommand command;
    std::uint32_t offset;
};

// Collects what intake applies, in call order. The queue takes a plain function and a context
// pointer, so apply is static and the context passed beside it must be a Recorder.
struct Recorder
{
    std::vector<Applied> applied;

    static void apply(void* context, const EngineCommand& command, std::uint32_t offset)
    {
        static_cast<Recorder*>(context)->applied.push_back({command, offset});
    }
};

// The start value mostly serves as a tag that tells commands with equal times apart; the end
// follows one second later so that the window is never empty.
EngineCommand windowCommand(std::uint32_t slot, std::uint64_t sampleTime, double start = 0.0)
{
    EngineCommand command;
    command.voice = {slot, 1};
    command.sampleTime = sampleTime;
    command.windowStartSeconds = start;
    command.windowEndSeconds = start + 1.0;
    return command;
}

// The buffer holds a completely full event ring, so one call empties it; it is then cut to the
// number of events received.
std::vector<EngineEvent> drainAll(EngineCommandQueue& queue)
{
    std::vector<EngineEvent> out(EngineCommandQueue::eventCapacity);
    out.resize(queue.drainEvents(out.data(), out.size()));
    return out;
}

// The queue is a few hundred kilobytes; keep it off the test's stack.
std::unique_ptr<EngineCommandQueue> makeQueue()
{
    return std::make_unique<EngineCommandQueue>();
}
} // namespace

TEST(EngineCommandQueue, CommandsApplyInTheBlockTheirTimeFallsIn)
{
    auto queue = makeQueue();
    // The block covers frames 1000 to 1255. A command for 999 is late and applies at offset 0
    // instead of being lost, and 1255 lands on the last offset, 255.
    const std::pair<std::uint64_t, std::uint32_t> due[] = {{999, 0}, {1000, 0}, {1255, 255}};
    for (const auto& [time, offset] : due)
        ASSERT_TRUE(queue->pushCommand(windowCommand(0, time)));
    // One frame past the block: it has to survive the first intake and apply at offset 0 of the
    // block that starts at 1256.
    ASSERT_TRUE(queue->pushCommand(windowCommand(0, 1256)));

    Recorder recorder;
    EXPECT_EQ(queue->intake(1000, 256, &Recorder::apply, &recorder), 3u);
    ASSERT_EQ(recorder.applied.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(recorder.applied[i].command.sampleTime, due[i].first);
        EXPECT_EQ(recorder.applied[i].offset, due[i].second);
    }

    recorder.applied.clear();
    EXPECT_EQ(queue->intake(1256, 256, &Recorder::apply, &recorder), 1u);
    ASSERT_EQ(recorder.applied.size(), 1u);
    EXPECT_EQ(recorder.applied[0].offset, 0u);
}

TEST(EngineCommandQueue, EqualTimesApplyInPushOrderAndLaterTimesAfterEarlier)
{
    auto queue = makeQueue();
    // The tags 1 to 4 spell the expected order: both commands for frame 10 first, then both for
    // frame 50, each pair as pushed.
    queue->pushCommand(windowCommand(0, 50, 3.0));
    queue->pushCommand(windowCommand(0, 10, 1.0));
    queue->pushCommand(windowCommand(0, 50, 4.0));
    queue->pushCommand(windowCommand(0, 10, 2.0));

    Recorder recorder;
    queue->intake(0, 64, &Recorder::apply, &recorder);
    ASSERT_EQ(recorder.applied.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(recorder.applied[i].command.windowStartSeconds, 1.0 + i);
}

TEST(EngineCommandQueue, FullRingRefusesAndNextIntakeReportsTheLossOnce)
{
    auto queue = makeQueue();
    // The time lies far beyond the blocks used here, so nothing is applied and only the room in
    // the ring matters.
    for (std::size_t i = 0; i < EngineCommandQueue::commandCapacity; ++i)
        ASSERT_TRUE(queue->pushCommand(windowCommand(1, 1'000'000)));
    EXPECT_FALSE(queue->pushCommand(windowCommand(1, 1'000'000)));
    EXPECT_FALSE(queue->pushCommand(windowCommand(1, 1'000'000)));

    Recorder recorder;
    // Two pushes were refused, yet one event comes out. It carries the block's start, 4096, and no
    // voice, since the refused commands were never stored.
    queue->intake(4096, 128, &Recorder::apply, &recorder);
    auto events = drainAll(*queue);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EngineEventKind::Dropped);
    EXPECT_EQ(events[0].voiceIndex, EngineEvent::noVoice);
    EXPECT_EQ(events[0].sampleTime, 4096u);

    EXPECT_TRUE(queue->pushCommand(windowCommand(1, 1'000'000))); // room again once taken
    queue->intake(4224, 128, &Recorder::apply, &recorder);
    EXPECT_TRUE(drainAll(*queue).empty());
    EXPECT_TRUE(recorder.applied.empty());
}

TEST(EngineCommandQueue, FullPendingListDropsTheCommandNamingItsLoop)
{
    auto queue = makeQueue();
    Recorder recorder;
    for (std::size_t i = 0; i < EngineCommandQueue::pendingCapacity; ++i)
    {
        ASSERT_TRUE(queue->pushCommand(windowCommand(2, 900'000)));
        // Emptying the ring into the pending list every 1000 pushes keeps the ring from filling
        // first, so that the pending list is the limit that gets reached.
        if (i % 1000 == 999)
            queue->intake(0, 64, &Recorder::apply, &recorder);
    }
    // It is due before everything that is waiting, but an earlier time does not push out a pending
    // command. Unlike a full ring, this loss names the loop and the command's time.
    queue->pushCommand(windowCommand(7, 800'000));
    queue->intake(0, 64, &Recorder::apply, &recorder);

    auto events = drainAll(*queue);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EngineEventKind::Dropped);
    EXPECT_EQ(events[0].voiceIndex, 7u);
    EXPECT_EQ(events[0].sampleTime, 800'000u);

    // One command sits in the ring and the rest in the pending list when they are discarded. The
    // intake at 900'000 would apply them if either place had kept its own.
    queue->pushCommand(windowCommand(3, 0));
    queue->discardCommands();
    EXPECT_EQ(queue->intake(900'000, 64, &Recorder::apply, &recorder), 0u);
}

// A destroyed loop takes its commands with it, from the pending list and from the ring, so the ring has room
// again before any block runs; the other loops' commands keep their order.
TEST(EngineCommandQueue, DiscardingOneLoopsCommandsFreesTheRingAndKeepsTheRest)
{
    auto queue = makeQueue();
    Recorder recorder;
    // Tag -2 marks the commands of loop 2, which must vanish; -1 marks the one of loop 1 that must
    // survive in the pending list.
    queue->pushCommand(windowCommand(2, 500, -2.0));
    queue->pushCommand(windowCommand(1, 500, -1.0));
    EXPECT_EQ(queue->intake(0, 64, &Recorder::apply, &recorder), 0u); // both wait in the pending list
    double next = 0.0;
    // Even turns push for loop 1 with tags 0, 1, 2 and so on; odd turns push for loop 2. The live
    // commands thus sit between discarded ones.
    for (std::uint32_t i = 0; i < EngineCommandQueue::commandCapacity; ++i)
        ASSERT_TRUE(queue->pushCommand(windowCommand(1 + i % 2, 0, i % 2 == 0 ? next++ : -2.0)));
    ASSERT_FALSE(queue->pushCommand(windowCommand(1, 0)));
    drainAll(*queue);

    queue->discardCommandsFor(2);
    // A whole ring's worth fits again although half of the old entries belonged to loop 1, so
    // discarding must also have moved the survivors out of the ring.
    for (std::uint32_t i = 0; i < EngineCommandQueue::commandCapacity; ++i)
        ASSERT_TRUE(queue->pushCommand(windowCommand(1, 0, next++))) << i;

    queue->intake(1000, 64, &Recorder::apply, &recorder);
    // The numbered commands are due at 0 and come first by tag; the extra one, tag -1, is due at
    // 500 and comes last, though it was pushed before them.
    ASSERT_EQ(recorder.applied.size(), static_cast<std::size_t>(next) + 1);
    for (std::size_t i = 0; i < recorder.applied.size(); ++i)
        EXPECT_EQ(recorder.applied[i].command.windowStartSeconds, i + 1 < recorder.applied.size() ? i : -1.0)
            << i;
    const auto events = drainAll(*queue);
    ASSERT_EQ(events.size(), 1u) << "only the earlier full ring is reported";
    EXPECT_EQ(events[0].voiceIndex, EngineEvent::noVoice);
}

TEST(EngineCommandQueue, DrainTakesInRingOrderThenSortsTheBatch)
{
    auto queue = makeQueue();
    EngineEvent out[8];
    EXPECT_EQ(queue->drainEvents(out, 0), 0u);

    queue->pushEvent({EngineEventKind::LoopWindowApplied, 3, 10, 110});
    queue->pushEvent({EngineEventKind::LoopWrapped, 3, 10, 110});
    queue->pushEvent({EngineEventKind::LoopWrapped, 1, 5, 105});
    queue->pushEvent({EngineEventKind::RecordFinished, 0, 0, 100}); // left for the second call
    queue->pushEvent({EngineEventKind::RecordStopping, 0, 0, 100});

    // Only the three oldest events are taken, then sorted by time and, at equal times, by kind:
    // the wrap precedes the window change though it was pushed after it. The events at 100 stay
    // for the next call, so times can go back between batches.
    ASSERT_EQ(queue->drainEvents(out, 3), 3u);
    EXPECT_EQ(out[0].sampleTime, 105u);
    EXPECT_EQ(out[1].kind, EngineEventKind::LoopWrapped);
    EXPECT_EQ(out[2].kind, EngineEventKind::LoopWindowApplied);

    ASSERT_EQ(queue->drainEvents(out, 8), 2u);
    EXPECT_EQ(out[0].kind, EngineEventKind::RecordStopping);
    EXPECT_EQ(out[1].kind, EngineEventKind::RecordFinished);
}

TEST(EngineCommandQueue, FullEventRingDiscards)
{
    auto queue = makeQueue();
    for (std::size_t i = 0; i < EngineCommandQueue::eventCapacity; ++i)
        ASSERT_TRUE(queue->pushEvent({EngineEventKind::LoopWrapped, 0, 0, i}));
    // A full ring refuses the new event and keeps the old ones, so the last one drained is number
    // eventCapacity - 1.
    EXPECT_FALSE(queue->pushEvent({EngineEventKind::LoopWrapped, 0, 0, 9999}));
    const auto events = drainAll(*queue);
    ASSERT_EQ(events.size(), EngineCommandQueue::eventCapacity);
    EXPECT_EQ(events.back().sampleTime, EngineCommandQueue::eventCapacity - 1);
}

// Two producer threads push while the consumer takes commands block by block, and between blocks forgets a
// destroyed loop's: every command of the live loops arrives once, in order.
TEST(EngineCommandQueue, ConcurrentProducersLoseAndDuplicateNothing)
{
    constexpr std::uint32_t perProducer = 20000;
    auto queue = makeQueue();
    std::atomic<int> finishedProducers{0};
    auto producer = [&queue, &finishedProducers](std::uint32_t slot)
    {
        // The counter moves only when a push succeeds, so a full ring means another try with the
        // same number. Time 0 makes each command due at once.
        for (std::uint32_t i = 0; i < perProducer;)
            if (queue->pushCommand(windowCommand(slot, 0, i)))
                ++i;
        // Pairs with the acquire load in the consumer's loop: once it reads 2, both producers'
        // pushes are visible to the final intake.
        finishedProducers.fetch_add(1, std::memory_order_release);
    };
    std::thread first(producer, 0);
    std::thread second(producer, 1);

    std::vector<std::uint32_t> nextExpected(2, 0);
    struct Checker
    {
        std::vector<std::uint32_t>* next;
        bool inOrder = true;
        static void apply(void* context, const EngineCommand& command, std::uint32_t)
        {
            auto* self = static_cast<Checker*>(context);
            // The counter advances even after a mismatch, so at the end it equals the number of
            // commands received for that slot, while inOrder stays false from the first mismatch
            // on.
            auto& expected = (*self->next)[command.voice.index];
            self->inOrder = self->inOrder && command.windowStartSeconds == expected;
            ++expected;
        }
    } checker{&nextExpected};

    std::uint64_t clock = 0;
    while (finishedProducers.load(std::memory_order_acquire) < 2)
    {
        queue->intake(clock, 64, &Checker::apply, &checker);
        // No producer uses slot 7, so nothing may disappear; the call only works on the ring while
        // the producers are pushing.
        queue->discardCommandsFor(7);
        clock += 64;
    }
    queue->intake(clock, 64, &Checker::apply, &checker); // whatever the last pushes left
    first.join();
    second.join();
    EXPECT_TRUE(checker.inOrder);
    EXPECT_EQ(nextExpected[0], perProducer);
    EXPECT_EQ(nextExpected[1], perProducer);
}
