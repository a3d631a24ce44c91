#pragma once

#include "quon/HostCallGate.h"
#include "quon/runtime/RuntimeHostApi.h"

#include "controls/LoopControls.h"
#include "controls/LoopValueStore.h"
#include "engine/EngineStatus.h"
#include "engine/VoiceHandle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

class VORLProcessor;

// The runtime's host interface in the plug-in: drives one processor and its engine. Called from the runtime's
// worker thread; every operation's body runs on the message thread while the worker waits (on the calling
// thread when there is no message manager or it is quitting). The members are touched by bodies only.
class JuceRuntimeHostApi final : public quon::RuntimeHostApi
{
  public:
    // The gate releases calls waiting for the message thread when the runtime stops.
    JuceRuntimeHostApi(VORLProcessor& processor, std::shared_ptr<quon::HostCallGate> gate);
    ~JuceRuntimeHostApi() override;

    quon::LoopIdResult createLoop(const vorl::LoopValueChange& values) override;
    quon::LoopIdResult duplicateLoop(std::int32_t loopId) override;
    quon::HostStatus deleteLoop(std::int32_t loopId) override;
    quon::HostStatus clearLoop(std::int32_t loopId) override;
    quon::LoopListResult listLoops() override;
    quon::HostStatus setLoopProperties(std::int32_t loopId, const vorl::LoopValueChange& change) override;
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

    // What the interface keeps of a loop it numbered; none of it is a value the processor stores.
    struct LoopRequestState
    {
        // The sequence of the interface's newest change of the loop while the published values may not show
        // it. 0: none.
        std::uint64_t requestInFlight = 0;
        // The window length asked for (once merged, the length the store kept) and the engine's length before,
        // until the engine holds another one.
        std::optional<double> askedSeconds;
        std::optional<double> lengthBeforeRequest;
    };

    void syncLoopIds();
    std::optional<vorl::VoiceHandle> findHandle(std::int32_t loopId);
    // The loop's newest block in the store (the one place the interface reads loop values): the snapshot with
    // the changes not yet published, this interface's own among them, on top.
    void readLoopValues(vorl::VoiceHandle loop, LoopRequestState& requests,
                        vorl::LoopControls& controls) const;
    quon::HostStatus applyLoopValueChange(vorl::VoiceHandle loop, std::int32_t loopId,
                                          const vorl::LoopValueChange& asked);

    quon::LoopIdResult createLoopBody(const vorl::LoopValueChange& values);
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
    // The global values' ramp times as this interface set them: only the engine keeps them.
    quon::EngineValueGrid<double> rampTimes;
    std::unordered_map<std::int32_t, vorl::VoiceHandle> loopIdToHandle;
    std::unordered_map<std::uint64_t, std::int32_t> handleToLoopId;
    std::unordered_map<std::int32_t, LoopRequestState> loopRequests;
};
