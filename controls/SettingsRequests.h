#pragma once

#include "controls/ControlStateHandOff.h"
#include "controls/GlobalControls.h"
#include "controls/LoopKeyedTable.h"
#include "controls/LoopSettings.h"
#include "controls/ParameterLfo.h"
#include "engine/SpinLock.h"
#include "engine/VoiceHandle.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vorl
{
// The LFO cells that a settings request may edit, in the order of LoopSettingsRequest::lfos.
inline constexpr std::array<ParameterKind, 5> requestableLfoKinds{
    ParameterKind::pan, ParameterKind::volume, ParameterKind::loopLength, ParameterKind::loopStart,
    ParameterKind::rate};

// Edits of one LFO cell; absent fields leave the cell's value.
struct LfoCellPatch
{
    std::optional<double> period;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<bool> enabled;

    bool touched() const noexcept { return period || min || max || enabled; }
};

// What one request changes of a loop: its stored settings and a few of its LFO cells.
struct LoopSettingsRequest
{
    LoopSettingsPatch settings;
    std::array<LfoCellPatch, requestableLfoKinds.size()> lfos{};
};

// Writes the present fields into the cell; a touched cell counts as configured. The phase stays.
void applyLfoCellPatch(ParameterLfo& cell, const LfoCellPatch& patch) noexcept;

// Present fields of the newer record replace those of the older one; absent ones leave them.
void mergeLoopSettingsPatch(LoopSettingsPatch& older, const LoopSettingsPatch& newer) noexcept;
void mergeLoopSettingsRequest(LoopSettingsRequest& older, const LoopSettingsRequest& newer) noexcept;
void mergeGlobalControlUpdate(GlobalControlUpdate& older, const GlobalControlUpdate& newer) noexcept;

// Settings changes that other threads ask for while the audio thread owns the settings: one merged patch per
// loop and one merged global update, taken by the audio thread at the start of its next block. Writers on
// any thread hold a spin lock for the merge only; nothing allocates.
class SettingsRequests
{
  public:
    struct LoopRequest
    {
        VoiceHandle loop;
        LoopSettingsRequest request;
    };

    // The request's sequence number, counting up from 1; 0 when requests for more loops than the table holds
    // are waiting, and the request is dropped.
    std::uint64_t requestLoopSettings(VoiceHandle loop, const LoopSettingsRequest& request) noexcept;
    void requestGlobalSettings(const GlobalControlUpdate& update) noexcept;

    // The one consumer (the audio thread, or a thread while audio is suspended): hands every waiting request
    // to the callbacks and forgets it. Answers the newest loop request's sequence number among them (0: none).
    template <typename OnLoop, typename OnGlobal>
    std::uint64_t take(OnLoop&& onLoop, OnGlobal&& onGlobal) noexcept
    {
        Area* area = nullptr;
        {
            const ScopedSpinLock hold(lock);
            area = &areas[static_cast<std::size_t>(writeIndex)];
            if (area->loops.empty() && !area->global)
                return 0;
            writeIndex = 1 - writeIndex;
        }
        if (area->global)
            onGlobal(*area->global);
        for (const auto& entry : area->loops)
            onLoop(entry.value.loop, entry.value.request);
        const auto taken = area->newestLoopSequence;
        area->loops.clear();
        area->global.reset();
        area->newestLoopSequence = 0;
        return taken;
    }

  private:
    struct Area
    {
        LoopKeyedTable<LoopRequest, pendingLoopRequestCapacity> loops;
        std::optional<GlobalControlUpdate> global;
        std::uint64_t newestLoopSequence = 0;
    };

    // Writers merge into areas[writeIndex]; take swaps the index under the lock, then reads the other area
    // alone, so the lock is held for a merge or a swap and never while requests are applied.
    SpinLock lock;
    std::array<Area, 2> areas;
    int writeIndex = 0;
    std::uint64_t lastLoopSequence = 0; // guarded by lock
};
} // namespace vorl
