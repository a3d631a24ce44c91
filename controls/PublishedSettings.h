#pragma once

#include "controls/GlobalControls.h"
#include "controls/LoopSettings.h"
#include "engine/VoiceHandle.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorl
{
// What other threads may read of one loop of the list while the audio thread changes its settings and flags.
struct PublishedLoop
{
    VoiceHandle handle;
    std::uint8_t loopNumber = 0;
    std::int32_t midiChannelMode = 0;
    std::int32_t noteMode = 0;
    bool armed = false;
    bool hasSettings = false;
    LoopSettings settings;
};

// An immutable copy of the settings in force and of the loop list, in list order.
struct PublishedSettings
{
    GlobalSettings global;
    std::array<PublishedLoop, maxLoopCount> loops{};
    std::size_t loopCount = 0;
    std::uint64_t requestEcho = 0; // the newest control request merged before these values were taken
    std::uint64_t loopSettingsRequestEcho = 0; // the newest loop settings request applied before then

    const PublishedLoop* find(VoiceHandle handle) const noexcept
    {
        for (std::size_t i = 0; i < loopCount; ++i)
            if (sameVoiceHandle(loops[i].handle, handle))
                return &loops[i];
        return nullptr;
    }
};
} // namespace vorl
