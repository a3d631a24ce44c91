#pragma once

#include "engine/FVerbDSP.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorl
{
// Runs the single-precision FVerb on the engine's double signals, with float scratch sized by configure.
// Owned by the reverb bus; configure and clear outside the audio thread's block path, run and the setters on
// it.
class FVerbRunner
{
  public:
    // Creates the reverb on first use, initialises it at the rate (48000 when not positive) with the bus's
    // decay, density and diffusion, and sizes the scratch for blocks of maxBlockFrames.
    void configure(double sampleRate, std::uint64_t maxBlockFrames);
    // frames of input to output. Samples that are not finite or beyond float range enter as 0; a block whose
    // output overflows clears the reverb and returns silence, so a bad value never keeps ringing in the tank.
    void run(const double* inLeft, const double* inRight, double* outLeft, double* outRight,
             std::uint64_t frames) noexcept;
    void clear() noexcept;

    void setPredelayMs(double ms) noexcept;
    void setInputPercent(double percent) noexcept; // limited to 0..100
    void setInputLowpassHz(double hz) noexcept;
    void setInputHighpassHz(double hz) noexcept;
    void setDampingHz(double hz) noexcept;
    void setModFrequencyHz(double hz) noexcept;
    void setModDepthMs(double ms) noexcept;

    // The reverb with its controls as last written; null before the first configure.
    const FVerbDSP* dsp() const noexcept { return reverb.get(); }

  private:
    std::unique_ptr<FVerbDSP> reverb;
    std::vector<float> inputLeft;
    std::vector<float> inputRight;
    std::vector<float> outputLeft;
    std::vector<float> outputRight;
    std::array<const float*, 2> inputs{};
    std::array<float*, 2> outputs{};
};
} // namespace vorl
