// The per-block control intake: host automation of the active loop, grid control events, LFOs and the global
// controls. Audio thread, inside the intake (inControlIntake set).
#include "processor/VORLProcessor.h"

#include "controls/ControlIntake.h"
#include "controls/ParameterKinds.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace
{
// Turns control input into engine pushes block by block, along three roads: host values compared
// with the last ones seen, grid events written into a loop's live controls, and LFOs evaluated on
// top of both. Host changes are pushed at once. Grid edits only mark the live controls as pending
// and the LFO pass pushes them, so that pass belongs after the events are taken. Window edits
// travel as start and length flags that become a window mode.
constexpr float hostParameterTolerance = 0.0001f;
// In seconds. An edge that the region clamp moves by a microsecond or less counts as unmoved, so
// rounding alone raises no flag.
constexpr double windowTolerance = 1e-6;
constexpr double shortestWindowSeconds = 1e-6;
// Stands in for the time of a push that has not happened yet: at 5 s the elapsed time comes out
// near 1e12 s, beyond any pacing interval, so a first window push is not held back.
constexpr double neverPushedSeconds = -1e12;
// The kinds below index a loop's LFO cells, so each one has to match the field it is paired with
// further down.
constexpr vorl::ParameterKind panKind = 0;
constexpr vorl::ParameterKind volumeKind = 1;
constexpr vorl::ParameterKind rateKind = 6;
constexpr vorl::ParameterKind loopLengthKind = 4;
constexpr vorl::ParameterKind loopStartKind = 5;
// The same number as the case that returns lengthQuantizeBpm below. Change the two together, or
// the rounding would hit another kind.
constexpr vorl::ParameterKind lengthQuantizeBpmKind = 51;

std::int32_t windowModeOf(bool startChanged, bool lengthChanged)
{
    // Both flags are tested first; the test for the start alone would also match here and drop the
    // new length.
    if (startChanged && lengthChanged)
        return vorl::VoiceParameterUpdate::setStartAndLength;
    if (startChanged)
        return vorl::VoiceParameterUpdate::setStart;
    if (lengthChanged)
        return vorl::VoiceParameterUpdate::setLength;
    return vorl::VoiceParameterUpdate::leaveWindow;
}

// The global value an LFO of a modulatable global kind drives.
std::optional<double> vorl::GlobalControlUpdate::*modulatedGlobalField(vorl::ParameterKind kind)
{
    using U = vorl::GlobalControlUpdate;
    switch (kind)
    {
        case 50: return &U::recordThresholdDb;
        case 51: return &U::lengthQuantizeBpm;
        case 52: return &U::inputDb;
        case 53: return &U::dryDb;
        case 54: return &U::wetDb;
        case 55: return &U::reverbPredelayMs;
        case 56: return &U::reverbInputAmountPercent;
        case 57: return &U::reverbInputLowpassHz;
        case 58: return &U::reverbInputHighpassHz;
        case 59: return &U::reverbDampingHz;
        case 60: return &U::reverbModFrequencyHz;
        case 61: return &U::reverbModDepthMs;
        case 65: return &U::reverbShimmerPercent;
        // Kinds without a case, such as 62 to 64, give a null member pointer, which the caller
        // takes as nothing to modulate.
        default: return nullptr;
    }
}

// Switching on takes the range from the setting but keeps the cell's own period, and hands over
// the value in force. Switching off clears only the flag; the cell's other fields stay.
void applyGridLfoSetting(vorl::ParameterLfo& cell, const GridControlEvent::LfoSetting& setting, double value,
                         double now)
{
    if (setting.enabled)
        vorl::continueLfoFrom(cell, setting.min, setting.max, cell.period, value, now);
    else
        cell.enabled = false;
}
} // namespace

// Fills the input slots with the numbers of the other loops in list order, leaving out the loop
// itself. With loops 1, 2 and 3 in the list, loop 2 gets 1 in slot 0 and 3 in slot 1. Slots
// without a loop, and a handle that is not in the list, keep the initial values.
vorl::InputSlotSources VORLProcessor::inputSlotSources(vorl::VoiceHandle loop) const
{
    vorl::InputSlotSources sources{};
    const auto* self = findLoop(loop);
    if (self == nullptr)
        return sources;
    std::size_t slot = 0;
    for (const auto& record : loops)
    {
        if (record.loopNumber == self->loopNumber)
            continue;
        // Loops beyond the last slot get none.
        if (slot == sources.size())
            break;
        sources[slot++] = record.loopNumber;
    }
    return sources;
}

// Collects the changed host lanes of the active loop into one push. Lanes that did not move keep
// what makeVoiceParameters gives for the loop. Returns true once a push was made for at least one
// changed lane.
bool VORLProcessor::applyHostParameterChanges()
{
    auto& state = controlState;
    if (!state.activeLoop)
    {
        // Without an active loop the old baseline means nothing, so the next loop to become active
        // starts by learning a new one.
        state.hostParameterBaselineValid = false;
        return false;
    }
    const auto loop = *state.activeLoop;
    if (findLoop(loop) == nullptr)
        return false;

    // The first block after the active loop changes only learns where the host's lanes stand, so that switching
    // loops neither applies the new loop's lane values nor moves it.
    if (!state.hostParameterBaselineValid)
    {
        for (int index = 0; index < loopParameterCount; ++index)
            state.lastHostParameterValues[static_cast<std::size_t>(index)] =
                static_cast<float>(getParameterValue(index));
        state.hostParameterBaselineValid = true;
        return false;
    }

    auto parameters = makeVoiceParameters(loop);
    if (!parameters)
        return false;

    const auto sources = inputSlotSources(loop);
    bool lengthChanged = false;
    bool startChanged = false;
    bool changed = false;
    for (int index = 0; index < loopParameterCount; ++index)
    {
        auto& last = state.lastHostParameterValues[static_cast<std::size_t>(index)];
        const auto value = static_cast<float>(getParameterValue(index));
        // The last value moves only when the tolerance is passed, so slow drift adds up: from 0.5,
        // a step of 0.00006 is skipped, and a second one, now 0.00012 away, is taken.
        if (std::fabs(value - last) <= hostParameterTolerance)
            continue;
        // Stored even for a lane that maps to no kind, as it would otherwise count as changed in
        // every later block.
        last = value;
        if (const auto kind = vorl::parameterKindOfHostParameter(static_cast<std::uint8_t>(index)))
            vorl::writeParameterKindValue(*parameters, *kind, value, sources, lengthChanged, startChanged);
        changed = true;
    }
    if (!changed)
        return false;

    // The window mode names only the edges that were written, so a change of pan alone leaves the
    // window as it is.
    pushVoiceParameters(loop, *parameters, windowModeOf(startChanged, lengthChanged), true, nullptr);
    // The live controls take over the pushed values and drop their window flags, so the LFO pass
    // goes on from these values and does not send the same window again.
    if (auto* live = state.liveLoopControls.find(vorl::voiceHandleKey(loop)))
    {
        live->parameters = *parameters;
        live->loopLengthChanged = false;
        live->loopStartChanged = false;
    }
    return true;
}

// Applies the events in queue order, so a later event for the same loop and field wins. Nothing
// reaches the engine here; pushPending leaves that to applyLoopLfos. An event is dropped when its
// loop has no live controls and none can be made from its settings.
bool VORLProcessor::applyGridControlEvents(double nowSeconds)
{
    takeGridControlEvents(gridControlBatch);
    bool changed = false;
    for (const auto& event : gridControlBatch)
    {
        const auto key = vorl::voiceHandleKey(event.handle);
        auto* controls = controlState.liveLoopControls.find(key);
        if (controls == nullptr)
        {
            if (const auto parameters = makeVoiceParameters(event.handle))
                resetLoopControls(event.handle, *parameters);
            controls = controlState.liveLoopControls.find(key);
        }
        if (controls == nullptr)
            continue;

        auto& parameters = controls->parameters;
        // Each row ties a presence flag to its value and target field, so a value that the event
        // leaves out does not overwrite the stored one.
        for (const auto& [present, value, field] : {std::tuple{event.panPresent, event.pan, &vorl::VoiceParameters::pan},
                                                   std::tuple{event.volumePresent, event.volumeDb, &vorl::VoiceParameters::volumeDb},
                                                   std::tuple{event.ratePresent, event.rate, &vorl::VoiceParameters::playbackRate}})
        {
            if (!present)
                continue;
            parameters.*field = value;
            controls->pushPending = true;
            changed = true;
        }

        // Sweeps come after the values, so one switched on by the same event is handed the value
        // just written: pan 0.3 with a pan sweep passes on 0.3.
        if (event.panLfoPresent)
            applyGridLfoSetting(controls->lfos[panKind], event.panLfo, parameters.pan, nowSeconds);
        if (event.volumeLfoPresent)
            applyGridLfoSetting(controls->lfos[volumeKind], event.volumeLfo, parameters.volumeDb, nowSeconds);
        if (event.rateLfoPresent)
            applyGridLfoSetting(controls->lfos[rateKind], event.rateLfo, parameters.playbackRate, nowSeconds);
        changed = changed || event.panLfoPresent || event.volumeLfoPresent || event.rateLfoPresent;
    }
    return changed;
}

bool VORLProcessor::advanceLfos(std::uint32_t /*frames*/, double sampleRate)
{
    const auto& global = controlState.liveGlobalControls;
    const bool anyGlobalCell =
        std::any_of(global.lfos.begin(), global.lfos.end(), [](const auto& cell) { return cell.enabled; });
    // Live loop controls are reason enough to go on even with no LFO enabled, because they may
    // hold a pending edit or a window that has to be brought into its region.
    if (!global.applyPending && !anyGlobalCell && controlState.liveLoopControls.empty())
        return false;

    const double now = nowSeconds();
    const auto limits = vorl::lfoWindowPushLimits(getControlProfile());
    // Converts the step from samples to seconds: 480 samples at 48000 Hz are 0.01 s. The lower
    // bound of 1 keeps a sample rate of zero out of the division.
    const double windowStepSeconds = limits.windowStepSamples / std::max(sampleRate, 1.0);
    bool pushed = false;
    // The call stands to the left of the ||, so it runs for every loop with live controls; the
    // other way round, the first push would skip the loops after it.
    for (const auto& record : loops)
        if (auto* controls = controlState.liveLoopControls.find(vorl::voiceHandleKey(record.handle)))
            pushed = applyLoopLfos(record.handle, *controls, now, windowStepSeconds, limits.minPushIntervalSeconds) ||
                     pushed;
    // Kept in its own variable for the same reason: inside the return expression it would be
    // skipped whenever a loop had pushed.
    const bool applied = applyGlobalLfosAndControls(now);
    return pushed || applied;
}

// Fits the length first, because the latest allowed start depends on it. With a region from 2 to
// 10 s and a window of 4 s at 9 s, the length stays 4 and the start moves to 6, which raises only
// the start flag. Without a usable region from the engine, the window is left alone.
void VORLProcessor::keepWindowInsideRegion(vorl::VoiceHandle loop, vorl::LoopControls& controls) const
{
    const auto state = engine.getLoopState(loop);
    if (state.status != vorl::EngineStatus::ok || !std::isfinite(state.regionStartSeconds) ||
        !std::isfinite(state.regionEndSeconds) || !(state.regionStartSeconds < state.regionEndSeconds))
        return;

    auto& p = controls.parameters;
    const double oldStart = p.loopStartSeconds;
    const double oldLength = p.loopLengthSeconds;
    // A stored length that is not finite or not positive is replaced by the window length the
    // engine reports.
    double length = std::isfinite(oldLength) && oldLength > 0.0
                        ? oldLength
                        : std::max(state.windowLengthSeconds, shortestWindowSeconds);
    length = length < shortestWindowSeconds ? shortestWindowSeconds
                                            : std::min(state.regionEndSeconds - state.regionStartSeconds, length);
    const double start = oldStart < state.regionStartSeconds
                             ? state.regionStartSeconds
                             : std::min(oldStart, std::max(state.regionEndSeconds - length, state.regionStartSeconds));
    p.loopStartSeconds = start;
    p.loopLengthSeconds = length;
    // The flags are only raised here, never cleared, so a change still waiting for its push
    // survives a window that already fits.
    if (std::fabs(length - oldLength) > windowTolerance)
        controls.loopLengthChanged = true;
    if (std::fabs(start - oldStart) > windowTolerance)
        controls.loopStartChanged = true;
}

// Writes the LFO values into the live controls, fits the window into the region, decides whether
// the window may go out now, and pushes. Returns true only when the push succeeded.
bool VORLProcessor::applyLoopLfos(vorl::VoiceHandle loop, vorl::LoopControls& controls, double nowSeconds,
                                  double windowStepSeconds, double minPushIntervalSeconds)
{
    bool modulated = false;
    std::optional<vorl::InputSlotSources> sources;
    bool lengthChanged = false;
    bool startChanged = false;
    for (vorl::ParameterKind kind = 0; kind < vorl::loopParameterKindCount; ++kind)
    {
        const auto& cell = controls.lfos[kind];
        if (!cell.enabled || !vorl::isModulatableKind(kind))
            continue;
        // Looked up at the first active LFO, so a loop without one does not pay for the walk
        // through the list.
        if (!sources)
            sources = inputSlotSources(loop);
        vorl::writeModulatedKindValue(controls, kind, vorl::evaluateLfo(cell, nowSeconds), *sources, lengthChanged,
                                      startChanged);
        modulated = true;
    }

    // Has to follow the modulation, which can carry the window out of the region, and precede the
    // test below, which reads the flags it raises.
    keepWindowInsideRegion(loop, controls);
    if (!modulated && !controls.loopStartChanged && !controls.loopLengthChanged && !controls.pushPending)
        return false;

    // Window pushes queue engine commands and crossfades, so they follow an LFO only at the profile's pace. A
    // window that no LFO drives (an edit, a clamp into the region) goes at once: held back, it would be lost,
    // as nothing would mark it changed again.
    const auto key = vorl::voiceHandleKey(loop);
    const auto& p = controls.parameters;
    auto windowMode = windowModeOf(controls.loopStartChanged, controls.loopLengthChanged);
    const bool windowModulated = controls.lfos[loopStartKind].enabled || controls.lfos[loopLengthKind].enabled;
    const auto* lastPush = controlState.lfoWindowPushTime.find(key);
    // With a minimum interval of 0.05 s and a last push at 10.00 s, a block at 10.03 s holds the
    // window back while the other values still go out.
    if (windowModulated &&
        nowSeconds - (lastPush != nullptr ? *lastPush : neverPushedSeconds) < minPushIntervalSeconds)
        windowMode = vorl::VoiceParameterUpdate::leaveWindow;
    // The comparison is with the window last pushed, not with the previous block's, so a slow
    // sweep adds up until one edge has moved a full step.
    if (const auto* pushed = controlState.lfoWindowPushed.find(key);
        windowModulated && windowMode != vorl::VoiceParameterUpdate::leaveWindow && pushed != nullptr &&
        std::fabs(pushed->startSeconds - p.loopStartSeconds) < windowStepSeconds &&
        std::fabs(pushed->lengthSeconds - p.loopLengthSeconds) < windowStepSeconds)
        windowMode = vorl::VoiceParameterUpdate::leaveWindow;

    if (!pushVoiceParameters(loop, p, windowMode, true, nullptr))
        return false; // the flags stay, so the next block tries again

    // Window pushes that no LFO drives are recorded too, so a sweep switched on right after one
    // counts its interval from there.
    if (windowMode != vorl::VoiceParameterUpdate::leaveWindow)
    {
        controlState.lfoWindowPushTime.insertOrAssign(key, nowSeconds);
        controlState.lfoWindowPushed.insertOrAssign(key, {p.loopStartSeconds, p.loopLengthSeconds});
    }
    controls.loopLengthChanged = false;
    controls.loopStartChanged = false;
    controls.pushPending = false;
    return true;
}

// Lays the LFO values over the stored overrides and applies the result. An override without a
// value is skipped, which leaves that engine setting as it is.
bool VORLProcessor::applyGlobalLfosAndControls(double nowSeconds)
{
    auto& global = controlState.liveGlobalControls;
    auto update = global.overrides;
    bool modulated = false;
    // Global kinds are numbered after the loop kinds, so the walk starts where those end.
    for (vorl::ParameterKind kind = vorl::loopParameterKindCount; kind < vorl::parameterKindCount; ++kind)
    {
        const auto& cell = global.lfos[kind];
        const auto field = modulatedGlobalField(kind);
        if (!cell.enabled || field == nullptr || !vorl::isModulatableKind(kind))
            continue;
        double value = vorl::evaluateLfo(cell, nowSeconds);
        // The tempo is kept to whole numbers: 119.6 becomes 120.
        if (kind == lengthQuantizeBpmKind)
            value = std::round(value);
        update.*field = value;
        modulated = true;
    }
    // Written back, so the last value of an LFO stays as the override after the LFO is switched
    // off.
    global.overrides = update;
    if (!modulated && !global.applyPending)
        return false;

    using vorl::LooperEngine;
    // Holds the fields that go to an engine setter taking one double. A new field of that sort
    // needs a row here.
    const std::pair<std::optional<double> vorl::GlobalControlUpdate::*, vorl::EngineStatus (LooperEngine::*)(double)>
        engineSetters[] = {
            {&vorl::GlobalControlUpdate::inputDb, &LooperEngine::setInputLevelDb},
            {&vorl::GlobalControlUpdate::dryDb, &LooperEngine::setDryLevelDb},
            {&vorl::GlobalControlUpdate::wetDb, &LooperEngine::setWetLevelDb},
            {&vorl::GlobalControlUpdate::reverbPredelayMs, &LooperEngine::setReverbPredelayMs},
            {&vorl::GlobalControlUpdate::reverbInputAmountPercent, &LooperEngine::setReverbInputPercent},
            {&vorl::GlobalControlUpdate::reverbInputLowpassHz, &LooperEngine::setReverbInputLowpassHz},
            {&vorl::GlobalControlUpdate::reverbInputHighpassHz, &LooperEngine::setReverbInputHighpassHz},
            {&vorl::GlobalControlUpdate::reverbDampingHz, &LooperEngine::setReverbDampingHz},
            {&vorl::GlobalControlUpdate::reverbModFrequencyHz, &LooperEngine::setReverbModFrequencyHz},
            {&vorl::GlobalControlUpdate::reverbModDepthMs, &LooperEngine::setReverbModDepthMs},
            {&vorl::GlobalControlUpdate::reverbShimmerPercent, &LooperEngine::setReverbShimmerPercent},
        };
    for (const auto& [field, setter] : engineSetters)
        if (const auto& value = update.*field)
            (engine.*setter)(*value); // the engine clamps; statuses are not reported
    if (update.recordChainEnabled)
        setRecordChainEnabled(*update.recordChainEnabled);
    if (update.autoTruncationEnabled)
        setAutoTruncationEnabled(*update.autoTruncationEnabled);
    if (update.recordThresholdDb)
        setRecordThresholdDb(*update.recordThresholdDb);
    // Takes the whole update, including fields with no setter above, such as lengthQuantizeBpm.
    applyGlobalControlUpdate(update);
    global.applyPending = false;
    return true;
}
