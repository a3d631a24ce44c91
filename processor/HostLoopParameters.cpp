#include "processor/HostLoopParameters.h"

#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
// A lane's value round-tripped through its 0..1 form: far below the window lanes' step of 0.0001 s.
constexpr float sameLaneValueTolerance = 1e-5f;

bool isLoopParameterIndex(int index)
{
    return index >= 0 && index < HostLoopParameters::count;
}

int hostIndexOf(ParameterKind kind)
{
    return hostParameterIndexForKind(kind).value_or(-1);
}
} // namespace

HostLoopParameters::HostLoopParameters() noexcept
{
    for (auto& shown : shownValues)
        shown.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
}

void HostLoopParameters::addTo(juce::AudioProcessor& processor)
{
    static_assert(loopParameterKindCount == count);
    for (int index = 0; index < count; ++index)
    {
        const auto kind = parameterKindOfHostParameter(static_cast<std::uint8_t>(index));
        const auto& row = parameterRow(*kind);
        auto parameter = std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{row.host.id, 1}, row.host.name,
            juce::NormalisableRange<float>(static_cast<float>(row.minimum), static_cast<float>(row.maximum),
                                           row.host.interval),
            static_cast<float>(row.defaultValue));
        parameters[static_cast<std::size_t>(index)] = parameter.get();
        processor.addParameter(parameter.release());
    }
}

float HostLoopParameters::laneValue(std::size_t index) const
{
    const auto* parameter = index < parameters.size() ? parameters[index] : nullptr;
    return parameter == nullptr ? 0.0f : parameter->get();
}

double HostLoopParameters::value(int index) const
{
    if (!isLoopParameterIndex(index))
        return 0.0;
    return static_cast<double>(laneValue(static_cast<std::size_t>(index)));
}

juce::AudioParameterFloat* HostLoopParameters::parameterAt(int index) const
{
    return isLoopParameterIndex(index) ? parameters[static_cast<std::size_t>(index)] : nullptr;
}

float HostLoopParameters::laneValueFor(const juce::AudioParameterFloat& parameter, double value) const
{
    const auto& range = parameter.getNormalisableRange();
    return range.convertFrom0to1(range.convertTo0to1(range.getRange().clipValue(static_cast<float>(value))));
}

void HostLoopParameters::setValue(int index, double value)
{
    auto* parameter = parameterAt(index);
    if (parameter == nullptr)
        return;
    // A move of its own: an earlier shown value must not make the intake ignore it.
    shownValues[static_cast<std::size_t>(index)].store(std::numeric_limits<float>::quiet_NaN());
    const auto& range = parameter->getNormalisableRange();
    const float limited = range.getRange().clipValue(static_cast<float>(value));
    parameter->setValueNotifyingHost(range.convertTo0to1(limited));
}

void HostLoopParameters::showValue(int index, double value)
{
    auto* parameter = parameterAt(index);
    if (parameter == nullptr)
        return;
    const float shown = laneValueFor(*parameter, value);
    if (std::fabs(parameter->get() - shown) <= sameLaneValueTolerance)
        return;
    shownValues[static_cast<std::size_t>(index)].store(shown);
    parameter->setValueNotifyingHost(parameter->getNormalisableRange().convertTo0to1(shown));
}

void HostLoopParameters::forgetOverwrittenShownValue(int index) noexcept
{
    const auto* parameter = parameterAt(index);
    if (parameter == nullptr)
        return;
    auto& pending = shownValues[static_cast<std::size_t>(index)];
    float shown = pending.load();
    if (!std::isnan(shown) && !(std::fabs(parameter->get() - shown) <= sameLaneValueTolerance))
        pending.compare_exchange_strong(shown, std::numeric_limits<float>::quiet_NaN());
}

bool HostLoopParameters::takeShownValue(std::size_t index, float laneValue) noexcept
{
    if (index >= shownValues.size())
        return false;
    float shown = shownValues[index].load();
    if (std::isnan(shown) || !(std::fabs(laneValue - shown) <= sameLaneValueTolerance))
        return false;
    // A newer value shown meanwhile stays for the block that reads its lane.
    shownValues[index].compare_exchange_strong(shown, std::numeric_limits<float>::quiet_NaN());
    return true;
}

void HostLoopParameters::setPanVolume(double pan, double volumeDb)
{
    setValue(hostIndexOf(ParameterKind::pan), pan);
    setValue(hostIndexOf(ParameterKind::volume), volumeDb);
}

void HostLoopParameters::beginGesture(int index)
{
    if (isLoopParameterIndex(index) && parameters[static_cast<std::size_t>(index)] != nullptr)
        parameters[static_cast<std::size_t>(index)]->beginChangeGesture();
}

void HostLoopParameters::endGesture(int index)
{
    if (isLoopParameterIndex(index) && parameters[static_cast<std::size_t>(index)] != nullptr)
        parameters[static_cast<std::size_t>(index)]->endChangeGesture();
}

void HostLoopParameters::beginPanVolumeGesture()
{
    beginGesture(hostIndexOf(ParameterKind::pan));
    beginGesture(hostIndexOf(ParameterKind::volume));
}

void HostLoopParameters::endPanVolumeGesture()
{
    endGesture(hostIndexOf(ParameterKind::pan));
    endGesture(hostIndexOf(ParameterKind::volume));
}
} // namespace vorl
