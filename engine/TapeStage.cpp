#include "engine/TapeStage.h"

#include "engine/SafeClamp.h"

#include <numbers>

namespace vorl
{
namespace
{
constexpr double attackSeconds = 0.001;
constexpr double releaseSeconds = 0.02;
constexpr double minBias = -2.0;
constexpr double maxBias = 2.0;
constexpr double minPregain = 0.0;
constexpr double maxPregain = 16.0;
constexpr double minBassBoostDb = 0.0;
constexpr double maxBassBoostDb = 24.0;
constexpr double minBassQ = 0.25;
constexpr double maxBassQ = 4.0;

double clampBassFrequency(double hz) noexcept
{
    return clampOrDefault(hz, TapeStage::minBassFrequencyHz, TapeStage::maxBassFrequencyHz,
                          TapeStage::defaultBassFrequencyHz);
}
double clampBassBoost(double db) noexcept
{
    return clampOrDefault(db, minBassBoostDb, maxBassBoostDb, TapeStage::defaultBassBoostDb);
}
double clampBassQ(double q) noexcept
{
    return clampOrDefault(q, minBassQ, maxBassQ, TapeStage::defaultBassQ);
}
} // namespace

void TapeStage::prepare(double rateHz) noexcept
{
    sampleRateHz = rateHz > 0.0 && std::isfinite(rateHz) ? rateHz : defaultSampleRateHz;
    attackCoefficient = std::exp(-1.0 / (attackSeconds * sampleRateHz));
    releaseCoefficient = std::exp(-1.0 / (releaseSeconds * sampleRateHz));
    redesignBass();
    reset();
}

void TapeStage::reset() noexcept
{
    bassLeft.reset();
    bassRight.reset();
    dcLeft = {};
    dcRight = {};
    envelope = 0.0;
}

void TapeStage::setBias(double value) noexcept
{
    bias = clampOrDefault(value, minBias, maxBias, defaultBias);
}

void TapeStage::setPregain(double gain) noexcept
{
    pregain = clampOrDefault(gain, minPregain, maxPregain, defaultPregain);
}

void TapeStage::setBassFrequencyHz(double hz) noexcept
{
    bassFrequencyHz = clampBassFrequency(hz);
    redesignBass();
}

void TapeStage::setBassBoostDb(double db) noexcept
{
    bassBoostDb = clampBassBoost(db);
    redesignBass();
}

void TapeStage::setBassQ(double q) noexcept
{
    bassQ = clampBassQ(q);
    redesignBass();
}

// Bilinear second-order low shelf with its sqrt(2) damping replaced by 1/Q: Q 0.7071 is the Butterworth shelf.
void TapeStage::redesignBass() noexcept
{
    const double gainDb = clampBassBoost(bassBoostDb);
    const double q = clampBassQ(bassQ);
    const double f = std::min(std::max(clampBassFrequency(bassFrequencyHz), 1.0), 0.49 * sampleRateHz);
    bassCoefficients = {};
    bassFlat = true;
    if (gainDb <= 0.0)
        return;

    const double v = std::pow(10.0, gainDb / 20.0);
    const double sqrtV = std::sqrt(v);
    const double k = std::tan(std::numbers::pi * f / sampleRateHz);
    const double kk = k * k;
    const double n = 1.0 + k / q + kk;
    if (!(n > 0.0))
        return;
    bassCoefficients.b0 = (1.0 + sqrtV * k / q + v * kk) / n;
    bassCoefficients.b1 = 2.0 * (v * kk - 1.0) / n;
    bassCoefficients.b2 = (1.0 - sqrtV * k / q + v * kk) / n;
    bassCoefficients.a1 = 2.0 * (kk - 1.0) / n;
    bassCoefficients.a2 = (1.0 - k / q + kk) / n;
    bassFlat = false;
}
} // namespace vorl
