#pragma once

#include "EngineStatus.h"

#include <cstdint>
#include <vector>

namespace vorl
{
struct StereoGain
{
    double left = 0.0;
    double right = 0.0;
};

struct StereoGainResult
{
    EngineStatus status = EngineStatus::ok;
    double left = 0.0;
    double right = 0.0;
};

// Builds each loop's record input from the engine input. Stand-in until loop-to-loop feeds land: only the
// external-input gains exist so far.
class InputRoutingMatrix
{
public:
    explicit InputRoutingMatrix(std::uint32_t slotCount);

    StereoGainResult getInputGain(std::uint32_t index) const noexcept;
    // Gains clamp into [0, 1].
    EngineStatus setInputGain(std::uint32_t index, double left, double right) noexcept;

    // Writes the input of every listed slot (every slot when list is null) for n frames.
    EngineStatus mix(std::uint64_t blockStart, std::uint32_t n, const double* gainedLeft, const double* gainedRight,
                     double* const* outputLeft, double* const* outputRight, double* const* inputLeft,
                     double* const* inputRight, const std::uint32_t* list, std::uint32_t listLength) noexcept;
    void storeHistory(double* const* outputLeft, double* const* outputRight, std::uint32_t n) noexcept;

private:
    std::uint32_t count = 0;
    std::vector<StereoGain> inputGains; // written by setters on the audio thread or between blocks
    std::uint32_t historyLength = 0;
};
} // namespace vorl
