#include "editor/ParameterKindTable.h"

#include "controls/ParameterTable.h"
#include "state/LoopUiSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
const std::array<int, 19> globalParameterKinds{47, 48, 62, 49, 50, 51, 52, 53, 54, 55,
                                               56, 57, 58, 59, 60, 61, 63, 64, 65};
// The footer's global rows in its own order, each read from the one table of kinds.
const std::array<GlobalParameterDescriptor, 19> globalParameterTable = []
{
    std::array<GlobalParameterDescriptor, 19> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = parameterTable()[static_cast<std::size_t>(globalParameterKinds[i])];
        table[i] = {globalParameterKinds[i], row.minimum, row.maximum, row.step, row.name};
    }
    return table;
}();
const std::array<int, 19> globalParameterStepOrder{0, 1,  5,  2,  3,  17, 4,  6,  7, 8,
                                                   9, 10, 11, 12, 13, 14, 15, 18, 16};
const std::array<int, 47> loopParameterDisplayOrder{
    0,  1,  2,  3,  4,  5,  6,  7,  45, 43, 44, 8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 26, 19,
    20, 21, 22, 23, 24, 25, 27, 46, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42};

namespace
{
juce::String rounded(double value)
{
    return juce::String(static_cast<juce::int64>(std::nearbyint(value)));
}
juce::String percentOfUnit(double value)
{
    return rounded(value * 100.0) + "%";
}
juce::String onOff(double value)
{
    return value >= 0.5 ? "ON" : "OFF";
}

juce::String lengthQuantizeNameOf(int mode)
{
    static constexpr const char* names[] = {"1/32", "1/16", "1/8", "1/4", "1/2", "1"};
    return mode >= 1 && mode <= 6 ? names[mode - 1] : "UNQUANTIZED";
}

juce::String rateScaleNameOf(int mode)
{
    switch (mode)
    {
    case 1: return "Major scale";
    case 2: return "Minor scale";
    case 3: return "Music Interval";
    default: return "0.1 semitone";
    }
}

juce::String beatsText(double seconds, const ParameterTextContext& context)
{
    return fixedDecimals(quantizeTempo(context.quantizeBpm) * seconds / 60.0, 3) + " beats";
}

juce::String loopKindText(int kind, double value, const ParameterTextContext& context)
{
    const bool quantized = context.lengthQuantizeMode != 0;
    switch (kind)
    {
    case 0:
    case 10:
    case 14:
    case 16:
    case 18: return fixedDecimals(value, 2);
    case 1:
        if (value == -std::numeric_limits<double>::infinity() ||
            (std::isfinite(value) && value <= -159.999999999))
            return "-inf dB";
        return fixedDecimals(value, 1) + "dB";
    case 2:
    case 3:
    case 8:
    case 21: return percentOfUnit(value);
    case 4:
        if (quantized)
            return beatsText(value, context);
        if (value <= 2.000000001)
            return rounded(value * 1000.0) + " ms";
        return fixedDecimals(value, 1) + "s";
    case 5: return fixedDecimals(value, 1) + "s";
    case 6: return formatRateText(value);
    case 7:
    case 19:
    case 20:
    case 22: return fixedDecimals(value, 2) + "s";
    case 9: return tapeStopText(static_cast<int>(std::nearbyint(value)));
    case 11: return "x" + fixedDecimals(value + 1.0, 2);
    case 12: return fixedDecimals(noteToHz(std::nearbyint(value)), 2) + "Hz";
    case 13: return "+" + fixedDecimals(value, 1) + "dB";
    case 15:
    case 17: return fixedDecimals(value, 1) + "Hz";
    case 23:
    case 44:
    case 46: return rounded(value) + "%";
    case 24: return onOff(value);
    case 25: return midiChannelModeText(static_cast<int>(std::nearbyint(value)));
    case 26: return noteModeText(static_cast<int>(std::nearbyint(value)));
    case 27: return recordModeText(static_cast<int>(std::nearbyint(value)));
    case 43:
        if (value <= 1e-9)
            return "Off";
        return quantized ? beatsText(value, context) : fixedDecimals(value, 3) + "s";
    case 45:
        if (!std::isfinite(value) || value <= 0.0)
            return "All";
        if (value > 999.0)
            return fixedDecimals(value / 1000.0, 1) + "k";
        return rounded(value) + "Hz";
    default:
        if (inputSlotOfKind(kind))
            return rounded(value) + "%";
        return fixedDecimals(value, 2);
    }
}

juce::String globalKindText(int kind, double value, const ParameterTextContext& context)
{
    switch (kind)
    {
    case 47: return context.presetName;
    case 48: return lengthQuantizeNameOf(context.lengthQuantizeMode);
    case 49:
    case 62:
    case 64: return onOff(value);
    case 50: return value <= -119.999999 ? juce::String("OFF") : fixedDecimals(value, 1) + " dBFS";
    case 51: return rounded(value) + " BPM";
    case 52:
    case 53:
    case 54: return fixedDecimals(value, 1) + "dB";
    case 55: return fixedDecimals(value, 1) + "ms";
    case 56:
    case 65: return fixedDecimals(value, 1) + "%";
    case 57:
    case 58:
    case 59: return fixedDecimals(value, 1) + "Hz";
    case 60: return fixedDecimals(value, 2) + "Hz";
    case 61: return fixedDecimals(value, 2) + "ms";
    case 63: return rateScaleNameOf(std::clamp(static_cast<int>(std::nearbyint(value)), 0, 3));
    default: return fixedDecimals(value, 2);
    }
}
} // namespace

const LoopParameterRow& loopParameterRow(int kind)
{
    static const auto rows = []
    {
        std::array<LoopParameterRow, 47> table{};
        for (std::size_t k = 0; k < table.size(); ++k)
        {
            const auto& row = parameterTable()[k];
            table[k] = {row.name, row.minimum, row.maximum, row.step, row.defaultValue};
        }
        return table;
    }();
    return rows[static_cast<std::size_t>(std::clamp(kind, 0, 46))];
}

const GlobalParameterDescriptor* findGlobalParameterDescriptor(int kind)
{
    for (const auto& descriptor : globalParameterTable)
        if (descriptor.kind == kind)
            return &descriptor;
    return nullptr;
}

int globalParameterCount()
{
    return static_cast<int>(globalParameterTable.size());
}

int globalKindAt(int index)
{
    return globalParameterKinds[static_cast<std::size_t>(std::clamp(index, 0, 18))];
}

int loopSlotKind(int slot)
{
    static constexpr int leadingSlotKinds[] = {1, 0, 6, 5, 4, 7, 3, 2};
    if (slot >= 0 && slot < 8)
        return leadingSlotKinds[slot];
    if (slot >= 8 && slot <= 46)
        return slot;
    return 1;
}

std::optional<int> inputSlotOfKind(int kind)
{
    if (kind >= firstInputLoopKind && kind <= lastInputLoopKind)
        return kind - firstInputLoopKind;
    return std::nullopt;
}

bool isLoopKind(int kind)
{
    return kind < firstGlobalKind;
}

bool isLfoCapable(int kind)
{
    return kind < 0 || kind > lastKind || editorOffersLfo(kindAt(static_cast<std::size_t>(kind)));
}

bool isTextEditable(int kind)
{
    switch (kind)
    {
    case 9:
    case 24:
    case 25:
    case 26:
    case 27:
    case 47:
    case 48:
    case 49:
    case 62:
    case 63:
    case 64: return false;
    default: return true;
    }
}

int clampKindIndex(int kind)
{
    return std::clamp(kind, 0, lastKind);
}

std::optional<int> hostParameterIndexForKind(int kind)
{
    if (kind < 0 || kind >= firstGlobalKind)
        return std::nullopt;
    for (std::uint8_t index = 0; index < loopParameterKindCount; ++index)
        if (parameterKindOfHostParameter(index) == static_cast<ParameterKind>(kind))
            return index;
    return std::nullopt;
}

int footerBassNoteOfHz(double hz)
{
    if (!(hz > 0.0))
        return 36;
    return std::clamp(static_cast<int>(std::nearbyint(12.0 * std::log2(hz / 440.0) + 69.0)), 24, 60);
}

double ratioToSemitones(double ratio)
{
    return ratio <= 1e-12 ? 0.0 : 12.0 * std::log2(ratio);
}

double windowLengthMaximum(double capacitySeconds, double loopStartSeconds)
{
    const double capacity = std::max(capacitySeconds, minLoopLengthSeconds);
    return std::max(capacity - std::min(std::max(loopStartSeconds, 0.0), capacity), minLoopLengthSeconds);
}

double windowStartMaximum(double capacitySeconds, double loopLengthSeconds)
{
    const double capacity = std::max(capacitySeconds, minLoopLengthSeconds);
    return std::max(capacity - std::min(std::max(loopLengthSeconds, minLoopLengthSeconds), capacity), 0.0);
}

double quantizeTempo(double bpm)
{
    return std::round(std::clamp(bpm, 1.0, 300.0));
}

juce::String fixedDecimals(double value, int decimals)
{
    return juce::String(value, decimals);
}

juce::String formatRateText(double rate)
{
    const double magnitude = std::abs(rate);
    double semitones = magnitude <= 1e-12 ? 0.0 : 12.0 * std::log2(magnitude);
    if (std::abs(semitones) < 0.05)
        semitones = 0.0;
    const juce::String sign = semitones >= 0.0 ? "+" : "";
    return fixedDecimals(rate, 2) + " (" + sign + fixedDecimals(semitones, 1) + " st)";
}

juce::String tapeStopText(int mode)
{
    if (mode <= 0)
        return "None";
    if (mode == 1)
        return "Start";
    if (mode == 2)
        return "Stop";
    return "Start+Stop";
}

juce::String midiChannelModeText(int mode)
{
    if (mode <= 0)
        return "NONE";
    if (mode == 1)
        return "ANY";
    return "CH " + juce::String(std::min(mode, 17) - 1);
}

juce::String noteModeText(int mode)
{
    return mode > 0 ? "One-shot" : "Mellotron";
}
juce::String recordModeText(int mode)
{
    return mode > 0 ? "Once" : "Continuous";
}

juce::String formatParameterValueText(int kind, double value, const ParameterTextContext& context)
{
    if (kind >= 0 && kind < firstGlobalKind)
        return loopKindText(kind, value, context);
    if (kind >= firstGlobalKind && kind <= lastKind)
        return globalKindText(kind, value, context);
    return fixedDecimals(value, 2);
}
} // namespace vorl
