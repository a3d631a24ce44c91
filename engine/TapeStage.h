#pragma once

#include "engine/Biquad.h"
#include "engine/DefaultSampleRate.h"
#include "engine/FastTanh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorl
{
// Tape colouring of one voice: pregain, a level-following bias into a first saturation, a DC blocker, a second
// saturation and a low-shelf bass boost. Never bypassed; no allocation anywhere.
class TapeStage
{
  public:
    static constexpr double defaultBias = 0.0;
    static constexpr double defaultPregain = 1.0;
    static constexpr double defaultBassFrequencyHz = 110.0;
    static constexpr double defaultBassBoostDb = 0.0;
    static constexpr double defaultBassQ = 0.7071067811865476;

    // MIDI notes 24 to 60.
    static constexpr double minBassFrequencyHz = 32.70319566257483;
    static constexpr double maxBassFrequencyHz = 261.6255653005986;

    TapeStage() noexcept { prepare(defaultSampleRateHz); }

    // Non-positive rates count as 48000; clears every filter memory and the envelope.
    void prepare(double sampleRateHz) noexcept;
    void reset() noexcept;

    void setBias(double bias) noexcept;
    void setPregain(double gain) noexcept;
    void setBassFrequencyHz(double hz) noexcept;
    void setBassBoostDb(double db) noexcept;
    void setBassQ(double q) noexcept;

    double getBias() const noexcept { return bias; }
    double getPregain() const noexcept { return pregain; }
    double getBassFrequencyHz() const noexcept { return bassFrequencyHz; }
    double getBassBoostDb() const noexcept { return bassBoostDb; }
    double getBassQ() const noexcept { return bassQ; }
    double getEnvelope() const noexcept { return envelope; }

    // True when every memory lies within limit of zero: fed silence, the stage then puts out (next to)
    // nothing, so a silent voice may skip it after reset().
    bool isSettled(double limit) const noexcept
    {
        const auto small = [limit](double x) { return std::fabs(x) <= limit; };
        return small(envelope) && small(dcLeft.x1) && small(dcLeft.y1) && small(dcRight.x1) &&
               small(dcRight.y1) && bassLeft.isSettled(limit) && bassRight.isSettled(limit);
    }

    // One stereo frame in place.
    void process(double& left, double& right) noexcept
    {
        drive().step(left, right, envelope);
        left = fastTanh(blockDc(dcLeft, fastTanh(left)));
        right = fastTanh(blockDc(dcRight, fastTanh(right)));

        if (bassFlat)
        {
            left = bassLeft.pass(left);
            right = bassRight.pass(right);
            return;
        }
        left = bassLeft.process(left, bassCoefficients);
        right = bassRight.process(right, bassCoefficients);
    }

    // frames stereo frames in place, each as process would give it.
    void processBlock(double* left, double* right, std::uint32_t frames) noexcept;

  private:
    // Pregain, the envelope that follows both channels and the bias it sets, for one frame; the block loop
    // keeps the envelope in a local.
    struct Drive
    {
        double gain, attack, release, bias;

        void step(double& left, double& right, double& envelope) const noexcept
        {
            left *= gain;
            right *= gain;
            // A non-finite sample would stick in the envelope and the filter memories for good; drop it instead.
            if (!std::isfinite(left))
                left = 0.0;
            if (!std::isfinite(right))
                right = 0.0;
            const double peak = std::max(std::fabs(left), std::fabs(right));
            const double c = peak > envelope ? attack : release;
            envelope = (1.0 - c) * peak + c * envelope;
            const double offset = envelope * bias;
            left = offset + left;
            right = offset + right;
        }
    };
    Drive drive() const noexcept { return {pregain, attackCoefficient, releaseCoefficient, bias}; }

    struct DcState
    {
        double x1 = 0.0, y1 = 0.0;
    };
    // The coefficient does not follow the sample rate: about 77 Hz at 48 kHz.
    static constexpr double dcCoefficient = 0.99;

    double blockDc(DcState& s, double x) const noexcept
    {
        const double y = (x - s.x1) + dcCoefficient * s.y1;
        s.x1 = x;
        s.y1 = y;
        return y;
    }

    // blockDc over a block, both channels as one pair.
    void blockDcRun(double* left, double* right, std::uint32_t frames) noexcept
    {
        StereoPair x1 = {dcLeft.x1, dcRight.x1};
        StereoPair y1 = {dcLeft.y1, dcRight.y1};
        for (std::uint32_t k = 0; k < frames; ++k)
        {
            const StereoPair x = {left[k], right[k]};
            const StereoPair y = (x - x1) + dcCoefficient * y1;
            x1 = x;
            y1 = y;
            left[k] = y[0];
            right[k] = y[1];
        }
        dcLeft = {x1[0], y1[0]};
        dcRight = {x1[1], y1[1]};
    }
    void redesignBass() noexcept;
    void processBlockSteps(double* left, double* right, std::uint32_t frames) noexcept;
    void processBlockWide(double* left, double* right, std::uint32_t frames) noexcept;

    double sampleRateHz = defaultSampleRateHz;
    double bias = defaultBias;
    double pregain = defaultPregain;
    double bassFrequencyHz = defaultBassFrequencyHz;
    double bassBoostDb = defaultBassBoostDb;
    double bassQ = defaultBassQ;
    BiquadCoefficients bassCoefficients;
    bool bassFlat = true; // no boost: the shelf passes the signal unchanged, only its memory moves
    BiquadState bassLeft, bassRight;
    DcState dcLeft, dcRight;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double envelope = 0.0;
};
} // namespace vorl
