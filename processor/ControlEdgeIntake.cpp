// The one road of a loop's values: every entrance (host automation of the active loop, grid control events,
// LFOs, changes merged from other threads, MIDI controllers) writes the loop's value block in the loop-value
// store, and the block goes to the engine as one patch through the door (EngineValueDoor). Audio thread,
// inside the intake (inControlIntake set), but for MIDI.
#include "processor/ControlEdge.h"

#include "controls/ControlIntake.h"
#include "controls/ControlModes.h"
#include "controls/ControlClamps.h"
#include "controls/ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr double windowTolerance = 1e-6;
constexpr double shortestWindowSeconds = 1e-6;
using Kind = vorl::ParameterKind;

vorl::LoopWindowMode windowModeOf(bool startChanged, bool lengthChanged)
{
    if (startChanged && lengthChanged)
        return vorl::LoopWindowMode::setStartAndLength;
    if (startChanged)
        return vorl::LoopWindowMode::setStart;
    if (lengthChanged)
        return vorl::LoopWindowMode::setLength;
    return vorl::LoopWindowMode::leaveWindow;
}
} // namespace

void ControlEdge::runControlIntake(double sampleRate, double now)
{
    store.inControlIntake = true;
    // Each runs exactly once, whatever the others report.
    const bool merged = rebuildControlState();
    const bool automated = applyHostParameterChanges();
    const bool fromGrid = host.applyGridControlEvents(now);
    const bool modulated = advanceLfos(sampleRate);
    // The intake has applied what it merged; a new echo for the settings is published like a change.
    const bool applied = appliedRequestSequence != store.mergedRequestSequence;
    appliedRequestSequence = store.mergedRequestSequence;
    store.inControlIntake = false;
    if (merged || automated || fromGrid || modulated || applied)
        store.markControlStateDirty();
}

vorl::InputSlotSources ControlEdge::inputSlotSources(vorl::VoiceHandle loop) const
{
    vorl::InputSlotSources sources{};
    const auto* self = loops.findLoop(loop);
    if (self == nullptr)
        return sources;
    std::size_t slot = 0;
    for (const auto& record : loops)
    {
        if (record.loopNumber == self->loopNumber)
            continue;
        if (slot == sources.size())
            break;
        sources[slot++] = record.loopNumber;
    }
    return sources;
}

LoopControls* ControlEdge::loopValueBlock(VoiceHandle loop)
{
    return store.liveLoopControls.find(voiceHandleKey(loop));
}

const LoopControls* ControlEdge::loopValueBlock(VoiceHandle loop) const
{
    return store.liveLoopControls.find(voiceHandleKey(loop));
}

void ControlEdge::addHostParameters(juce::AudioProcessor& processor)
{
    parameters.addTo(processor);
    for (std::size_t index = 0; index < store.lastHostParameterValues.size(); ++index)
        store.lastHostParameterValues[index] = parameters.laneValue(index);
}

bool ControlEdge::applyHostParameterChanges()
{
    auto& state = store;
    auto& taken = state.lastHostParameterValues;
    if (!state.activeLoop)
    {
        // Lanes moved while no loop is active act on none.
        for (std::size_t index = 0; index < taken.size(); ++index)
            if (const auto read = parameters.readLane(index))
                taken[index] = read->value;
        state.hostParameterBaselineValid = false;
        return false;
    }
    const auto loop = *state.activeLoop;
    if (loops.findLoop(loop) == nullptr || loopValueBlock(loop) == nullptr)
        return false;

    // A lane is compared with the value last taken from it, whichever loop was active then: a lane the host
    // moved before the first block, while processing was suspended or as the active loop changed applies to the
    // loop active now, and a lane left alone moves nothing. A value the editor showed there inside its gesture is
    // only taken: its edit went to its own loop, which need not be this one, by its own change.
    state.hostParameterBaselineValid = true;
    std::optional<vorl::LoopValueChange> change; // made only once a lane has moved
    for (std::size_t index = 0; index < taken.size(); ++index)
    {
        const auto read = parameters.readLane(index);
        if (!read)
            continue;
        auto& last = taken[index];
        const auto value = read->value;
        if (std::fabs(value - last) <= HostLoopParameters::moveTolerance)
            continue;
        last = value;
        if (read->own)
            continue;
        if (!change)
        {
            change.emplace();
            change->loop = loop;
            change->origin = vorl::ChangeOrigin::host;
        }
        if (const auto kind = vorl::parameterKindOfHostParameter(static_cast<std::uint8_t>(index)))
            change->set(*kind, value);
    }
    return change && store.applyChange(*change, inputSlotSources(loop));
}

bool ControlEdge::advanceLfos(double sampleRate)
{
    const auto& global = store.liveGlobalControls;
    const bool anyGlobalCell =
        std::any_of(global.lfos.begin(), global.lfos.end(), [](const auto& cell) { return cell.enabled; });
    if (!global.applyPending && !anyGlobalCell && store.liveLoopControls.empty())
        return false;

    const double now = host.nowSeconds();
    const auto limits = vorl::lfoWindowPushLimits(host.getControlProfile());
    const double windowStepSeconds = limits.windowStepSamples / std::max(sampleRate, 1.0);
    bool pushed = false;
    for (const auto& record : loops)
        if (auto* controls = store.liveLoopControls.find(vorl::voiceHandleKey(record.handle)))
            pushed = applyLoopLfos(record.handle, *controls, now, windowStepSeconds,
                                   limits.minPushIntervalSeconds) ||
                     pushed;
    const bool applied = applyGlobalLfosAndControls(now);
    return pushed || applied;
}

void ControlEdge::keepWindowInsideRegion(vorl::VoiceHandle loop, vorl::LoopControls& controls) const
{
    const auto state = engine.getLoopState(loop);
    if (state.status != vorl::EngineStatus::ok || !std::isfinite(state.regionStartSeconds) ||
        !std::isfinite(state.regionEndSeconds) || !(state.regionStartSeconds < state.regionEndSeconds))
        return;

    auto& p = controls.parameters;
    const double oldStart = p.loopStartSeconds;
    const double oldLength = p.loopLengthSeconds;
    double length = std::isfinite(oldLength) && oldLength > 0.0
                        ? oldLength
                        : std::max(state.windowLengthSeconds, shortestWindowSeconds);
    length = length < shortestWindowSeconds
                 ? shortestWindowSeconds
                 : std::min(state.regionEndSeconds - state.regionStartSeconds, length);
    const double start =
        oldStart < state.regionStartSeconds
            ? state.regionStartSeconds
            : std::min(oldStart, std::max(state.regionEndSeconds - length, state.regionStartSeconds));
    p.loopStartSeconds = start;
    p.loopLengthSeconds = length;
    if (std::fabs(length - oldLength) > windowTolerance)
        controls.loopLengthChanged = true;
    if (std::fabs(start - oldStart) > windowTolerance)
        controls.loopStartChanged = true;
}

bool ControlEdge::applyLoopLfos(vorl::VoiceHandle loop, vorl::LoopControls& controls, double nowSeconds,
                                double windowStepSeconds, double minPushIntervalSeconds)
{
    bool modulated = false;
    std::optional<vorl::InputSlotSources> sources;
    bool lengthChanged = false;
    bool startChanged = false;
    for (std::size_t index = 0; index < vorl::loopParameterKindCount; ++index)
    {
        const auto kind = vorl::kindAt(index);
        const auto& cell = controls.lfos[index];
        if (!cell.enabled || !vorl::isModulatableKind(kind))
            continue;
        if (!sources)
            sources = inputSlotSources(loop);
        vorl::writeModulatedKindValue(controls, kind, vorl::evaluateLfo(cell, nowSeconds), *sources,
                                      lengthChanged, startChanged);
        modulated = true;
    }

    const auto key = vorl::voiceHandleKey(loop);
    if (!store.windowsInFlight.erase(key))
        keepWindowInsideRegion(loop, controls);
    if (!modulated && !controls.loopStartChanged && !controls.loopLengthChanged && !controls.pushPending)
        return false;

    // Window pushes queue engine commands and crossfades, so they follow an LFO only at the profile's pace. A
    // window that no LFO drives (an edit, a clamp into the region) goes at once: held back, it would be lost,
    // as nothing would mark it changed again.
    const auto& p = controls.parameters;
    auto windowMode = windowModeOf(controls.loopStartChanged, controls.loopLengthChanged);
    const bool windowModulated = controls.lfos[vorl::kindIndex(Kind::loopStart)].enabled ||
                                 controls.lfos[vorl::kindIndex(Kind::loopLength)].enabled;
    const vorl::LoopWindow window{p.loopStartSeconds, p.loopLengthSeconds};
    if (windowModulated &&
        !store.lfoWindowPushDue(key, window, nowSeconds, minPushIntervalSeconds, windowStepSeconds))
        windowMode = vorl::LoopWindowMode::leaveWindow;

    if (!door.pushLoopValueBlock(loop, controls, windowMode))
        return false; // the flags stay, so the next block tries again

    if (windowMode != vorl::LoopWindowMode::leaveWindow)
        store.noteLfoWindowPushed(key, window, nowSeconds);
    controls.loopLengthChanged = false;
    controls.loopStartChanged = false;
    return true;
}

bool ControlEdge::applyGlobalLfosAndControls(double nowSeconds)
{
    auto& global = store.liveGlobalControls;
    auto update = global.overrides;
    bool modulated = false;
    for (std::size_t index = vorl::loopParameterKindCount; index < vorl::parameterKindCount; ++index)
    {
        const auto& cell = global.lfos[index];
        const auto& row = vorl::parameterRow(vorl::kindAt(index));
        const auto field = row.globalField;
        if (!cell.enabled || field == nullptr || !row.carriesLfo)
            continue;
        double value = vorl::evaluateLfo(cell, nowSeconds);
        if (row.type == vorl::ParameterValueType::wholeNumber)
            value = std::round(value);
        update.*field = value;
        modulated = true;
    }
    global.overrides = update;
    if (!modulated && !global.applyPending)
        return false;

    door.sendGlobalValuesToEngine(update);
    if (update.recordChainEnabled)
        setRecordChainEnabled(*update.recordChainEnabled);
    if (update.autoTruncationEnabled)
        setAutoTruncationEnabled(*update.autoTruncationEnabled);
    if (update.recordThresholdDb)
        setRecordThresholdDb(*update.recordThresholdDb);
    applyGlobalControlUpdate(update);
    global.applyPending = false;
    return true;
}

} // namespace vorl
