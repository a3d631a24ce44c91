// The 47 per-loop host parameters and the editor's access to them.
#include "processor/VORLProcessor.h"

#include "controls/ParameterTable.h"

namespace
{
bool isLoopParameterIndex(int index)
{
    return index >= 0 && index < VORLProcessor::loopParameterCount;
}

int hostIndexOf(vorl::ParameterKind kind)
{
    return vorl::hostParameterIndexForKind(kind).value_or(-1);
}
} // namespace

void VORLProcessor::addLoopParameters()
{
    static_assert(vorl::loopParameterKindCount == loopParameterCount);
    for (int index = 0; index < loopParameterCount; ++index)
    {
        const auto kind = vorl::parameterKindOfHostParameter(static_cast<std::uint8_t>(index));
        const auto& row = vorl::parameterRow(*kind);
        auto parameter = std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{row.host.id, 1}, row.host.name,
            juce::NormalisableRange<float>(static_cast<float>(row.minimum), static_cast<float>(row.maximum),
                                           row.host.interval),
            static_cast<float>(row.defaultValue));
        loopParameters[static_cast<std::size_t>(index)] = parameter.get();
        addParameter(parameter.release());
    }
}

double VORLProcessor::getParameterValue(int index) const
{
    if (!isLoopParameterIndex(index))
        return 0.0;
    const auto* parameter = loopParameters[static_cast<std::size_t>(index)];
    return parameter == nullptr ? 0.0 : static_cast<double>(parameter->get());
}

void VORLProcessor::setParameterValue(int index, double value)
{
    if (!isLoopParameterIndex(index))
        return;
    auto* parameter = loopParameters[static_cast<std::size_t>(index)];
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    const float limited = range.getRange().clipValue(static_cast<float>(value));
    parameter->setValueNotifyingHost(range.convertTo0to1(limited));
}

void VORLProcessor::setPanVolumeParameterValues(double pan, double volumeDb)
{
    setParameterValue(hostIndexOf(vorl::ParameterKind::pan), pan);
    setParameterValue(hostIndexOf(vorl::ParameterKind::volume), volumeDb);
}

void VORLProcessor::beginParameterGesture(int index)
{
    if (isLoopParameterIndex(index) && loopParameters[static_cast<std::size_t>(index)] != nullptr)
        loopParameters[static_cast<std::size_t>(index)]->beginChangeGesture();
}

void VORLProcessor::endParameterGesture(int index)
{
    if (isLoopParameterIndex(index) && loopParameters[static_cast<std::size_t>(index)] != nullptr)
        loopParameters[static_cast<std::size_t>(index)]->endChangeGesture();
}

void VORLProcessor::beginPanVolumeGesture()
{
    beginParameterGesture(hostIndexOf(vorl::ParameterKind::pan));
    beginParameterGesture(hostIndexOf(vorl::ParameterKind::volume));
}

void VORLProcessor::endPanVolumeGesture()
{
    endParameterGesture(hostIndexOf(vorl::ParameterKind::pan));
    endParameterGesture(hostIndexOf(vorl::ParameterKind::volume));
}
