#include "processor/JuceRuntimeHostApi.h"

#include "controls/ControlClamps.h"
#include "controls/ParameterKind.h"
#include "controls/SettingsRequests.h"
#include "processor/VORLProcessor.h"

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
    if (status == vorl::EngineStatus::ok)
        return {};
    return refused<quon::HostStatus>(JuceRuntimeHostApi::engineStatusName(status));
}

using Cache = JuceRuntimeHostApi::CachedLoopProperties;

// One LFO group of the records and the cell it drives.
struct LfoGroup
{
    vorl::ParameterKind kind;
    std::optional<double> quon::LoopPropertyPatch::*period;
    std::optional<double> quon::LoopPropertyPatch::*min;
    std::optional<double> quon::LoopPropertyPatch::*max;
    std::optional<bool> quon::LoopPropertyPatch::*active;
    double Cache::*cachePeriod;
    double Cache::*cacheMin;
    double Cache::*cacheMax;
    bool Cache::*cacheActive;
};

#define VORL_LFO_GROUP(kindName, prefix)                                                                     \
    LfoGroup                                                                                                 \
    {                                                                                                        \
        vorl::ParameterKind::kindName, &quon::LoopPropertyPatch::prefix##period,                             \
            &quon::LoopPropertyPatch::prefix##min, &quon::LoopPropertyPatch::prefix##max,                    \
            &quon::LoopPropertyPatch::prefix##active, &Cache::prefix##period, &Cache::prefix##min,           \
            &Cache::prefix##max, &Cache::prefix##active                                                      \
    }

// In the order the groups are applied; the index into LoopSettingsRequest::lfos is the kind's place in
// requestableLfoKinds.
const LfoGroup lfoGroups[] = {VORL_LFO_GROUP(pan, pan_lfo_), VORL_LFO_GROUP(volume, db_lfo_),
                              VORL_LFO_GROUP(loopLength, length_lfo_), VORL_LFO_GROUP(loopStart, start_lfo_),
                              VORL_LFO_GROUP(rate, rate_lfo_)};
#undef VORL_LFO_GROUP

std::size_t requestIndexOf(vorl::ParameterKind kind)
{
    const auto& kinds = vorl::requestableLfoKinds;
    return static_cast<std::size_t>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
}

bool touched(const LfoGroup& group, const quon::LoopPropertyPatch& patch)
{
    return (patch.*group.period).has_value() || (patch.*group.min).has_value() ||
           (patch.*group.max).has_value() || (patch.*group.active).has_value();
}

// A cached field from an option that differs from the option's default (NaN always differs).
void presentWhenNotDefault(std::optional<double>& field, double value, double defaultValue)
{
    if (!(value == defaultValue))
        field = value;
}
} // namespace

JuceRuntimeHostApi::JuceRuntimeHostApi(VORLProcessor& owner, std::shared_ptr<quon::HostCallGate> callGate)
    : processor(owner), gate(std::move(callGate))
{
    // The values in force, so that a call changes only what it names.
    const auto settings = processor.getGlobalSettings();
    engineStateCache.in_db = settings.inputDb;
    engineStateCache.dry_db = settings.dryDb;
    engineStateCache.wet_db = settings.wetDb;
    engineStateCache.rv_predelay = settings.reverbPredelayMs;
    engineStateCache.rv_in = settings.reverbInputAmountPercent;
    engineStateCache.rv_lpf = settings.reverbInputLowpassHz;
    engineStateCache.rv_hpf = settings.reverbInputHighpassHz;
    engineStateCache.rv_damp = settings.reverbDampingHz;
    engineStateCache.rv_mod_freq = settings.reverbModFrequencyHz;
    engineStateCache.rv_mod_depth = settings.reverbModDepthMs;
    engineStateCache.rv_shimmer = settings.reverbShimmerPercent;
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
    if (processor.isShuttingDown() || gate->isCancelled())
        return refused<Result>(engineUnavailable);
    return body();
}

template <typename Result, typename Body> Result JuceRuntimeHostApi::onMessageThread(Body body)
{
    if (processor.isShuttingDown() || gate->isCancelled())
        return refused<Result>(engineUnavailable);

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread() ||
        messageManager->hasStopMessageBeenSent())
        return runBody<Result>(body);

    struct Call
    {
        Result result{};
        bool done = false;
    };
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
            callGate->complete(
                [&]
                {
                    call->result = std::move(result);
                    call->done = true;
                });
        });
    if (!posted)
        return refused<Result>(engineUnavailable);
    if (!gate->wait([&] { return call->done; }, [this] { return processor.isShuttingDown(); }))
        return refused<Result>(engineUnavailable);
    return std::move(call->result);
}

//======================================================================================================
// Loop numbering

void JuceRuntimeHostApi::syncLoopIds()
{
    if (processor.isShuttingDown())
    {
        loopIdToHandle.clear();
        handleToLoopId.clear();
        loopPropertyCache.clear();
        return;
    }

    const auto handles = processor.getVoiceHandles();
    for (const auto handle : handles)
    {
        const auto key = vorl::voiceHandleKey(handle);
        if (handleToLoopId.count(key) != 0)
            continue;
        const auto loopId = nextLoopId++;
        loopIdToHandle[loopId] = handle;
        handleToLoopId[key] = loopId;
        loopPropertyCache[loopId] = seedLoopProperties(handle);
    }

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
        handleToLoopId.erase(key);
        loopPropertyCache.erase(it->first);
        it = loopIdToHandle.erase(it);
    }
}

JuceRuntimeHostApi::CachedLoopProperties JuceRuntimeHostApi::seedLoopProperties(vorl::VoiceHandle loop) const
{
    CachedLoopProperties cache;
    const auto& engine = processor.getEngine();
    if (const auto state = engine.getLoopState(loop); state.status == vorl::EngineStatus::ok)
    {
        cache.seconds = state.windowLengthSeconds;
        cache.alloc_seconds = state.capacitySeconds;
        cache.rate = state.currentRate;
    }
    // The loop's stored values, so that a later call changes only what it names.
    readPublishedLoopValues(cache, loop);
    return cache;
}

void JuceRuntimeHostApi::readPublishedLoopValues(CachedLoopProperties& cache, vorl::VoiceHandle loop) const
{
    if (const auto settings = processor.getLoopSettings(loop))
    {
        cache.pan = settings->pan;
        cache.pan_slew = settings->panSlewSeconds;
        cache.db = settings->volumeDb;
        cache.db_slew = settings->volumeSlewSeconds;
        cache.rec = settings->inputWriteGain;
        cache.pre = settings->bufferKeepGain;
        cache.fade = settings->fadeTimeSeconds;
        cache.rate = settings->playbackRate;
        cache.rv_send = settings->sendBus1;
    }
    if (const auto controls = processor.getPublishedLoopControls(loop))
    {
        cache.rate = controls->parameters.playbackRate;
        cache.rv_send = controls->parameters.sendBus1;
        for (const auto& group : lfoGroups)
        {
            const auto& cell = controls->lfos[vorl::kindIndex(group.kind)];
            cache.*group.cachePeriod = cell.period;
            cache.*group.cacheMin = cell.min;
            cache.*group.cacheMax = cell.max;
            cache.*group.cacheActive = cell.enabled;
        }
    }
}

std::optional<vorl::VoiceHandle> JuceRuntimeHostApi::findHandle(std::int32_t loopId)
{
    syncLoopIds();
    const auto it = loopIdToHandle.find(loopId);
    if (it == loopIdToHandle.end())
        return std::nullopt;
    return it->second;
}

JuceRuntimeHostApi::CachedLoopProperties& JuceRuntimeHostApi::cachedProperties(std::int32_t loopId)
{
    return loopPropertyCache[loopId];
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
    if (!(length > 0.0))
        return refused<quon::HostStatus>("invalid_state");
    const double q = seconds / length;
    double fraction = 0.0;
    if (std::isfinite(q))
    {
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
            return statusOf(processor.getEngine().setPlaybackPositionFraction(*loop, fraction));
        });
}

quon::NumberResult JuceRuntimeHostApi::setBpm(double value)
{
    return onMessageThread<quon::NumberResult>(
        [this, value]
        {
            if (!(value > 0.0))
                return refused<quon::NumberResult>(quon::bpmMustBePositiveError);
            bpm = value;
            engineStateCache.bpm = value;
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
    return onMessageThread<quon::HostStatus>([this, patch] { return setEnginePropertiesBody(patch); });
}

quon::HostStatus JuceRuntimeHostApi::setEnginePropertiesBody(const quon::EnginePropertyPatch& patch)
{
    if (!processor.isEngineReady())
        return refused<quon::HostStatus>(engineUnavailable);

    using P = quon::EnginePropertyPatch;
    using S = quon::EngineState;
    using E = vorl::LooperEngine;
    using U = vorl::GlobalControlUpdate;
    struct Field
    {
        std::optional<double> P::*value;
        double S::*cache;
        vorl::EngineStatus (E::*setter)(double) noexcept;
        std::optional<double> U::*setting; // null for the ramp times, which only the engine keeps
    };
    static const Field fields[] = {
        {&P::in_db, &S::in_db, &E::setInputLevelDb, &U::inputDb},
        {&P::dry_db, &S::dry_db, &E::setDryLevelDb, &U::dryDb},
        {&P::wet_db, &S::wet_db, &E::setWetLevelDb, &U::wetDb},
        {&P::in_db_slew, &S::in_db_slew, &E::setInputLevelSlew, nullptr},
        {&P::dry_db_slew, &S::dry_db_slew, &E::setDryLevelSlew, nullptr},
        {&P::wet_db_slew, &S::wet_db_slew, &E::setWetLevelSlew, nullptr},
        {&P::rv_predelay, &S::rv_predelay, &E::setReverbPredelayMs, &U::reverbPredelayMs},
        {&P::rv_predelay_slew, &S::rv_predelay_slew, &E::setReverbPredelaySlew, nullptr},
        {&P::rv_in, &S::rv_in, &E::setReverbInputPercent, &U::reverbInputAmountPercent},
        {&P::rv_in_slew, &S::rv_in_slew, &E::setReverbInputPercentSlew, nullptr},
        {&P::rv_lpf, &S::rv_lpf, &E::setReverbInputLowpassHz, &U::reverbInputLowpassHz},
        {&P::rv_lpf_slew, &S::rv_lpf_slew, &E::setReverbInputLowpassSlew, nullptr},
        {&P::rv_hpf, &S::rv_hpf, &E::setReverbInputHighpassHz, &U::reverbInputHighpassHz},
        {&P::rv_hpf_slew, &S::rv_hpf_slew, &E::setReverbInputHighpassSlew, nullptr},
        {&P::rv_damp, &S::rv_damp, &E::setReverbDampingHz, &U::reverbDampingHz},
        {&P::rv_damp_slew, &S::rv_damp_slew, &E::setReverbDampingSlew, nullptr},
        {&P::rv_mod_freq, &S::rv_mod_freq, &E::setReverbModFrequencyHz, &U::reverbModFrequencyHz},
        {&P::rv_mod_freq_slew, &S::rv_mod_freq_slew, &E::setReverbModFrequencySlew, nullptr},
        {&P::rv_mod_depth, &S::rv_mod_depth, &E::setReverbModDepthMs, &U::reverbModDepthMs},
        {&P::rv_mod_depth_slew, &S::rv_mod_depth_slew, &E::setReverbModDepthSlew, nullptr},
        {&P::rv_shimmer, &S::rv_shimmer, &E::setReverbShimmerPercent, &U::reverbShimmerPercent},
        {&P::rv_shimmer_slew, &S::rv_shimmer_slew, &E::setReverbShimmerSlew, nullptr},
    };

    auto& engine = processor.getEngine();
    // Only the values this call named reach the processor's settings; those applied before a refusal too,
    // so that the settings keep what the engine plays.
    vorl::GlobalControlUpdate update;
    bool anySetting = false;
    quon::HostStatus outcome;
    for (const auto& field : fields)
    {
        const auto& value = patch.*field.value;
        if (!value)
            continue;
        const auto status = (engine.*field.setter)(*value);
        if (status != vorl::EngineStatus::ok)
        {
            outcome = statusOf(status);
            break;
        }
        engineStateCache.*field.cache = *value;
        if (field.setting != nullptr)
        {
            update.*field.setting = *value;
            anySetting = true;
        }
    }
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
    result.state = engineStateCache;
    result.state.bpm = bpm;
    const auto& engine = processor.getEngine();
    for (const auto& [reading, field] : {std::pair{engine.getInputLevelDb(), &quon::EngineState::in_db},
                                         std::pair{engine.getDryLevelDb(), &quon::EngineState::dry_db},
                                         std::pair{engine.getWetLevelDb(), &quon::EngineState::wet_db}})
        if (reading.status == vorl::EngineStatus::ok)
            result.state.*field = reading.value;
    return result;
}

//======================================================================================================
// Loop properties

quon::HostStatus JuceRuntimeHostApi::applyLoopPropertyPatch(vorl::VoiceHandle loop, std::int32_t loopId,
                                                            const quon::LoopPropertyPatch& patch)
{
    if (processor.isShuttingDown() || !processor.isEngineReady())
        return refused<quon::HostStatus>(engineUnavailable);

    auto& cache = cachedProperties(loopId);
    auto& engine = processor.getEngine();
    // What reaches the processor: only the values this call named.
    vorl::LoopSettingsRequest request;
    auto& settings = request.settings;
    auto apply = [&](vorl::EngineStatus status) { return status == vorl::EngineStatus::ok; };
    // The engine's value setters belong to the audio thread; here a value is only checked as the voice would
    // check it, and the request below carries it there at the next block.
    auto check = [&](double value)
    {
        if (const auto state = engine.getLoopState(loop); state.status != vorl::EngineStatus::ok)
            return state.status;
        return std::isfinite(value) ? vorl::EngineStatus::ok : vorl::EngineStatus::invalid_argument;
    };

    if (patch.seconds)
    {
        const auto lengthBefore = engine.getLoopState(loop).windowLengthSeconds;
        const auto status = engine.setLoopLengthSeconds(loop, *patch.seconds);
        if (!apply(status))
            return statusOf(status);
        cache.lengthBeforeRequest = lengthBefore;
        cache.seconds = *patch.seconds;
        settings.loopLengthSeconds = cache.seconds;
    }
    struct GainField
    {
        std::optional<double> quon::LoopPropertyPatch::*value;
        double Cache::*cacheField;
        std::optional<double> vorl::LoopSettingsPatch::*setting;
    };
    const GainField gainFields[] = {
        {&quon::LoopPropertyPatch::fade, &Cache::fade, &vorl::LoopSettingsPatch::fadeTimeSeconds},
        {&quon::LoopPropertyPatch::pre, &Cache::pre, &vorl::LoopSettingsPatch::bufferKeepGain},
        {&quon::LoopPropertyPatch::pre_slew, &Cache::pre_slew, nullptr},
        {&quon::LoopPropertyPatch::rec, &Cache::rec, &vorl::LoopSettingsPatch::inputWriteGain},
        {&quon::LoopPropertyPatch::rec_slew, &Cache::rec_slew, nullptr},
    };
    for (const auto& field : gainFields)
    {
        const auto& value = patch.*field.value;
        if (!value)
            continue;
        const auto status = check(*value);
        if (!apply(status))
            return statusOf(status);
        cache.*field.cacheField = *value;
        if (field.setting != nullptr)
            settings.*field.setting = *value;
    }

    if (patch.db)
    {
        if (const auto status = check(*patch.db); !apply(status))
            return statusOf(status);
        cache.db = vorl::clampVolumeDb(*patch.db);
        settings.volumeDb = cache.db;
    }
    if (patch.db_slew)
    {
        if (const auto status = check(*patch.db_slew); !apply(status))
            return statusOf(status);
        cache.db_slew = *patch.db_slew;
        settings.volumeSlewSeconds = cache.db_slew;
    }
    if (patch.pan)
    {
        const auto status = check(*patch.pan);
        if (!apply(status))
            return statusOf(status);
        cache.pan = *patch.pan;
        settings.pan = cache.pan;
    }
    if (patch.pan_slew)
    {
        if (const auto status = check(*patch.pan_slew); !apply(status))
            return statusOf(status);
        cache.pan_slew = *patch.pan_slew;
        settings.panSlewSeconds = cache.pan_slew;
    }
    if (patch.rv_send)
    {
        const auto status = check(*patch.rv_send);
        if (!apply(status))
            return statusOf(status);
        cache.rv_send = *patch.rv_send;
        settings.sendBus1 = cache.rv_send;
    }

    auto applyGroup = [&](const LfoGroup& group)
    {
        if (!touched(group, patch))
            return;
        auto& cell = request.lfos[requestIndexOf(group.kind)];
        if (const auto& period = patch.*group.period)
            cell.period = cache.*group.cachePeriod = *period;
        if (group.kind == vorl::ParameterKind::loopStart && (patch.*group.min || patch.*group.max))
        {
            // The start swings inside the loop's window, both ends stored whichever was given.
            double lo = (patch.*group.min).value_or(cache.*group.cacheMin);
            double hi = (patch.*group.max).value_or(cache.*group.cacheMax);
            if (hi < lo)
                std::swap(lo, hi);
            const auto window = engine.getLoopWindowSeconds(loop);
            if (window.status == vorl::EngineStatus::ok && std::isfinite(window.start) &&
                std::isfinite(window.end) && window.start < window.end)
            {
                lo = std::clamp(lo, window.start, window.end);
                hi = std::clamp(hi, window.start, window.end);
            }
            cell.min = cache.*group.cacheMin = lo;
            cell.max = cache.*group.cacheMax = hi;
        }
        else
        {
            if (const auto& min = patch.*group.min)
                cell.min = cache.*group.cacheMin = *min;
            if (const auto& max = patch.*group.max)
                cell.max = cache.*group.cacheMax = *max;
        }
        if (const auto& active = patch.*group.active)
            cell.enabled = cache.*group.cacheActive = *active;
    };
    for (const auto& group : lfoGroups)
        if (group.kind != vorl::ParameterKind::rate)
            applyGroup(group);

    if (patch.rate)
    {
        const auto status = check(*patch.rate);
        if (!apply(status))
            return statusOf(status);
        cache.rate = *patch.rate;
        settings.playbackRate = cache.rate;
    }
    applyGroup(lfoGroups[std::size(lfoGroups) - 1]);

    const auto sequence = processor.requestLoopSettings(loop, request);
    if (sequence == 0)
        return refused<quon::HostStatus>("queue_overflow");
    cache.requestInFlight = sequence;
    return {};
}

quon::HostStatus JuceRuntimeHostApi::setLoopProperties(std::int32_t loopId,
                                                       const quon::LoopPropertyPatch& patch)
{
    return onMessageThread<quon::HostStatus>(
        [this, loopId, patch]
        {
            const auto loop = findHandle(loopId);
            if (!loop)
                return refused<quon::HostStatus>(quon::invalidLoopIdError);
            return applyLoopPropertyPatch(*loop, loopId, patch);
        });
}

quon::LoopIdResult JuceRuntimeHostApi::createLoop(const quon::LoopCreateOptions& options)
{
    return onMessageThread<quon::LoopIdResult>([this, options] { return createLoopBody(options); });
}

quon::LoopIdResult JuceRuntimeHostApi::createLoopBody(const quon::LoopCreateOptions& options)
{
    syncLoopIds();
    const auto loop = processor.addLoop();
    if (!loop)
        return refused<quon::LoopIdResult>("create_loop_failed");
    syncLoopIds();
    const auto it = handleToLoopId.find(vorl::voiceHandleKey(*loop));
    if (it == handleToLoopId.end())
        return refused<quon::LoopIdResult>("failed_to_map_loop_id");
    const auto loopId = it->second;

    quon::LoopPropertyPatch patch;
    patch.seconds = options.seconds;
    patch.fade = options.fade;
    patch.pre = options.pre;
    patch.pre_slew = options.pre_slew;
    patch.rec = options.rec;
    patch.rec_slew = options.rec_slew;
    patch.db = options.db;
    patch.db_slew = options.db_slew;
    patch.pan = options.pan;
    patch.pan_slew = options.pan_slew;
    patch.rv_send = options.rv_send;
    patch.rate = options.rate;
    using O = quon::LoopCreateOptions;
    using P = quon::LoopPropertyPatch;
    const std::tuple<double O::*, std::optional<double> P::*, double> lfoValues[] = {
        {&O::pan_lfo_period, &P::pan_lfo_period, 2.0},
        {&O::pan_lfo_min, &P::pan_lfo_min, 0.0},
        {&O::pan_lfo_max, &P::pan_lfo_max, 0.0},
        {&O::db_lfo_period, &P::db_lfo_period, 2.0},
        {&O::db_lfo_min, &P::db_lfo_min, 0.0},
        {&O::db_lfo_max, &P::db_lfo_max, 0.0},
        {&O::length_lfo_period, &P::length_lfo_period, 2.0},
        {&O::length_lfo_min, &P::length_lfo_min, 0.0},
        {&O::length_lfo_max, &P::length_lfo_max, 0.0},
        {&O::start_lfo_period, &P::start_lfo_period, 2.0},
        {&O::start_lfo_min, &P::start_lfo_min, 0.0},
        {&O::start_lfo_max, &P::start_lfo_max, 0.0},
        {&O::rate_lfo_period, &P::rate_lfo_period, 2.0},
        {&O::rate_lfo_min, &P::rate_lfo_min, 1.0},
        {&O::rate_lfo_max, &P::rate_lfo_max, 1.0}};
    for (const auto& [option, field, defaultValue] : lfoValues)
        presentWhenNotDefault(patch.*field, options.*option, defaultValue);
    for (const auto& [option, field] :
         {std::pair{&O::pan_lfo_active, &P::pan_lfo_active}, std::pair{&O::db_lfo_active, &P::db_lfo_active},
          std::pair{&O::length_lfo_active, &P::length_lfo_active},
          std::pair{&O::start_lfo_active, &P::start_lfo_active},
          std::pair{&O::rate_lfo_active, &P::rate_lfo_active}})
        if (options.*option)
            patch.*field = true;

    const auto status = applyLoopPropertyPatch(*loop, loopId, patch);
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
    syncLoopIds();
    const auto it = handleToLoopId.find(vorl::voiceHandleKey(*copy));
    if (it == handleToLoopId.end())
        return refused<quon::LoopIdResult>("failed_to_map_loop_id");
    const auto copyId = it->second;

    if (const auto sourceCache = loopPropertyCache.find(loopId); sourceCache != loopPropertyCache.end())
    {
        loopPropertyCache[copyId] = sourceCache->second;
        loopPropertyCache[copyId].lengthBeforeRequest.reset(); // the copy's window is the engine's
    }
    if (const auto controls = processor.getPublishedLoopControls(*source))
        processor.requestLoopControls(*copy, *controls);
    if (const auto state = processor.getEngine().getLoopState(*copy); state.status == vorl::EngineStatus::ok)
    {
        auto& cache = cachedProperties(copyId);
        cache.seconds = state.windowLengthSeconds;
        cache.alloc_seconds = state.capacitySeconds;
    }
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
    const auto state = processor.getEngine().getLoopState(*loop);
    if (state.status != vorl::EngineStatus::ok)
        return refused<quon::LoopInfoResult>(engineStatusName(state.status));

    auto& cache = cachedProperties(loopId);
    // What this interface asked for stands until the processor shows it; from then on the processor's values,
    // which carry changes from the window, the grid and the host too.
    if (cache.requestInFlight <= processor.getPublishedLoopSettingsRequestEcho())
    {
        cache.requestInFlight = 0;
        readPublishedLoopValues(cache, *loop);
    }
    // The window lands in the engine's next block, which may not have rendered when the settings are out.
    if (cache.lengthBeforeRequest && cache.requestInFlight == 0 &&
        (state.windowLengthSeconds != *cache.lengthBeforeRequest ||
         std::abs(state.windowLengthSeconds - cache.seconds) <= windowLengthToleranceSeconds))
        cache.lengthBeforeRequest.reset();
    if (!cache.lengthBeforeRequest)
        cache.seconds = state.windowLengthSeconds;
    cache.alloc_seconds = state.capacitySeconds;

    quon::LoopInfoResult result;
    result.ok = true;
    auto& info = result.info;
    info.loop_id = loopId;
    info.playing = state.isPlaying;
    info.recording = state.isRecording;
    info.pos = state.phase * state.windowLengthSeconds;
    info.pos_norm = state.phase;
#define VORL_FROM_CACHE(name) info.name = cache.name;
    VORL_FROM_CACHE(seconds)
    VORL_FROM_CACHE(alloc_seconds)
    VORL_FROM_CACHE(fade)
    VORL_FROM_CACHE(pre)
    VORL_FROM_CACHE(pre_slew)
    VORL_FROM_CACHE(rec)
    VORL_FROM_CACHE(rec_slew)
    VORL_FROM_CACHE(db)
    VORL_FROM_CACHE(db_slew)
    VORL_FROM_CACHE(pan)
    VORL_FROM_CACHE(pan_slew)
    VORL_FROM_CACHE(rv_send)
    VORL_FROM_CACHE(pan_lfo_period)
    VORL_FROM_CACHE(pan_lfo_min)
    VORL_FROM_CACHE(pan_lfo_max)
    VORL_FROM_CACHE(pan_lfo_active)
    VORL_FROM_CACHE(db_lfo_period)
    VORL_FROM_CACHE(db_lfo_min)
    VORL_FROM_CACHE(db_lfo_max)
    VORL_FROM_CACHE(db_lfo_active)
    VORL_FROM_CACHE(length_lfo_period)
    VORL_FROM_CACHE(length_lfo_min)
    VORL_FROM_CACHE(length_lfo_max)
    VORL_FROM_CACHE(length_lfo_active)
    VORL_FROM_CACHE(start_lfo_period)
    VORL_FROM_CACHE(start_lfo_min)
    VORL_FROM_CACHE(start_lfo_max)
    VORL_FROM_CACHE(start_lfo_active)
    VORL_FROM_CACHE(rate)
    VORL_FROM_CACHE(rate_lfo_period)
    VORL_FROM_CACHE(rate_lfo_min)
    VORL_FROM_CACHE(rate_lfo_max)
    VORL_FROM_CACHE(rate_lfo_active)
#undef VORL_FROM_CACHE
    return result;
}
