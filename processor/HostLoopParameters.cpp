#include "processor/HostLoopParameters.h"

namespace vorl
{
namespace
{
bool isLoopParameterIndex(int index)
{
    return index >= 0 && index < HostLoopParameters::count;
}

int hostIndexOf(ParameterKind kind)
{
    return hostParameterIndexForKind(kind).value_or(-1);
}
} // namespace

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

void HostLoopParameters::setValue(int index, double value)
{
    if (!isLoopParameterIndex(index))
        return;
    auto* parameter = parameters[static_cast<std::size_t>(index)];
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    const float limited = range.getRange().clipValue(static_cast<float>(value));
    parameter->setValueNotifyingHost(range.convertTo0to1(limited));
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
