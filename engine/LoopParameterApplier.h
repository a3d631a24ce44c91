#pragma once

#include "engine/EngineStatus.h"
#include "engine/LoopParameterPatch.h"
#include "engine/LoopSlots.h"
#include "engine/ReverbBus.h"

#include <optional>

namespace vorl
{
// The one road of a loop's values into the engine: a LoopParameterPatch's input gains go to the routing, its
// sound values to the voice, its reverb send to the reverb bus. Values out of range clamp (NaN to the value's
// default); a ramp time that is not a finite positive number means no ramp.
//
// Threads: apply and applyField on the audio thread, or while audio is suspended; the feed gains from any
// thread (the routing keeps them in atomics and the audio thread takes them at its next block).
class LoopParameterApplier
{
  public:
    LoopParameterApplier(LoopSlots& slots, ReverbBus& reverb) noexcept : slots(slots), reverb(reverb) {}

    // Applies the present fields in their order; the first failure ends it with the earlier fields applied.
    EngineStatus apply(VoiceHandle handle, const LoopParameterPatch& patch) noexcept;
    // A patch of one field, for the single-value doors.
    template <typename T, typename Value>
    EngineStatus applyField(VoiceHandle handle, std::optional<T> LoopParameterPatch::*field,
                            Value value) noexcept
    {
        LoopParameterPatch patch;
        patch.*field = static_cast<T>(value);
        return apply(handle, patch);
    }
    // The one value without a patch field: a linear gain, for callers that hold one.
    EngineStatus setVolumeGain(VoiceHandle handle, double gain) noexcept;
    // The source loop's previous-block output into the destination loop's input; a loop cannot feed itself.
    EngineStatus setLoopFeedGain(VoiceHandle source, VoiceHandle destination, double left,
                                 double right) noexcept;

  private:
    LoopSlots& slots;
    ReverbBus& reverb;
};
} // namespace vorl
