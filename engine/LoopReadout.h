#pragma once

#include "engine/EngineStatus.h"
#include "engine/EngineTypes.h"
#include "engine/LoopExport.h"
#include "engine/LoopSlots.h"

#include <cstdint>
#include <string>

namespace vorl
{
// What a loop tells other threads: its state, its play heads, its wraps, whether a block is writing its buffers,
// and its audio for export. Reads only; every answer starts with the engine's status for the handle.
//
// Threads: any thread; exportLoopSnapshot on the message thread. getPlayHeadSnapshots into a list allocates.
class LoopReadout
{
  public:
    static constexpr double silenceDb = -160.0; // what queries report for a gain of 0

    explicit LoopReadout(const LoopSlots& slots) noexcept : slots(slots) {}

    LoopState getLoopState(VoiceHandle handle) const noexcept;
    PlayHeadSnapshotList getPlayHeadSnapshots(VoiceHandle handle) const;
    EngineCountResult getPlayHeadSnapshots(VoiceHandle handle, PlayHeadSnapshot* out,
                                           std::uint64_t capacity) const noexcept;
    EngineCountResult getLoopWrapCount(VoiceHandle handle) const noexcept;
    EngineFlagResult isRecordEnabled(VoiceHandle handle) const noexcept;
    LoopWriteState getLoopWriteState(VoiceHandle handle) const noexcept;

    EngineStatus exportLoopSnapshot(VoiceHandle handle, const std::string& wavPath,
                                    const std::string& jsonPath) const noexcept;
    LoopExportPlacement getLoopExportPlacement(VoiceHandle handle) const noexcept;

  private:
    const LoopSlots& slots;
};
} // namespace vorl
