#pragma once

#include "controls/VoiceParameters.h"
#include "engine/EngineStatus.h"
#include "engine/VoiceHandle.h"

#include <string>

namespace vorl
{
// A loop's window in its own seconds.
struct LoopWindow
{
    double startSeconds = 0.0;
    double lengthSeconds = 0.0;
};

// Which window command goes with a push.
enum class LoopWindowMode : std::int32_t
{
    leaveWindow = 0,
    setStart = 1,
    setLength = 2,
    setStartAndLength = 3,
};

// What the engine answered a push: the values' patch and the window command (ok where none was sent).
struct LoopPushOutcome
{
    bool engineReady = true;
    EngineStatus values = EngineStatus::ok;
    EngineStatus window = EngineStatus::ok;

    bool ok() const noexcept
    {
        return engineReady && values == EngineStatus::ok && window == EngineStatus::ok;
    }
    // "engine-not-ready", or "update=<status> loopWindow=<status>" in the statuses' numbers, for log lines.
    std::string describe() const;
};

// The one road of a loop's values to the engine. The processor implements it; a push that the engine takes is
// stored as the loop's values in force. Audio thread, or a thread that holds audio processing suspended.
class LoopValueDoor
{
  public:
    // Every value of the loop, with the window command the mode asks for. Values the engine refused from
    // outside the loop's value block stay in the block, for the next block to send.
    virtual LoopPushOutcome pushLoopValues(VoiceHandle loop, const VoiceParameters& values,
                                           LoopWindowMode mode) = 0;
    // The window command alone; the loop's other values stay as they are.
    virtual LoopPushOutcome pushWindow(VoiceHandle loop, LoopWindow window, LoopWindowMode mode) = 0;

  protected:
    ~LoopValueDoor() = default;
};
} // namespace vorl
