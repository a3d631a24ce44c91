#pragma once

#include "controls/LoopControls.h"
#include "controls/LoopValueStore.h"
#include "controls/ParameterKind.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quon
{
// Result of the commands; ok with an empty error unless refused.
struct HostStatus
{
    bool ok = true;
    std::string error;
};

struct LoopIdResult
{
    bool ok = false;
    std::int32_t loop_id = 0;
    std::string error;
};

struct NumberResult
{
    bool ok = false;
    double value = 0.0;
    std::string error;
};

struct LoopListResult
{
    bool ok = false;
    std::vector<std::int32_t> loop_ids;
    std::string error;
};

// What of a loop kind Lua names: its value, the ramp time of its changes, or a field of its LFO cell.
enum class LoopValueField : std::uint8_t
{
    value,
    slew,
    lfoPeriod,
    lfoMin,
    lfoMax,
    lfoActive, // 1 on, 0 off
};
inline constexpr std::size_t loopValueFieldCount = 6;

// What a loop starts with where Lua gives nothing: the record gains and the rate at unity (the rate's LFO
// swinging from 1 to 1), LFO periods of 2 s, everything else 0.
double defaultLoopValue(vorl::ParameterKind kind, LoopValueField field) noexcept;
// A block with every value Lua names at that default.
const vorl::LoopControls& defaultLoopControls();

// One loop as the runtime sees it: its transport and buffer beside its value block, ramps of pan and volume
// included, as the store's snapshot holds it (loopLengthSeconds: the window's length). Seconds for the length
// and ramp times; dB for volume; linear 0..1 for the record gains and the reverb send; pan -1..1; rate as a
// multiple of normal speed.
struct LoopInfo
{
    std::int32_t loop_id = 0;
    bool playing = false;
    bool recording = false;
    double pos = 0.0;
    double pos_norm = 0.0;
    double alloc_seconds = 0.0;
    vorl::LoopControls controls = defaultLoopControls();
};

struct LoopInfoResult
{
    bool ok = false;
    LoopInfo info;
    std::string error;
};

// What of a global kind Lua names: its value or the ramp time of its changes.
enum class EngineValueField : std::uint8_t
{
    value,
    slew,
};

// A value of each global kind and field; the runtime reads and writes those Lua names (engineValueKeys).
// Global kinds only.
template <typename Entry> struct EngineValueGrid
{
    std::array<std::array<Entry, 2>, vorl::globalParameterKindCount> entries{};

    Entry& operator()(vorl::ParameterKind kind, EngineValueField field = EngineValueField::value) noexcept
    {
        return entries[vorl::kindIndex(kind) - vorl::loopParameterKindCount][static_cast<std::size_t>(field)];
    }
    const Entry& operator()(vorl::ParameterKind kind,
                            EngineValueField field = EngineValueField::value) const noexcept
    {
        return entries[vorl::kindIndex(kind) - vorl::loopParameterKindCount][static_cast<std::size_t>(field)];
    }
};

// The global values: tempo in BPM, levels in dB, predelay and modulation depth in ms, reverb amounts in
// percent, filter and damping frequencies in Hz, ramp times in seconds.
struct EngineState
{
    double bpm = 120.0;
    EngineValueGrid<double> values;
};

struct EngineStateResult
{
    bool ok = false;
    EngineState state;
    std::string error;
};

// Changes of the global values but the tempo; absent entries leave the value as it is.
using EnginePropertyPatch = EngineValueGrid<std::optional<double>>;

inline constexpr const char* invalidLoopIdError = "invalid loop_id";
inline constexpr const char* bpmMustBePositiveError = "bpm must be > 0";

// The one door from Lua code to the looper. Called from the runtime's worker thread only, one call at a
// time; every operation is synchronous and reports failure by value, never by exception. loop_id numbers
// start at 1 and are never reused by one implementation object.
class RuntimeHostApi
{
  public:
    virtual ~RuntimeHostApi() = default;

    // A loop with the values the change names, its length among them. The change's loop is the host's to set.
    virtual LoopIdResult createLoop(const vorl::LoopValueChange& values) = 0;
    virtual LoopIdResult duplicateLoop(std::int32_t loopId) = 0;
    virtual HostStatus deleteLoop(std::int32_t loopId) = 0;
    virtual HostStatus clearLoop(std::int32_t loopId) = 0;
    // Ascending.
    virtual LoopListResult listLoops() = 0;
    // Only what the change names; its loop is the host's to set.
    virtual HostStatus setLoopProperties(std::int32_t loopId, const vorl::LoopValueChange& change) = 0;
    virtual LoopInfoResult getLoop(std::int32_t loopId) = 0;
    virtual HostStatus setRecording(std::int32_t loopId, bool recording) = 0;
    virtual HostStatus setPlaying(std::int32_t loopId, bool playing) = 0;
    virtual HostStatus jump(std::int32_t loopId, double seconds) = 0;
    virtual HostStatus jumpNormalized(std::int32_t loopId, double fraction) = 0;
    // Only a tempo above 0 is taken; value is the new tempo.
    virtual NumberResult setBpm(double bpm) = 0;
    virtual NumberResult getBpm() = 0;
    virtual HostStatus setEngineProperties(const EnginePropertyPatch& patch) = 0;
    virtual EngineStateResult getEngineState() = 0;
};
} // namespace quon
