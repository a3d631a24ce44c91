#pragma once

#include "controls/GlobalControls.h"
#include "controls/GlobalValueArrivals.h"
#include "controls/LoopControls.h"
#include "controls/LoopKeyedTable.h"
#include "controls/LoopValueDoor.h"
#include "controls/ParameterKind.h"
#include "controls/ParameterLfo.h"
#include "controls/ParameterTable.h"
#include "controls/SnapshotPublisher.h"
#include "engine/SpinLock.h"
#include "engine/VoiceHandle.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vorl
{
// Where a change of a loop's values comes from.
enum class ChangeOrigin : std::uint8_t
{
    host,
    midi,
    grid,
    editor,
    runtime,
    restore,
};

// Edits of one LFO cell; absent fields leave the cell's value.
struct LfoCellPatch
{
    std::optional<double> period;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<bool> enabled;
    std::optional<double> phase; // set where an edit re-anchors the wave (switching on, a drag's end)

    bool touched() const noexcept { return period || min || max || enabled || phase; }
};

// Writes the present fields into the cell; a touched cell counts as configured. The phase stays.
void applyLfoCellPatch(ParameterLfo& cell, const LfoCellPatch& patch) noexcept;

// Present fields of the newer record replace those of the older one; absent ones leave them.
void mergeLfoCellPatch(LfoCellPatch& older, const LfoCellPatch& newer) noexcept;

// One kind's new value, in the kind's own units (as a host lane, a MIDI controller or an LFO gives it).
struct KindValue
{
    ParameterKind kind = ParameterKind::pan;
    double value = 0.0;
    std::optional<ChangeOrigin> origin; // of a merged change's value; none: the change's own origin
};

struct LfoCellEdit
{
    ParameterKind kind = ParameterKind::pan;
    LfoCellPatch patch;
};

// What one entrance changes of one loop: a whole block (restore, presets, the editor's copy), the ramps of pan
// and volume, LFO cell edits and (kind, value) pairs, applied in that order. Fixed capacity, so that it is
// copied and merged without allocating.
struct LoopValueChange
{
    static constexpr std::size_t valueCapacity = loopParameterKindCount;
    static constexpr std::size_t lfoEditCapacity = 8;

    VoiceHandle loop;
    ChangeOrigin origin = ChangeOrigin::editor;
    std::optional<LoopControls> wholeBlock;  // replaces the block; its window only where it says it moved
    std::optional<double> panRampSeconds;    // the ramp of this and later pan changes
    std::optional<double> volumeRampSeconds; // the ramp of this and later volume changes
    std::array<LfoCellEdit, lfoEditCapacity> lfoEdits{};
    std::size_t lfoEditCount = 0;
    std::array<KindValue, valueCapacity> values{};
    std::size_t valueCount = 0;

    // A later value of a kind replaces the earlier one; false when the change holds no more kinds.
    bool set(ParameterKind kind, double value) noexcept;
    // The value the change sets for a kind; none where it sets none.
    std::optional<double> valueOf(ParameterKind kind) const noexcept;
    // Merges into the kind's edit; false when the change holds no more cells.
    bool editLfo(ParameterKind kind, const LfoCellPatch& patch) noexcept;
    // The newer change on top of this one, as if both were applied in turn. False when a kind or a cell found
    // no room; what fit is merged.
    bool mergeNewer(const LoopValueChange& newer) noexcept;
    // True when the change carries a ramp or an LFO edit: the block then goes to the engine whole.
    bool namesRampsOrCells() const noexcept;

  private:
    bool setFrom(ParameterKind kind, double value, ChangeOrigin valueOrigin) noexcept;
};

// What a reader sees of a change on top of the block it holds (none: the loop has no block yet), as a merge
// would write it, marked for the engine.
void applyChangeForReader(std::optional<LoopControls>& block, const LoopValueChange& change,
                          const InputSlotSources& sources) noexcept;

using LoopControlsTable = LoopKeyedTable<LoopControls, maxLoopCount>;

// The keys, numbers and armed flags of the loops in the processor's loop list, in list order, gathered
// without allocating.
struct ListedLoopKeys
{
    std::array<std::uint64_t, maxLoopCount> keys{};
    std::array<int, maxLoopCount> loopNumbers{};
    std::array<bool, maxLoopCount> armed{};
    std::size_t count = 0;

    void add(VoiceHandle handle, int loopNumber = 0, bool isArmed = false) noexcept
    {
        if (count < keys.size())
        {
            loopNumbers[count] = loopNumber;
            armed[count] = isArmed;
            keys[count++] = voiceHandleKey(handle);
        }
    }

    // The loop's place in the list, or count when it is not listed.
    std::size_t indexOf(std::uint64_t key) const noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            if (keys[i] == key)
                return i;
        return count;
    }

    bool contains(std::uint64_t key) const noexcept { return indexOf(key) < count; }

    // The loop numbers a loop's input slots name: the other listed loops, in list order.
    InputSlotSources inputSlotSources(std::uint64_t key) const noexcept
    {
        InputSlotSources sources{};
        int self = -1;
        for (std::size_t i = 0; i < count; ++i)
            if (keys[i] == key)
                self = loopNumbers[i];
        std::size_t slot = 0;
        for (std::size_t i = 0; i < count && slot < sources.size(); ++i)
            if (loopNumbers[i] != self)
                sources[slot++] = loopNumbers[i];
        return sources;
    }
};

// An immutable copy of the loops' values for readers on every thread. The loop list and the global settings
// in force are the owner's (LoopValueStore::publishIfDue's listing); a store published alone leaves them
// empty.
struct LoopValueSnapshot
{
    std::optional<VoiceHandle> activeLoop;
    GlobalControls global;
    LoopControlsTable loops;
    std::uint64_t requestEcho = 0;             // the newest change sequence merged before this copy was made
    std::uint64_t loopSettingsRequestEcho = 0; // the same, for readers of the loops' stored settings
    ListedLoopKeys listed;                     // the loop list, in list order
    GlobalSettings settings;                   // the global settings in force
    std::uint64_t settingsRequestEcho = 0;     // the newest request the settings had applied
    std::uint64_t mergesShown = 0;             // how many pending areas the store had merged into this copy

    // A listed loop's value block.
    std::optional<LoopControls> listedLoopControls(VoiceHandle loop) const noexcept;
    bool isArmed(VoiceHandle loop) const noexcept;
    std::optional<int> loopNumber(VoiceHandle loop) const noexcept;
    // The loop number a listed loop's input slot names; none past the other listed loops.
    std::optional<int> inputSourceLoopNumber(VoiceHandle loop, int slot) const noexcept;
};

using PublishedControlState = LoopValueSnapshot;

// Room for requests about loops that were removed or are about to be merged, beside the listed ones.
inline constexpr std::size_t pendingLoopRequestCapacity = 2 * maxLoopCount;

// Wishes of other threads, waiting for the next merge.
struct PendingControlRequests
{
    bool activeLoopRequested = false;
    std::optional<VoiceHandle> requestedActiveLoop; // none asks for no active loop
    bool globalControlsRequested = false;
    GlobalControlsChange requestedGlobalChange; // the global requests, each newer one merged on top
    LoopKeyedTable<LoopValueChange, pendingLoopRequestCapacity> loopChanges; // one merged change a loop
    LoopKeySet<pendingLoopRequestCapacity> removedLoops;
    std::optional<LoopValueSnapshot> decodedState; // a saved state, applied whole before the rest
    std::uint64_t newestSequence = 0;              // of the requests written into this area

    bool empty() const noexcept
    {
        return !decodedState && !activeLoopRequested && !globalControlsRequested && loopChanges.empty() &&
               removedLoops.empty();
    }

    void clear() noexcept;
};

// The owner of the loops' values (and of the global controls beside them). Writers on any thread submit
// changes into a pending area under a spin lock held only for the copy; the audio thread merges them into the
// live state at the start of a block where it finds the lock free, applies its own entrances' changes (host
// lanes, MIDI) at once, and publishes an immutable snapshot that readers load without the pending area's lock.
class LoopValueStore
{
  public:
    static constexpr double publishIntervalSeconds = 1.0 / 30.0;

    // Live state: audio thread, or another thread while audio processing is suspended.
    // Each listed loop's one value block: every entrance writes it, the engine, saves and read-backs take
    // their values from it. The processor adds and removes a loop's block with the loop.
    LoopControlsTable liveLoopControls;
    GlobalControls liveGlobalControls;
    std::optional<VoiceHandle> activeLoop; // the loop that the host parameters act on
    bool inControlIntake = false;          // only while the audio thread runs its control intake
    double nextPublishTime = 0.0;
    bool needsPublish = true;
    bool hostParameterBaselineValid = false;
    // The newest request sequence merged into the live state; published with it, so that a writer can tell
    // whether a snapshot already shows its request.
    std::uint64_t mergedRequestSequence = 0;
    std::array<float, loopParameterKindCount> lastHostParameterValues{};
    LoopKeyedTable<double, maxLoopCount> lfoWindowPushTime; // seconds of the loop's last LFO window push
    LoopKeyedTable<LoopWindow, maxLoopCount> lfoWindowPushed;
    // Loops whose window was pushed from outside the audio thread: the engine takes it only in the next block's
    // render, so until then its region (for a loop with nothing recorded, its window) is the old one.
    LoopKeySet<maxLoopCount> windowsInFlight;

    // Writers, any thread. Each request gets a sequence number, counting up from 1 in the order requests
    // enter the pending area, which the snapshot echoes once merged; a loop's change answers 0 when the
    // pending area has no room left for it (and is dropped whole).
    std::uint64_t submit(const LoopValueChange& change) noexcept;
    std::uint64_t requestActiveLoop(std::optional<VoiceHandle> loop) noexcept;
    // The values and cells a change names go over those pending and then over the live block's; the rest stay.
    std::uint64_t requestGlobalChange(const GlobalControlsChange& change) noexcept;
    // A whole block (a session, a preset): its present values and every cell.
    std::uint64_t requestGlobalControls(const GlobalControls& controls) noexcept;
    // A whole block from the editor's copy of a loop.
    std::uint64_t requestLoopControls(VoiceHandle loop, const LoopControls& controls) noexcept;
    bool forgetLoopControls(VoiceHandle loop) noexcept;
    // Replaces every pending request by a decoded saved state, merged first at the next merge.
    void applyDecodedControlState(std::optional<VoiceHandle> active, const GlobalControls& global,
                                  const LoopControlsTable& loops) noexcept;

    // Merges the pending requests into the live state; true when something changed. Requests for loops that
    // are no longer listed are dropped, so the live state only ever holds listed loops. A merged block that
    // does not say its window moved keeps the live block's window. A merged global change leaves the live
    // global block holding every value: those it never held are taken from inForce (the values in force),
    // so that a save holds them all. Waits for the pending area's lock: for threads that hold audio
    // processing suspended.
    bool rebuildControlState(const ListedLoopKeys& listed, const GlobalSettings* inForce = nullptr) noexcept;
    // Audio thread: the same merge, or, while another thread holds the lock, none: the requests stay pending
    // for the next block.
    bool tryRebuildControlState(const ListedLoopKeys& listed,
                                const GlobalSettings* inForce = nullptr) noexcept;
    // Audio thread: asks for the active loop without touching the lock; the request joins the pending ones,
    // as the newest, at the next merge.
    void requestActiveLoopFromAudioThread(std::optional<VoiceHandle> loop) noexcept
    {
        activeLoopFromAudioThread = loop;
    }
    // Audio thread (or suspended processing): applies one change to a listed loop's live block now, the way a
    // merge applies it, and marks the block for the engine; false when the loop has no block.
    bool applyChange(const LoopValueChange& change, const InputSlotSources& sources) noexcept;

    // LFO window pacing (audio thread). A window that an LFO drives goes to the engine at most once every
    // minIntervalSeconds, and only when it moved by at least stepSeconds since the last push.
    bool lfoWindowPushDue(std::uint64_t key, LoopWindow window, double nowSeconds, double minIntervalSeconds,
                          double stepSeconds) const noexcept;
    void noteLfoWindowPushed(std::uint64_t key, LoopWindow window, double nowSeconds) noexcept;

    void markControlStateDirty() noexcept { needsPublish = true; }
    // Publishes the live state now; for threads that may allocate. fillListing(snapshot) adds the owner's
    // loop list and global settings.
    void publishControlState()
    {
        publishControlState([](LoopValueSnapshot&) {});
    }
    template <typename FillListing> void publishControlState(FillListing&& fillListing)
    {
        publisher.publish(
            [&](LoopValueSnapshot& s)
            {
                fillSnapshot(s);
                fillListing(s);
            });
        needsPublish = false;
        publishedMerges = mergeCount;
    }
    // Audio thread: publishes when something changed and the last publication is at least 1/30 s old.
    bool publishIfDue(double nowSeconds) noexcept
    {
        return publishIfDue(nowSeconds, [](LoopValueSnapshot&) noexcept {});
    }
    template <typename FillListing> bool publishIfDue(double nowSeconds, FillListing&& fillListing) noexcept
    {
        if (!needsPublish || nowSeconds < nextPublishTime)
            return false;
        const bool published = publisher.publishPooled(
            [&](LoopValueSnapshot& s) noexcept
            {
                fillSnapshot(s);
                fillListing(s);
            });
        if (!published)
            return false; // the snapshots or the pointer are being read; try again next block
        needsPublish = false;
        nextPublishTime = nowSeconds + publishIntervalSeconds;
        publishedMerges = mergeCount;
        return true;
    }

    std::shared_ptr<const LoopValueSnapshot> loadPublishedControlState() const noexcept;
    std::optional<VoiceHandle> getPublishedActiveLoop() const noexcept;
    GlobalControls getPublishedGlobalControls() const noexcept;
    std::optional<LoopControls> getPublishedLoopControls(VoiceHandle loop) const noexcept;

    // The newest values of one loop as its own writer should see them at once: the published block, with the
    // changes merged since that publication and those still pending applied on top, as a merge applies them
    // (input slots through the given sources). None when neither the snapshot nor a pending whole block holds
    // the loop. Not for the audio thread: it waits for the pending area's lock as the writers do.
    std::optional<LoopControls> newestLoopControls(VoiceHandle loop,
                                                   const InputSlotSources& sources) const noexcept;

    // The global values the snapshot does not show yet, written over newer's in the order a merge applies
    // them: those merged but not yet in force there, those merged since, and those still pending. Not for the
    // audio thread: it waits for the pending area's lock as the writers do.
    void addNewestGlobalValues(const LoopValueSnapshot& shown, GlobalControlUpdate& newer) const noexcept;

    // The newest intent for one global value: a pending global change that names it over a pending decoded
    // state over the published snapshot over the value in force. Never waits: a held lock skips the pending area.
    template <typename T>
    T newestGlobalValue(std::optional<T> GlobalControlUpdate::*field, T valueInForce) const noexcept
    {
        T value = valueInForce;
        if (const auto snapshot = loadPublishedControlState(); snapshot && snapshot->global.overrides.*field)
            value = *(snapshot->global.overrides.*field);
        if (!pendingLock.tryLock())
            return value;
        const auto& area = pendingAreas[writeIndex];
        if (area.decodedState && area.decodedState->global.overrides.*field)
            value = *(area.decodedState->global.overrides.*field);
        if (area.globalControlsRequested && area.requestedGlobalChange.values.*field)
            value = *(area.requestedGlobalChange.values.*field);
        pendingLock.unlock();
        return value;
    }

  private:
    void fillSnapshot(LoopValueSnapshot& snapshot) const noexcept;
    // Under pendingLock: adds the audio thread's own request, swaps the write index and answers the area to
    // merge; none when nothing is pending.
    std::optional<int> takePendingArea() noexcept;
    bool mergeArea(PendingControlRequests& area, const ListedLoopKeys& listed,
                   const GlobalSettings* inForce) noexcept;
    void mergeGlobalChange(const GlobalControlsChange& change, const GlobalSettings* inForce) noexcept;
    void forgetLiveLoop(std::uint64_t key) noexcept;
    bool mergeDecodedState(LoopValueSnapshot& decoded, const ListedLoopKeys& listed) noexcept;
    bool mergeRemovals(PendingControlRequests& area) noexcept;
    bool mergeLoopRequests(PendingControlRequests& area, const ListedLoopKeys& listed) noexcept;
    bool mergeActiveLoopRequest(const PendingControlRequests& area, const ListedLoopKeys& listed) noexcept;
    // Under pendingLock.
    std::uint64_t nextSequence(PendingControlRequests& area) noexcept;

    // Writers fill pendingAreas[writeIndex]; a merge swaps the index under the lock, so the lock is held for
    // an index swap rather than for moving the whole area. The audio thread only tries it.
    mutable SpinLock pendingLock;
    std::array<PendingControlRequests, 2> pendingAreas;
    int writeIndex = 0;
    // The loop changes merged into the live state since the last publication, gathered at each swap under
    // pendingLock, so that newestLoopControls never falls back to an older snapshot between a merge and the
    // publication that shows it. A publication cannot wait for the lock, so the first swap after it clears
    // them; until then readers skip them where the snapshot shows every merge (mergesShown).
    LoopKeyedTable<LoopValueChange, pendingLoopRequestCapacity> unpublishedLoopChanges;
    // The global values of the merges, by merge count, under pendingLock, for readers of the newest values.
    GlobalValueArrivals mergedGlobalValues;
    std::uint64_t lastRequestSequence = 0; // guarded by pendingLock
    std::uint64_t mergeCount = 0;          // written under pendingLock by the merging thread
    std::uint64_t publishedMerges = 0;     // the merging thread's: mergesShown of its last publication
    // The merging thread's; none: no request, a request of none asks for no active loop.
    std::optional<std::optional<VoiceHandle>> activeLoopFromAudioThread;

    // Tests hold the lock as a writer on another thread would.
    friend struct LoopValueStoreLockHolder;

    SnapshotPublisher<LoopValueSnapshot> publisher;
};
} // namespace vorl
