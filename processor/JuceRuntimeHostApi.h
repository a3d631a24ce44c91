#pragma once

#include "quon/HostCallGate.h"
#include "quon/runtime/RuntimeHostApi.h"

#include "engine/EngineStatus.h"
#include "engine/VoiceHandle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

class VORLProcessor;

namespace vorl
{
struct LoopSettingsPatch;
struct LoopSettingsRequest;
} // namespace vorl

// The runtime's host interface in the plug-in: drives one processor and its engine. Called from the runtime's
// worker thread; every operation's body runs on the message thread while the worker waits (on the calling
// thread when there is no message manager or it is quitting). The members are touched by bodies only.
class JuceRuntimeHostApi final : public quon::RuntimeHostApi
{
  public:
    // The per-loop values the interface last set, or read from the processor's published values once these show
    // every request the interface made (the engine cannot report most of them).
    struct CachedLoopProperties
    {
        double seconds = 0.0;
        double alloc_seconds = 0.0;
        double fade = 0.0;
        double pre = 1.0;
        double pre_slew = 0.0;
        double rec = 1.0;
        double rec_slew = 0.0;
        double db = 0.0;
        double db_slew = 0.0;
        double pan = 0.0;
        double pan_slew = 0.0;
        double rv_send = 0.0;
        double pan_lfo_period = 2.0;
        double pan_lfo_min = 0.0;
        double pan_lfo_max = 0.0;
        bool pan_lfo_active = false;
        double db_lfo_period = 2.0;
        double db_lfo_min = 0.0;
        double db_lfo_max = 0.0;
        bool db_lfo_active = false;
        double length_lfo_period = 2.0;
        double length_lfo_min = 0.0;
        double length_lfo_max = 0.0;
        bool length_lfo_active = false;
        double start_lfo_period = 2.0;
        double start_lfo_min = 0.0;
        double start_lfo_max = 0.0;
        bool start_lfo_active = false;
        double rate = 1.0;
        double rate_lfo_period = 2.0;
        double rate_lfo_min = 1.0;
        double rate_lfo_max = 1.0;
        bool rate_lfo_active = false;

        // The interface's newest settings request for the loop while the published values may not show it
        // yet; until then the values above are what it asked for. 0: none.
        std::uint64_t requestInFlight = 0;
        // The engine's window length when a request named seconds, until the engine holds another one.
        std::optional<double> lengthBeforeRequest;
    };

    // The gate releases calls waiting for the message thread when the runtime stops.
    JuceRuntimeHostApi(VORLProcessor& processor, std::shared_ptr<quon::HostCallGate> gate);
    ~JuceRuntimeHostApi() override;

    quon::LoopIdResult createLoop(const quon::LoopCreateOptions& options) override;
    quon::LoopIdResult duplicateLoop(std::int32_t loopId) override;
    quon::HostStatus deleteLoop(std::int32_t loopId) override;
    quon::HostStatus clearLoop(std::int32_t loopId) override;
    quon::LoopListResult listLoops() override;
    quon::HostStatus setLoopProperties(std::int32_t loopId, const quon::LoopPropertyPatch& patch) override;
    quon::LoopInfoResult getLoop(std::int32_t loopId) override;
    quon::HostStatus setRecording(std::int32_t loopId, bool recording) override;
    quon::HostStatus setPlaying(std::int32_t loopId, bool playing) override;
    quon::HostStatus jump(std::int32_t loopId, double seconds) override;
    quon::HostStatus jumpNormalized(std::int32_t loopId, double fraction) override;
    quon::NumberResult setBpm(double bpm) override;
    quon::NumberResult getBpm() override;
    quon::HostStatus setEngineProperties(const quon::EnginePropertyPatch& patch) override;
    quon::EngineStateResult getEngineState() override;

    static const char* engineStatusName(vorl::EngineStatus status) noexcept;

  private:
    template <typename Result, typename Body> Result onMessageThread(Body body);
    template <typename Result, typename Body> Result runBody(Body& body);

    void syncLoopIds();
    std::optional<vorl::VoiceHandle> findHandle(std::int32_t loopId);
    CachedLoopProperties seedLoopProperties(vorl::VoiceHandle loop) const;
    // The values the processor stores for the loop, as its published settings and control block show them.
    void readPublishedLoopValues(CachedLoopProperties& cache, vorl::VoiceHandle loop) const;
    CachedLoopProperties& cachedProperties(std::int32_t loopId);
    quon::HostStatus applyLoopPropertyPatch(vorl::VoiceHandle loop, std::int32_t loopId,
                                            const quon::LoopPropertyPatch& patch);

    quon::LoopIdResult createLoopBody(const quon::LoopCreateOptions& options);
    quon::LoopIdResult duplicateLoopBody(std::int32_t loopId);
    quon::HostStatus deleteLoopBody(std::int32_t loopId);
    quon::HostStatus jumpBody(std::int32_t loopId, double seconds);
    quon::LoopInfoResult getLoopBody(std::int32_t loopId);
    quon::HostStatus setEnginePropertiesBody(const quon::EnginePropertyPatch& patch);
    quon::EngineStateResult getEngineStateBody();

    VORLProcessor& processor;
    std::shared_ptr<quon::HostCallGate> gate;
    std::int32_t nextLoopId = 1;
    double bpm = 120.0;
    quon::EngineState engineStateCache;
    std::unordered_map<std::int32_t, vorl::VoiceHandle> loopIdToHandle;
    std::unordered_map<std::uint64_t, std::int32_t> handleToLoopId;
    std::unordered_map<std::int32_t, CachedLoopProperties> loopPropertyCache;
};
