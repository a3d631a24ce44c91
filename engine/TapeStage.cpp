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

namespace
{
bool cpuHasAvx2() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}
// Set once at load, before any block.
const bool wideVectors = cpuHasAvx2();
} // namespace

[[gnu::always_inline]] inline void TapeStage::processBlockSteps(double* left, double* right,
                                                                std::uint32_t frames) noexcept
{
    const Drive stepDrive = drive();
    double env = envelope;
    for (std::uint32_t k = 0; k < frames; ++k)
        stepDrive.step(left[k], right[k], env);
    envelope = env;
    // The saturations run over the block, the DC blockers (recursive) between them.
    fastTanhBlock(left, frames);
    fastTanhBlock(right, frames);
    blockDcRun(left, right, frames);
    fastTanhBlock(left, frames);
    fastTanhBlock(right, frames);
    if (bassFlat)
    {
        // The shelf passes the signal; only its memory of the last two frames moves.
        if (frames >= 2)
        {
            bassLeft.pass(left[frames - 2]);
            bassRight.pass(right[frames - 2]);
        }
        if (frames >= 1)
        {
            bassLeft.pass(left[frames - 1]);
            bassRight.pass(right[frames - 1]);
        }
        return;
    }
    BiquadPair bass = BiquadPair::of(bassLeft, bassRight);
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        const StereoPair y = bass.process(StereoPair{left[k], right[k]}, bassCoefficients);
        left[k] = y[0];
        right[k] = y[1];
    }
    bass.store(bassLeft, bassRight);
}

// The saturations are most of the stage's time and vectorise: with AVX2 the same loops take four values an
// instruction instead of two. Lane by lane the operations are the same (no fused multiply-add), so the output
// is the same on every machine.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"), flatten))
#endif
void TapeStage::processBlockWide(double* left, double* right, std::uint32_t frames) noexcept
{
    processBlockSteps(left, right, frames);
}

void TapeStage::processBlock(double* left, double* right, std::uint32_t frames) noexcept
{
    if (wideVectors)
        processBlockWide(left, right, frames);
    else
        processBlockSteps(left, right, frames);
}
} // namespace vorl
