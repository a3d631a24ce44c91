#include "controls/SettingsRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorl
{
namespace
{
VoiceHandle handleOf(std::uint32_t index)
{
    return VoiceHandle{index, 1};
}

struct Taken
{
    std::vector<std::pair<VoiceHandle, LoopSettingsRequest>> loops;
    std::vector<GlobalControlUpdate> globals;
};

Taken takeAll(SettingsRequests& requests)
{
    Taken taken;
    requests.take([&](VoiceHandle loop, const LoopSettingsRequest& request)
                  { taken.loops.emplace_back(loop, request); },
                  [&](const GlobalControlUpdate& update) { taken.globals.push_back(update); });
    return taken;
}

TEST(SettingsRequests, LaterRequestsReplaceOnlyTheFieldsTheyName)
{
    SettingsRequests requests;
    LoopSettingsRequest first;
    first.settings.pan = 0.5;
    first.settings.volumeDb = -3.0;
    first.lfos[0].period = 4.0;
    LoopSettingsRequest second;
    second.settings.pan = -0.25;
    second.lfos[0].enabled = true;
    ASSERT_TRUE(requests.requestLoopSettings(handleOf(2), first));
    ASSERT_TRUE(requests.requestLoopSettings(handleOf(2), second));
    GlobalControlUpdate in;
    in.inputDb = -6.0;
    GlobalControlUpdate dry;
    dry.dryDb = -12.0;
    requests.requestGlobalSettings(in);
    requests.requestGlobalSettings(dry);

    const auto taken = takeAll(requests);
    ASSERT_EQ(taken.loops.size(), 1u);
    const auto& merged = taken.loops[0].second;
    EXPECT_EQ(merged.settings.pan, -0.25);
    EXPECT_EQ(merged.settings.volumeDb, -3.0);
    EXPECT_FALSE(merged.settings.fadeTimeSeconds.has_value());
    EXPECT_EQ(merged.lfos[0].period, 4.0);
    EXPECT_EQ(merged.lfos[0].enabled, true);
    EXPECT_FALSE(merged.lfos[0].min.has_value());
    ASSERT_EQ(taken.globals.size(), 1u);
    EXPECT_EQ(taken.globals[0].inputDb, -6.0);
    EXPECT_EQ(taken.globals[0].dryDb, -12.0);
    EXPECT_FALSE(taken.globals[0].wetDb.has_value());

    // Taken once: nothing waits afterwards.
    const auto again = takeAll(requests);
    EXPECT_TRUE(again.loops.empty());
    EXPECT_TRUE(again.globals.empty());
}

TEST(SettingsRequests, ATouchedCellIsConfiguredAndKeepsItsPhase)
{
    ParameterLfo cell;
    cell.phase = 1.25;
    applyLfoCellPatch(cell, {});
    EXPECT_FALSE(cell.initialized);
    LfoCellPatch period;
    period.period = 4.0;
    applyLfoCellPatch(cell, period);
    EXPECT_TRUE(cell.initialized);
    EXPECT_FALSE(cell.enabled);
    EXPECT_EQ(cell.period, 4.0);
    EXPECT_EQ(cell.min, 0.0);
    EXPECT_EQ(cell.max, 1.0);
    EXPECT_EQ(cell.phase, 1.25);
}

// The sequence numbers let a writer tell when the consumer has applied its request.
TEST(SettingsRequests, LoopRequestsAreNumberedAndTakeAnswersTheNewest)
{
    SettingsRequests requests;
    LoopSettingsRequest request;
    request.settings.pan = 0.0;
    EXPECT_EQ(requests.requestLoopSettings(handleOf(1), request), 1u);
    EXPECT_EQ(requests.requestLoopSettings(handleOf(2), request), 2u);
    EXPECT_EQ(requests.requestLoopSettings(handleOf(1), request), 3u);
    const auto noLoops = [](VoiceHandle, const LoopSettingsRequest&) {};
    const auto noGlobals = [](const GlobalControlUpdate&) {};
    EXPECT_EQ(requests.take(noLoops, noGlobals), 3u);
    EXPECT_EQ(requests.take(noLoops, noGlobals), 0u) << "nothing waits";
    requests.requestGlobalSettings({});
    EXPECT_EQ(requests.take(noLoops, noGlobals), 0u) << "a global request alone";
    EXPECT_EQ(requests.requestLoopSettings(handleOf(1), request), 4u);
    EXPECT_EQ(requests.take(noLoops, noGlobals), 4u);
}

TEST(SettingsRequests, RefusesMoreLoopsThanItHoldsAndKeepsTheRest)
{
    SettingsRequests requests;
    LoopSettingsRequest request;
    request.settings.pan = 0.0;
    for (std::uint32_t i = 0; i < pendingLoopRequestCapacity; ++i)
        ASSERT_TRUE(requests.requestLoopSettings(handleOf(i), request));
    EXPECT_EQ(requests.requestLoopSettings(handleOf(999), request), 0u);
    EXPECT_TRUE(requests.requestLoopSettings(handleOf(0), request)) << "a waiting loop still merges";
    EXPECT_EQ(takeAll(requests).loops.size(), pendingLoopRequestCapacity);
}

// A writer thread and the consumer meet only through the lock (ThreadSanitizer watches), and the newest value
// of every field arrives.
TEST(SettingsRequests, TheConsumerSeesEveryWritersNewestValue)
{
    SettingsRequests requests;
    constexpr int writes = 20000;
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 1; i <= writes; ++i)
            {
                LoopSettingsRequest request;
                request.settings.pan = i;
                requests.requestLoopSettings(handleOf(3), request);
                GlobalControlUpdate update;
                update.inputDb = -i;
                requests.requestGlobalSettings(update);
            }
            done = true;
        });
    double lastPan = 0.0;
    double lastInput = 0.0;
    auto consume = [&]
    {
        requests.take(
            [&](VoiceHandle, const LoopSettingsRequest& request)
            {
                EXPECT_GT(*request.settings.pan, lastPan);
                lastPan = *request.settings.pan;
            },
            [&](const GlobalControlUpdate& update)
            {
                EXPECT_LT(*update.inputDb, lastInput);
                lastInput = *update.inputDb;
            });
    };
    while (!done)
        consume();
    writer.join();
    consume();
    EXPECT_EQ(lastPan, writes);
    EXPECT_EQ(lastInput, -writes);
}
} // namespace
} // namespace vorl
