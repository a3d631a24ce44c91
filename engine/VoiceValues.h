#pragma once

#include "engine/EngineStatus.h"
#include "engine/LoopParameterPatch.h"
#include "engine/NoteEnvelopeSettings.h"
#include "engine/VoicePublication.h"
#include "engine/VoiceState.h"
#include "engine/WrapReach.h"

#include <algorithm>
#include <cstdint>

namespace vorl
{
// Where a loop's values land in a voice: each value brought into its range and handed to the stage that uses
// it (heads, record path, output stage, rate and note controls); the targets other threads read back are
// published at once. A view over a voice's state (Voice::values), for the audio thread or while render
// cannot run; a change lands at the first frame of the next block.
class VoiceValues
{
  public:
    static constexpr double maxRate = fastestPlayRate;
    static constexpr double maxFadeSeconds = 10.0;
    static constexpr double defaultFadeSeconds = 0.01;

    VoiceValues(VoiceState& state, VoicePublication::Values& published) noexcept
        : state(state), published(published)
    {
    }

    static double clampRate(double rate) noexcept { return std::clamp(rate, -maxRate, maxRate); }

    // The voice's share of a loop's patch: every present field but the input gains and the reverb send, ramp
    // times before the values they ramp. Stops at a refused field (a target of 0 frames) with the fields
    // before it applied.
    EngineStatus apply(const LoopParameterPatch& patch) noexcept;

    void setPlaybackRate(double rate) noexcept;
    void setSourceRateRatio(double ratio) noexcept;
    void setRecordKeepGain(double gain) noexcept { state.record.setKeepGain(gain); }
    void setRecordNewGain(double gain) noexcept { state.record.setNewGain(gain); }
    void setRecordKeepGainSlew(double seconds) noexcept
    {
        state.record.setKeepGainSlew(seconds, state.sampleRate);
    }
    void setRecordNewGainSlew(double seconds) noexcept
    {
        state.record.setNewGainSlew(seconds, state.sampleRate);
    }
    void setVolumeRamp(double seconds) noexcept { state.output.setVolumeRamp(seconds, state.sampleRate); }
    void setPanRamp(double seconds) noexcept { state.output.setPanRamp(seconds, state.sampleRate); }
    void setVolumeGain(double gain) noexcept;
    void setPan(double pan) noexcept;
    void setRecordKeepFilterHz(double hz) noexcept { state.record.setKeepFilterHz(hz); }
    void setFadeTime(double seconds) noexcept;
    void setRecordFadeTime(double seconds) noexcept; // the record post-roll
    void setFreeLengthRecording(bool on) noexcept { state.record.recorder.setFreeLength(on); }
    EngineStatus setRecordTargetFrames(std::uint64_t frames) noexcept;
    void setNoteEnvelopeSettings(const NoteEnvelopeSettings& settings) noexcept;
    // Settings already in range; applied again when the sample rate changes, as the reset period follows it.
    void applyNoteSettings(const NoteEnvelopeSettings& note) noexcept;

    void setPostHighpassHz(double hz) noexcept;
    void setPostHighpassQ(double q) noexcept;
    void setPostLowpassHz(double hz) noexcept;
    void setPostLowpassQ(double q) noexcept;
    void setTapeStopMode(std::uint8_t mode) noexcept { state.tapeStop.setMode(mode); }
    void setTapeBias(double bias) noexcept { state.output.tape.setBias(bias); }
    void setTapePregain(double gain) noexcept { state.output.tape.setPregain(gain); }
    void setTapeBassFrequencyHz(double hz) noexcept { state.output.tape.setBassFrequencyHz(hz); }
    void setTapeBassBoostDb(double db) noexcept { state.output.tape.setBassBoostDb(db); }
    void setTapeBassQ(double q) noexcept { state.output.tape.setBassQ(q); }

  private:
    void applyRateTarget() noexcept;

    VoiceState& state;
    VoicePublication::Values& published;
};
} // namespace vorl
