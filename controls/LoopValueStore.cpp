/*
 * Merges changes of loop and global values from many threads into one live state and copies that
 * state into snapshots for readers. Writers gather requests in pendingAreas[writeIndex] under
 * pendingLock; takePendingArea swaps the index under the same lock, and mergeArea then works
 * through the taken area without it. That area must be merged and cleared before the next swap,
 * which hands it back to the writers. A loop's change record and its live block follow the same
 * layering: whole block first, then ramps, LFO cells and single values. newestLoopControls and
 * addNewestGlobalValues lay gathered and pending changes over a published snapshot.
 */
#include "controls/LoopValueStore.h"

#include "controls/OptionalFields.h"

#include <cmath>

namespace vorl
{
namespace
{
bool sameOptionalHandle(const std::optional<VoiceHandle>& a, const std::optional<VoiceHandle>& b) noexcept
{
    if (a.has_value() != b.has_value())
        return false;
    // Here both are present or both absent; two absent handles count as the same.
    return !a || sameVoiceHandle(*a, *b);
}

bool names(const std::optional<VoiceHandle>& loop, std::uint64_t key) noexcept
{
    return loop && voiceHandleKey(*loop) == key;
}

// A whole block carries no ramps: the loop keeps those of the block it replaces (a new block starts with the
// defaults).
void keepRamps(LoopControls& merged, const LoopControls* current) noexcept
{
    const LoopControls defaults;
    const auto& kept = current != nullptr ? *current : defaults;
    merged.panRampSeconds = kept.panRampSeconds;
    merged.volumeRampSeconds = kept.volumeRampSeconds;
}

// A merged block sets the loop's window only where it says the window moved; elsewhere the loop keeps the
// window it plays (placed by its audio's load or by the last push), which a saved or edited copy may not know.
void mergeIntoLive(LoopControlsTable& live, std::uint64_t key, LoopControls merged) noexcept
{
    // Raised on the copy before it is stored, so that even a block equal to the live one goes to
    // the engine.
    merged.pushPending = true;
    const auto* current = live.find(key);
    keepRamps(merged, current);
    if (current != nullptr)
    {
        if (!merged.loopStartChanged)
        {
            merged.parameters.loopStartSeconds = current->parameters.loopStartSeconds;
            // The mark travels with the live window, so a move that is still marked there is not
            // lost. Example: live start 2.0 and marked, incoming start 0.0 and unmarked: the
            // stored block has 2.0 and stays marked.
            merged.loopStartChanged = current->loopStartChanged;
        }
        if (!merged.loopLengthChanged)
        {
            merged.parameters.loopLengthSeconds = current->parameters.loopLengthSeconds;
            merged.loopLengthChanged = current->loopLengthChanged;
        }
    }
    // Last, since current points into the table and its window and ramps must be read before the
    // entry is overwritten.
    live.insertOrAssign(key, merged);
}

// A change's ramps, cells and (kind, value) pairs into a block, the way a merge writes them.
void applyRampsCellsAndValues(LoopControls& block, const LoopValueChange& change,
                              const InputSlotSources& sources) noexcept
{
    writeWhenPresent(block.panRampSeconds, change.panRampSeconds);
    writeWhenPresent(block.volumeRampSeconds, change.volumeRampSeconds);
    for (std::size_t i = 0; i < change.lfoEditCount; ++i)
    {
        const auto& edit = change.lfoEdits[i];
        // The check guards the index into lfos; an edit of a kind that is not a loop kind is
        // passed over.
        if (isLoopKind(edit.kind))
            applyLfoCellPatch(block.lfos[kindIndex(edit.kind)], edit.patch);
    }
    // Gathered in locals and joined by "or" below, so that values which leave the window alone
    // cannot lower a mark the block already carries.
    bool lengthChanged = false;
    bool startChanged = false;
    for (std::size_t i = 0; i < change.valueCount; ++i)
        writeParameterKindValue(block.parameters, change.values[i].kind, change.values[i].value, sources,
                                lengthChanged, startChanged);
    block.loopLengthChanged = block.loopLengthChanged || lengthChanged;
    block.loopStartChanged = block.loopStartChanged || startChanged;
}

// The runtime's and the grid's values land on top of a whole block merged after them, which the editor's copy
// it comes from may not know yet; the values of the other entrances are in that copy.
bool landsOnNewerBlocks(ChangeOrigin origin) noexcept
{
    return origin == ChangeOrigin::runtime || origin == ChangeOrigin::grid;
}
} // namespace

// Works on the reader's own copy and never on the live table. The caller may apply several changes
// in turn, oldest first, each on the result of the one before.
void applyChangeForReader(std::optional<LoopControls>& block, const LoopValueChange& change,
                          const InputSlotSources& sources) noexcept
{
    if (change.wholeBlock)
    {
        LoopControls merged = *change.wholeBlock;
        keepRamps(merged, block ? &*block : nullptr);
        if (block && !merged.loopStartChanged)
            merged.parameters.loopStartSeconds = block->parameters.loopStartSeconds;
        if (block && !merged.loopLengthChanged)
            merged.parameters.loopLengthSeconds = block->parameters.loopLengthSeconds;
        block = merged;
    }
    // Only a whole block can bring a block into being; ramps, cells or single values for a loop
    // without one leave the reader with none.
    if (!block)
        return;
    applyRampsCellsAndValues(*block, change, sources);
    block->pushPending = true; // the engine has not taken it yet
}

// Both sides stay optional: a field that neither patch names is still absent afterwards, so the
// cell keeps its value when the merged patch is applied.
void mergeLfoCellPatch(LfoCellPatch& older, const LfoCellPatch& newer) noexcept
{
    replaceWhenPresent(older.period, newer.period);
    replaceWhenPresent(older.min, newer.min);
    replaceWhenPresent(older.max, newer.max);
    replaceWhenPresent(older.enabled, newer.enabled);
    replaceWhenPresent(older.phase, newer.phase);
}

void applyLfoCellPatch(ParameterLfo& cell, const LfoCellPatch& patch) noexcept
{
    // An empty patch must return here, or it would mark a cell that nobody edited as initialized.
    if (!patch.touched())
        return;
    writeWhenPresent(cell.period, patch.period);
    writeWhenPresent(cell.min, patch.min);
    writeWhenPresent(cell.max, patch.max);
    writeWhenPresent(cell.enabled, patch.enabled);
    // The phase moves only where the patch names one; other edits let the wave run on.
    writeWhenPresent(cell.phase, patch.phase);
    cell.initialized = true;
}

// Keeps at most one entry a kind, which lets valueOf and setFrom stop caring about order. The
// entry's origin is left empty, meaning the origin of the change itself.
bool LoopValueChange::set(ParameterKind kind, double value) noexcept
{
    for (std::size_t i = 0; i < valueCount; ++i)
        if (values[i].kind == kind)
        {
            values[i] = {kind, value, std::nullopt};
            return true;
        }
    // Checked after the search, so a full change still takes a new value for a kind it already
    // holds.
    if (valueCount == values.size())
        return false;
    values[valueCount++] = {kind, value, std::nullopt};
    return true;
}

// set clears the entry's origin, so the origin has to be written after it, in a second pass over
// the entries.
bool LoopValueChange::setFrom(ParameterKind kind, double value, ChangeOrigin valueOrigin) noexcept
{
    if (!set(kind, value))
        return false;
    for (std::size_t i = 0; i < valueCount; ++i)
        if (values[i].kind == kind)
            values[i].origin = valueOrigin;
    return true;
}

std::optional<double> LoopValueChange::valueOf(ParameterKind kind) const noexcept
{
    for (std::size_t i = 0; i < valueCount; ++i)
        if (values[i].kind == kind)
            return values[i].value;
    return std::nullopt;
}

bool LoopValueChange::editLfo(ParameterKind kind, const LfoCellPatch& patch) noexcept
{
    for (std::size_t i = 0; i < lfoEditCount; ++i)
        if (lfoEdits[i].kind == kind)
        {
            mergeLfoCellPatch(lfoEdits[i].patch, patch);
            return true;
        }
    // A change with 8 edited cells refuses a ninth kind but still merges further edits into those
    // 8.
    if (lfoEditCount == lfoEdits.size())
        return false;
    lfoEdits[lfoEditCount++] = {kind, patch};
    return true;
}

bool LoopValueChange::mergeNewer(const LoopValueChange& newer) noexcept
{
    // Each value remembers whose it is, as the merged change takes the newer one's origin.
    for (std::size_t i = 0; i < valueCount; ++i)
        values[i].origin = values[i].origin.value_or(origin);
    // Must come after the loop above, which reads the old origin; swapped, older values would pass
    // for the newer entrance's.
    loop = newer.loop;
    origin = newer.origin;
    // A newer whole block replaces the older one and the values set before it, but for those that land on
    // newer blocks. Ramps and cells gather on top of it.
    if (newer.wholeBlock)
    {
        wholeBlock = newer.wholeBlock;
        // Packs the values to keep towards the front, in their order. kept never runs ahead of i,
        // so no unread entry is overwritten. Example: values from host, grid, midi and runtime
        // become grid and runtime, and valueCount falls from 4 to 2.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < valueCount; ++i)
            if (landsOnNewerBlocks(*values[i].origin))
                values[kept++] = values[i];
        valueCount = kept;
    }
    replaceWhenPresent(panRampSeconds, newer.panRampSeconds);
    replaceWhenPresent(volumeRampSeconds, newer.volumeRampSeconds);
    bool fit = true;
    // The call stands before "&& fit", so that the remaining edits are still tried after one found
    // no room.
    for (std::size_t i = 0; i < newer.lfoEditCount; ++i)
        fit = editLfo(newer.lfoEdits[i].kind, newer.lfoEdits[i].patch) && fit;
    for (std::size_t i = 0; i < newer.valueCount; ++i)
    {
        const auto& value = newer.values[i];
        // A value that was already merged once brings its own origin along; a fresh one takes that
        // of the newer change.
        fit = setFrom(value.kind, value.value, value.origin.value_or(newer.origin)) && fit;
    }
    return fit;
}

// applyChange asks this, beside the value count, to decide whether the block has to go to the
// engine.
bool LoopValueChange::namesRampsOrCells() const noexcept
{
    return lfoEditCount > 0 || panRampSeconds || volumeRampSeconds;
}

void PendingControlRequests::clear() noexcept
{
    activeLoopRequested = false;
    requestedActiveLoop.reset();
    // Read before the flag is lowered below: requestGlobalChange raises the flag whenever it
    // writes the change, so a lowered flag means there is nothing to reset.
    if (globalControlsRequested)
        requestedGlobalChange = {};
    globalControlsRequested = false;
    loopChanges.clear();
    removedLoops.clear();
    decodedState.reset();
    newestSequence = 0;
}

// The caller holds pendingLock. One counter serves both areas, so numbers keep rising across a
// swap, and an area needs to remember just its newest one.
std::uint64_t LoopValueStore::nextSequence(PendingControlRequests& area) noexcept
{
    area.newestSequence = ++lastRequestSequence;
    return area.newestSequence;
}

// The latest request wins. The flag is kept apart from the handle because an empty handle is a
// request too.
std::uint64_t LoopValueStore::requestActiveLoop(std::optional<VoiceHandle> loop) noexcept
{
    const ScopedSpinLock hold(pendingLock);
    auto& area = pendingAreas[writeIndex];
    area.activeLoopRequested = true;
    area.requestedActiveLoop = loop;
    return nextSequence(area);
}

// Layers the change over what is already pending, so several requests before a merge become one. A
// named cell replaces the pending cell whole, not field by field.
std::uint64_t LoopValueStore::requestGlobalChange(const GlobalControlsChange& change) noexcept
{
    const ScopedSpinLock hold(pendingLock);
    auto& area = pendingAreas[writeIndex];
    area.globalControlsRequested = true;
    auto& pending = area.requestedGlobalChange;
    mergeGlobalControlUpdate(pending.values, change.values);
    for (std::size_t kind = 0; kind < pending.cells.size(); ++kind)
        replaceWhenPresent(pending.cells[kind], change.cells[kind]);
    return nextSequence(area);
}

std::uint64_t LoopValueStore::requestGlobalControls(const GlobalControls& controls) noexcept
{
    return requestGlobalChange(wholeBlockChange(controls));
}

std::uint64_t LoopValueStore::submit(const LoopValueChange& change) noexcept
{
    const auto key = voiceHandleKey(change.loop);
    const ScopedSpinLock hold(pendingLock);
    auto& area = pendingAreas[writeIndex];
    // A new entry starts as an empty change, so merging into it amounts to a copy; the same path
    // serves a loop's first and later requests. No entry means the table is full.
    auto* pending = area.loopChanges.findOrInsert(key);
    if (pending == nullptr)
        return 0;
    // A whole block lifts a removal that waits in the same area. Otherwise the merge would erase
    // the live block first, and the new one would lose the ramps and the window it should inherit.
    // Smaller changes leave the removal standing and then find no block.
    if (change.wholeBlock)
        area.removedLoops.erase(key);
    if (!pending->mergeNewer(change))
        return 0;
    return nextSequence(area);
}

std::uint64_t LoopValueStore::requestLoopControls(VoiceHandle loop, const LoopControls& controls) noexcept
{
    LoopValueChange change;
    change.loop = loop;
    change.origin = ChangeOrigin::editor;
    change.wholeBlock = controls;
    return submit(change);
}

// Has two ways: during the audio thread's control intake the live state is edited at once and
// without the lock; at other times the removal is queued for the next merge.
bool LoopValueStore::forgetLoopControls(VoiceHandle loop) noexcept
{
    const auto key = voiceHandleKey(loop);
    if (inControlIntake)
    {
        liveLoopControls.erase(key);
        forgetLiveLoop(key);
        return true;
    }

    const ScopedSpinLock hold(pendingLock);
    auto& area = pendingAreas[writeIndex];
    // The loop leaves the waiting decoded state as well: a later whole block lifts the removal,
    // and would then inherit ramps and window from the decoded values.
    if (area.decodedState)
    {
        area.decodedState->loops.erase(key);
        if (names(area.decodedState->activeLoop, key))
            area.decodedState->activeLoop.reset();
    }
    // Changes submitted before the removal are void; those submitted after it start from an empty
    // entry.
    area.loopChanges.erase(key);
    if (names(area.requestedActiveLoop, key))
        area.requestedActiveLoop.reset(); // the request stays, now asking for no active loop
    return area.removedLoops.insert(key);
}

void LoopValueStore::applyDecodedControlState(std::optional<VoiceHandle> active, const GlobalControls& global,
                                              const LoopControlsTable& loops) noexcept
{
    const ScopedSpinLock hold(pendingLock);
    auto& area = pendingAreas[writeIndex];
    // Clears first, as this also empties decodedState and sets the area's newest sequence to 0.
    // With requests 5 and 6 pending, the state then gets 7, and an echo of 7 answers all three.
    area.clear();
    // Only the three fields below are filled; they are the ones mergeDecodedState reads.
    area.decodedState.emplace();
    area.decodedState->activeLoop = active;
    area.decodedState->global = global;
    area.decodedState->loops = loops;
    // The decoded state replaces every request made so far: their sequences count as merged with it.
    nextSequence(area);
}

// Holds the lock for the swap alone; the inner scope ends before mergeArea, so writers can fill
// the other area meanwhile. False also when nothing was pending.
bool LoopValueStore::rebuildControlState(const ListedLoopKeys& listed, const GlobalSettings* inForce) noexcept
{
    std::optional<int> taken;
    {
        const ScopedSpinLock hold(pendingLock);
        taken = takePendingArea();
    }
    return taken && mergeArea(pendingAreas[*taken], listed, inForce);
}

bool LoopValueStore::tryRebuildControlState(const ListedLoopKeys& listed,
                                            const GlobalSettings* inForce) noexcept
{
    // Never waits: a lock held elsewhere leaves every request where it is, for a later call.
    if (!pendingLock.tryLock())
        return false;
    const auto taken = takePendingArea();
    pendingLock.unlock();
    return taken && mergeArea(pendingAreas[*taken], listed, inForce);
}

// Run by the merging thread with the lock held. What it returns belongs to that thread alone until
// the next swap.
std::optional<int> LoopValueStore::takePendingArea() noexcept
{
    auto& writing = pendingAreas[writeIndex];
    // Joined before the emptiness test, so that this wish alone is enough to cause a merge. It
    // overwrites an active loop requested by a writer.
    if (activeLoopFromAudioThread)
    {
        writing.activeLoopRequested = true;
        writing.requestedActiveLoop = *activeLoopFromAudioThread;
        nextSequence(writing);
        activeLoopFromAudioThread.reset();
    }
    // Compared before mergeCount rises: at 3 and 3 the last publication showed every merge and the
    // gathered changes can go; at 2 and 3 one is still unshown and they stay.
    if (publishedMerges == mergeCount)
        unpublishedLoopChanges.clear();
    if (writing.empty())
        return std::nullopt;
    const int taken = writeIndex;
    // Flips between 0 and 1. The other area is empty, since mergeArea clears what it has merged.
    writeIndex ^= 1;
    // Raised before the notes below, so that they carry this merge's number and a reader whose
    // snapshot shows one merge fewer still receives them.
    ++mergeCount;
    if (writing.decodedState)
        mergedGlobalValues.note(writing.decodedState->global.overrides, mergeCount);
    if (writing.globalControlsRequested)
        mergedGlobalValues.note(writing.requestedGlobalChange.values, mergeCount);
    for (const auto& entry : writing.loopChanges)
        if (auto* unpublished = unpublishedLoopChanges.findOrInsert(entry.key))
            unpublished->mergeNewer(entry.value);
    if (writing.decodedState)
        unpublishedLoopChanges.clear(); // the decoded blocks replace what was merged before them
    for (const auto key : writing.removedLoops)
        unpublishedLoopChanges.erase(key);
    return taken;
}

// The order matters: the decoded state is the base, and requests still in the area arrived after
// it. Removals come before loop changes, so a small change to a removed loop finds no block. The
// active loop comes last, because the two first steps write it too and an explicit request
// outranks them.
bool LoopValueStore::mergeArea(PendingControlRequests& area, const ListedLoopKeys& listed,
                               const GlobalSettings* inForce) noexcept
{
    bool changed = false;
    if (area.decodedState)
        changed |= mergeDecodedState(*area.decodedState, listed);
    changed |= mergeRemovals(area);
    changed |= mergeLoopRequests(area, listed);
    if (area.globalControlsRequested)
    {
        mergeGlobalChange(area.requestedGlobalChange, inForce);
        changed = true;
    }
    changed |= mergeActiveLoopRequest(area, listed);
    // An area may hold no new number; the echo must never step back, as writers compare their own
    // number with it.
    if (area.newestSequence > mergedRequestSequence)
    {
        mergedRequestSequence = area.newestSequence;
        needsPublish = true; // even a request that changed nothing is answered
    }
    area.clear();
    return changed;
}

void LoopValueStore::mergeGlobalChange(const GlobalControlsChange& change,
                                       const GlobalSettings* inForce) noexcept
{
    auto& live = liveGlobalControls;
    if (inForce != nullptr)
    {
        // Builds from the bottom up: values in force, then live overrides, then the change. For
        // one value in force at 0.5, overridden to 0.8 and changed to 0.3, the result is 0.3;
        // without the change 0.8, and without the override too 0.5.
        auto every = everyValueOf(*inForce);
        mergeGlobalControlUpdate(every, live.overrides);
        live.overrides = every;
    }
    mergeGlobalControlUpdate(live.overrides, change.values);
    for (std::size_t kind = 0; kind < live.lfos.size(); ++kind)
        writeWhenPresent(live.lfos[kind], change.cells[kind]);
    live.applyPending = true;
}

bool LoopValueStore::mergeDecodedState(LoopValueSnapshot& decoded, const ListedLoopKeys& listed) noexcept
{
    // The live blocks are the loops' values: a listed loop the saved state does not name keeps its own.
    ListedLoopKeys stale;
    // Keys are collected first and erased in a second loop, so that the table does not change
    // while it is walked. The list cannot overflow, as both hold up to maxLoopCount entries.
    for (const auto& entry : liveLoopControls)
        if (!listed.contains(entry.key))
            stale.keys[stale.count++] = entry.key;
    for (std::size_t i = 0; i < stale.count; ++i)
        liveLoopControls.erase(stale.keys[i]);
    for (const auto& entry : decoded.loops)
        if (listed.contains(entry.key))
            mergeIntoLive(liveLoopControls, entry.key, entry.value);
    liveGlobalControls = decoded.global;
    liveGlobalControls.applyPending = true;
    activeLoop = decoded.activeLoop;
    hostParameterBaselineValid = false;
    // With both tables empty, lfoWindowPushDue answers true for every loop, so windows placed by
    // the restored values are not held back by earlier pushes.
    lfoWindowPushTime.clear();
    lfoWindowPushed.clear();
    return true;
}

bool LoopValueStore::mergeRemovals(PendingControlRequests& area) noexcept
{
    bool changed = false;
    for (const auto key : area.removedLoops)
    {
        changed |= liveLoopControls.erase(key);
        // Read before forgetLiveLoop, which resets activeLoop. A removal thus counts as a change
        // even where the loop had no block but was the active one.
        const bool wasActive = names(activeLoop, key);
        forgetLiveLoop(key);
        changed |= wasActive;
    }
    return changed;
}

bool LoopValueStore::mergeLoopRequests(PendingControlRequests& area, const ListedLoopKeys& listed) noexcept
{
    bool changed = false;
    // Sources are gathered only for changes with values, since nothing else in a change reads
    // them.
    for (const auto& entry : area.loopChanges)
        if (listed.contains(entry.key))
            changed |=
                applyChange(entry.value, entry.value.valueCount > 0 ? listed.inputSlotSources(entry.key)
                                                                    : InputSlotSources{});
    return changed;
}

bool LoopValueStore::applyChange(const LoopValueChange& change, const InputSlotSources& sources) noexcept
{
    const auto key = voiceHandleKey(change.loop);
    if (change.wholeBlock)
        mergeIntoLive(liveLoopControls, key, *change.wholeBlock);
    // Looked up after the whole block is merged, so that the rest of the change lands on the new
    // block.
    auto* block = liveLoopControls.find(key);
    if (block == nullptr)
        return change.wholeBlock.has_value();

    applyRampsCellsAndValues(*block, change, sources);
    // A whole block has raised the mark in mergeIntoLive already; an empty change leaves it as it
    // is.
    if (change.namesRampsOrCells() || change.valueCount > 0)
        block->pushPending = true;
    return true;
}

// Tests time first, then distance. With an interval of 0.05, a step of 0.01 and a last push at
// 10.00, a call at 10.03 is not due. At 10.06 a start moved from 1.000 to 1.005 with the same
// length is still not due, while 1.020 is. A loop never pushed is due at once.
bool LoopValueStore::lfoWindowPushDue(std::uint64_t key, LoopWindow window, double nowSeconds,
                                      double minIntervalSeconds, double stepSeconds) const noexcept
{
    if (const auto* last = lfoWindowPushTime.find(key);
        last != nullptr && nowSeconds - *last < minIntervalSeconds)
        return false;
    // Written so that a window that is not a number counts as moved.
    const auto* pushed = lfoWindowPushed.find(key);
    return pushed == nullptr || !(std::fabs(pushed->startSeconds - window.startSeconds) < stepSeconds &&
                                  std::fabs(pushed->lengthSeconds - window.lengthSeconds) < stepSeconds);
}

// To be called after each such push: both tables must tell of the same push, or the next decision
// rests on an older time or window.
void LoopValueStore::noteLfoWindowPushed(std::uint64_t key, LoopWindow window, double nowSeconds) noexcept
{
    lfoWindowPushTime.insertOrAssign(key, nowSeconds);
    lfoWindowPushed.insertOrAssign(key, window);
}

bool LoopValueStore::mergeActiveLoopRequest(const PendingControlRequests& area,
                                            const ListedLoopKeys& listed) noexcept
{
    if (!area.activeLoopRequested)
        return false;
    auto requested = area.requestedActiveLoop;
    // A loop that left the list since the request becomes a request for no active loop.
    if (requested && !listed.contains(voiceHandleKey(*requested)))
        requested.reset();
    // Asking for the loop that is already active keeps the host parameter baseline valid and
    // reports no change.
    if (sameOptionalHandle(requested, activeLoop))
        return false;
    activeLoop = requested;
    hostParameterBaselineValid = false;
    return true;
}

// Drops everything kept beside the block under this key; the callers erase the block itself.
// Leftover entries would pace or hold back a loop that later came under the same key.
void LoopValueStore::forgetLiveLoop(std::uint64_t key) noexcept
{
    lfoWindowPushTime.erase(key);
    lfoWindowPushed.erase(key);
    windowsInFlight.erase(key);
    if (names(activeLoop, key))
    {
        activeLoop.reset();
        hostParameterBaselineValid = false;
    }
}

// Fills the store's own part; the listing and the settings in force are added by the publisher's
// caller. mergesShown is what newestLoopControls compares with mergeCount to tell whether the
// gathered changes are already in the copy.
void LoopValueStore::fillSnapshot(LoopValueSnapshot& snapshot) const noexcept
{
    snapshot.activeLoop = activeLoop;
    snapshot.global = liveGlobalControls;
    snapshot.loops = liveLoopControls;
    snapshot.requestEcho = mergedRequestSequence;
    snapshot.loopSettingsRequestEcho = mergedRequestSequence;
    snapshot.mergesShown = mergeCount;
}

// Needs both a place in the listing and a block; a snapshot published without a listing therefore
// answers none for every loop.
std::optional<LoopControls> LoopValueSnapshot::listedLoopControls(VoiceHandle loop) const noexcept
{
    const auto key = voiceHandleKey(loop);
    const auto* block = listed.contains(key) ? loops.find(key) : nullptr;
    return block != nullptr ? std::optional<LoopControls>(*block) : std::nullopt;
}

bool LoopValueSnapshot::isArmed(VoiceHandle loop) const noexcept
{
    const auto index = listed.indexOf(voiceHandleKey(loop));
    // indexOf answers count for an unlisted loop, so the bound is tested before the flag is read.
    return index < listed.count && listed.armed[index];
}

std::optional<int> LoopValueSnapshot::loopNumber(VoiceHandle loop) const noexcept
{
    const auto index = listed.indexOf(voiceHandleKey(loop));
    return index < listed.count ? std::optional<int>(listed.loopNumbers[index]) : std::nullopt;
}

std::optional<int> LoopValueSnapshot::inputSourceLoopNumber(VoiceHandle loop, int slot) const noexcept
{
    const auto key = voiceHandleKey(loop);
    if (!listed.contains(key) || slot < 0 || slot >= static_cast<int>(inputSlotCount))
        return std::nullopt;
    const int source = listed.inputSlotSources(key)[static_cast<std::size_t>(slot)];
    // 0 marks a slot with no loop behind it. With loops 1, 2 and 3 listed, loop 2's slot 0 names
    // 1, slot 1 names 3, and a slot after that holds 0 and gives none.
    return source != 0 ? std::optional<int>(source) : std::nullopt;
}

// Builds the answer from oldest to newest: published block, merged but unpublished changes, then
// pending removal and pending change.
std::optional<LoopControls> LoopValueStore::newestLoopControls(VoiceHandle loop,
                                                               const InputSlotSources& sources) const noexcept
{
    const auto key = voiceHandleKey(loop);
    const auto copyOf = [key](const std::shared_ptr<const LoopValueSnapshot>& snapshot)
    {
        const auto* block = snapshot ? snapshot->loops.find(key) : nullptr;
        return block != nullptr ? std::optional<LoopControls>(*block) : std::nullopt;
    };
    std::shared_ptr<const LoopValueSnapshot> snapshot; // released after the lock, should it be the last
    std::optional<LoopControls> newest;
    // Waits for the lock as writers do: its holders copy, swap or clear, never more.
    const ScopedSpinLock hold(pendingLock);
    // Loaded under the lock, so that its merge count and the merged changes belong together.
    snapshot = loadPublishedControlState();
    newest = copyOf(snapshot);
    const bool showsEveryMerge = snapshot && snapshot->mergesShown == mergeCount;
    if (const auto* merged = unpublishedLoopChanges.find(key); merged != nullptr && !showsEveryMerge)
        applyChangeForReader(newest, *merged, sources);
    const auto& area = pendingAreas[writeIndex];
    // Before the pending change, as in a merge: a small change made after the removal then finds
    // no block and the answer stays none.
    if (area.removedLoops.contains(key))
        newest.reset();
    if (const auto* pending = area.loopChanges.find(key))
        applyChangeForReader(newest, *pending, sources);
    return newest;
}

// Fields of newer that no source names keep what the caller put there.
void LoopValueStore::addNewestGlobalValues(const LoopValueSnapshot& shown,
                                           GlobalControlUpdate& newer) const noexcept
{
    // A block merged by a publication that did not wait for the next block's intake.
    if (shown.global.applyPending)
        mergeGlobalControlUpdate(newer, shown.global.overrides);
    const ScopedSpinLock hold(pendingLock);
    mergedGlobalValues.addArrivedAfter(shown.mergesShown, newer);
    const auto& area = pendingAreas[writeIndex];
    // The decoded state goes first, since a global change in the same area was requested after it.
    if (area.decodedState)
        mergeGlobalControlUpdate(newer, area.decodedState->global.overrides);
    if (area.globalControlsRequested)
        mergeGlobalControlUpdate(newer, area.requestedGlobalChange.values);
}

std::shared_ptr<const LoopValueSnapshot> LoopValueStore::loadPublishedControlState() const noexcept
{
    return publisher.load();
}

std::optional<VoiceHandle> LoopValueStore::getPublishedActiveLoop() const noexcept
{
    // The local pointer keeps the snapshot alive while its field is copied; before the first
    // publication there may be none.
    const auto snapshot = loadPublishedControlState();
    return snapshot ? snapshot->activeLoop : std::nullopt;
}

GlobalControls LoopValueStore::getPublishedGlobalControls() const noexcept
{
    const auto snapshot = loadPublishedControlState();
    return snapshot ? snapshot->global : GlobalControls{};
}

// Looks in the block table alone, without asking the listing as listedLoopControls does.
std::optional<LoopControls> LoopValueStore::getPublishedLoopControls(VoiceHandle loop) const noexcept
{
    const auto snapshot = loadPublishedControlState();
    if (!snapshot)
        return std::nullopt;
    if (const auto* controls = snapshot->loops.find(voiceHandleKey(loop)))
        return *controls;
    return std::nullopt;
}
} // namespace vorl
