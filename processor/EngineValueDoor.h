#pragma once

#include "controls/GlobalControls.h"
#include "controls/LoopControls.h"
#include "controls/LoopValueDoor.h"
#include "controls/LoopValueStore.h"
#include "controls/VoiceParameters.h"
#include "engine/LooperEngine.h"
#include "processor/ControlEdgeHost.h"
#include "processor/LoopRecord.h"
#include "processor/LoopRegistry.h"

#include <optional>

namespace vorl
{
// The one door of a loop's values to the engine: every value as one patch with the window command the mode
// asks for, and what the engine took stored back into the loop's value block; the global levels and reverb;
// the loop-to-loop input routing. Audio thread, or the thread that holds audio processing suspended.
class EngineValueDoor : public LoopValueDoor
{
  public:
    EngineValueDoor(LooperEngine& engine, const LoopRegistry& loops, LoopValueStore& store,
                    ControlEdgeHost& host) noexcept;
    EngineValueDoor(const EngineValueDoor&) = delete;
    EngineValueDoor& operator=(const EngineValueDoor&) = delete;

    LoopPushOutcome pushLoopValues(VoiceHandle loop, const VoiceParameters& values,
                                   LoopWindowMode mode) override;
    LoopPushOutcome pushWindow(VoiceHandle loop, LoopWindow window, LoopWindowMode mode) override;
    // The block to the engine as one patch (with the window command the mode asks for); clears pushPending.
    bool pushLoopValueBlock(VoiceHandle loop, LoopControls& block, LoopWindowMode windowMode);
    // Sends the present level and reverb values to the engine; the engine clamps, statuses are not reported.
    void sendGlobalValuesToEngine(const GlobalControlUpdate& values);

    std::optional<VoiceParameters> makeVoiceParameters(VoiceHandle loop) const;
    // The loop-to-loop input routing rebuilt from the value blocks, so a removed loop leaves no feed behind.
    void refreshInputRouting();

    // The engine's note block of a loop's values.
    static NoteEnvelopeSettings noteSettingsOf(const VoiceParameters& parameters);

  private:
    enum class PushedValues
    {
        windowOnly,
        every,
    };

    LoopControls* loopValueBlock(VoiceHandle loop);
    const LoopControls* loopValueBlock(VoiceHandle loop) const;
    LoopPushOutcome sendLoopValuesToEngine(VoiceHandle loop, const VoiceParameters& values,
                                           LoopWindowMode windowMode, PushedValues pushed);
    void storePushedParameters(VoiceHandle loop, const VoiceParameters& values, LoopWindowMode windowMode,
                               PushedValues pushed, double clampedLength, double panRamp, double volumeRamp);
    void applyLoopInputRouting(VoiceHandle loop, const VoiceParameters& parameters);
    void applyLoopFeeds(const LoopRecord& loop, const VoiceParameters& parameters);

    LooperEngine& engine;
    const LoopRegistry& loops;
    LoopValueStore& store;
    ControlEdgeHost& host;
};
} // namespace vorl
