#pragma once

#include "engine/LinearSmoother.h"
#include "engine/PostFilter.h"
#include "engine/TapeStage.h"

#include <cstdint>
#include <limits>

namespace vorl
{
// A voice's output stage: what the heads heard goes through the tape stage, the post filters, then pan and
// volume into the voice's output. Audio-thread state; fixed size, no allocation.
class VoiceOutputStage
{
  public:
    static constexpr double maxVolumeGain = 3.9810717055349722; // +12 dB

    // Tape and post filters take their settings as they stand; both clamp what they are given.
    TapeStage tape;
    PostFilter postFilter;

    // Volume at unity and pan centred, both landing at once; tape and post filters prepared at the rate.
    void prepare(double sampleRate) noexcept;

    void setVolumeRamp(double seconds, double sampleRate) noexcept;
    void setPanRamp(double seconds, double sampleRate) noexcept;
    // Linear gain, 0 to maxVolumeGain; a value out of range or not finite sets unity.
    void setVolumeGain(double gain) noexcept;
    // -1 (left) to 1 (right); a value out of range or not finite centres.
    void setPan(double pan) noexcept;

    double volumeCurrent() const noexcept { return volume.current; }
    double volumeTarget() const noexcept { return volume.target; }
    double panCurrent() const noexcept { return pan.current; }
    double panTarget() const noexcept { return pan.target; }

    // Tape and post filters hold nothing that could move an output sample by more than about 1e-15.
    bool atRest() const noexcept;
    // frames of silence: volume and pan move on as a sounding block would move them, and tape and post filters
    // drop what is left in them, so the next sounding frame starts from rest.
    void passSilence(std::uint32_t frames) noexcept;
    // One chunk of a sounding block, heard by the heads in left and right (overwritten), into the output.
    void process(double* left, double* right, double* outLeft, double* outRight,
                 std::uint32_t frames) noexcept;

  private:
    void updatePanGains(double panValue) noexcept;
    void applyPanVolume(const double* left, const double* right, double* outLeft, double* outRight,
                        std::uint32_t frames) noexcept;

    LinearSmoother volume{.current = 1.0, .target = 1.0};
    LinearSmoother pan{.current = 0.0, .target = 0.0};
    // Last ramp times set, so that a repeated value does not restart a running ramp.
    double volumeRampSeconds = 0.0;
    double panRampSeconds = 0.0;
    // Channel gains of the last pan value, recomputed only when the pan moves.
    double gainsPan = std::numeric_limits<double>::quiet_NaN();
    double panLeftGain = 0.0;
    double panRightGain = 0.0;
    bool clearedBySilence = false; // tape and post filters reset by a silent block, untouched since
};
} // namespace vorl
