/*
 * Tests the metro scheduler without Lua, on a manual clock. start sets up a metro by index,
 * period, count and first stage; nothing is delivered until collectDue is called, which hands each
 * due tick to a callback. Indexes and stages count from 0 here.
 */
#include "MetroScheduler.h"
#include "ManualTime.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace
{
using Ticks = std::vector<std::pair<int, int>>;

Ticks collectTicks(quon::MetroScheduler& metros)
{
    Ticks ticks;
    metros.collectDue([&](int index, int stage) { ticks.emplace_back(index, stage); });
    return ticks;
}

TEST(MetroScheduler, CountedMetroDeliversItsStagesAndEnds)
{
    ManualTime time;
    quon::MetroScheduler metros(time.source());
    metros.start(2, 0.1, 3, 0);
    // The first tick is due one period after the start, not at the start itself.
    EXPECT_TRUE(collectTicks(metros).empty());
    Ticks all;
    for (int i = 0; i < 5; ++i)
    {
        time.advanceSeconds(0.1);
        for (const auto& tick : collectTicks(metros))
            all.push_back(tick);
    }
    EXPECT_EQ(all, (Ticks{{2, 0}, {2, 1}, {2, 2}}));
}

TEST(MetroScheduler, LateCollectionCatchesUpOnTheGrid)
{
    ManualTime time;
    quon::MetroScheduler metros(time.source());
    metros.start(0, 0.1, -1, 0);
    time.now += 450'000'000; // 0.35 s after the first tick came due
    // The ticks due at 0.1, 0.2, 0.3 and 0.4 s arrive together. The next one stays on the grid at
    // 0.5 s; counting the period from this late call would put it at 0.55 s.
    EXPECT_EQ(collectTicks(metros), (Ticks{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
    time.now += 50'000'000; // 0.5 s after the start: the fifth grid point
    EXPECT_EQ(collectTicks(metros), (Ticks{{0, 4}}));
}

TEST(MetroScheduler, StartArgumentsAreCheckedAndStagesClamped)
{
    ManualTime time;
    quon::MetroScheduler metros(time.source());
    metros.start(0, 0.5, -1, -5);
    // Zero, negative, NaN, infinite and shorter than one nanosecond: none of these is a usable
    // period. The ticks below, at 0.5 and 1 s with stages 0 and 1, show the first start still in
    // force, its stage of -5 raised to 0.
    for (const double refused : {0.0, -1.0, std::nan(""), double(INFINITY), 1e-10})
        metros.start(0, refused, -1, 0); // leaves the running metro alone
    metros.stop(9);                      // no such metro
    time.advanceSeconds(0.5);
    EXPECT_EQ(collectTicks(metros), (Ticks{{0, 0}}));
    time.advanceSeconds(0.5);
    EXPECT_EQ(collectTicks(metros), (Ticks{{0, 1}}));
}

TEST(MetroScheduler, StageAtCountTicksOnceThenEnds)
{
    ManualTime time;
    quon::MetroScheduler metros(time.source());
    // Stage 7 already lies past the count of 3, and still one tick is due before the metro ends.
    metros.start(1, 0.5, 3, 7);
    time.advanceSeconds(0.5);
    EXPECT_EQ(collectTicks(metros), (Ticks{{1, 7}}));
    time.advanceSeconds(5.0);
    EXPECT_TRUE(collectTicks(metros).empty());
}

TEST(MetroScheduler, FastMetroHandsOutABoundedBacklog)
{
    ManualTime time;
    quon::MetroScheduler metros(time.source());
    // A count of 0, like -1, sets no end.
    metros.start(1, 1e-6, 0, 0);
    time.advanceSeconds(10.0); // ten million periods
    const auto ticks = collectTicks(metros);
    ASSERT_EQ(ticks.size(), static_cast<std::size_t>(quon::MetroScheduler::maxCatchUpTicks));
    // Stages start at 0, so the last one handed out is one less than the limit.
    EXPECT_EQ(ticks.back().second, quon::MetroScheduler::maxCatchUpTicks - 1);
    // The backlog is dropped: the next tick is one period away, with the next stage.
    EXPECT_TRUE(collectTicks(metros).empty());
    time.advanceSeconds(1e-6);
    EXPECT_EQ(collectTicks(metros), (Ticks{{1, quon::MetroScheduler::maxCatchUpTicks}}));
}

TEST(MetroScheduler, TickMayStopAndRestartMetros)
{
    ManualTime time;
    quon::MetroScheduler metros(time.source());
    metros.start(0, 0.1, -1, 0);
    // Two ticks are due by now, at 0.1 and 0.2 s. Both are listed before the callback first runs,
    // so stopping metro 0 in it takes neither back.
    time.advanceSeconds(0.25);
    Ticks seen;
    metros.collectDue(
        [&](int index, int stage)
        {
            seen.emplace_back(index, stage);
            metros.stop(0); // the ticks already listed still arrive
            // Runs once per tick, so metro 3 is started twice. The second start replaces the
            // first, and one tick follows.
            metros.start(3, 0.1, 1, 0);
        });
    EXPECT_EQ(seen, (Ticks{{0, 0}, {0, 1}}));
    time.advanceSeconds(0.1);
    EXPECT_EQ(collectTicks(metros), (Ticks{{3, 0}}));
    metros.clear();
    time.advanceSeconds(1.0);
    EXPECT_TRUE(collectTicks(metros).empty());
}
} // namespace
