/*
 * Tests how a clock turns elapsed time into beats and wakes sleeping or syncing ids. Time comes
 * from a ManualTime that the tests advance by hand, so due moments are exact. A test schedules by
 * id, moves time and collects: sleeps are due by seconds, syncs by beats, and both share one
 * pending slot per id. Until the tempo is set the clock runs at 120 bpm, so half a second is one
 * beat.
 */
#include "ClockScheduler.h"
#include "ManualTime.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace
{
using Due = std::vector<std::pair<int, double>>;

// The second value depends on what fired: the clock in seconds for a sleep, a beat position for a
// sync. Collecting removes the entry, so it is handed out once.
Due collectDue(quon::ClockScheduler& clock)
{
    Due due;
    clock.collectDue([&](int id, double value) { due.emplace_back(id, value); });
    return due;
}

TEST(ClockScheduler, NextSyncBeatFindsTheNextGridPoint)
{
    struct Case
    {
        double current, beats, offset, expected;
    };
    const double nan = std::nan("");
    // The result lies strictly after current: offset -1.5 puts points at -0.5, 0.5 and 1.5, so 0.5
    // leads to 1.5. Offset 2.5 gives 3.5, although 1.5 is on that grid too. Near -1e17 doubles are
    // 16 apart and one beat is lost in rounding; 1.0 is expected, the next point without the
    // offset. Unusable beats or a nan offset return current.
    const Case cases[] = {
        {1.0, 1.0, 0.0, 2.0},    {0.3, 0.25, 0.0, 0.5},
        {0.5, 1.0, -0.25, 0.75}, {0.5, 1.0, -1.5, 1.5},
        {0.5, 1.0, 2.5, 3.5},    {0.0, 4.0, 0.0, 4.0},
        {0.5, 1.0, -1e17, 1.0},  {2.0, 0.0, 0.0, 2.0},
        {2.0, -1.0, 0.0, 2.0},   {2.0, nan, 0.0, 2.0},
        {2.0, 1.0, nan, 2.0},    {2.0, std::numeric_limits<double>::infinity(), 0.0, 2.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(quon::nextSyncBeat(c.current, c.beats, c.offset), c.expected)
            << c.current << " " << c.beats << " " << c.offset;
}

TEST(ClockScheduler, BeatsFollowTimeAndTempoChangesWithoutAJump)
{
    ManualTime time;
    quon::ClockScheduler clock(time.source());
    time.advanceSeconds(1.5);
    EXPECT_DOUBLE_EQ(clock.getBeats(), 3.0);

    time.advanceSeconds(0.5);
    EXPECT_DOUBLE_EQ(clock.getBeats(), 4.0);
    // Time already spent keeps the beats it earned: two seconds recomputed at 60 bpm would read 2,
    // but the clock must go on from 4.
    clock.setTempo(60.0);
    EXPECT_DOUBLE_EQ(clock.getBeats(), 4.0);
    time.advanceSeconds(1.0);
    EXPECT_DOUBLE_EQ(clock.getBeats(), 5.0);

    for (const double refused : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()})
    {
        clock.setTempo(refused);
        EXPECT_EQ(clock.getTempo(), 60.0);
        EXPECT_DOUBLE_EQ(clock.getBeats(), 5.0);
    }
    clock.setTempo(1e-300); // would overflow the nanosecond origin; clamped, no crash
    EXPECT_TRUE(std::isfinite(clock.getBeats()));
}

TEST(ClockScheduler, SleepsComeDueAtTheirTimeWithTheClockInSeconds)
{
    ManualTime time;
    quon::ClockScheduler clock(time.source());
    clock.scheduleSleep(1, 0.5);
    clock.scheduleSleep(2, -3.0);
    clock.scheduleSleep(3, 1e300); // beyond the nanosecond range: clamped, never due
    auto due = collectDue(clock);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].first, 2);
    EXPECT_DOUBLE_EQ(due[0].second, static_cast<double>(time.now) / 1e9);

    time.advanceSeconds(0.499);
    EXPECT_TRUE(collectDue(clock).empty());
    time.advanceSeconds(0.001);
    due = collectDue(clock);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].first, 1);
    EXPECT_TRUE(collectDue(clock).empty());
}

TEST(ClockScheduler, SyncsComeDueOnTheBeatGrid)
{
    ManualTime time;
    quon::ClockScheduler clock(time.source());
    time.advanceSeconds(0.25); // beat 0.5
    clock.scheduleSync(1, 1.0, 0.0);
    time.advanceSeconds(0.2); // beat 0.9
    EXPECT_TRUE(collectDue(clock).empty());
    time.advanceSeconds(0.05); // beat 1.0
    const auto due = collectDue(clock);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_DOUBLE_EQ(due[0].second, 1.0);

    // Syncing again before the pending sync fired continues from its target.
    clock.scheduleSync(2, 1.0, 0.0); // target 2
    clock.scheduleSync(2, 1.0, 0.0); // target 3
    // The second call moved the id's single target from 2 to 3, so beat 2 stays silent and beat 3
    // yields one wake-up.
    time.advanceSeconds(0.5);        // beat 2
    EXPECT_TRUE(collectDue(clock).empty());
    time.advanceSeconds(0.5); // beat 3
    EXPECT_EQ(collectDue(clock).size(), 1u);
}

TEST(ClockScheduler, RefusedSyncsLeaveThePendingWakeupAndSleepReplacesSync)
{
    ManualTime time;
    quon::ClockScheduler clock(time.source());
    clock.scheduleSync(1, 1.0, 0.0);
    for (const double beats : {0.0, -1.0, std::nan("")})
        clock.scheduleSync(1, beats, 0.0);
    clock.scheduleSync(1, 1.0, std::nan(""));
    time.advanceSeconds(0.5); // beat 1
    EXPECT_EQ(collectDue(clock).size(), 1u);

    clock.scheduleSync(1, 4.0, 0.0);
    clock.scheduleSleep(1, 0.1);
    time.advanceSeconds(0.1);
    const auto due = collectDue(clock);
    ASSERT_EQ(due.size(), 1u);
    // A value in seconds shows that the sleep fired, having taken the slot of the sync to beat 4.
    EXPECT_DOUBLE_EQ(due[0].second, static_cast<double>(time.now) / 1e9);

    clock.scheduleSleep(2, 0.0);
    clock.cancel(2);
    clock.scheduleSleep(3, 0.0);
    clock.clear();
    EXPECT_TRUE(collectDue(clock).empty());
}

TEST(ClockScheduler, StoppedClockReadsZeroAndSyncsWaitForTheRestart)
{
    ManualTime time;
    quon::ClockScheduler clock(time.source());
    time.advanceSeconds(3.75);       // beat 7.5
    // The target is kept as a beat, not a time. Counting restarts from 0, so beat 8 comes four
    // seconds after start, not the quarter second that remained before stop.
    clock.scheduleSync(1, 8.0, 0.0); // target 8
    clock.stop();
    EXPECT_EQ(clock.getBeats(), 0.0);
    time.advanceSeconds(10.0);
    EXPECT_TRUE(collectDue(clock).empty());
    clock.start();
    time.advanceSeconds(3.5); // beat 7
    EXPECT_TRUE(collectDue(clock).empty());
    time.advanceSeconds(0.5); // beat 8
    EXPECT_EQ(collectDue(clock).size(), 1u);
}

TEST(ClockScheduler, CallbackMayScheduleAgain)
{
    ManualTime time;
    quon::ClockScheduler clock(time.source());
    clock.scheduleSleep(1, 0.0);
    int calls = 0;
    // The callback calls back into the clock, so collectDue has to allow new entries and reads
    // while it hands out the due ones.
    clock.collectDue(
        [&](int id, double)
        {
            ++calls;
            clock.scheduleSleep(id, 0.1);
            clock.getBeats();
        });
    EXPECT_EQ(calls, 1);
    time.advanceSeconds(0.1);
    EXPECT_EQ(collectDue(clock).size(), 1u);
}

// A coroutine that syncs again from its resume, as a lattice does: each collection of the worker hands out
// what is due, and each resumed sync asks for the next boundary.
TEST(ClockScheduler, SyncWokenLateStillFiresOnceForEachBoundary)
{
    struct Case
    {
        const char* what;
        double wokenAtBeat; // the first sync, every 1/4 beat from beat 0, was due at 0.25
        std::vector<double> firedFor;
        double nextBoundary;
    };
    // Catching up goes boundary by boundary: woken at beat 0.8, the sync fires for 0.25, asks for
    // 0.5 and 0.75, both past, then for 1.0, which is ahead. At beat 3.1 the first sync is 1.425 s
    // late, so the next target counts from the current beat: 3.25.
    const Case cases[] = {
        {"on time", 0.25, {0.25}, 0.5},
        {"late within the interval", 0.4, {0.25}, 0.5},
        {"late exactly onto the next boundary", 0.5, {0.25, 0.5}, 0.75},
        {"late by more than two intervals", 0.8, {0.25, 0.5, 0.75}, 1.0},
        // Over a second behind at 120 bpm: the stall is skipped, not caught up.
        {"stalled", 3.1, {0.25}, 3.25},
    };
    for (const auto& c : cases)
    {
        ManualTime time;
        const auto origin = time.now;
        const auto beatAt = [origin](std::int64_t when)
        { return static_cast<double>(when - origin) / 0.5e9; };
        quon::ClockScheduler clock(time.source());
        clock.scheduleSync(1, 0.25, 0.0);
        time.advanceSeconds(c.wokenAtBeat / 2.0);
        // The loop below stops at ten entries, so a sync that kept returning a past boundary would
        // fail the size check instead of looping forever.
        std::vector<double> firedFor;
        // The worker turns again at once while something is due.
        for (auto due = clock.nextDueTime(); due && *due <= time.now && firedFor.size() < 10;
             due = clock.nextDueTime())
        {
            const double boundary = beatAt(*due);
            clock.collectDue(
                [&](int id, double)
                {
                    firedFor.push_back(boundary);
                    clock.scheduleSync(id, 0.25, 0.0);
                });
        }
        ASSERT_EQ(firedFor.size(), c.firedFor.size()) << c.what;
        for (std::size_t i = 0; i < firedFor.size(); ++i)
            EXPECT_NEAR(firedFor[i], c.firedFor[i], 1e-8) << c.what;
        const auto next = clock.nextDueTime();
        ASSERT_TRUE(next.has_value()) << c.what;
        EXPECT_NEAR(beatAt(*next), c.nextBoundary, 1e-8) << c.what;
    }
}
} // namespace
