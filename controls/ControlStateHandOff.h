#pragma once

#include "controls/GlobalControls.h"
#include "controls/LoopControls.h"
#include "controls/LoopKeyedTable.h"
#include "controls/SnapshotPublisher.h"
#include "engine/SpinLock.h"
#include "engine/VoiceHandle.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace vorl
{
using LoopControlsTable = LoopKeyedTable<LoopControls, maxLoopCount>;

// An immutable copy of the control state for readers on every thread.
struct PublishedControlState
{
    std::optional<VoiceHandle> activeLoop;
    GlobalControls global;
    LoopControlsTable loops;
    std::uint64_t requestEcho = 0;             // the newest request sequence merged before this copy was made
    std::uint64_t loopSettingsRequestEcho = 0; // the newest loop settings request applied before then
};

// The keys of the loops in the processor's loop list, gathered without allocating.
struct ListedLoopKeys
{
    std::array<std::uint64_t, maxLoopCount> keys{};
    std::size_t count = 0;

    void add(VoiceHandle handle) noexcept
    {
        if (count < keys.size())
            keys[count++] = voiceHandleKey(handle);
    }

    bool contains(std::uint64_t key) const noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            if (keys[i] == key)
                return true;
        return false;
    }
};

// Room for requests about loops that were removed or are about to be merged, beside the listed ones.
inline constexpr std::size_t pendingLoopRequestCapacity = 2 * maxLoopCount;

// Wishes of other threads, waiting for the next merge.
struct PendingControlRequests
{
    bool activeLoopRequested = false;
    std::optional<VoiceHandle> requestedActiveLoop; // none asks for no active loop
    bool globalControlsRequested = false;
    GlobalControls requestedGlobalControls;
    LoopKeyedTable<LoopControls, pendingLoopRequestCapacity> requestedLoopControls; // a later request replaces
    LoopKeySet<pendingLoopRequestCapacity> removedLoops;
    std::optional<PublishedControlState> decodedState; // a saved state, applied whole before the rest
    std::uint64_t newestSequence = 0;                  // of the requests written into this area

    bool empty() const noexcept
    {
        return !decodedState && !activeLoopRequested && !globalControlsRequested &&
               requestedLoopControls.empty() && removedLoops.empty();
    }

    void clear() noexcept;
};

struct LfoWindowPush
{
    double startSeconds = 0.0;
    double lengthSeconds = 0.0;
};

// The two one-way hand-offs of the control state. Writers on any thread leave requests in a pending area
// under a spin lock held only for the copy; the audio thread merges them into the live state at the start of
// a block and publishes an immutable copy that readers load without locking.
class ControlStateHandOff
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
    // The newest loop settings request (SettingsRequests) applied to the live blocks; published likewise.
    std::uint64_t appliedLoopSettingsSequence = 0;
    std::array<float, loopParameterKindCount> lastHostParameterValues{};
    LoopKeyedTable<double, maxLoopCount> lfoWindowPushTime; // seconds of the loop's last LFO window push
    LoopKeyedTable<LfoWindowPush, maxLoopCount> lfoWindowPushed;
    // Loops whose window was pushed from outside the audio thread: the engine takes it only in the next block's
    // render, so until then its region (for a loop with nothing recorded, its window) is the old one.
    LoopKeySet<maxLoopCount> windowsInFlight;

    // Writers, any thread. Each request gets a sequence number, counting up from 1 in the order requests
    // enter the pending area; the loop requests answer 0 when the pending area has no room left.
    std::uint64_t requestActiveLoop(std::optional<VoiceHandle> loop) noexcept;
    std::uint64_t requestGlobalControls(const GlobalControls& controls) noexcept;
    std::uint64_t requestLoopControls(VoiceHandle loop, const LoopControls& controls) noexcept;
    bool forgetLoopControls(VoiceHandle loop) noexcept;
    // Replaces every pending request by a decoded saved state, merged first at the next merge.
    void applyDecodedControlState(std::optional<VoiceHandle> active, const GlobalControls& global,
                                  const LoopControlsTable& loops) noexcept;

    // Merges the pending requests into the live state; true when something changed. Requests for loops that
    // are no longer listed are dropped, so the live state only ever holds listed loops. A merged block that
    // does not say its window moved keeps the live block's window.
    bool rebuildControlState(const ListedLoopKeys& listed) noexcept;

    void markControlStateDirty() noexcept { needsPublish = true; }
    // Publishes the live state now; for threads that may allocate.
    void publishControlState();
    // Audio thread: publishes when something changed and the last publication is at least 1/30 s old.
    bool publishIfDue(double nowSeconds) noexcept;

    std::shared_ptr<const PublishedControlState> loadPublishedControlState() const noexcept;
    std::optional<VoiceHandle> getPublishedActiveLoop() const noexcept;
    GlobalControls getPublishedGlobalControls() const noexcept;
    std::optional<LoopControls> getPublishedLoopControls(VoiceHandle loop) const noexcept;

    // The newest intent for one global value: a pending global block over a pending decoded state over the
    // published snapshot over the value in force. Never waits: a held lock skips the pending area.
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
        if (area.globalControlsRequested && area.requestedGlobalControls.overrides.*field)
            value = *(area.requestedGlobalControls.overrides.*field);
        pendingLock.unlock();
        return value;
    }

  private:
    void fillSnapshot(PublishedControlState& snapshot) const noexcept;
    void forgetLiveLoop(std::uint64_t key) noexcept;
    bool mergeDecodedState(PublishedControlState& decoded, const ListedLoopKeys& listed) noexcept;
    bool mergeRemovals(PendingControlRequests& area) noexcept;
    bool mergeLoopRequests(PendingControlRequests& area, const ListedLoopKeys& listed) noexcept;
    bool mergeActiveLoopRequest(const PendingControlRequests& area, const ListedLoopKeys& listed) noexcept;
    // Under pendingLock.
    std::uint64_t nextSequence(PendingControlRequests& area) noexcept;

    // Writers fill pendingAreas[writeIndex]; a merge swaps the index under the lock, so the lock is held for
    // an index swap rather than for moving the whole area.
    mutable SpinLock pendingLock;
    std::array<PendingControlRequests, 2> pendingAreas;
    int writeIndex = 0;
    std::uint64_t lastRequestSequence = 0; // guarded by pendingLock

    SnapshotPublisher<PublishedControlState> publisher;
};
} // namespace vorl
