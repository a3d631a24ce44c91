#include "controls/LoopValueStore.h"
#include "controls/SettingsRequests.h"
#include "HeldSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorl
{
struct SettingsRequestsLockHolder : HeldSpinLock
{
    explicit SettingsRequestsLockHolder(SettingsRequests& requests) : HeldSpinLock(requests.lock) {}
};

namespace
{
VoiceHandle handleOf(std::uint32_t index)
{
    return VoiceHandle{index, 1};
}

// The runtime's change of one loop's stored pan.
LoopValueChange runtimePanChange(std::uint32_t index, double pan)
{
    LoopValueChange change;
    change.loop = handleOf(index);
    change.origin = ChangeOrigin::runtime;
    change.set(ParameterKind::pan, pan);
    return change;
}

std::vector<GlobalControlUpdate> takeGlobals(SettingsRequests& requests)
{
    std::vector<GlobalControlUpdate> taken;
    requests.take([&](const GlobalControlUpdate& update) { taken.push_back(update); });
    return taken;
}

// A store whose listed loops have a live block each, so that the runtime's requests have values to land in.
struct StoreWithLoops
{
    LoopValueStore store;
    ListedLoopKeys listed;

    explicit StoreWithLoops(std::initializer_list<std::uint32_t> indexes)
    {
        for (const auto index : indexes)
        {
            listed.add(handleOf(index), static_cast<int>(index) + 1);
            store.requestLoopControls(handleOf(index), LoopControls{});
        }
        store.rebuildControlState(listed);
    }

    const LoopControls& block(std::uint32_t index) const
    {
        return *store.liveLoopControls.find(voiceHandleKey(handleOf(index)));
    }
};

TEST(SettingsRequests, LaterRequestsReplaceOnlyTheFieldsTheyName)
{
    StoreWithLoops loops{2};
    auto first = runtimePanChange(2, 0.5);
    first.set(ParameterKind::volume, -3.0);
    LfoCellPatch period;
    period.period = 4.0;
    first.editLfo(ParameterKind::pan, period);
    auto second = runtimePanChange(2, -0.25);
    LfoCellPatch enabled;
    enabled.enabled = true;
    second.editLfo(ParameterKind::pan, enabled);
    ASSERT_TRUE(loops.store.submit(first));
    ASSERT_TRUE(loops.store.submit(second));
    SettingsRequests requests;
    GlobalControlUpdate in;
    in.inputDb = -6.0;
    GlobalControlUpdate dry;
    dry.dryDb = -12.0;
    requests.requestGlobalSettings(in);
    requests.requestGlobalSettings(dry);

    ASSERT_TRUE(loops.store.rebuildControlState(loops.listed));
    const auto& merged = loops.block(2);
    EXPECT_EQ(merged.parameters.pan, -0.25);
    EXPECT_EQ(merged.parameters.volumeDb, -3.0);
    EXPECT_EQ(merged.parameters.fadeTimeSeconds, VoiceParameters{}.fadeTimeSeconds);
    const auto& cell = merged.lfos[kindIndex(ParameterKind::pan)];
    EXPECT_EQ(cell.period, 4.0);
    EXPECT_TRUE(cell.enabled);
    EXPECT_EQ(cell.min, ParameterLfo{}.min);
    EXPECT_TRUE(merged.pushPending);
    const auto globals = takeGlobals(requests);
    ASSERT_EQ(globals.size(), 1u);
    EXPECT_EQ(globals[0].inputDb, -6.0);
    EXPECT_EQ(globals[0].dryDb, -12.0);
    EXPECT_FALSE(globals[0].wetDb.has_value());

    // Taken once: nothing waits afterwards.
    EXPECT_FALSE(loops.store.rebuildControlState(loops.listed));
    EXPECT_TRUE(takeGlobals(requests).empty());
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
TEST(SettingsRequests, LoopRequestsAreNumberedAndTheSnapshotEchoesTheNewest)
{
    StoreWithLoops loops{1, 2};
    const auto base = loops.store.mergedRequestSequence;
    EXPECT_EQ(loops.store.submit(runtimePanChange(1, 0.0)), base + 1);
    EXPECT_EQ(loops.store.submit(runtimePanChange(2, 0.0)), base + 2);
    EXPECT_EQ(loops.store.submit(runtimePanChange(1, 0.0)), base + 3);
    loops.store.rebuildControlState(loops.listed);
    loops.store.publishControlState();
    EXPECT_EQ(loops.store.loadPublishedControlState()->loopSettingsRequestEcho, base + 3);
    EXPECT_FALSE(loops.store.rebuildControlState(loops.listed)) << "nothing waits";
    EXPECT_EQ(loops.store.submit(runtimePanChange(1, 0.0)), base + 4);
    loops.store.rebuildControlState(loops.listed);
    loops.store.publishControlState();
    EXPECT_EQ(loops.store.loadPublishedControlState()->loopSettingsRequestEcho, base + 4);
}

TEST(SettingsRequests, RefusesMoreLoopsThanItHoldsAndKeepsTheRest)
{
    LoopValueStore store;
    for (std::uint32_t i = 0; i < pendingLoopRequestCapacity; ++i)
        ASSERT_TRUE(store.submit(runtimePanChange(i, 0.0)));
    EXPECT_EQ(store.submit(runtimePanChange(999, 0.0)), 0u);
    EXPECT_TRUE(store.submit(runtimePanChange(0, 0.0))) << "a waiting loop still merges";
}

// A writer thread and the consumer meet only through the lock (ThreadSanitizer watches), and the newest value
// of every field arrives.
TEST(SettingsRequests, TheConsumerSeesEveryWritersNewestValue)
{
    StoreWithLoops loops{3};
    SettingsRequests requests;
    constexpr int writes = 20000;
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 1; i <= writes; ++i)
            {
                loops.store.submit(runtimePanChange(3, i));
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
        if (loops.store.rebuildControlState(loops.listed))
        {
            EXPECT_GT(loops.block(3).parameters.pan, lastPan);
            lastPan = loops.block(3).parameters.pan;
        }
        const auto check = [&](const GlobalControlUpdate& update)
        {
            EXPECT_LT(*update.inputDb, lastInput);
            lastInput = *update.inputDb;
        };
        if (done)
            requests.take(check);
        else
            requests.tryTake(check);
    };
    while (!done)
        consume();
    writer.join();
    consume();
    EXPECT_EQ(lastPan, writes);
    EXPECT_EQ(lastInput, -writes);
}

// The audio thread's take returns at once while a writer holds the lock, and the update it left waits for the
// next block, whole and with the writer's newer fields merged in.
TEST(SettingsRequests, TheAudioThreadNeverWaitsForAWritersMerge)
{
    SettingsRequests requests;
    GlobalControlUpdate first;
    first.inputDb = -6.0;
    first.dryDb = -3.0;
    requests.requestGlobalSettings(first);

    std::vector<GlobalControlUpdate> taken;
    SettingsRequestsLockHolder writer(requests);
    ASSERT_TRUE(returnsWhileHeld(
        writer, [&] { requests.tryTake([&](const GlobalControlUpdate& u) { taken.push_back(u); }); }))
        << "the audio thread waited for a writer's lock";
    EXPECT_TRUE(taken.empty());

    GlobalControlUpdate newer;
    newer.inputDb = -12.0;
    requests.requestGlobalSettings(newer);
    requests.tryTake([&](const GlobalControlUpdate& u) { taken.push_back(u); });
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].inputDb, -12.0);
    EXPECT_EQ(taken[0].dryDb, -3.0);
    EXPECT_TRUE(takeGlobals(requests).empty());
}
} // namespace
} // namespace vorl
