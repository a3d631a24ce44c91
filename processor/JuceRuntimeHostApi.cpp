/*
 * Carries out the runtime's calls on the processor and its engine: each call hops to the message
 * thread, runs its body there and hands back a result record. Loops go by integer ids, which are
 * matched against the processor's handles before a lookup, so loops added or removed elsewhere are
 * picked up. Loop values are checked, submitted to the processor as a numbered change, and read
 * back from its newest controls. The number of the last change and the window length asked for are
 * remembered per loop, so that a read right after a write reports the new length before the engine
 * has moved its window.
 */
#include "processor/JuceRuntimeHostApi.h"

#include "controls/ControlClamps.h"
#include "controls/HostParameterValues.h"
#include "controls/ParameterTable.h"
#include "controls/ParameterKind.h"
#include "controls/LoopValueStore.h"
#include "processor/VORLProcessor.h"
#include "quon/runtime/LoopValueKeys.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
constexpr const char* engineUnavailable = "engine_unavailable";
// Under half a frame at every rate the engine runs at: a length asked for and the frames the engine holds.
constexpr double windowLengthToleranceSeconds = 1e-4;

// A result record that reports the error.
template <typename Result> Result refused(const char* error)
{
    Result result{};
    result.ok = false;
    result.error = error;
    return result;
}

quon::HostStatus statusOf(vorl::EngineStatus status)
{
    // A default-built status stands for success, here and wherever a body returns an empty one.
    if (status == vorl::EngineStatus::ok)
        return {};
    return refused<quon::HostStatus>(JuceRuntimeHostApi::engineStatusName(status));
}

using K = vorl::ParameterKind;
using F = quon::LoopValueField;

// Separates a cell's fields from the plain values: applyLoopValueChange tests the plain ones one
// by one, and uses these to find the cells that a change has to name.
bool isLfoField(F field)
{
    return field == F::lfoPeriod || field == F::lfoMin || field == F::lfoMax || field == F::lfoActive;
}

// The change's edit of a cell; every cell Lua edits is named in each of the interface's changes.
vorl::LfoCellPatch* cellEditOf(vorl::LoopValueChange& change, K kind)
{
    // The pointer returned aims into the change's own array, so it is good only as long as that
    // change lives and its edits stay in place. Null means that the change has no edit for the
    // kind.
    for (std::size_t i = 0; i < change.lfoEditCount; ++i)
        if (change.lfoEdits[i].kind == kind)
            return &change.lfoEdits[i].patch;
    return nullptr;
}
} // namespace

JuceRuntimeHostApi::JuceRuntimeHostApi(VORLProcessor& owner, std::shared_ptr<quon::HostCallGate> callGate)
    : processor(owner), gate(std::move(callGate))
{
}

JuceRuntimeHostApi::~JuceRuntimeHostApi() = default;

const char* JuceRuntimeHostApi::engineStatusName(vorl::EngineStatus status) noexcept
{
    return vorl::engineStatusName(status);
}

//======================================================================================================
// The hop to the message thread

template <typename Result, typename Body> Result JuceRuntimeHostApi::runBody(Body& body)
{
    // Tested again although onMessageThread has tested it already: a shutdown or a cancelled gate
    // can come between posting the call and running it.
    if (processor.isShuttingDown() || gate->isCancelled())
        return refused<Result>(engineUnavailable);
    return body();
}

template <typename Result, typename Body> Result JuceRuntimeHostApi::onMessageThread(Body body)
{
    // Comes before the message manager is looked up, so that a call made during shutdown returns
    // without posting or waiting.
    if (processor.isShuttingDown() || gate->isCancelled())
        return refused<Result>(engineUnavailable);

    // Looked up without creating one, since a manager made here would have no message loop behind
    // it. A caller already on the message thread must run the body directly: if it posted and then
    // waited, it would block the very thread that has to run the body.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread() ||
        messageManager->hasStopMessageBeenSent())
        return runBody<Result>(body);

    struct Call
    {
        Result result{};
        bool done = false;
    };
    // Shared with the posted lambda, because the caller can give up waiting and return first; a
    // record on its stack would then be gone when the lambda writes to it.
    auto call = std::make_shared<Call>();
    auto callGate = gate;
    // The body may reach the message thread after the gate was cancelled and this object destroyed: it then
    // touches nothing but the shared records.
    const bool posted = juce::MessageManager::callAsync(
        [this, body, call, callGate]() mutable
        {
            if (callGate->isCancelled())
                return;
            auto result = runBody<Result>(body);
            // The result is stored before the flag that the waiter tests, both inside the gate's
            // completion, so that a raised flag goes with a finished result.
            callGate->complete(
                [&]
                {
                    call->result = std::move(result);
                    call->done = true;
                });
        });
    if (!posted)
        return refused<Result>(engineUnavailable);
    // The first test tells the gate that the result is in, the second that the processor is going
    // down. A false return becomes a refusal, so the record is read only after a wait that
    // succeeded.
    if (!gate->wait([&] { return call->done; }, [this] { return processor.isShuttingDown(); }))
        return refused<Result>(engineUnavailable);
    return std::move(call->result);
}

//======================================================================================================
// Loop numbering

void JuceRuntimeHostApi::syncLoopIds()
{
    // With the maps empty, findHandle turns down every id. The counter is left as it is, so an id
    // handed out earlier does not come back for another loop.
    if (processor.isShuttingDown())
    {
        loopIdToHandle.clear();
        handleToLoopId.clear();
        loopRequests.clear();
        return;
    }

    // The first pass numbers handles not seen before, and known ones keep their id. Because the
    // counter only goes up, ids are not reused: after loops 1 and 2, removing 2 and adding another
    // gives 3, and a script still holding 2 gets an error instead of the wrong loop.
    const auto handles = processor.getVoiceHandles();
    for (const auto handle : handles)
    {
        const auto key = vorl::voiceHandleKey(handle);
        if (handleToLoopId.count(key) != 0)
            continue;
        const auto loopId = nextLoopId++;
        loopIdToHandle[loopId] = handle;
        handleToLoopId[key] = loopId;
    }

    // The second pass drops the loops that the processor no longer lists. The iterator moves on by
    // hand for a kept entry and through erase's return value for a dropped one, since erasing
    // invalidates the iterator to that entry.
    for (auto it = loopIdToHandle.begin(); it != loopIdToHandle.end();)
    {
        const auto key = vorl::voiceHandleKey(it->second);
        const bool listed =
            std::any_of(handles.begin(), handles.end(),
                        [key](vorl::VoiceHandle h) { return vorl::voiceHandleKey(h) == key; });
        if (listed)
        {
            ++it;
            continue;
        }
        // The two other maps are cleaned first, while the entry still supplies the id. All three
        // go together, so that no request record outlives its loop.
        handleToLoopId.erase(key);
        loopRequests.erase(it->first);
        it = loopIdToHandle.erase(it);
    }
}

// Syncs before looking up, so that a loop removed by another road yields nothing instead of a
// stale handle. The sync can erase request records, so a reference into loopRequests must be taken
// after this call, not before.
std::optional<vorl::VoiceHandle> JuceRuntimeHostApi::findHandle(std::int32_t loopId)
{
    syncLoopIds();
    const auto it = loopIdToHandle.find(loopId);
    if (it == loopIdToHandle.end())
        return std::nullopt;
    return it->second;
}

//======================================================================================================
// Operations

quon::HostStatus JuceRuntimeHostApi::deleteLoop(std::int32_t loopId)
{
    return onMessageThread<quon::HostStatus>([this, loopId] { return deleteLoopBody(loopId); });
}

quon::HostStatus JuceRuntimeHostApi::deleteLoopBody(std::int32_t loopId)
{
    const auto loop = findHandle(loopId);
    if (!loop)
        return refused<quon::HostStatus>(quon::invalidLoopIdError);
    // removeLoop forgets the loop's settings and controls itself, with processing suspended.
    if (!processor.removeLoop(*loop))
        return refused<quon::HostStatus>("delete_loop_failed");
    // Drops the id and its request record at once instead of at the next lookup.
    syncLoopIds();
    return {};
}

quon::HostStatus JuceRuntimeHostApi::clearLoop(std::int32_t loopId)
{
    return onMessageThread<quon::HostStatus>(
        [this, loopId]
        {
            const auto loop = findHandle(loopId);
            if (!loop)
                return refused<quon::HostStatus>(quon::invalidLoopIdError);
            if (!processor.isEngineReady())
                return refused<quon::HostStatus>(engineUnavailable);
            return statusOf(processor.getEngine().clearLoop(*loop));
        });
}

quon::LoopListResult JuceRuntimeHostApi::listLoops()
{
    return onMessageThread<quon::LoopListResult>(
        [this]
        {
            syncLoopIds();
            quon::LoopListResult result;
            result.ok = true;
            for (const auto& entry : loopIdToHandle)
                result.loop_ids.push_back(entry.first);
            // The map has no order of its own; sorted, the ids come out in the order in which the
            // loops were numbered.
            std::sort(result.loop_ids.begin(), result.loop_ids.end());
            return result;
        });
}

quon::HostStatus JuceRuntimeHostApi::setRecording(std::int32_t loopId, bool recording)
{
    return onMessageThread<quon::HostStatus>(
        [this, loopId, recording]
        {
            const auto loop = findHandle(loopId);
            if (!loop)
                return refused<quon::HostStatus>(quon::invalidLoopIdError);
            // Recording goes through the processor, not straight to the engine as playing does,
            // and its yes or no is all there is to report.
            const bool taken = recording ? processor.startRecording(*loop) : processor.finishRecording(*loop);
            return taken ? quon::HostStatus{} : refused<quon::HostStatus>("record_command_failed");
        });
}

quon::HostStatus JuceRuntimeHostApi::setPlaying(std::int32_t loopId, bool playing)
{
    return onMessageThread<quon::HostStatus>(
        [this, loopId, playing]
        {
            const auto loop = findHandle(loopId);
            if (!loop)
                return refused<quon::HostStatus>(quon::invalidLoopIdError);
            if (!processor.isEngineReady())
                return refused<quon::HostStatus>(engineUnavailable);
            return statusOf(processor.getEngine().applyTransportAction(
                *loop, playing ? vorl::TransportAction::Play : vorl::TransportAction::Stop));
        });
}

quon::HostStatus JuceRuntimeHostApi::jump(std::int32_t loopId, double seconds)
{
    return onMessageThread<quon::HostStatus>([this, loopId, seconds] { return jumpBody(loopId, seconds); });
}

// Turns seconds into a fraction of the loop's window and wraps it, so that a time beyond either
// end lands inside. In a 4 s window, 10 s gives 2.5 and so 0.5, the middle; -1 s gives -0.25,
// which becomes 0.75.
quon::HostStatus JuceRuntimeHostApi::jumpBody(std::int32_t loopId, double seconds)
{
    const auto loop = findHandle(loopId);
    if (!loop)
        return refused<quon::HostStatus>(quon::invalidLoopIdError);
    if (!processor.isEngineReady())
        return refused<quon::HostStatus>(engineUnavailable);
    auto& engine = processor.getEngine();
    const auto state = engine.getLoopState(*loop);
    if (state.status != vorl::EngineStatus::ok)
        return statusOf(state.status);
    const double length = state.windowLengthSeconds;
    // Negating the comparison refuses a NaN length as well as zero and negative ones, and does so
    // before the division.
    if (!(length > 0.0))
        return refused<quon::HostStatus>("invalid_state");
    const double q = seconds / length;
    double fraction = 0.0;
    // A NaN or infinite time, or a quotient that overflows, skips the wrapping and leaves the
    // fraction at 0, the start of the window.
    if (std::isfinite(q))
    {
        // fmod keeps the sign of its first argument, hence the step up by one for times before the
        // start.
        fraction = std::fmod(q, 1.0);
        if (fraction < 0.0)
            fraction += 1.0;
    }
    return statusOf(engine.setPlaybackPositionFraction(*loop, fraction));
}

quon::HostStatus JuceRuntimeHostApi::jumpNormalized(std::int32_t loopId, double fraction)
{
    return onMessageThread<quon::HostStatus>(
        [this, loopId, fraction]
        {
            const auto loop = findHandle(loopId);
            if (!loop)
                return refused<quon::HostStatus>(quon::invalidLoopIdError);
            if (!processor.isEngineReady())
                return refused<quon::HostStatus>(engineUnavailable);
            // The fraction is passed on as given, without the wrapping that jumpBody does; the
            // engine's status is the answer.
            return statusOf(processor.getEngine().setPlaybackPositionFraction(*loop, fraction));
        });
}

quon::NumberResult JuceRuntimeHostApi::setBpm(double value)
{
    return onMessageThread<quon::NumberResult>(
        [this, value]
        {
            // The negated form refuses NaN along with zero and negative tempos. The tempo is kept
            // in this object for getBpm and getEngineState to report; no body here passes it to
            // the engine.
            if (!(value > 0.0))
                return refused<quon::NumberResult>(quon::bpmMustBePositiveError);
            bpm = value;
            quon::NumberResult result;
            result.ok = true;
            result.value = bpm;
            return result;
        });
}

quon::NumberResult JuceRuntimeHostApi::getBpm()
{
    return onMessageThread<quon::NumberResult>(
        [this]
        {
            quon::NumberResult result;
            result.ok = true;
            result.value = bpm;
            return result;
        });
}

quon::HostStatus JuceRuntimeHostApi::setEngineProperties(const quon::EnginePropertyPatch& patch)
{
    // The patch is captured by value: the body can still be queued after the caller has stopped
    // waiting, when a reference might no longer be good.
    return onMessageThread<quon::HostStatus>([this, patch] { return setEnginePropertiesBody(patch); });
}

quon::HostStatus JuceRuntimeHostApi::setEnginePropertiesBody(const quon::EnginePropertyPatch& patch)
{
    if (!processor.isEngineReady())
        return refused<quon::HostStatus>(engineUnavailable);

    using E = vorl::LooperEngine;
    using V = quon::EngineValueField;
    // Ties one entry of the patch to the engine method that takes it. The methods share one
    // signature, so the loop below can call each through the same kind of pointer, and a further
    // property needs only a further row.
    struct Setter
    {
        K kind;
        V field;
        vorl::EngineStatus (E::*set)(double) noexcept;
    };
    // In the order they are applied; a refusal stops there, and what came before stays.
    static const Setter setters[] = {
        {K::inputLevel, V::value, &E::setInputLevelDb},
        {K::dryLevel, V::value, &E::setDryLevelDb},
        {K::wetLevel, V::value, &E::setWetLevelDb},
        {K::inputLevel, V::slew, &E::setInputLevelSlew},
        {K::dryLevel, V::slew, &E::setDryLevelSlew},
        {K::wetLevel, V::slew, &E::setWetLevelSlew},
        {K::reverbPredelay, V::value, &E::setReverbPredelayMs},
        {K::reverbPredelay, V::slew, &E::setReverbPredelaySlew},
        {K::reverbInput, V::value, &E::setReverbInputPercent},
        {K::reverbInput, V::slew, &E::setReverbInputPercentSlew},
        {K::reverbInputLowpass, V::value, &E::setReverbInputLowpassHz},
        {K::reverbInputLowpass, V::slew, &E::setReverbInputLowpassSlew},
        {K::reverbInputHighpass, V::value, &E::setReverbInputHighpassHz},
        {K::reverbInputHighpass, V::slew, &E::setReverbInputHighpassSlew},
        {K::reverbDamping, V::value, &E::setReverbDampingHz},
        {K::reverbDamping, V::slew, &E::setReverbDampingSlew},
        {K::reverbModFrequency, V::value, &E::setReverbModFrequencyHz},
        {K::reverbModFrequency, V::slew, &E::setReverbModFrequencySlew},
        {K::reverbModDepth, V::value, &E::setReverbModDepthMs},
        {K::reverbModDepth, V::slew, &E::setReverbModDepthSlew},
        {K::reverbShimmer, V::value, &E::setReverbShimmerPercent},
        {K::reverbShimmer, V::slew, &E::setReverbShimmerSlew},
    };

    auto& engine = processor.getEngine();
    // Only the values this call named reach the processor's settings; those applied before a refusal too,
    // so that the settings keep what the engine plays.
    vorl::GlobalControlUpdate update;
    bool anySetting = false;
    quon::HostStatus outcome;
    for (const auto& setter : setters)
    {
        // An entry that the patch leaves empty is skipped, so the engine keeps its value.
        const auto& value = patch(setter.kind, setter.field);
        if (!value)
            continue;
        const auto status = (engine.*setter.set)(*value);
        if (status != vorl::EngineStatus::ok)
        {
            // Leaves the loop instead of returning, so that the request below is still made. If a
            // patch sets the input, dry and wet levels and the dry level is refused, the input
            // level still reaches the settings and the wet level is not tried.
            outcome = statusOf(status);
            break;
        }
        // The ramp times only the engine keeps; the values go to the processor's settings.
        if (setter.field == V::slew)
            rampTimes(setter.kind, setter.field) = *value;
        else if (const auto field = vorl::parameterRow(setter.kind).globalField)
        {
            // The table supplies a pointer to the setting's member. A kind without one has its
            // value applied to the engine but not stored in the settings.
            update.*field = *value;
            anySetting = true;
        }
    }
    // A patch that holds only ramp times makes no request to the processor.
    if (anySetting)
        processor.requestGlobalSettings(update);
    return outcome;
}

quon::EngineStateResult JuceRuntimeHostApi::getEngineState()
{
    return onMessageThread<quon::EngineStateResult>([this] { return getEngineStateBody(); });
}

quon::EngineStateResult JuceRuntimeHostApi::getEngineStateBody()
{
    if (!processor.isEngineReady())
        return refused<quon::EngineStateResult>(engineUnavailable);
    quon::EngineStateResult result;
    result.ok = true;
    // The whole grid is copied first and carries the ramp times; the loop below then fills in only
    // the value entries that have a global setting.
    result.state.values = rampTimes;
    result.state.bpm = bpm;
    // The values in force as the newest change of every road leaves them (the window's, a preset's, a
    // restore's, this interface's own), so that writing back what was read keeps them.
    const auto newest = vorl::engineValuesOf(processor.getNewestGlobalSettings());
    // A setting that holds no value is reported as 0.
    for (const auto& key : quon::engineValueKeys())
        if (const auto field = vorl::parameterRow(key.kind).globalField;
            key.field == quon::EngineValueField::value && field != nullptr)
            result.state.values(key.kind) = (newest.*field).value_or(0.0);
    return result;
}

//======================================================================================================
// Loop properties

void JuceRuntimeHostApi::readLoopValues(vorl::VoiceHandle loop, LoopRequestState& requests,
                                        vorl::LoopControls& controls) const
{
    // The echo first: values read after it are at least as new.
    const auto snapshot = processor.loadPublishedControlState();
    // A change is out once the echo has reached its number: with change 7 in flight, an echo of 6
    // leaves it pending, and 7 or more sets it back to 0. Without a snapshot the echo counts as 0,
    // so a pending change stays pending.
    if (requests.requestInFlight <= (snapshot != nullptr ? snapshot->requestEcho : 0))
        requests.requestInFlight = 0;
    // The store's newest values: the published ones with every change not yet published on top, this
    // interface's own among them. Lua names no input slot, so no sources are needed.
    const auto newest = processor.getNewestLoopControls(loop, {});
    // A loop with no controls to be found reads as a default block.
    controls = newest.value_or(vorl::LoopControls{});
    // Once merged, the length asked for is the one the store kept: the block that merged it reduced it to what
    // the loop's region holds, and the engine's window goes there, not to the length asked.
    if (newest && requests.requestInFlight == 0 && requests.askedSeconds)
        requests.askedSeconds = newest->parameters.loopLengthSeconds;
}

// Checks the values, builds a change from them and submits it, in that order, so that a refused
// value means nothing was sent. The id must be the one given to this loop, because it keys the
// request record that later reads depend on.
quon::HostStatus JuceRuntimeHostApi::applyLoopValueChange(vorl::VoiceHandle loop, std::int32_t loopId,
                                                          const vorl::LoopValueChange& asked)
{
    if (processor.isShuttingDown() || !processor.isEngineReady())
        return refused<quon::HostStatus>(engineUnavailable);

    // Makes an empty record at the loop's first change. The reference holds for the rest of the
    // method: nothing below syncs the ids, and an unordered_map keeps references to its elements
    // when others are added.
    auto& requests = loopRequests[loopId];
    auto& engine = processor.getEngine();
    // Values are checked here as the engine would check them, before anything moves; the change below
    // carries them to the audio thread at its next block.
    const auto seconds = asked.valueOf(K::loopLength);
    if (seconds)
        if (const auto status = engine.checkLoopLengthSeconds(loop, *seconds);
            status != vorl::EngineStatus::ok)
            return statusOf(status);
    for (const auto& key : quon::loopValueKeys())
    {
        const auto value = quon::loopValueIn(asked, key.kind, key.field);
        // The length is left out because the engine's own check has already passed it.
        if (!value || isLfoField(key.field) || (key.kind == K::loopLength && key.field == F::value))
            continue;
        // The loop is asked about before the value is judged, so a loop the engine rejects reports
        // its own status even when the value is not finite either.
        if (const auto state = engine.getLoopState(loop); state.status != vorl::EngineStatus::ok)
            return statusOf(state.status);
        if (!std::isfinite(*value))
            return statusOf(vorl::EngineStatus::invalid_argument);
    }

    // What reaches the processor: only the values this call named. Every cell Lua edits is named, touched or
    // not, so that the loop's block goes to the engine whatever the call held.
    vorl::LoopValueChange change;
    // These empty edits only name the cells. They go in first, and merging the asked values
    // afterwards fills in the fields that the call did give.
    for (const auto& key : quon::loopValueKeys())
        if (isLfoField(key.field))
            change.editLfo(key.kind, {});
    auto fromRuntime = asked; // its values land on top of an editor's block merged after them
    fromRuntime.loop = loop;
    fromRuntime.origin = vorl::ChangeOrigin::runtime;
    change.mergeNewer(fromRuntime);
    // A volume outside the range is pulled into it, not refused. This comes after the merge, so
    // that it acts on the value that will be sent.
    if (const auto volumeDb = change.valueOf(K::volume))
        change.set(K::volume, vorl::clampVolumeDb(*volumeDb));
    // The start swings inside the loop's window, both ends stored whichever was given.
    if (auto* startCell = cellEditOf(change, K::loopStart); startCell && (startCell->min || startCell->max))
    {
        vorl::LoopControls current;
        readLoopValues(loop, requests, current);
        const auto& currentCell = current.lfos[vorl::kindIndex(K::loopStart)];
        // An end that was not given comes from the loop's newest controls, which include changes
        // still in flight. With a stored swing of 1 to 3 and a new minimum of 5, the ends are 5
        // and 3, swapped to 3 and 5; a window from 0 to 4 then makes them 3 and 4.
        double lo = startCell->min.value_or(currentCell.min);
        double hi = startCell->max.value_or(currentCell.max);
        if (hi < lo)
            std::swap(lo, hi);
        const auto window = engine.getLoopWindowSeconds(loop);
        if (window.status == vorl::EngineStatus::ok && std::isfinite(window.start) &&
            std::isfinite(window.end) && window.start < window.end)
        {
            // std::clamp needs a lower bound no greater than the upper, which the condition above
            // guarantees. Without a usable window the ends are sent in order but unclamped.
            lo = std::clamp(lo, window.start, window.end);
            hi = std::clamp(hi, window.start, window.end);
        }
        startCell->min = lo;
        startCell->max = hi;
    }

    // Read before the change is submitted: while no audio runs, the change can apply at once, and
    // a length read afterwards would hide the move that getLoopBody looks for.
    const auto lengthBefore = engine.getLoopState(loop).windowLengthSeconds;
    const auto sequence = processor.submitLoopValueChange(change);
    // 0 is no valid sequence but the sign that the change was not taken, so this change leaves no
    // trace in the request record.
    if (sequence == 0)
        return refused<quon::HostStatus>("queue_overflow");
    requests.requestInFlight = sequence;
    // Both fields are set together here and reset together in getLoopBody, which tests only the
    // earlier length before it reads the asked one. A change without a length leaves them alone.
    if (seconds)
    {
        requests.askedSeconds = *seconds;
        requests.lengthBeforeRequest = lengthBefore;
    }
    return {};
}

quon::HostStatus JuceRuntimeHostApi::setLoopProperties(std::int32_t loopId,
                                                       const vorl::LoopValueChange& change)
{
    return onMessageThread<quon::HostStatus>(
        [this, loopId, change]
        {
            const auto loop = findHandle(loopId);
            if (!loop)
                return refused<quon::HostStatus>(quon::invalidLoopIdError);
            return applyLoopValueChange(*loop, loopId, change);
        });
}

quon::LoopIdResult JuceRuntimeHostApi::createLoop(const vorl::LoopValueChange& values)
{
    return onMessageThread<quon::LoopIdResult>([this, values] { return createLoopBody(values); });
}

quon::LoopIdResult JuceRuntimeHostApi::createLoopBody(const vorl::LoopValueChange& values)
{
    // Numbers loops that came from elsewhere first, so that the new one gets the highest id.
    syncLoopIds();
    const auto loop = processor.addLoop();
    if (!loop)
        return refused<quon::LoopIdResult>("create_loop_failed");
    // The new handle gets its id in this second sync, and the lookup by key then finds which one
    // it was.
    syncLoopIds();
    const auto it = handleToLoopId.find(vorl::voiceHandleKey(*loop));
    if (it == handleToLoopId.end())
        return refused<quon::LoopIdResult>("failed_to_map_loop_id");
    const auto loopId = it->second;

    const auto status = applyLoopValueChange(*loop, loopId, values);
    if (!status.ok)
        return refused<quon::LoopIdResult>(status.error.c_str());
    quon::LoopIdResult result;
    result.ok = true;
    result.loop_id = loopId;
    return result;
}

quon::LoopIdResult JuceRuntimeHostApi::duplicateLoop(std::int32_t loopId)
{
    return onMessageThread<quon::LoopIdResult>([this, loopId] { return duplicateLoopBody(loopId); });
}

quon::LoopIdResult JuceRuntimeHostApi::duplicateLoopBody(std::int32_t loopId)
{
    const auto source = findHandle(loopId);
    if (!source)
        return refused<quon::LoopIdResult>(quon::invalidLoopIdError);
    const auto copy = processor.duplicateLoop(*source);
    if (!copy)
        return refused<quon::LoopIdResult>("duplicate_loop_failed");
    // The copy is a loop of its own with a fresh id; the source keeps the one it has.
    syncLoopIds();
    const auto it = handleToLoopId.find(vorl::voiceHandleKey(*copy));
    if (it == handleToLoopId.end())
        return refused<quon::LoopIdResult>("failed_to_map_loop_id");
    const auto copyId = it->second;

    // The source's newest block, changes of this interface still in flight included, as a whole block, the way
    // the editor hands one: a submitted change would apply at once while no audio runs, where the block waits
    // for the next merge.
    if (const auto controls = processor.getNewestLoopControls(*source, {}))
        processor.requestLoopControls(*copy, *controls);
    quon::LoopIdResult result;
    result.ok = true;
    result.loop_id = copyId;
    return result;
}

quon::LoopInfoResult JuceRuntimeHostApi::getLoop(std::int32_t loopId)
{
    return onMessageThread<quon::LoopInfoResult>([this, loopId] { return getLoopBody(loopId); });
}

quon::LoopInfoResult JuceRuntimeHostApi::getLoopBody(std::int32_t loopId)
{
    const auto loop = findHandle(loopId);
    if (!loop)
        return refused<quon::LoopInfoResult>(quon::invalidLoopIdError);
    if (!processor.isEngineReady())
        return refused<quon::LoopInfoResult>(engineUnavailable);
    // One reading of the engine serves the whole answer, so that transport, phase and lengths
    // belong to the same moment.
    const auto state = processor.getEngine().getLoopState(*loop);
    if (state.status != vorl::EngineStatus::ok)
        return refused<quon::LoopInfoResult>(engineStatusName(state.status));

    auto& requests = loopRequests[loopId];
    quon::LoopInfoResult result;
    result.ok = true;
    auto& info = result.info;
    // Must come before the test below: it clears the change in flight once it is out and replaces
    // the length asked for by the one the store kept.
    readLoopValues(*loop, requests, info.controls);
    // The window lands in the engine's next block, which may not have rendered when the settings are out.
    if (requests.lengthBeforeRequest && requests.requestInFlight == 0 &&
        (state.windowLengthSeconds != *requests.lengthBeforeRequest ||
         std::abs(state.windowLengthSeconds - *requests.askedSeconds) <= windowLengthToleranceSeconds))
    {
        // Either sign ends the wait: the window has left its earlier length, or it is within
        // 0.0001 s of the one asked for. The second is needed when both are the same: asking for 4
        // s in a 4 s window moves nothing, and the first sign alone would not come.
        requests.lengthBeforeRequest.reset();
        requests.askedSeconds.reset();
    }
    // With a 4 s window and 2 s asked for, a read reports 2 while the engine still holds 4. Once
    // the request is settled, the engine's own length is reported.
    info.controls.parameters.loopLengthSeconds = requests.askedSeconds.value_or(state.windowLengthSeconds);
    info.alloc_seconds = state.capacitySeconds;
    info.loop_id = loopId;
    info.playing = state.isPlaying;
    info.recording = state.isRecording;
    // Uses the window the engine plays now, not the length reported above: phase 0.25 in a 4 s
    // window is 1 s, even while a new length is pending.
    info.pos = state.phase * state.windowLengthSeconds;
    info.pos_norm = state.phase;
    return result;
}
