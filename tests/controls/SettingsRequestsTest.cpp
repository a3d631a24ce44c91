// The runtime's requests, of a loop's values and of the global ones, are changes of the loop-value store.
#include "controls/LoopValueStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorl
{
namespace
{
// The second member is fixed at 1, so equal indexes give equal keys and a later request finds the
// block that StoreWithLoops made.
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

GlobalControlsChange globalChange(const GlobalControlUpdate& update)
{
    GlobalControlsChange change;
    change.values = update;
    return change;
}

// A store whose listed loops have a live block each, so that the runtime's requests have values to land in.
struct StoreWithLoops
{
    LoopValueStore store;
    ListedLoopKeys listed;

    // A request with default controls is queued for each index, and one rebuild then turns them
    // into live blocks. The rebuild also empties the queue, so a test starts with nothing waiting.
    // Keep the list: each later rebuild needs it again.
    explicit StoreWithLoops(std::initializer_list<std::uint32_t> indexes)
    {
        for (const auto index : indexes)
        {
            listed.add(handleOf(index), static_cast<int>(index) + 1);
            store.requestLoopControls(handleOf(index), LoopControls{});
        }
        store.rebuildControlState(listed);
    }

    // The lookup result is dereferenced unchecked, so the index must be one that was given to the
    // constructor.
    const LoopControls& block(std::uint32_t index) const
    {
        return *store.liveLoopControls.find(voiceHandleKey(handleOf(index)));
    }
};

// Both requests wait together before one rebuild. Pan ends at the later -0.25, volume keeps the -3
// that only the first named, and the LFO cell joins the first's period of 4 with the second's
// enabled flag. The two global requests merge the same way, and fields that no request named keep
// their defaults or stay empty.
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
    GlobalControlUpdate in;
    in.inputDb = -6.0;
    GlobalControlUpdate dry;
    dry.dryDb = -12.0;
    ASSERT_TRUE(loops.store.requestGlobalChange(globalChange(in)));
    ASSERT_TRUE(loops.store.requestGlobalChange(globalChange(dry)));

    ASSERT_TRUE(loops.store.rebuildControlState(loops.listed));
    const auto& merged = loops.block(2);
    EXPECT_EQ(merged.parameters.pan, -0.25);
    EXPECT_EQ(merged.parameters.volumeDb, -3.0);
    EXPECT_EQ(merged.parameters.fadeTimeSeconds, VoiceParameters{}.fadeTimeSeconds);
    const auto& cell = merged.lfos[kindIndex(ParameterKind::pan)];
    EXPECT_EQ(cell.period, 4.0);
    EXPECT_TRUE(cell.enabled);
    EXPECT_EQ(cell.min, ParameterLfo{}.min);
    // The merge also raises a flag for whoever passes the values on; the global block has its own,
    // checked below.
    EXPECT_TRUE(merged.pushPending);
    const auto& global = loops.store.liveGlobalControls;
    EXPECT_EQ(global.overrides.inputDb, -6.0);
    EXPECT_EQ(global.overrides.dryDb, -12.0);
    EXPECT_FALSE(global.overrides.wetDb.has_value());
    EXPECT_TRUE(global.applyPending);

    // Taken once: nothing waits afterwards.
    EXPECT_FALSE(loops.store.rebuildControlState(loops.listed));
}

// An empty patch must leave the cell unconfigured, while naming a single field marks it as
// configured. Setting the period does not switch the LFO on and does not reset the phase of 1.25,
// since a reset would make a running LFO jump.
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
    // The constructor has already queued requests of its own, so the numbers are checked relative
    // to the count at this point.
    const auto base = loops.store.mergedRequestSequence;
    EXPECT_EQ(loops.store.submit(runtimePanChange(1, 0.0)), base + 1);
    EXPECT_EQ(loops.store.submit(runtimePanChange(2, 0.0)), base + 2);
    EXPECT_EQ(loops.store.submit(runtimePanChange(1, 0.0)), base + 3);
    loops.store.rebuildControlState(loops.listed);
    // The echo is read from the published state, so a rebuild has to be followed by a publication.
    // One counter serves both loops: the requests for 1, 2 and 1 take base + 1 to base + 3, and
    // the echo is the last of them.
    loops.store.publishControlState();
    EXPECT_EQ(loops.store.loadPublishedControlState()->loopSettingsRequestEcho, base + 3);
    EXPECT_FALSE(loops.store.rebuildControlState(loops.listed)) << "nothing waits";
    EXPECT_EQ(loops.store.submit(runtimePanChange(1, 0.0)), base + 4);
    loops.store.rebuildControlState(loops.listed);
    loops.store.publishControlState();
    EXPECT_EQ(loops.store.loadPublishedControlState()->loopSettingsRequestEcho, base + 4);
}

// Each index is a different loop and takes a place of its own until the store is full. A refused
// request returns 0, which is why a plain truth check on submit means accepted. Index 999 must lie
// beyond the capacity, or it would merge with a loop that already waits.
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
    // Pan rises from 1 to 20000 while input falls from -1 to -20000. The consumer may skip values
    // but must not see one go backwards, and this gives it something to check on every merge.
    StoreWithLoops loops{3};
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
                loops.store.requestGlobalChange(globalChange(update));
            }
            // Set after the last request, so a consumer that reads true knows that nothing more
            // will be queued.
            done = true;
        });
    double lastPan = 0.0;
    double lastInput = 0.0;
    auto consume = [&]
    {
        // While the writer runs, the consumer uses the try variant and simply comes round again
        // when it returns false. Once the writer is done there may be no further round, so the
        // plain rebuild is used.
        const bool merged = done ? loops.store.rebuildControlState(loops.listed)
                                 : loops.store.tryRebuildControlState(loops.listed);
        if (!merged)
            return;
        EXPECT_GE(loops.block(3).parameters.pan, lastPan);
        lastPan = loops.block(3).parameters.pan;
        // A merge can fall between the writer's first pan request and its first global one, so the
        // override may still be empty.
        if (const auto input = loops.store.liveGlobalControls.overrides.inputDb)
        {
            EXPECT_LE(*input, lastInput);
            lastInput = *input;
        }
    };
    while (!done)
        consume();
    writer.join();
    // The loop can end with the newest requests still waiting. This last pass collects them; if
    // they were already merged it changes nothing, and lastPan and lastInput hold the final
    // values.
    consume();
    EXPECT_EQ(lastPan, writes);
    EXPECT_EQ(lastInput, -writes);
}

} // namespace
} // namespace vorl
