#pragma once

#include <cmath>
#include <numbers>

namespace vorl::test
{
// Steady-state gain in dB of a stereo per-frame processor for a sine on both channels: the processor settles
// for settleFrames, then the output's RMS over the next measureFrames is compared with the input's.
template <typename Process>
double sineGainDb(Process&& process, double frequencyHz, double sampleRateHz, double amplitude = 0.5,
                  int settleFrames = 48000, int measureFrames = 48000)
{
    double inEnergy = 0.0;
    double outEnergy = 0.0;
    for (int i = 0; i < settleFrames + measureFrames; ++i)
    {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * frequencyHz * i / sampleRateHz);
        double left = x;
        double right = x;
        process(left, right);
        if (i < settleFrames)
            continue;
        inEnergy += x * x;
        outEnergy += left * left;
    }
    return 10.0 * std::log10(outEnergy / inEnergy);
}
} // namespace vorl::test
