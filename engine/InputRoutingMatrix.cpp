#include "InputRoutingMatrix.h"

#include <algorithm>

namespace vorl
{
namespace
{
double clampGain(double gain) noexcept { return std::clamp(gain, 0.0, 1.0); }
} // namespace

InputRoutingMatrix::InputRoutingMatrix(std::uint32_t slotCount) : count(slotCount), inputGains(slotCount) {}

StereoGainResult InputRoutingMatrix::getInputGain(std::uint32_t index) const noexcept
{
    if (index >= count)
        return {EngineStatus::invalid_voice_id, 0.0, 0.0};
    return {EngineStatus::ok, inputGains[index].left, inputGains[index].right};
}

EngineStatus InputRoutingMatrix::setInputGain(std::uint32_t index, double left, double right) noexcept
{
    if (index >= count)
        return EngineStatus::invalid_voice_id;
    inputGains[index] = {clampGain(left), clampGain(right)};
    return EngineStatus::ok;
}

EngineStatus InputRoutingMatrix::mix(std::uint64_t, std::uint32_t n, const double* gainedLeft,
                                     const double* gainedRight, double* const* outputLeft,
                                     double* const* outputRight, double* const* inputLeft,
                                     double* const* inputRight, const std::uint32_t* list,
                                     std::uint32_t listLength) noexcept
{
    if (n == 0)
        return EngineStatus::ok;
    if (gainedLeft == nullptr || gainedRight == nullptr || outputLeft == nullptr || outputRight == nullptr ||
        inputLeft == nullptr || inputRight == nullptr)
        return EngineStatus::null_pointer;
    for (std::uint32_t slot = 0; slot < count; ++slot)
        if (outputLeft[slot] == nullptr || outputRight[slot] == nullptr || inputLeft[slot] == nullptr ||
            inputRight[slot] == nullptr)
            return EngineStatus::null_pointer;
    const std::uint32_t participants = list != nullptr ? listLength : count;
    if (list != nullptr)
        for (std::uint32_t i = 0; i < listLength; ++i)
            if (list[i] >= count)
                return EngineStatus::invalid_voice_id;

    for (std::uint32_t i = 0; i < participants; ++i)
    {
        const std::uint32_t destination = list != nullptr ? list[i] : i;
        const StereoGain gain = inputGains[destination];
        double* left = inputLeft[destination];
        double* right = inputRight[destination];
        for (std::uint32_t frame = 0; frame < n; ++frame)
        {
            left[frame] = gainedLeft[frame] * gain.left;
            right[frame] = gainedRight[frame] * gain.right;
        }
    }
    return EngineStatus::ok;
}

void InputRoutingMatrix::storeHistory(double* const*, double* const*, std::uint32_t n) noexcept
{
    historyLength = n;
}
} // namespace vorl
