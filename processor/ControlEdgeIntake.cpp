// The one road of a loop's values: every entrance (host automation of the active loop, grid control events,
// LFOs, changes merged from other threads, MIDI controllers) writes the loop's value block in the loop-value
// store, and the block goes to the engine as one patch through the door (pushLoopValues). Audio thread, inside
// the intake (inControlIntake set), but for MIDI.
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
constexpr float hostParameterTolerance = 0.0001f;
constexpr double windowTolerance = 1e-6;
constexpr double shortestWindowSeconds = 1e-6;
constexpr double longestFadeSeconds = 10.0;
constexpr double fadeShareOfWindow = 0.25; // a loop's fades never last longer than a quarter of its window
using Kind = vorl::ParameterKind;

double rampOrDefault(double seconds)
{
    return (std::isfinite(seconds) && seconds >= 0.0) ? seconds : vorl::defaultSlewSeconds;
}

double percentToGain(double percent)
{
    return std::clamp(percent, 0.0, 100.0) / 100.0;
}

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
    applySettingsRequests();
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

bool ControlEdge::applyHostParameterChanges()
{
    auto& state = store;
    if (!state.activeLoop)
    {
        state.hostParameterBaselineValid = false;
        return false;
    }
    const auto loop = *state.activeLoop;
    if (loops.findLoop(loop) == nullptr)
        return false;

    auto laneValue = [this](int index) { return parameters.laneValue(static_cast<std::size_t>(index)); };
    // The first block after the active loop changes only learns where the host's lanes stand, so that switching
    // loops neither applies the new loop's lane values nor moves it.
    if (!state.hostParameterBaselineValid)
    {
        for (int index = 0; index < HostLoopParameters::count; ++index)
            state.lastHostParameterValues[static_cast<std::size_t>(index)] = laneValue(index);
        state.hostParameterBaselineValid = true;
        return false;
    }

    std::optional<vorl::LoopValueChange> change; // made only once a lane has moved
    for (int index = 0; index < HostLoopParameters::count; ++index)
    {
        auto& last = state.lastHostParameterValues[static_cast<std::size_t>(index)];
        const auto value = laneValue(index);
        if (std::fabs(value - last) <= hostParameterTolerance)
            continue;
        if (!change)
        {
            if (loopValueBlock(loop) == nullptr)
                return false;
            change.emplace();
            change->loop = loop;
            change->origin = vorl::ChangeOrigin::host;
        }
        last = value;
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

    if (!pushLoopValueBlock(loop, controls, windowMode))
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

    sendGlobalValuesToEngine(update);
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

void ControlEdge::sendGlobalValuesToEngine(const vorl::GlobalControlUpdate& values)
{
    using vorl::LooperEngine;
    const std::pair<std::optional<double> vorl::GlobalControlUpdate::*,
                    vorl::EngineStatus (LooperEngine::*)(double)>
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
        if (const auto& value = values.*field)
            (engine.*setter)(*value);
}

bool ControlEdge::pushLoopValueBlock(vorl::VoiceHandle loop, vorl::LoopControls& block,
                                     vorl::LoopWindowMode windowMode)
{
    if (!pushLoopValues(loop, block.parameters, windowMode).ok())
        return false;
    block.pushPending = false;
    return true;
}

vorl::NoteEnvelopeSettings ControlEdge::noteSettingsOf(const vorl::VoiceParameters& p)
{
    vorl::NoteEnvelopeSettings note;
    note.attackSeconds = p.noteAttackSeconds;
    note.decaySeconds = p.noteDecaySeconds;
    note.sustainLevel = p.noteSustainLevel;
    note.releaseSeconds = p.noteReleaseSeconds;
    note.noteMode = vorl::engineNoteModeByte(p.noteMode);
    note.noteStartPercent = p.noteStartPercent;
    note.resetEverySeconds = p.resetEverySeconds;
    note.resetToPercent = p.resetToPercent;
    return note;
}

vorl::LoopPushOutcome ControlEdge::pushLoopValues(vorl::VoiceHandle loop, const vorl::VoiceParameters& values,
                                                  vorl::LoopWindowMode mode)
{
    const auto outcome = sendLoopValuesToEngine(loop, values, mode, PushedValues::every);
    if (outcome.ok())
        return outcome;
    // Values from outside the block that the engine refused stay in the block, for the next block to send.
    auto* block = loopValueBlock(loop);
    if (block == nullptr || &block->parameters == &values)
        return outcome;
    const double start = block->parameters.loopStartSeconds;
    const double length = block->parameters.loopLengthSeconds;
    block->parameters = values;
    block->parameters.loopStartSeconds = start;
    block->parameters.loopLengthSeconds = length;
    block->pushPending = true;
    return outcome;
}

vorl::LoopPushOutcome ControlEdge::pushWindow(vorl::VoiceHandle loop, vorl::LoopWindow window,
                                              vorl::LoopWindowMode mode)
{
    vorl::VoiceParameters values;
    values.loopStartSeconds = window.startSeconds;
    values.loopLengthSeconds = window.lengthSeconds;
    return sendLoopValuesToEngine(loop, values, mode, PushedValues::windowOnly);
}

vorl::LoopPushOutcome ControlEdge::sendLoopValuesToEngine(vorl::VoiceHandle loop,
                                                          const vorl::VoiceParameters& p,
                                                          vorl::LoopWindowMode windowMode,
                                                          PushedValues pushed)
{
    if (!host.isEngineReady())
        return {.engineReady = false};

    using Mode = vorl::LoopWindowMode;

    const double length = vorl::clampLoopLengthSeconds(p.loopLengthSeconds);
    double baseLength = length;
    if (windowMode == Mode::leaveWindow || windowMode == Mode::setStart)
    {
        const auto current = engine.getLoopWindowLength(loop);
        if (current.status == vorl::EngineStatus::ok)
            baseLength = vorl::clampLoopLengthSeconds(current.value);
    }
    const double fadeCap = baseLength * fadeShareOfWindow;
    const double fadeSeconds =
        std::isfinite(p.fadeTimeSeconds) ? std::clamp(p.fadeTimeSeconds, 0.0, longestFadeSeconds) : 0.0;
    const double cappedFade = std::min(fadeCap, fadeSeconds);

    const auto stored = store.rampsOf(vorl::voiceHandleKey(loop));
    const double panRamp = rampOrDefault(stored.panSlewSeconds);
    const double volumeRamp = rampOrDefault(stored.volumeSlewSeconds);

    vorl::EngineStatus patchStatus = vorl::EngineStatus::ok;
    vorl::EngineStatus windowStatus = vorl::EngineStatus::ok;
    const auto* record = loops.findLoop(loop);
    const bool everyValue = pushed == PushedValues::every;
    if (everyValue)
    {
        vorl::LoopParameterPatch patch;
        patch.pan = p.pan;
        patch.panRampSeconds = panRamp;
        patch.volumeDb = vorl::clampVolumeDbOrSilence(p.volumeDb);
        patch.volumeRampSeconds = volumeRamp;
        patch.recordNewGain = p.inputWriteGain;
        patch.recordKeepGain = p.bufferKeepGain;
        patch.keepFilterHz = p.bufferKeepFilterCutoffHz;
        patch.note = noteSettingsOf(p);
        patch.tapeStopMode = static_cast<std::uint8_t>(vorl::tapeStopModeOf(p.tapeStopMode));
        patch.playbackRate = p.playbackRate;
        patch.fadeSeconds = cappedFade;
        patch.recordFadeSeconds = cappedFade;
        patch.reverbSend = p.sendBus1;
        patch.tapeBias = p.tapeBias;
        patch.tapePregain = vorl::tapePregainFactor(p.tapePregain);
        patch.tapeBassFrequencyHz = p.tapeBassFrequency;
        patch.tapeBassBoostDb = p.tapeBassBoost;
        patch.tapeBassQ = p.tapeBassQ;
        patch.postLowpassHz = p.postLowpassFrequencyHz;
        patch.postLowpassQ = p.postLowpassQ;
        patch.postHighpassHz = p.postHighpassFrequencyHz;
        patch.postHighpassQ = p.postHighpassQ;
        // Only a listed loop takes input; the feeds from other loops follow once the patch is in.
        if (record != nullptr)
        {
            patch.inputGainLeft = percentToGain(p.inputLivePercent);
            patch.inputGainRight = patch.inputGainLeft;
        }
        patchStatus = engine.applyLoopParameters(loop, patch);
    }

    switch (windowMode)
    {
    case Mode::setStart: windowStatus = engine.setLoopStartSeconds(loop, p.loopStartSeconds); break;
    case Mode::setLength: windowStatus = engine.setLoopLengthSeconds(loop, length); break;
    case Mode::setStartAndLength:
        windowStatus = engine.setLoopWindowSeconds(loop, p.loopStartSeconds, p.loopStartSeconds + length);
        break;
    default: break;
    }

    if (everyValue && record != nullptr && patchStatus == vorl::EngineStatus::ok)
        applyLoopFeeds(*record, p);

    const vorl::LoopPushOutcome outcome{.values = patchStatus, .window = windowStatus};
    if (outcome.ok())
        storePushedParameters(loop, p, windowMode, pushed, length, {panRamp, volumeRamp});
    return outcome;
}

// What the engine took goes into the loop's value block (a no-op copy where the block was what was pushed),
// with the modes and the live-input share limited as the engine reads them.
void ControlEdge::storePushedParameters(vorl::VoiceHandle loop, const vorl::VoiceParameters& p,
                                        vorl::LoopWindowMode windowMode, PushedValues pushed,
                                        double clampedLength, vorl::LoopSlews ramps)
{
    auto* block = loopValueBlock(loop);
    if (block == nullptr)
        return;

    using Mode = vorl::LoopWindowMode;
    auto settings = vorl::loopSettingsOf(block->parameters, ramps);
    if (pushed == PushedValues::every)
    {
        vorl::storeParametersExceptWindow(settings, p);
        store.liveRamps.insertOrAssign(vorl::voiceHandleKey(loop), vorl::slewsOf(settings));
    }
    if (windowMode == Mode::setStart || windowMode == Mode::setStartAndLength)
        settings.loopStartSeconds = p.loopStartSeconds;
    if (windowMode == Mode::setLength || windowMode == Mode::setStartAndLength)
        settings.loopLengthSeconds = clampedLength;
    if (windowMode != Mode::leaveWindow && !host.onAudioThread())
        store.windowsInFlight.insert(vorl::voiceHandleKey(loop));
    block->parameters = vorl::voiceParametersOf(settings);
    noteSettingsChanged();
}
} // namespace vorl
