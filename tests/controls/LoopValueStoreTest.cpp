/*
 * Drives the loop value store through its stages by hand: requests collect in a pending area, a
 * merge (rebuildControlState, or the try form the audio thread uses) lays them on the live blocks,
 * and a publication copies those into a snapshot for readers. Most tests play all roles on one
 * thread and look at the live members directly between the steps. The thread tests at the end run
 * a writer against a merging and publishing thread, or hold the pending lock, to show that blocks
 * are never torn, changes are not lost and the audio side does not wait.
 */
#include "controls/LoopValueStore.h"
#include "HeldSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vorl
{
// Holds the store's pending-area lock as a writer on another thread does, until released.
struct LoopValueStoreLockHolder : HeldSpinLock
{
    // The base locks in its constructor, so the store's lock is already held when this object
    // exists, and stays held until release() or the end of the scope.
    explicit LoopValueStoreLockHolder(LoopValueStore& store) : HeldSpinLock(store.pendingLock) {}
};

namespace
{
// The second number tells successive loops of one slot apart: loopA and loopAReused both sit in
// slot 0 and must still count as different loops.
constexpr VoiceHandle loopA{0, 1};
constexpr VoiceHandle loopB{1, 1};
constexpr VoiceHandle loopAReused{0, 2}; // loop A's slot after A was destroyed

// Everything but the pan keeps its default, so the pan serves as a mark that tells which request a
// block came from.
LoopControls controlsWithPan(double pan)
{
    LoopControls controls;
    controls.parameters.pan = pan;
    return controls;
}

// Stands in for the owner's list of existing loops, which a merge needs in order to tell a live
// handle from a stale one.
ListedLoopKeys listed(std::initializer_list<VoiceHandle> loops)
{
    ListedLoopKeys keys;
    for (auto loop : loops)
        keys.add(loop);
    return keys;
}

class LoopValueStoreTest : public ::testing::Test
{
  protected:
    // Held by pointer so that a test can swap in a new store for each pass of a loop.
    std::unique_ptr<LoopValueStore> handOff = std::make_unique<LoopValueStore>();
    ListedLoopKeys both = listed({loopA, loopB});
};

TEST_F(LoopValueStoreTest, LaterLoopRequestReplacesEarlierAndIsPushPending)
{
    // Both requests reach the pending area before any merge. The later block takes the earlier
    // one's place, so the live block goes straight to 0.7 and 0.1 is never seen.
    handOff->requestLoopControls(loopA, controlsWithPan(0.1));
    handOff->requestLoopControls(loopA, controlsWithPan(0.7));

    EXPECT_TRUE(handOff->rebuildControlState(both));
    const auto* live = handOff->liveLoopControls.find(voiceHandleKey(loopA));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->parameters.pan, 0.7);
    EXPECT_TRUE(live->pushPending);
    EXPECT_FALSE(handOff->rebuildControlState(both)) << "the pending area is empty after a merge";
}

TEST_F(LoopValueStoreTest, ForgetDropsPendingRequestAndLiveBlockUnlessRequestedAgain)
{
    // Merged first, so that both loops have a live block which the removals below can take away.
    handOff->requestLoopControls(loopA, controlsWithPan(0.2));
    handOff->requestLoopControls(loopB, controlsWithPan(0.3));
    handOff->rebuildControlState(both);

    // The order of the two calls decides. Loop A is requested and then forgotten, so both its
    // pending 0.4 and its live 0.2 go. Loop B is forgotten and then requested, so it stays, with
    // 0.9 and not its former 0.3.
    handOff->requestLoopControls(loopA, controlsWithPan(0.4));
    handOff->forgetLoopControls(loopA);
    handOff->forgetLoopControls(loopB);
    handOff->requestLoopControls(loopB, controlsWithPan(0.9)); // takes B out of the removals again

    EXPECT_TRUE(handOff->rebuildControlState(both));
    EXPECT_EQ(handOff->liveLoopControls.find(voiceHandleKey(loopA)), nullptr);
    ASSERT_NE(handOff->liveLoopControls.find(voiceHandleKey(loopB)), nullptr);
    EXPECT_EQ(handOff->liveLoopControls.find(voiceHandleKey(loopB))->parameters.pan, 0.9);
}

TEST_F(LoopValueStoreTest, ForgettingTheActiveLoopClearsItAndTheHostBaseline)
{
    handOff->requestActiveLoop(loopA);
    handOff->rebuildControlState(both);
    // Set by hand, as are the push times, so that the merge has something to clear: forgetting the
    // active loop must leave neither a baseline taken for it nor a push time under its key.
    handOff->hostParameterBaselineValid = true;
    handOff->lfoWindowPushTime.insertOrAssign(voiceHandleKey(loopA), 3.0);

    handOff->forgetLoopControls(loopA);
    EXPECT_TRUE(handOff->rebuildControlState(both));
    EXPECT_FALSE(handOff->activeLoop.has_value());
    EXPECT_FALSE(handOff->hostParameterBaselineValid);
    EXPECT_FALSE(handOff->lfoWindowPushTime.contains(voiceHandleKey(loopA)));
}

TEST_F(LoopValueStoreTest, ForgetDuringIntakeErasesTheLiveStateAtOnce)
{
    handOff->requestActiveLoop(loopB);
    handOff->requestLoopControls(loopB, controlsWithPan(0.5));
    handOff->rebuildControlState(both);

    // With this flag up the removal works on the live state directly. No merge follows before the
    // checks, so a removal that was merely queued would fail them.
    handOff->inControlIntake = true;
    handOff->forgetLoopControls(loopB);
    handOff->inControlIntake = false;
    EXPECT_FALSE(handOff->liveLoopControls.contains(voiceHandleKey(loopB)));
    EXPECT_FALSE(handOff->activeLoop.has_value());
}

TEST_F(LoopValueStoreTest, ActiveLoopRequests)
{
    struct Case
    {
        const char* what;
        std::optional<VoiceHandle> current;
        std::optional<VoiceHandle> requested;
        ListedLoopKeys listedLoops;
        bool changed;
        std::optional<VoiceHandle> result;
    };
    // Each row gives the active loop before the merge, the one requested, the loops that exist at
    // the merge, whether the merge reports a change, and the active loop after it. A request is
    // checked against the list when it is merged, not when it is made.
    const Case cases[] = {
        {"a listed loop becomes active", std::nullopt, loopA, listed({loopA}), true, loopA},
        {"the current loop again changes nothing", loopA, loopA, listed({loopA}), false, loopA},
        {"a loop gone before the merge counts as none", loopA, loopB, listed({loopA}), true, std::nullopt},
        {"a stale handle of a reused slot counts as none", loopA, loopAReused, listed({loopA}), true,
         std::nullopt},
        {"none clears the active loop", loopA, std::nullopt, listed({loopA}), true, std::nullopt},
    };
    for (const auto& c : cases)
    {
        auto h = std::make_unique<LoopValueStore>();
        h->activeLoop = c.current;
        h->hostParameterBaselineValid = true;
        h->requestActiveLoop(c.requested);
        EXPECT_EQ(h->rebuildControlState(c.listedLoops), c.changed) << c.what;
        EXPECT_EQ(h->activeLoop.has_value(), c.result.has_value()) << c.what;
        // The comparison above does not end the test when it fails, so both sides are checked
        // before they are dereferenced.
        if (c.result && h->activeLoop)
        {
            EXPECT_TRUE(sameVoiceHandle(*h->activeLoop, *c.result)) << c.what;
        }
        // The host baseline falls exactly when the active loop changes: asking for the current
        // loop again must keep it valid.
        EXPECT_EQ(h->hostParameterBaselineValid, !c.changed) << c.what;
    }
}

TEST_F(LoopValueStoreTest, DecodedStateDiscardsEarlierRequestsAndLaterOnesMergeOnTop)
{
    // These three requests are still pending when the decoded state arrives, and none of them may
    // survive it: not the active loop B, not its pan of -1, not the wet level of -30.
    handOff->requestActiveLoop(loopB);
    handOff->requestLoopControls(loopB, controlsWithPan(-1.0));
    GlobalControls editorBlock;
    editorBlock.overrides.wetDb = -30.0;
    handOff->requestGlobalControls(editorBlock);

    GlobalControls saved;
    saved.overrides.inputDb = 4.0;
    LoopControlsTable savedLoops;
    savedLoops.insertOrAssign(voiceHandleKey(loopA), controlsWithPan(0.25));
    savedLoops.insertOrAssign(voiceHandleKey(VoiceHandle{9, 1}), controlsWithPan(0.5)); // not a listed loop
    // Replaces what is pending but is itself merged only by the next rebuild. The request for loop
    // B after it therefore lands on top, with 0.75.
    handOff->applyDecodedControlState(loopA, saved, savedLoops);
    handOff->requestLoopControls(loopB, controlsWithPan(0.75));

    EXPECT_TRUE(handOff->rebuildControlState(both));
    ASSERT_TRUE(handOff->activeLoop.has_value());
    EXPECT_TRUE(sameVoiceHandle(*handOff->activeLoop, loopA));
    EXPECT_EQ(handOff->liveGlobalControls.overrides.inputDb, 4.0);
    EXPECT_FALSE(handOff->liveGlobalControls.overrides.wetDb.has_value());
    EXPECT_TRUE(handOff->liveGlobalControls.applyPending);
    // Loop A comes from the saved table and loop B from the later request; the saved block for
    // slot 9 is dropped because no listed loop has that handle.
    EXPECT_EQ(handOff->liveLoopControls.size(), 2u);
    EXPECT_TRUE(handOff->liveLoopControls.find(voiceHandleKey(loopA))->pushPending);
    EXPECT_EQ(handOff->liveLoopControls.find(voiceHandleKey(loopB))->parameters.pan, 0.75);
}

// The live blocks are the loops' one store. A merged block sets the window only where it says the window
// moved (else a saved or edited copy would replace the window the loop plays), and a saved state keeps the
// blocks of listed loops it does not name while dropping those of loops no longer listed.
TEST_F(LoopValueStoreTest, MergedBlocksKeepTheLiveWindowUnlessTheySayItMoved)
{
    // The live window is 1.0 and 2.0 and the incoming one 5.0 and 6.0, so each number in the
    // results shows which side it came from.
    LoopControls live = controlsWithPan(0.0);
    live.parameters.loopStartSeconds = 1.0;
    live.parameters.loopLengthSeconds = 2.0;
    const struct
    {
        const char* what;
        bool startMoved;
        bool lengthMoved;
        double start;
        double length;
    } cases[] = {{"neither", false, false, 1.0, 2.0},
                 {"start", true, false, 5.0, 2.0},
                 {"length", false, true, 1.0, 6.0},
                 {"both", true, true, 5.0, 6.0}};
    for (const auto& c : cases)
    {
        // A whole block can arrive by request or inside a decoded state; the rule for the window
        // must be the same on both ways.
        for (const bool decoded : {false, true})
        {
            SCOPED_TRACE(std::string(c.what) + (decoded ? " decoded" : " requested"));
            auto h = std::make_unique<LoopValueStore>();
            h->liveLoopControls.insertOrAssign(voiceHandleKey(loopA), live);
            h->liveLoopControls.insertOrAssign(voiceHandleKey(loopB), controlsWithPan(-0.5));
            // A block whose handle is not in the list passed to the merge. A plain request leaves
            // it alone, and only a decoded state clears it out.
            h->liveLoopControls.insertOrAssign(voiceHandleKey(loopAReused), controlsWithPan(0.9));
            auto incoming = controlsWithPan(0.25);
            incoming.parameters.loopStartSeconds = 5.0;
            incoming.parameters.loopLengthSeconds = 6.0;
            // The flags say per value whether the incoming number counts. With only the start
            // marked, the result is start 5.0 from the request and length 2.0 from the live block.
            incoming.loopStartChanged = c.startMoved;
            incoming.loopLengthChanged = c.lengthMoved;
            if (decoded)
            {
                LoopControlsTable saved;
                saved.insertOrAssign(voiceHandleKey(loopA), incoming);
                h->applyDecodedControlState(loopA, GlobalControls{}, saved);
            }
            else
            {
                h->requestLoopControls(loopA, incoming);
            }
            EXPECT_TRUE(h->rebuildControlState(both));

            const auto* a = h->liveLoopControls.find(voiceHandleKey(loopA));
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->parameters.pan, 0.25);
            EXPECT_EQ(a->parameters.loopStartSeconds, c.start);
            EXPECT_EQ(a->parameters.loopLengthSeconds, c.length);
            // The flags have to stay on the merged block together with pushPending, so that
            // whoever hands the block on still sees which part of the window moved.
            EXPECT_EQ(a->loopStartChanged, c.startMoved);
            EXPECT_EQ(a->loopLengthChanged, c.lengthMoved);
            EXPECT_TRUE(a->pushPending);
            ASSERT_NE(h->liveLoopControls.find(voiceHandleKey(loopB)), nullptr) << "listed, not named";
            EXPECT_EQ(h->liveLoopControls.find(voiceHandleKey(loopB))->parameters.pan, -0.5);
            EXPECT_EQ(h->liveLoopControls.find(voiceHandleKey(loopAReused)) == nullptr, decoded)
                << "a saved state drops the blocks of loops no longer listed";
        }
    }
}

// A global block's absent values leave the live ones, whichever request set them and whether they met in the
// pending area or were merged apart.
TEST_F(LoopValueStoreTest, AGlobalBlockLeavesTheValuesItDoesNotHold)
{
    for (const bool mergedBetween : {false, true})
    {
        SCOPED_TRACE(mergedBetween ? "merged between" : "pending together");
        // A new store for each pass, or the dry level of the first pass would answer for the
        // second.
        handOff = std::make_unique<LoopValueStore>();
        GlobalControls dry;
        dry.overrides.dryDb = -3.0;
        handOff->requestGlobalControls(dry);
        if (mergedBetween)
        {
            handOff->rebuildControlState(both);
            handOff->publishControlState();
        }
        GlobalControls wet;
        wet.overrides.wetDb = -10.0;
        handOff->requestGlobalControls(wet);
        // The wet request is still pending here. The dry level must be found beside it in the
        // pending area in one pass and in the published snapshot in the other; -6 would mean that
        // only the fallback was found.
        EXPECT_EQ(handOff->newestGlobalValue(&GlobalControlUpdate::dryDb, -6.0), -3.0);
        handOff->rebuildControlState(both);
        EXPECT_EQ(handOff->liveGlobalControls.overrides.dryDb, -3.0);
        EXPECT_EQ(handOff->liveGlobalControls.overrides.wetDb, -10.0);
    }
}

// A change names its cells as it names its values; merged beside the values in force, the live block holds
// every value, so that a save holds them all.
TEST_F(LoopValueStoreTest, AGlobalChangeNamesItsCellsAndTheBlockKeepsEveryValue)
{
    // The dry change names a cell but no value, and the wet change names both, so the test can
    // tell a cell that was carried over from one that was reset.
    const auto dryCell = kindIndex(ParameterKind::dryLevel), wetCell = kindIndex(ParameterKind::wetLevel);
    GlobalControlsChange dry;
    dry.cells[dryCell] = ParameterLfo{true, true, -10.0, -2.0, 4.0, 0.0};
    handOff->requestGlobalChange(dry);
    handOff->rebuildControlState(both);
    GlobalControlsChange wet;
    wet.values.wetDb = -10.0;
    wet.cells[wetCell] = ParameterLfo{true, true, -20.0, -5.0, 8.0, 0.0};
    handOff->requestGlobalChange(wet);
    GlobalSettings inForce;
    inForce.dryDb = -3.0;
    // Given the settings in force, the merge fills in the values nobody has requested: the dry
    // level of -3 comes from there, while the requested wet level of -10 stays on top.
    handOff->rebuildControlState(both, &inForce);

    EXPECT_EQ(handOff->liveGlobalControls.lfos[dryCell], *dry.cells[dryCell]);
    EXPECT_EQ(handOff->liveGlobalControls.lfos[wetCell], *wet.cells[wetCell]);
    // The expected block is every setting in force with the one requested value laid over it.
    auto every = everyValueOf(inForce);
    every.wetDb = -10.0;
    EXPECT_EQ(handOff->liveGlobalControls.overrides, every);
}

TEST_F(LoopValueStoreTest, NewestGlobalValuePrecedence)
{
    // The second argument is the answer when no stage holds a value. The steps below then add a
    // newer source each time: the snapshot with -40, a decoded state not yet merged with -30, and
    // a request made after it with -20. Each must hide the ones before it.
    EXPECT_FALSE(handOff->newestGlobalValue(&GlobalControlUpdate::recordChainEnabled, false));

    GlobalControls published;
    published.overrides.recordThresholdDb = -40.0;
    handOff->requestGlobalControls(published);
    handOff->rebuildControlState(both);
    handOff->publishControlState();
    EXPECT_EQ(handOff->newestGlobalValue(&GlobalControlUpdate::recordThresholdDb, -120.0), -40.0);

    GlobalControls decoded;
    decoded.overrides.recordThresholdDb = -30.0;
    handOff->applyDecodedControlState(std::nullopt, decoded, {});
    EXPECT_EQ(handOff->newestGlobalValue(&GlobalControlUpdate::recordThresholdDb, -120.0), -30.0);

    GlobalControls editorBlock;
    editorBlock.overrides.recordThresholdDb = -20.0;
    handOff->requestGlobalControls(editorBlock);
    EXPECT_EQ(handOff->newestGlobalValue(&GlobalControlUpdate::recordThresholdDb, -120.0), -20.0);
    EXPECT_EQ(handOff->newestGlobalValue(&GlobalControlUpdate::autoTruncationEnabled, true), true)
        << "no override anywhere: the value in force";
}

TEST_F(LoopValueStoreTest, RequestIsInvisibleUntilMergedAndPublished)
{
    // Publishes an empty state first, so that the readers below have a snapshot to look into and
    // find no block for the loop there.
    handOff->publishControlState();
    handOff->requestLoopControls(loopA, controlsWithPan(0.3));
    EXPECT_FALSE(handOff->getPublishedLoopControls(loopA).has_value());

    // Joined with |= because a merge that changes nothing returns false and must not cancel a
    // publication still owed from an earlier one.
    handOff->needsPublish |= handOff->rebuildControlState(both);
    EXPECT_FALSE(handOff->getPublishedLoopControls(loopA).has_value());

    // The request becomes visible to readers here and not before: the merge alone changed the live
    // block, which this reader does not look at.
    ASSERT_TRUE(handOff->publishIfDue(1.0));
    ASSERT_TRUE(handOff->getPublishedLoopControls(loopA).has_value());
    EXPECT_EQ(handOff->getPublishedLoopControls(loopA)->parameters.pan, 0.3);
}

// A writer sees its own change at once: while pending, once merged but not yet published (the audio thread
// publishes at most 30 times a second), and after; the loop beside it keeps the snapshot's values.
TEST_F(LoopValueStoreTest, NewestLoopControlsShowTheirWritersChangesAtEveryStage)
{
    handOff->requestLoopControls(loopA, controlsWithPan(0.1));
    handOff->requestLoopControls(loopB, controlsWithPan(0.2));
    handOff->rebuildControlState(both);
    ASSERT_TRUE(handOff->publishIfDue(1.0));
    const InputSlotSources sources{};
    // A handle that no stage knows gives an empty result, not a block of defaults.
    EXPECT_FALSE(handOff->newestLoopControls(VoiceHandle{5, 1}, sources).has_value());

    // Touches one plain value, one window value and one LFO cell, because each of them has to be
    // laid on the block by a reader while the change is still pending.
    LoopValueChange change;
    change.loop = loopA;
    change.set(ParameterKind::pan, -0.4);
    change.set(ParameterKind::loopLength, 3.0);
    LfoCellPatch cell;
    cell.enabled = true;
    cell.phase = 0.25;
    change.editLfo(ParameterKind::volume, cell);
    ASSERT_NE(handOff->submit(change), 0u);
    // Runs the same checks at two stages, since the writer must not be able to tell from the
    // result whether its change is pending or merged. Index 1 is the cell edited through
    // ParameterKind::volume.
    const auto check = [&](const char* stage)
    {
        SCOPED_TRACE(stage);
        const auto newest = handOff->newestLoopControls(loopA, sources);
        ASSERT_TRUE(newest.has_value());
        EXPECT_EQ(newest->parameters.pan, -0.4);
        EXPECT_EQ(newest->parameters.loopLengthSeconds, 3.0);
        EXPECT_TRUE(newest->loopLengthChanged);
        EXPECT_TRUE(newest->pushPending) << "not yet with the engine";
        EXPECT_TRUE(newest->lfos[1].enabled);
        EXPECT_EQ(newest->lfos[1].phase, 0.25);
        EXPECT_EQ(handOff->newestLoopControls(loopB, sources)->parameters.pan, 0.2);
    };
    check("pending");
    // The snapshot still holds the old pan of 0.1, so the new value seen above can only come from
    // laying the pending change over it.
    EXPECT_EQ(handOff->getPublishedLoopControls(loopA)->parameters.pan, 0.1);
    handOff->needsPublish |= handOff->rebuildControlState(both);
    // 1.01 is 10 ms after the publication at 1.0, less than the 1/30 s between two, so the merged
    // change stays unpublished for the next check.
    EXPECT_FALSE(handOff->publishIfDue(1.01)) << "within the publication interval";
    check("merged, not published");

    ASSERT_TRUE(handOff->publishIfDue(2.0));
    EXPECT_EQ(handOff->newestLoopControls(loopA, sources)->parameters.pan, -0.4);

    // A removal waiting for the merge hides the loop; a whole block for a loop without one shows it.
    handOff->forgetLoopControls(loopA);
    EXPECT_FALSE(handOff->newestLoopControls(loopA, sources).has_value());
    // The new loop in the same slot has no live or published block yet; its pending block alone
    // must be enough, and the removal waiting for loopA must not hide it.
    handOff->requestLoopControls(loopAReused, controlsWithPan(0.6));
    EXPECT_EQ(handOff->newestLoopControls(loopAReused, sources)->parameters.pan, 0.6);
}

TEST_F(LoopValueStoreTest, PublicationsEchoTheNewestMergedRequest)
{
    // Each request returns a number larger than the one before, whatever its kind, so one echoed
    // number can answer for all requests up to it.
    const auto first = handOff->requestLoopControls(loopA, controlsWithPan(0.3));
    const auto global = handOff->requestGlobalControls(GlobalControls{});
    EXPECT_GT(global, first);
    handOff->publishControlState();
    EXPECT_EQ(handOff->loadPublishedControlState()->requestEcho, 0u) << "not merged yet";

    handOff->rebuildControlState(both);
    // Made after the merge but before the publication. The snapshot must echo the number of the
    // merged global request, or the writer would take its pending change as done.
    const auto later = handOff->requestLoopControls(loopB, controlsWithPan(0.5));
    ASSERT_TRUE(handOff->publishIfDue(1.0));
    EXPECT_EQ(handOff->loadPublishedControlState()->requestEcho, global);
    EXPECT_LT(handOff->loadPublishedControlState()->requestEcho, later);

    // A request that changes nothing is answered too, and a decoded state answers everything before it.
    handOff->rebuildControlState(both);
    // Carries no value and leaves the live state alone, yet the echo must move on to its number; a
    // writer waiting for that answer would otherwise wait on.
    const auto same = handOff->requestGlobalControls(GlobalControls{});
    handOff->rebuildControlState(both);
    ASSERT_TRUE(handOff->publishIfDue(2.0));
    EXPECT_EQ(handOff->loadPublishedControlState()->requestEcho, same);
    // The decoded state throws this request away. The echo passes its number all the same, so its
    // writer learns that the request is settled.
    const auto dropped = handOff->requestLoopControls(loopA, controlsWithPan(0.9));
    handOff->applyDecodedControlState(std::nullopt, GlobalControls{}, LoopControlsTable{});
    handOff->rebuildControlState(both);
    ASSERT_TRUE(handOff->publishIfDue(3.0));
    EXPECT_GT(handOff->loadPublishedControlState()->requestEcho, dropped);
}

// The owner's loop list and settings travel in the same snapshot as the values: a reader sees a loop's settings
// only while the list that snapshot carries names the loop.
TEST_F(LoopValueStoreTest, SnapshotCarriesTheOwnersListingBesideTheValues)
{
    handOff->requestLoopControls(loopA, controlsWithPan(0.25));
    handOff->requestLoopControls(loopB, controlsWithPan(-0.5));
    handOff->rebuildControlState(both);
    GlobalSettings settings;
    settings.recordThresholdDb = -30.0;
    ListedLoopKeys listing;
    // The last argument is the armed flag, which isArmed reads back from the snapshot by the full
    // handle: slot 0 reused with another second number is not armed.
    listing.add(loopA, 1, false);
    listing.add(loopB, 2, true);
    // The function passed in fills the owner's part of the snapshot during the publication, so the
    // list, the settings and the values reach readers together.
    ASSERT_TRUE(handOff->publishIfDue(1.0,
                                      [&](LoopValueSnapshot& s) noexcept
                                      {
                                          s.listed = listing;
                                          s.settings = settings;
                                          s.settingsRequestEcho = 7;
                                      }));

    const auto snapshot = handOff->loadPublishedControlState();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->settings, settings);
    EXPECT_EQ(snapshot->settingsRequestEcho, 7u);
    EXPECT_FALSE(snapshot->isArmed(loopA));
    EXPECT_TRUE(snapshot->isArmed(loopB));
    EXPECT_FALSE(snapshot->isArmed(loopAReused)) << "a reused slot is another loop";
    ASSERT_TRUE(snapshot->listedLoopControls(loopB).has_value());
    EXPECT_EQ(snapshot->listedLoopControls(loopB)->parameters.pan, -0.5);
    EXPECT_FALSE(snapshot->listedLoopControls(loopAReused).has_value());

    // Nothing in the store has changed since the last publication; without this mark the next call
    // would publish nothing, and the new list would not get out.
    handOff->markControlStateDirty();
    // Loop A leaves the list while its block remains in the store, since no merge and no removal
    // ran. listedLoopControls must go by the list and hide it.
    listing = listed({loopB});
    ASSERT_TRUE(handOff->publishIfDue(2.0, [&](LoopValueSnapshot& s) noexcept { s.listed = listing; }));
    EXPECT_FALSE(handOff->loadPublishedControlState()->listedLoopControls(loopA).has_value())
        << "a block without a listed loop is not a loop's settings";
    EXPECT_TRUE(handOff->loadPublishedControlState()->listedLoopControls(loopB).has_value());
}

TEST_F(LoopValueStoreTest, AudioThreadPublishesAfterAChangeAtMostThirtyTimesASecond)
{
    EXPECT_TRUE(handOff->publishIfDue(0.0)) << "a fresh hand-off has something to publish";
    // Enough time has passed, but publishing also needs a change.
    EXPECT_FALSE(handOff->publishIfDue(1.0)) << "nothing changed";

    handOff->markControlStateDirty();
    EXPECT_TRUE(handOff->publishIfDue(1.0));
    handOff->markControlStateDirty();
    // The last publication was at 1.0 and the next is due 1/30 s later, at about 1.0333, so 1.02
    // and 1.03 are both too early.
    EXPECT_FALSE(handOff->publishIfDue(1.02));
    handOff->publishControlState(); // publications off the audio thread do not move the audio thread's time
    handOff->markControlStateDirty();
    EXPECT_FALSE(handOff->publishIfDue(1.03));
    // Due exactly one interval after 1.0. Had publishControlState above moved the time, this call
    // would still be refused.
    EXPECT_TRUE(handOff->publishIfDue(1.0 + 1.0 / 30.0));
}

TEST_F(LoopValueStoreTest, HeldSnapshotsNeverChangeAndPublicationResumesWhenReleased)
{
    std::vector<std::shared_ptr<const PublishedControlState>> held;
    double now = 0.0;
    // Steps of one second keep the rate limit out of play. The result of publishIfDue is not
    // checked, as the pool may run out before the last pass; the list then holds the newest
    // snapshot more than once.
    for (int i = 0; i < 20; ++i)
    {
        handOff->requestLoopControls(loopA, controlsWithPan(i / 100.0));
        handOff->needsPublish |= handOff->rebuildControlState(both);
        now += 1.0;
        handOff->publishIfDue(now);
        held.push_back(handOff->loadPublishedControlState());
    }
    // With every pooled snapshot held, the audio thread skips publishing instead of allocating.
    handOff->requestLoopControls(loopA, controlsWithPan(0.99));
    handOff->needsPublish |= handOff->rebuildControlState(both);
    EXPECT_FALSE(handOff->publishIfDue(now + 1.0));

    for (const auto& snapshot : held)
    {
        ASSERT_NE(snapshot, nullptr);
        // The highest pan requested in the loop is 19 / 100. A held snapshot showing 0.99 would
        // have been written again while a reader had it.
        EXPECT_LE(snapshot->loops.find(voiceHandleKey(loopA))->parameters.pan, 0.19);
    }
    // The oldest snapshot still shows its first value, although many merges and publications came
    // after it.
    const double firstPan = held.front()->loops.find(voiceHandleKey(loopA))->parameters.pan;
    EXPECT_EQ(firstPan, 0.0);

    // Letting go gives the pooled snapshots back. The skipped publication is still owed, so the
    // next call brings out 0.99 without a new request.
    held.clear();
    EXPECT_TRUE(handOff->publishIfDue(now + 2.0));
    EXPECT_EQ(handOff->getPublishedLoopControls(loopA)->parameters.pan, 0.99);
}

// Every block a writer hands over has all its values equal, so a torn block shows as unequal values.
// A change lands whole block first, then ramps, then LFO cells, then kind values; the runtime's values land
// on a block the editor sent after them.
TEST_F(LoopValueStoreTest, ChangesLandInOneOrderWhicheverCameFirst)
{
    handOff->requestLoopControls(loopA, LoopControls{});
    handOff->rebuildControlState(both);

    // Submitted before the editor's block, which is the harder order: a merge that simply followed
    // the order of arrival would let the block's pan of 0.1 replace this 0.5.
    LoopValueChange runtime;
    runtime.loop = loopA;
    runtime.origin = ChangeOrigin::runtime;
    runtime.set(ParameterKind::pan, 0.5);
    runtime.volumeRampSeconds = 0.2;
    LfoCellPatch enable;
    enable.enabled = true;
    ASSERT_TRUE(runtime.editLfo(ParameterKind::rate, enable));
    ASSERT_NE(handOff->submit(runtime), 0u);
    auto editorBlock = controlsWithPan(0.1);
    // The runtime's change does not name the volume, so this value has to come through from the
    // block while the pan beside it is overruled.
    editorBlock.parameters.volumeDb = -6.0;
    editorBlock.panRampSeconds = 0.7; // a handed block's ramps are not the loop's
    ASSERT_NE(handOff->requestLoopControls(loopA, editorBlock), 0u);
    ASSERT_NE(handOff->requestLoopControls(loopB, editorBlock), 0u);

    ASSERT_TRUE(handOff->rebuildControlState(both));
    const auto* live = handOff->liveLoopControls.find(voiceHandleKey(loopA));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->parameters.pan, 0.5) << "the runtime's values land on the editor's block";
    EXPECT_EQ(live->parameters.volumeDb, -6.0);
    EXPECT_TRUE(live->lfos[kindIndex(ParameterKind::rate)].enabled);
    EXPECT_TRUE(live->pushPending);
    // The volume ramp was named by the runtime's change and is kept. The 0.7 for the pan came
    // inside a whole block and is dropped, which leaves the default.
    EXPECT_EQ(live->volumeRampSeconds, 0.2);
    EXPECT_EQ(live->panRampSeconds, defaultSlewSeconds);
    const auto* other = handOff->liveLoopControls.find(voiceHandleKey(loopB));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->panRampSeconds, defaultSlewSeconds) << "a loop without ramps has the defaults";
    EXPECT_EQ(other->volumeRampSeconds, defaultSlewSeconds);
    handOff->publishControlState();
    const auto* published = handOff->loadPublishedControlState()->loops.find(voiceHandleKey(loopA));
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->volumeRampSeconds, 0.2);
}

TEST_F(LoopValueStoreTest, KindValuesWriteTheBlockAndMarkTheWindowTheyMove)
{
    handOff->requestLoopControls(loopA, LoopControls{});
    handOff->rebuildControlState(both);
    InputSlotSources sources{};
    // The entry is a loop number counted from 1, while the percentages are indexed from 0: slot 1
    // pointing at loop 5 writes index 4.
    sources[0] = 5;

    LoopValueChange host;
    host.loop = loopA;
    host.origin = ChangeOrigin::host;
    host.set(ParameterKind::pan, 0.9);
    host.set(ParameterKind::pan, 0.3); // a later value of a kind replaces the earlier one
    host.set(ParameterKind::loopLength, 2.0);
    host.set(ParameterKind::inputSlot1, 40.0);
    // Four values were set, but the pan was set twice and takes one place, so a change does not
    // grow with repeated moves of one control.
    EXPECT_EQ(host.valueCount, 3u);
    // Applied to the live block at once: no merge follows, and the values can be read back
    // directly below.
    ASSERT_TRUE(handOff->applyChange(host, sources));

    const auto& live = *handOff->liveLoopControls.find(voiceHandleKey(loopA));
    EXPECT_EQ(live.parameters.pan, 0.3);
    EXPECT_EQ(live.parameters.loopLengthSeconds, 2.0);
    EXPECT_EQ(live.parameters.loopInputPercentByLoopNumber[4], 40.0) << "slot 1 names loop 5";
    EXPECT_TRUE(live.loopLengthChanged);
    EXPECT_FALSE(live.loopStartChanged);
    EXPECT_TRUE(live.pushPending);

    // Loop B never had a block. The change must be refused and not create one from defaults, which
    // would overwrite settings nobody touched.
    host.loop = loopB;
    EXPECT_FALSE(handOff->applyChange(host, sources)) << "a loop without a block takes nothing";
}

TEST_F(LoopValueStoreTest, AnLfoDrivenWindowGoesAtThePacesLimits)
{
    const auto key = voiceHandleKey(loopA);
    const LoopWindow window{0.0, 1.0};
    EXPECT_TRUE(handOff->lfoWindowPushDue(key, window, 10.0, 0.05, 0.001)) << "never pushed";
    // Notes the window and the time that the later questions are measured against. With a least
    // interval of 0.05 s and a least step of 0.001, a push at 10.01 comes too early, and at 10.1 a
    // start moved by 0.0005 is too small a move, while a length moved by 0.5 goes through.
    handOff->noteLfoWindowPushed(key, window, 10.0);
    EXPECT_FALSE(handOff->lfoWindowPushDue(key, {0.0, 1.5}, 10.01, 0.05, 0.001)) << "too soon";
    EXPECT_FALSE(handOff->lfoWindowPushDue(key, {0.0005, 1.0}, 10.1, 0.05, 0.001))
        << "moved less than a step";
    EXPECT_TRUE(handOff->lfoWindowPushDue(key, {0.0, 1.5}, 10.1, 0.05, 0.001));
}

TEST(LoopValueStoreThreads, ReadersNeverSeeATornBlock)
{
    auto handOff = std::make_unique<LoopValueStore>();
    const auto keys = listed({loopA});
    std::atomic<bool> writerDone{false};
    constexpr int requestCount = 3000;

    std::thread writer(
        [&]
        {
            for (int i = 1; i <= requestCount; ++i)
            {
                // The same number goes into three parameters and one LFO cell, so a block put
                // together from two requests shows two different numbers.
                auto controls = controlsWithPan(i);
                controls.parameters.volumeDb = i;
                controls.parameters.sendBus1 = i;
                controls.lfos[40].max = i;
                handOff->requestLoopControls(loopA, controls);
            }
            writerDone = true;
        });

    std::atomic<int> tornBlocks{0};
    std::thread reader(
        [&]
        {
            // Reads through the published snapshot as fast as it can. Before the first publication
            // there is no block, which the optional result covers.
            while (!writerDone)
            {
                if (auto controls = handOff->getPublishedLoopControls(loopA))
                {
                    const auto& p = controls->parameters;
                    if (p.pan != p.volumeDb || p.pan != p.sendBus1 || p.pan != controls->lfos[40].max)
                        ++tornBlocks;
                }
            }
        });

    double now = 0.0;
    while (!writerDone)
    {
        // This thread plays the audio thread: it uses the try form, which may merge nothing in a
        // pass when the writer has the lock, and goes on to publish either way.
        handOff->needsPublish |= handOff->tryRebuildControlState(keys);
        // Each step is longer than the 1/30 s interval, so every pass with a change may publish
        // and the reader meets as many different snapshots as possible.
        now += 0.05;
        handOff->publishIfDue(now);
    }
    writer.join();
    reader.join();

    // The last request may have arrived after the final pass or been skipped by a failed try. With
    // the writer finished, one full merge and one publication must bring out the last number,
    // 3000.
    handOff->needsPublish |= handOff->rebuildControlState(keys);
    handOff->publishIfDue(now + 1.0);
    EXPECT_EQ(tornBlocks.load(), 0);
    EXPECT_EQ(handOff->getPublishedLoopControls(loopA)->parameters.pan, requestCount);
}
template <typename Work> bool returnsWhileAWriterHoldsTheLock(LoopValueStore& store, Work&& work)
{
    // Locked before the work starts, so the work meets the lock held from its first step. The lock
    // is free again on return, and the caller can merge normally afterwards.
    LoopValueStoreLockHolder writer(store);
    return returnsWhileHeld(writer, std::forward<Work>(work));
}

// A block that finds a writer holding the lock merges nothing and still publishes; the next block merges what
// waited, the grid's selection too. Readers meanwhile see the values in force: a merged change the snapshot
// already shows is not laid again over a newer value of the audio thread's own entrances.
TEST(LoopValueStoreThreads, TheAudioThreadNeverWaitsForAWritersLockAndLosesNothing)
{
    auto store = std::make_unique<LoopValueStore>();
    const auto keys = listed({loopA, loopB});
    const InputSlotSources sources{};
    store->requestLoopControls(loopA, controlsWithPan(0.0));
    store->requestLoopControls(loopB, controlsWithPan(0.0));
    ASSERT_TRUE(store->tryRebuildControlState(keys));
    ASSERT_TRUE(store->publishIfDue(1.0));

    // The editor's 0.3 is merged and then the host's 0.5 goes directly onto the live block,
    // neither published yet. The live value 0.5 is the newer one, though 0.3 is the one that came
    // as a request.
    LoopValueChange editor;
    editor.loop = loopA;
    editor.set(ParameterKind::pan, 0.3);
    ASSERT_NE(store->submit(editor), 0u);
    ASSERT_TRUE(store->tryRebuildControlState(keys));
    LoopValueChange host;
    host.loop = loopA;
    host.origin = ChangeOrigin::host;
    host.set(ParameterKind::pan, 0.5);
    ASSERT_TRUE(store->applyChange(host, sources));
    // Never merged before the lock is taken; this is the change that must still be there for the
    // block after the locked one.
    LoopValueChange waiting;
    waiting.loop = loopB;
    waiting.set(ParameterKind::pan, -0.7);
    const auto waitingSequence = store->submit(waiting);
    ASSERT_NE(waitingSequence, 0u);

    // Both start with the opposite of the expected result, so work that never ran cannot pass the
    // checks.
    bool merged = true;
    bool published = false;
    const bool returned = returnsWhileAWriterHoldsTheLock(*store,
                                                          [&]
                                                          {
                                                              merged = store->tryRebuildControlState(keys);
                                                              // The selection is made while the lock is taken, so
                                                              // it has to be kept aside without waiting; the next
                                                              // successful merge carries it into the live state.
                                                              store->requestActiveLoopFromAudioThread(loopB);
                                                              published = store->publishIfDue(2.0);
                                                          });
    ASSERT_TRUE(returned) << "the audio thread waited for a writer's lock";
    EXPECT_FALSE(merged);
    EXPECT_TRUE(published) << "publishing needs no writer's lock";
    EXPECT_EQ(store->getPublishedLoopControls(loopA)->parameters.pan, 0.5);
    // The reader goes through the snapshot and whatever is newer than it. The merged 0.3 is
    // already covered by this snapshot and must not be laid over the 0.5.
    EXPECT_EQ(store->newestLoopControls(loopA, sources)->parameters.pan, 0.5);
    EXPECT_EQ(store->getPublishedLoopControls(loopB)->parameters.pan, 0.0);
    EXPECT_EQ(store->newestLoopControls(loopB, sources)->parameters.pan, -0.7) << "still pending";

    // The lock is free now. This one merge must bring in both things left over, the waiting pan of
    // loop B and the selection of loop B as the active loop.
    ASSERT_TRUE(store->tryRebuildControlState(keys));
    ASSERT_TRUE(store->publishIfDue(3.0));
    const auto snapshot = store->loadPublishedControlState();
    EXPECT_EQ(snapshot->loops.find(voiceHandleKey(loopB))->parameters.pan, -0.7);
    EXPECT_EQ(snapshot->loops.find(voiceHandleKey(loopA))->parameters.pan, 0.5);
    ASSERT_TRUE(snapshot->activeLoop.has_value());
    EXPECT_TRUE(sameVoiceHandle(*snapshot->activeLoop, loopB));
    EXPECT_GT(snapshot->requestEcho, waitingSequence) << "the grid's request came after the waiting change";
    EXPECT_EQ(store->newestLoopControls(loopA, sources)->parameters.pan, 0.5);
}

// A global change the audio thread finds locked out waits for the next block whole, a newer request's values
// merged over it (the window's and the runtime's requests alike).
TEST(LoopValueStoreThreads, AGlobalChangeALockedBlockLeavesWaitsWholeForTheNext)
{
    LoopValueStore store;
    const auto keys = listed({loopA});
    // Two values in one change, so that a later request for one of them can show whether the other
    // survived the wait.
    GlobalControlsChange first;
    first.values.inputDb = -6.0;
    first.values.dryDb = -3.0;
    store.requestGlobalChange(first);

    bool merged = true;
    ASSERT_TRUE(returnsWhileAWriterHoldsTheLock(store, [&] { merged = store.tryRebuildControlState(keys); }))
        << "the audio thread waited for a writer's lock";
    EXPECT_FALSE(merged);
    EXPECT_FALSE(store.liveGlobalControls.overrides.inputDb.has_value());

    // Names only the input level. Merged over the waiting change it gives -12 for the input and
    // leaves the dry level at -3; if it replaced the waiting change whole, the dry level would be
    // gone.
    GlobalControlsChange newer;
    newer.values.inputDb = -12.0;
    store.requestGlobalChange(newer);
    ASSERT_TRUE(store.tryRebuildControlState(keys));
    EXPECT_EQ(store.liveGlobalControls.overrides.inputDb, -12.0);
    EXPECT_EQ(store.liveGlobalControls.overrides.dryDb, -3.0);
    EXPECT_FALSE(store.tryRebuildControlState(keys)) << "nothing waits";
}

// A writer on another thread reads its own newest value back after every change while the audio thread
// merges and publishes at its own pace: never an older one.
TEST(LoopValueStoreThreads, AWriterAlwaysReadsItsOwnNewestValue)
{
    auto handOff = std::make_unique<LoopValueStore>();
    const auto keys = listed({loopA});
    // The loop needs a block before the writer starts, as its changes name single values and have
    // nothing to land on otherwise.
    handOff->requestLoopControls(loopA, controlsWithPan(0.0));
    handOff->rebuildControlState(keys);
    handOff->publishControlState();
    std::atomic<bool> writerDone{false};
    constexpr int changeCount = 3000;

    std::atomic<int> olderReads{0};
    std::thread writer(
        [&]
        {
            const InputSlotSources sources{};
            for (int i = 1; i <= changeCount; ++i)
            {
                LoopValueChange change;
                change.loop = loopA;
                // A different number for each change, all below 1 (the last is 3000 / 3001), so
                // reading an older value cannot look like reading the newest.
                const double pan = static_cast<double>(i) / (changeCount + 1);
                change.set(ParameterKind::pan, pan);
                handOff->submit(change);
                // Depending on where the other thread stands, the change is now pending, merged
                // but unpublished, or published. The read must find it in each of these states and
                // while it passes from one to the next.
                const auto newest = handOff->newestLoopControls(loopA, sources);
                if (!newest || newest->parameters.pan != pan)
                    ++olderReads;
            }
            writerDone = true;
        });

    double now = 0.0;
    while (!writerDone)
    {
        handOff->needsPublish |= handOff->tryRebuildControlState(keys);
        // At 0.01 a pass it takes four passes to get beyond 1/30 s, so many changes are merged
        // while the snapshot still shows an older value.
        now += 0.01; // publications only every few merges
        handOff->publishIfDue(now);
    }
    // No last merge is needed before the check, since every comparison was made by the writer
    // itself during the run.
    writer.join();
    EXPECT_EQ(olderReads.load(), 0);
}
} // namespace
} // namespace vorl
