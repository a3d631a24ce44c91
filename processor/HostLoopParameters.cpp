/*
 * Exposes the loop values as host automation parameters and tells the plug-in's own writes apart
 * from moves by the host. addTo creates the parameters and has to run before values or gestures
 * have any effect. An edit goes through setValue, which records the written value as the plug-in's
 * own while a gesture is open; readLane later matches the parameter against that record. The two
 * sides share no lock: a per-lane write counter makes a read that overlaps a write come back
 * empty.
 */
#include "processor/HostLoopParameters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
bool isLoopParameterIndex(int index)
{
    return index >= 0 && index < HostLoopParameters::count;
}

// The upper 32 bits count writes begun, the lower 32 those still running. One write takes the word
// from 0 to 0x100000001 and then to 0x100000000, so a reader that a whole write slips past still
// sees a changed word.
constexpr std::uint64_t writeBegun = std::uint64_t{1} << 32;
constexpr std::uint64_t writesUnderWay = writeBegun - 1;

int hostIndexOf(ParameterKind kind)
{
    // A kind without a host parameter becomes -1, which the index checks in setValue and the
    // gesture methods turn into a no-op.
    return hostParameterIndexForKind(kind).value_or(-1);
}
} // namespace

HostLoopParameters::HostLoopParameters() noexcept
{
    // NaN marks a lane with no own write waiting to be recognised.
    for (auto& own : ownValues)
        own.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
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
        // The processor takes ownership here; the raw pointer kept above is valid only while the
        // processor holds the parameter.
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
    const float normalised = range.convertTo0to1(limited);
    // The editor's edit reaches its loop by its own change; what it shows the host here is not a move of the
    // host's. A restore takes its values itself.
    const auto lane = static_cast<std::size_t>(index);
    auto& writes = ownWrites[lane];
    // Counted before either store, so that a reader cannot pair the new parameter value with the
    // old own value and take the edit for a host move.
    writes.fetch_add(writeBegun + 1);
    // The parameter converts the same normalised number the same way, so rounding and snapping
    // leave both values equal.
    ownValues[lane].store(openGestures[lane] > 0 ? parameter->convertFrom0to1(normalised)
                                                 : std::numeric_limits<float>::quiet_NaN());
    static_cast<juce::AudioProcessorParameter*>(parameter)->setValue(normalised);
    writes.fetch_sub(1);
    // The host hears of it outside the write, which keeps a block that reads the lane meanwhile from waiting a
    // block more.
    parameter->sendValueChangedMessageToListeners(normalised);
}

std::optional<HostLoopParameters::LaneRead> HostLoopParameters::readLane(std::size_t index) noexcept
{
    if (index >= ownValues.size())
        return std::nullopt;
    const auto writesBefore = ownWrites[index].load();
    if ((writesBefore & writesUnderWay) != 0)
        return std::nullopt;
    LaneRead read;
    read.value = laneValue(index);
    float own = ownValues[index].load();
    if (ownWrites[index].load() != writesBefore)
        return std::nullopt;
    read.own = !std::isnan(own) && std::fabs(read.value - own) <= moveTolerance;
    // A newer write of the plug-in's begun since stays for the block that reads its lane.
    if (read.own)
        ownValues[index].compare_exchange_strong(own, std::numeric_limits<float>::quiet_NaN());
    return read;
}

void HostLoopParameters::setPanVolume(double pan, double volumeDb)
{
    // These are two separate lane writes, so a reader may meet the new pan with the old volume.
    setValue(hostIndexOf(ParameterKind::pan), pan);
    setValue(hostIndexOf(ParameterKind::volume), volumeDb);
}

void HostLoopParameters::beginGesture(int index)
{
    if (!isLoopParameterIndex(index) || parameters[static_cast<std::size_t>(index)] == nullptr)
        return;
    ++openGestures[static_cast<std::size_t>(index)];
    parameters[static_cast<std::size_t>(index)]->beginChangeGesture();
}

void HostLoopParameters::endGesture(int index)
{
    if (!isLoopParameterIndex(index) || parameters[static_cast<std::size_t>(index)] == nullptr)
        return;
    auto& open = openGestures[static_cast<std::size_t>(index)];
    // Held at zero, since a count of -1 would make the next begin look like no open gesture.
    open = std::max(open - 1, 0);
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
