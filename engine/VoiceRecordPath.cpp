/*
 * Holds the settings side of a voice's recording: configure binds the writer and recorder to the
 * buffers, window and rate and puts gains and filter back to neutral, and the setters bring later
 * values into range before they take effect.
 */
#include "engine/VoiceRecordPath.h"

#include "engine/SafeClamp.h"

namespace vorl
{
void VoiceRecordPath::configure(double* left, double* right, std::uint32_t capacityFrames,
                                std::uint32_t loopStart, std::uint32_t loopEnd, double sampleRate) noexcept
{
    writer.setup(left, right, capacityFrames, loopStart, loopEnd, sampleRate);
    writer.resetTail(loopEnd);
    // The whole loop window counts as recorded from the start.
    writer.recorded = {loopStart, loopEnd};
    recorder.setSampleRate(sampleRate);
    keepFilterHz = 0.0;
    keepGain.reset(1.0);
    newGain.reset(1.0);
    // The remembered slew times go back to zero together with the gains, so they do not describe
    // ramps from before the reset.
    keepSlewSeconds = 0.0;
    newSlewSeconds = 0.0;
}

void VoiceRecordPath::setKeepGain(double gain) noexcept
{
    setTargetIfNew(keepGain, clampOrDefault(gain, 0.0, 1.0, 1.0));
}

void VoiceRecordPath::setNewGain(double gain) noexcept
{
    setTargetIfNew(newGain, clampOrDefault(gain, 0.0, 1.0, 1.0));
}

void VoiceRecordPath::setKeepGainSlew(double seconds, double sampleRate) noexcept
{
    setRampIfNew(keepGain, seconds, keepSlewSeconds, sampleRate);
}

void VoiceRecordPath::setNewGainSlew(double seconds, double sampleRate) noexcept
{
    setRampIfNew(newGain, seconds, newSlewSeconds, sampleRate);
}

void VoiceRecordPath::setKeepFilterHz(double hz) noexcept
{
    // NaN fails the comparison and infinity the finite test, so both turn the filter off, as zero
    // and negative values do. A tiny positive value is raised to the minimum instead, leaving 0.0
    // to mean off.
    const bool on = hz > 0.0 && std::isfinite(hz);
    keepFilterHz = on ? std::clamp(hz, minKeepFilterHz, maxKeepFilterHz) : 0.0;
}
} // namespace vorl
