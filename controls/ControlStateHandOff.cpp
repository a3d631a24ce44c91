/*
 * Carries control requests from writer threads into the live state and copies of that state back
 * to readers. Writers fill one of two pending areas under a spin lock; rebuildControlState swaps
 * the areas and merges the filled one without the lock. Each numbered request raises a sequence
 * that is merged along with it and published as an echo, so a writer can see when its request has
 * been answered. The live members have no lock of their own, so merging and publishing must stay
 * on the thread that owns them at the time.
 */
#include "controls/ControlStateHandOff.h"

namespace vorl
{
namespace
{
bool sameOptionalHandle(const std::optional<VoiceHandle>& a, const std::optional<VoiceHandle>& b) noexcept
{
    if (a.has_value() != b.has_value())
        return false;
    // Here both are set or both are empty, and two empty ones count as the same.
    return !a || sameVoiceHandle(*a, *b);
}

bool names(const std::optional<VoiceHandle>& loop, std::uint64_t key) noexcept
{
    return loop && voiceHandleKey(*loop) == key;
}

// A merged block sets the loop's window only where it says the window moved; elsewhere the loop keeps the
// window it plays (placed by its audio's load or by the last push), which a saved or edited copy may not know.
void mergeIntoLive(LoopControlsTable& live, std::uint64_t key, LoopControls merged) noexcept
{
    merged.pushPending = true;
    if (const auto* current = live.find(key))
    {
        // The window value and its changed flag are kept as a pair, so a move already flagged in
        // the live block is not lost when a request without a window move arrives. Start and
        // length are decided separately. A loop with no live block yet takes the merged block
        // whole.
        if (!merged.loopStartChanged)
        {
            merged.parameters.loopStartSeconds = current->parameters.loopStartSeconds;
            merged.loopStartChanged = current->loopStartChanged;
        }
        if (!merged.loopLengthChanged)
        {
            merged.parameters.loopLengthSeconds = current->parameters.loopLengthSeconds;
            merged.loopLengthChanged = current->loopLengthChanged;
        }
    }
    live.insertOrAssign(key, merged);
}
} // namespace

void PendingControlRequests::clear() noexcept
{
    // The requested global block may stay behind, since its flag decides whether it is read.
    activeLoopRequested = false;
    requestedActiveLoop.reset();
    globalControlsRequested = false;
    requestedLoopControls.clear();
    removedLoops.clear();
    decodedState.reset();
    newestSequence = 0;
}

std::uint64_t ControlStateHandOff::nextSequence(PendingControlRequests& area) noexcept
{
    // Counting up before use makes the first number 1, which leaves 0 free to mean a refused
    // request.
    area.newestSequence = ++lastRequestSequence;
    return area.newestSequence;
}

std::uint64_t ControlStateHandOff::requestActiveLoop(std::optional<VoiceHandle> loop) noexcept
{
    const ScopedSpinLock hold(pendingLock);
    auto& area = pendingAreas[writeIndex];
    area.activeLoopRequested = true;
    area.requestedActiveLoop = loop;
    return nextSequence(area);
}

std::uint64_t ControlStateHandOff::requestGlobalControls(const GlobalControls& controls) noexcept
{
    const ScopedSpinLock hold(pendingLock);
    auto& area = pendingAreas[writeIndex];
    area.globalControlsRequested = true;
    area.requestedGlobalControls = controls;
    return nextSequence(area);
}

std::uint64_t ControlStateHandOff::requestLoopControls(VoiceHandle loop,
                                                       const LoopControls& controls) noexcept
{
    const auto key = voiceHandleKey(loop);
    const ScopedSpinLock hold(pendingLock);
    auto& area = pendingAreas[writeIndex];
    // A newer request withdraws a pending removal. Left in place, the removal would be merged
    // first and erase the live block, and with it the window that mergeIntoLive would have kept.
    area.removedLoops.erase(key);
    if (!area.requestedLoopControls.insertOrAssign(key, controls))
        return 0;
    return nextSequence(area);
}

bool ControlStateHandOff::forgetLoopControls(VoiceHandle loop) noexcept
{
    const auto key = voiceHandleKey(loop);
    // During the control intake the live entries go at once instead of waiting for a merge.
    if (inControlIntake)
    {
        liveLoopControls.erase(key);
        forgetLiveLoop(key);
        return true;
    }

    const ScopedSpinLock hold(pendingLock);
    auto& area = pendingAreas[writeIndex];
    if (area.decodedState)
    {
        area.decodedState->loops.erase(key);
        if (names(area.decodedState->activeLoop, key))
            area.decodedState->activeLoop.reset();
    }
    // Requests are merged after removals, so one left here would bring the block back while the
    // loop is still listed.
    area.requestedLoopControls.erase(key);
    if (names(area.requestedActiveLoop, key))
        area.requestedActiveLoop.reset(); // the request stays, now asking for no active loop
    // A removal takes no sequence number. On its own it therefore does not set needsPublish in the
    // merge, which reports it through its return value.
    return area.removedLoops.insert(key);
}

void ControlStateHandOff::applyDecodedControlState(std::optional<VoiceHandle> active,
                                                   const GlobalControls& global,
                                                   const LoopControlsTable& loops) noexcept
{
    const ScopedSpinLock hold(pendingLock);
    auto& area = pendingAreas[writeIndex];
    // The counter itself runs on through the clear: with requests 5 and 6 pending, the decoded
    // state gets 7, and the echo of 7 later answers 5 and 6 too.
    area.clear();
    area.decodedState.emplace();
    area.decodedState->activeLoop = active;
    area.decodedState->global = global;
    area.decodedState->loops = loops;
    // The decoded state replaces every request made so far: their sequences count as merged with it.
    nextSequence(area);
}

bool ControlStateHandOff::rebuildControlState(const ListedLoopKeys& listed) noexcept
{
    int taken = 0;
    {
        const ScopedSpinLock hold(pendingLock);
        if (pendingAreas[writeIndex].empty())
            return false;
        taken = writeIndex;
        // Writers now use the other area, which the previous merge left cleared, so the rest runs
        // without the lock. Merges must not overlap: a second swap would hand this area back to
        // the writers while it is being read.
        writeIndex ^= 1;
    }

    auto& area = pendingAreas[taken];
    bool changed = false;
    // The order matters. A decoded state cleared the area when it arrived, so whatever else is
    // here is newer and goes on top. Removals come before loop requests because a request made
    // after a removal has already withdrawn it.
    if (area.decodedState)
        changed |= mergeDecodedState(*area.decodedState, listed);
    changed |= mergeRemovals(area);
    changed |= mergeLoopRequests(area, listed);
    if (area.globalControlsRequested)
    {
        liveGlobalControls = area.requestedGlobalControls;
        liveGlobalControls.applyPending = true;
        changed = true;
    }
    changed |= mergeActiveLoopRequest(area, listed);
    // An area holding nothing but removals has sequence 0, and this test keeps the echo from
    // falling back.
    if (area.newestSequence > mergedRequestSequence)
    {
        mergedRequestSequence = area.newestSequence;
        needsPublish = true; // even a request that changed nothing is answered
    }
    area.clear();
    return changed;
}

bool ControlStateHandOff::mergeDecodedState(PublishedControlState& decoded,
                                            const ListedLoopKeys& listed) noexcept
{
    // The live blocks are the loops' values: a listed loop the saved state does not name keeps its own.
    ListedLoopKeys stale;
    // The keys are gathered first because erasing inside the loop would change the table being
    // walked.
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
    // The host parameters act on the active loop, so a baseline taken before this state was merged
    // no longer applies; the LFO push records below are dropped for the same reason.
    hostParameterBaselineValid = false;
    lfoWindowPushTime.clear();
    lfoWindowPushed.clear();
    return true;
}

bool ControlStateHandOff::mergeRemovals(PendingControlRequests& area) noexcept
{
    bool changed = false;
    for (const auto key : area.removedLoops)
    {
        changed |= liveLoopControls.erase(key);
        // Must be read before forgetLiveLoop, which resets activeLoop. Either a removed block or a
        // lost active loop counts as a change.
        const bool wasActive = names(activeLoop, key);
        forgetLiveLoop(key);
        changed |= wasActive;
    }
    return changed;
}

bool ControlStateHandOff::mergeLoopRequests(PendingControlRequests& area,
                                            const ListedLoopKeys& listed) noexcept
{
    bool changed = false;
    for (const auto& entry : area.requestedLoopControls)
    {
        // A dropped request is still answered, because its sequence is already part of the area's
        // newest one.
        if (!listed.contains(entry.key))
            continue;
        mergeIntoLive(liveLoopControls, entry.key, entry.value);
        changed = true;
    }
    return changed;
}

bool ControlStateHandOff::mergeActiveLoopRequest(const PendingControlRequests& area,
                                                 const ListedLoopKeys& listed) noexcept
{
    if (!area.activeLoopRequested)
        return false;
    auto requested = area.requestedActiveLoop;
    // An unlisted loop turns the request into one for no active loop, rather than leaving the old
    // loop active.
    if (requested && !listed.contains(voiceHandleKey(*requested)))
        requested.reset();
    // Asking for the loop that is already active leaves the host parameter baseline valid.
    if (sameOptionalHandle(requested, activeLoop))
        return false;
    activeLoop = requested;
    hostParameterBaselineValid = false;
    return true;
}

// Drops what is kept beside a loop's block. The callers erase the block themselves, and
// mergeRemovals needs the answer of that erase.
void ControlStateHandOff::forgetLiveLoop(std::uint64_t key) noexcept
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

void ControlStateHandOff::fillSnapshot(PublishedControlState& snapshot) const noexcept
{
    snapshot.activeLoop = activeLoop;
    snapshot.global = liveGlobalControls;
    snapshot.loops = liveLoopControls;
    snapshot.requestEcho = mergedRequestSequence;
    snapshot.loopSettingsRequestEcho = appliedLoopSettingsSequence;
}

void ControlStateHandOff::publishControlState()
{
    // nextPublishTime is left alone, so an immediate publication does not delay the next one by
    // publishIfDue.
    publisher.publish([this](PublishedControlState& s) { fillSnapshot(s); });
    needsPublish = false;
}

bool ControlStateHandOff::publishIfDue(double nowSeconds) noexcept
{
    // After a publication at 2.0 s, a change at 2.01 s waits until about 2.033 s. A failed attempt
    // below alters neither the flag nor the time, so the next call tries again without a new wait.
    if (!needsPublish || nowSeconds < nextPublishTime)
        return false;
    if (!publisher.publishPooled([this](PublishedControlState& s) { fillSnapshot(s); }))
        return false; // every pooled snapshot is still being read; try again next block
    needsPublish = false;
    nextPublishTime = nowSeconds + publishIntervalSeconds;
    return true;
}

std::shared_ptr<const PublishedControlState> ControlStateHandOff::loadPublishedControlState() const noexcept
{
    return publisher.load();
}

std::optional<VoiceHandle> ControlStateHandOff::getPublishedActiveLoop() const noexcept
{
    // Each getter loads its own snapshot, so two calls can answer from different publications;
    // values that must belong together should come from one loadPublishedControlState. Before the
    // first publication the answer is the same as for no active loop.
    const auto snapshot = loadPublishedControlState();
    return snapshot ? snapshot->activeLoop : std::nullopt;
}

GlobalControls ControlStateHandOff::getPublishedGlobalControls() const noexcept
{
    const auto snapshot = loadPublishedControlState();
    return snapshot ? snapshot->global : GlobalControls{};
}

std::optional<LoopControls> ControlStateHandOff::getPublishedLoopControls(VoiceHandle loop) const noexcept
{
    const auto snapshot = loadPublishedControlState();
    if (!snapshot)
        return std::nullopt;
    // The pointer leads into the snapshot, which the local shared pointer keeps alive until the
    // block has been copied out.
    if (const auto* controls = snapshot->loops.find(voiceHandleKey(loop)))
        return *controls;
    return std::nullopt;
}
} // namespace vorl
