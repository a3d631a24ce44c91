#pragma once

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

// One loop as the runtime sees it. Seconds for lengths, positions and ramp times; dB for db; linear 0..1 for
// pre, rec and rv_send; pan -1..1; rate as a multiple of normal speed.
struct LoopInfo
{
    std::int32_t loop_id = 0;
    bool playing = false;
    bool recording = false;
    double pos = 0.0;
    double pos_norm = 0.0;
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
};

struct LoopInfoResult
{
    bool ok = false;
    LoopInfo info;
    std::string error;
};

// The global values: tempo in BPM, levels in dB, predelay and modulation depth in ms, reverb amounts in
// percent, filter and damping frequencies in Hz, ramp times in seconds.
struct EngineState
{
    double bpm = 120.0;
    double in_db = 0.0;
    double dry_db = 0.0;
    double wet_db = 0.0;
    double in_db_slew = 0.0;
    double dry_db_slew = 0.0;
    double wet_db_slew = 0.0;
    double rv_predelay = 0.0;
    double rv_predelay_slew = 0.0;
    double rv_in = 0.0;
    double rv_in_slew = 0.0;
    double rv_lpf = 0.0;
    double rv_lpf_slew = 0.0;
    double rv_hpf = 0.0;
    double rv_hpf_slew = 0.0;
    double rv_damp = 0.0;
    double rv_damp_slew = 0.0;
    double rv_mod_freq = 0.0;
    double rv_mod_freq_slew = 0.0;
    double rv_mod_depth = 0.0;
    double rv_mod_depth_slew = 0.0;
    double rv_shimmer = 0.0;
    double rv_shimmer_slew = 0.0;
};

struct EngineStateResult
{
    bool ok = false;
    EngineState state;
    std::string error;
};

struct LoopCreateOptions
{
    double seconds = 0.0;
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
};

// The fields of LoopCreateOptions, each applied only when present.
struct LoopPropertyPatch
{
    std::optional<double> seconds;
    std::optional<double> fade;
    std::optional<double> pre;
    std::optional<double> pre_slew;
    std::optional<double> rec;
    std::optional<double> rec_slew;
    std::optional<double> db;
    std::optional<double> db_slew;
    std::optional<double> pan;
    std::optional<double> pan_slew;
    std::optional<double> rv_send;
    std::optional<double> pan_lfo_period;
    std::optional<double> pan_lfo_min;
    std::optional<double> pan_lfo_max;
    std::optional<bool> pan_lfo_active;
    std::optional<double> db_lfo_period;
    std::optional<double> db_lfo_min;
    std::optional<double> db_lfo_max;
    std::optional<bool> db_lfo_active;
    std::optional<double> length_lfo_period;
    std::optional<double> length_lfo_min;
    std::optional<double> length_lfo_max;
    std::optional<bool> length_lfo_active;
    std::optional<double> start_lfo_period;
    std::optional<double> start_lfo_min;
    std::optional<double> start_lfo_max;
    std::optional<bool> start_lfo_active;
    std::optional<double> rate;
    std::optional<double> rate_lfo_period;
    std::optional<double> rate_lfo_min;
    std::optional<double> rate_lfo_max;
    std::optional<bool> rate_lfo_active;
};

// The global values of EngineState except bpm, each applied only when present.
struct EnginePropertyPatch
{
    std::optional<double> in_db;
    std::optional<double> dry_db;
    std::optional<double> wet_db;
    std::optional<double> in_db_slew;
    std::optional<double> dry_db_slew;
    std::optional<double> wet_db_slew;
    std::optional<double> rv_predelay;
    std::optional<double> rv_predelay_slew;
    std::optional<double> rv_in;
    std::optional<double> rv_in_slew;
    std::optional<double> rv_lpf;
    std::optional<double> rv_lpf_slew;
    std::optional<double> rv_hpf;
    std::optional<double> rv_hpf_slew;
    std::optional<double> rv_damp;
    std::optional<double> rv_damp_slew;
    std::optional<double> rv_mod_freq;
    std::optional<double> rv_mod_freq_slew;
    std::optional<double> rv_mod_depth;
    std::optional<double> rv_mod_depth_slew;
    std::optional<double> rv_shimmer;
    std::optional<double> rv_shimmer_slew;
};

inline constexpr const char* invalidLoopIdError = "invalid loop_id";
inline constexpr const char* bpmMustBePositiveError = "bpm must be > 0";

// The one door from Lua code to the looper. Called from the runtime's worker thread only, one call at a
// time; every operation is synchronous and reports failure by value, never by exception. loop_id numbers
// start at 1 and are never reused by one implementation object.
class RuntimeHostApi
{
  public:
    virtual ~RuntimeHostApi() = default;

    virtual LoopIdResult createLoop(const LoopCreateOptions& options) = 0;
    virtual LoopIdResult duplicateLoop(std::int32_t loopId) = 0;
    virtual HostStatus deleteLoop(std::int32_t loopId) = 0;
    virtual HostStatus clearLoop(std::int32_t loopId) = 0;
    // Ascending.
    virtual LoopListResult listLoops() = 0;
    virtual HostStatus setLoopProperties(std::int32_t loopId, const LoopPropertyPatch& patch) = 0;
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
