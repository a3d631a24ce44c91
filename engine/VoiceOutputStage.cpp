#include "engine/VoiceOutputStage.h"

#include "engine/SafeClamp.h"

#include <cmath>
#include <numbers>

namespace vorl
{
namespace
{
// Below this every memory of the tape and the post filters counts as rung out: fed silence, what is left of
// them could not move an output sample by more than about this much.
constexpr double silenceLimit = 1e-15;
} // namespace

void VoiceOutputStage::prepare(double sampleRate) noexcept
{
    volume.reset(1.0);
    pan.reset(0.0);
    volumeRampSeconds = 0.0;
    panRampSeconds = 0.0;
    postFilter.prepare(sampleRate);
    tape.prepare(sampleRate);
}

void VoiceOutputStage::setVolumeRamp(double seconds, double sampleRate) noexcept
{
    setRampIfNew(volume, seconds, volumeRampSeconds, sampleRate);
}

void VoiceOutputStage::setPanRamp(double seconds, double sampleRate) noexcept
{
    setRampIfNew(pan, seconds, panRampSeconds, sampleRate);
}

void VoiceOutputStage::setVolumeGain(double gain) noexcept
{
    setTargetIfNew(volume, clampOrDefault(gain, 0.0, maxVolumeGain, 1.0));
}

void VoiceOutputStage::setPan(double panValue) noexcept
{
    setTargetIfNew(pan, clampOrDefault(panValue, -1.0, 1.0, 0.0));
}

bool VoiceOutputStage::atRest() const noexcept
{
    return clearedBySilence || (tape.isSettled(silenceLimit) && postFilter.isSettled(silenceLimit));
}

void VoiceOutputStage::passSilence(std::uint32_t frames) noexcept
{
    stepFrames(volume, frames);
    stepFrames(pan, frames);
    // What is left in them is below the limit: drop it.
    if (!clearedBySilence)
    {
        tape.reset();
        postFilter.reset();
        clearedBySilence = true;
    }
}

// Each output sample goes through the same operations in the same order as one frame at a time.
void VoiceOutputStage::process(double* left, double* right, double* outLeft, double* outRight,
                               std::uint32_t frames) noexcept
{
    clearedBySilence = false;
    tape.processBlock(left, right, frames);
    postFilter.processBlock(left, right, frames);
    applyPanVolume(left, right, outLeft, outRight, frames);
}

void VoiceOutputStage::updatePanGains(double panValue) noexcept
{
    if (panValue == gainsPan)
        return;
    const double theta = (panValue + 1.0) * std::numbers::pi / 4.0;
    gainsPan = panValue;
    panLeftGain = std::cos(theta);
    panRightGain = std::sin(theta);
}

void VoiceOutputStage::applyPanVolume(const double* left, const double* right, double* outLeft,
                                      double* outRight, std::uint32_t frames) noexcept
{
    if (!isRamping(volume) && !isRamping(pan))
    {
        // Settled: every frame's step would give the targets.
        const double gain = volume.step();
        updatePanGains(pan.step());
        const double leftGain = panLeftGain;
        const double rightGain = panRightGain;
        for (std::uint32_t k = 0; k < frames; ++k)
        {
            outLeft[k] = left[k] * leftGain * gain;
            outRight[k] = right[k] * rightGain * gain;
        }
        return;
    }
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        const double gain = volume.step();
        updatePanGains(pan.step());
        outLeft[k] = left[k] * panLeftGain * gain;
        outRight[k] = right[k] * panRightGain * gain;
    }
}
} // namespace vorl
