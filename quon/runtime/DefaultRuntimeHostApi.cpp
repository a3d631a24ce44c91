/*
 * Keeps loops as plain records in a hash map keyed by id and answers each host operation from them
 * at once. Creating and duplicating take ids from one rising counter, so a deleted loop's id is
 * not handed out again. The other calls for a single loop look its record up first and answer with
 * invalidLoopIdError when it is absent. Value changes are merged by writeLoopValueChange, while
 * the tempo and the engine values sit in one EngineState beside the map. Nothing locks, so calls
 * must not overlap.
 */
#include "DefaultRuntimeHostApi.h"

#include "LoopValueKeys.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace quon
{
namespace
{
template <typename T> void applyIfPresent(T& field, const std::optional<T>& value)
{
    if (value)
        field = *value;
}

class DefaultRuntimeHostApi final : public RuntimeHostApi
{
  public:
    LoopIdResult createLoop(const vorl::LoopValueChange& values) override
    {
        LoopInfo info;
        info.loop_id = nextLoopId++;
        writeLoopValueChange(info.controls, values);
        // Taken once, at creation: a later change of the loop length leaves alloc_seconds as it
        // is.
        info.alloc_seconds = info.controls.parameters.loopLengthSeconds;
        loops[info.loop_id] = info;
        return {true, info.loop_id, {}};
    }

    LoopIdResult duplicateLoop(std::int32_t loopId) override
    {
        const auto* source = find(loopId);
        if (source == nullptr)
            return {false, 0, invalidLoopIdError};
        // The copy takes over values, position and the playing and recording flags; only the id
        // differs.
        LoopInfo copy = *source;
        copy.loop_id = nextLoopId++;
        loops[copy.loop_id] = copy;
        return {true, copy.loop_id, {}};
    }

    HostStatus deleteLoop(std::int32_t loopId) override
    {
        if (loops.erase(loopId) == 0)
            return refused();
        return {};
    }

    // With no audio to erase, only the id is checked; position and flags stay.
    HostStatus clearLoop(std::int32_t loopId) override { return find(loopId) ? HostStatus{} : refused(); }

    LoopListResult listLoops() override
    {
        LoopListResult result{true, {}, {}};
        result.loop_ids.reserve(loops.size());
        for (const auto& entry : loops)
            result.loop_ids.push_back(entry.first);
        // The hash map has no defined order; sorting gives ascending ids, which is also the order
        // of creation.
        std::sort(result.loop_ids.begin(), result.loop_ids.end());
        return result;
    }

    HostStatus setLoopProperties(std::int32_t loopId, const vorl::LoopValueChange& change) override
    {
        auto* info = find(loopId);
        if (info == nullptr)
            return refused();
        writeLoopValueChange(info->controls, change);
        return {};
    }

    LoopInfoResult getLoop(std::int32_t loopId) override
    {
        const auto* info = find(loopId);
        if (info == nullptr)
            return {false, {}, invalidLoopIdError};
        return {true, *info, {}};
    }

    HostStatus setRecording(std::int32_t loopId, bool recording) override
    {
        auto* info = find(loopId);
        if (info == nullptr)
            return refused();
        info->recording = recording;
        return {};
    }

    HostStatus setPlaying(std::int32_t loopId, bool playing) override
    {
        auto* info = find(loopId);
        if (info == nullptr)
            return refused();
        info->playing = playing;
        return {};
    }

    HostStatus jump(std::int32_t loopId, double seconds) override
    {
        auto* info = find(loopId);
        if (info == nullptr)
            return refused();
        const double length = info->controls.parameters.loopLengthSeconds;
        if (length > 0.0 && std::isfinite(seconds))
        {
            // Wraps the time into the loop. fmod keeps the sign, so -1 s in a 4 s loop gives
            // -0.25, which becomes 0.75 and puts pos at 3 s.
            double fraction = std::fmod(seconds / length, 1.0);
            if (fraction < 0.0)
                fraction += 1.0;
            info->pos_norm = fraction;
            info->pos = fraction * length;
        }
        else
        {
            // Without a length or a finite time there is nothing to wrap by, so pos_norm keeps its
            // previous value.
            info->pos = seconds;
        }
        return {};
    }

    HostStatus jumpNormalized(std::int32_t loopId, double fraction) override
    {
        auto* info = find(loopId);
        if (info == nullptr)
            return refused();
        info->pos_norm = fraction;
        if (const double length = info->controls.parameters.loopLengthSeconds; length > 0.0)
            info->pos = length * fraction;
        return {};
    }

    NumberResult setBpm(double bpm) override
    {
        // Written as a negation so that NaN, which fails every comparison, is refused as well.
        if (!(bpm > 0.0))
            return {false, 0.0, bpmMustBePositiveError};
        engineState.bpm = bpm;
        return {true, bpm, {}};
    }

    NumberResult getBpm() override { return {true, engineState.bpm, {}}; }

    HostStatus setEngineProperties(const EnginePropertyPatch& patch) override
    {
        // Only the filled fields of the patch are copied; an empty one leaves the stored value
        // alone.
        for (std::size_t kind = 0; kind < patch.entries.size(); ++kind)
            for (std::size_t field = 0; field < patch.entries[kind].size(); ++field)
                applyIfPresent(engineState.values.entries[kind][field], patch.entries[kind][field]);
        return {};
    }

    EngineStateResult getEngineState() override { return {true, engineState, {}}; }

  private:
    static HostStatus refused() { return {false, invalidLoopIdError}; }

    LoopInfo* find(std::int32_t loopId)
    {
        const auto it = loops.find(loopId);
        // The pointer stays good while other loops are added, since the map does not move its
        // elements; erasing the loop ends it.
        return it == loops.end() ? nullptr : &it->second;
    }

    std::int32_t nextLoopId = 1;
    std::unordered_map<std::int32_t, LoopInfo> loops;
    EngineState engineState;
};
} // namespace

std::unique_ptr<RuntimeHostApi> makeDefaultRuntimeHostApi()
{
    return std::make_unique<DefaultRuntimeHostApi>();
}
} // namespace quon
