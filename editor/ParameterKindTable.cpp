/*
 * Turns the shared parameter table into the editor's views of it and formats values as text. Three
 * numberings meet here: the kind, which indexes the shared table; the footer place, which sets the
 * display order; and the saved number, a slot for loop kinds or a row for global ones, which must
 * stay stable. The order tables convert between them and are filled during start-up, while
 * formatParameterValueText picks the loop or global formatter by the kind's range.
 */
#include "editor/ParameterKindTable.h"

#include "controls/LengthQuantize.h"
#include "controls/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace vorl
{
namespace
{
using K = ParameterKind;

constexpr int kindNumber(ParameterKind kind)
{
    return static_cast<int>(kindIndex(kind));
}

// Sessions save the selected global row by its number in this list, so it keeps its order; the footer steps
// through the rows in the table's footer order.
constexpr ParameterKind globalRowsBySavedNumber[] = {K::preset,
                                                     K::quantizeResolution,
                                                     K::globalLfo,
                                                     K::recordChain,
                                                     K::recordThreshold,
                                                     K::quantizeBpm,
                                                     K::inputLevel,
                                                     K::dryLevel,
                                                     K::wetLevel,
                                                     K::reverbPredelay,
                                                     K::reverbInput,
                                                     K::reverbInputLowpass,
                                                     K::reverbInputHighpass,
                                                     K::reverbDamping,
                                                     K::reverbModFrequency,
                                                     K::reverbModDepth,
                                                     K::rateScale,
                                                     K::recordTruncation,
                                                     K::reverbShimmer};
static_assert(std::size(globalRowsBySavedNumber) == globalParameterKindCount);

// The footer's first places take the slot numbers 0..7; every later loop kind is its own slot. Sessions save
// the selected slot, so the numbering stays.
constexpr int leadingSlotCount = 8;

// Places count from 0 separately within the loop kinds and within the global kinds. The kind is
// not checked, so callers pass only valid ones.
int footerOrderOf(int kind)
{
    return parameterTable()[static_cast<std::size_t>(kind)].footerOrder;
}

// The loop kinds (0..46) or the global kinds (47..65) by their footer place.
template <std::size_t Count> std::array<int, Count> kindsInFooterOrder(int firstKind)
{
    std::array<int, Count> kinds{};
    // Each place in the group must occur exactly once and lie below Count: a duplicate would
    // overwrite one kind and leave another entry at 0.
    for (int kind = firstKind; kind < firstKind + static_cast<int>(Count); ++kind)
        kinds[static_cast<std::size_t>(footerOrderOf(kind))] = kind;
    return kinds;
}

const std::array<int, loopParameterKindCount>& loopKindsInFooterOrder()
{
    // A local static is ready on first use, even when loopParameterDisplayOrder asks for it during
    // start-up.
    static const auto kinds = kindsInFooterOrder<loopParameterKindCount>(0);
    return kinds;
}

int slotOfLoopKind(int kind)
{
    const int place = footerOrderOf(kind);
    // The inverse of loopSlotKind: kind 5 at place 2 is slot 2, while kind 20 at place 12 is slot
    // 20. Slots stay unique only as long as kinds 0..7 fill the first eight places.
    return place < leadingSlotCount ? place : kind;
}
} // namespace

// The table and the step order below read this array while they are initialised, so it has to stay
// defined above them.
const std::array<int, 19> globalParameterKinds = []() constexpr
{
    std::array<int, 19> kinds{};
    for (std::size_t i = 0; i < kinds.size(); ++i)
        kinds[i] = kindNumber(globalRowsBySavedNumber[i]);
    return kinds;
}
();
// The footer's global rows in its own order, each read from the one table of kinds.
const std::array<GlobalParameterDescriptor, 19> globalParameterTable = []
{
    std::array<GlobalParameterDescriptor, 19> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        // Row i describes the same kind as globalParameterKinds[i], so one saved number indexes
        // both arrays.
        const auto& row = parameterTable()[static_cast<std::size_t>(globalParameterKinds[i])];
        table[i] = {globalParameterKinds[i], row.minimum, row.maximum, row.step, row.name};
    }
    return table;
}();
const std::array<int, 19> globalParameterStepOrder = []
{
    std::array<int, 19> order{};
    const auto kinds = kindsInFooterOrder<globalParameterKindCount>(firstGlobalKind);
    // Stores saved numbers, not kinds: if recordChain stood at place 0, order[0] would be 3, its
    // position in the saved list.
    for (std::size_t place = 0; place < order.size(); ++place)
        order[place] = static_cast<int>(
            std::find(globalParameterKinds.begin(), globalParameterKinds.end(), kinds[place]) -
            globalParameterKinds.begin());
    return order;
}();
const std::array<int, 47> loopParameterDisplayOrder = []
{
    std::array<int, 47> order{};
    // The entries are slots; loopSlotKind turns them back into kinds.
    for (std::size_t place = 0; place < order.size(); ++place)
        order[place] = slotOfLoopKind(loopKindsInFooterOrder()[place]);
    return order;
}();

namespace
{
juce::String rounded(double value)
{
    // With the default rounding mode nearbyint sends ties to the even number, so 2.5 reads 2 and
    // 3.5 reads 4.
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

juce::String beatsText(double seconds, const ParameterTextContext& context)
{
    // Beats are tempo times seconds over 60: 2 seconds at 120 BPM read 4.000 beats.
    return fixedDecimals(quantizeTempo(context.quantizeBpm) * seconds / 60.0, 3) + " beats";
}

juce::String loopKindText(int kind, double value, const ParameterTextContext& context)
{
    const bool quantized = context.lengthQuantizeMode != 0;
    switch (kindAt(static_cast<std::size_t>(kind)))
    {
    case K::pan:
    case K::tapeBias:
    case K::bassQ:
    case K::postLowpassQ:
    case K::postHighpassQ: return fixedDecimals(value, 2);
    case K::volume:
        // The small slack lets a value that should be -160 but carries a rounding error still read
        // as -inf.
        if (value == -std::numeric_limits<double>::infinity() ||
            (std::isfinite(value) && value <= -159.999999999))
            return "-inf dB";
        return fixedDecimals(value, 1) + "dB";
    case K::recordKeep:
    case K::recordNew:
    case K::reverbSend:
    case K::noteSustain: return percentOfUnit(value);
    case K::loopLength:
        // Quantized lengths read in beats. Otherwise 1.5 reads 1500 ms and 2.5 reads 2.5s, with
        // the slack keeping 2 seconds itself in milliseconds.
        if (quantized)
            return beatsText(value, context);
        if (value <= 2.000000001)
            return rounded(value * 1000.0) + " ms";
        return fixedDecimals(value, 1) + "s";
    case K::loopStart: return fixedDecimals(value, 1) + "s";
    case K::rate: return formatRateText(value);
    case K::fadeTime:
    case K::noteAttack:
    case K::noteDecay:
    case K::noteRelease: return fixedDecimals(value, 2) + "s";
    case K::tapeStop: return tapeStopText(static_cast<int>(std::nearbyint(value)));
    // The value is the gain above 1, so 0.5 reads x1.50.
    case K::tapeGain: return "x" + fixedDecimals(value + 1.0, 2);
    // The value is a note number, rounded to a whole note before it becomes a frequency.
    case K::bassFrequency: return fixedDecimals(frequencyOfMidiNote(std::nearbyint(value)), 2) + "Hz";
    case K::bassBoost: return "+" + fixedDecimals(value, 1) + "dB";
    case K::postLowpass:
    case K::postHighpass: return fixedDecimals(value, 1) + "Hz";
    case K::noteStartPercent:
    case K::resetTo:
    case K::inputLive: return rounded(value) + "%";
    case K::dawSync: return onOff(value);
    case K::midiChannel: return midiChannelModeText(static_cast<int>(std::nearbyint(value)));
    case K::noteMode: return noteModeText(static_cast<int>(std::nearbyint(value)));
    case K::recordMode: return recordModeText(static_cast<int>(std::nearbyint(value)));
    case K::resetEvery:
        if (value <= 1e-9)
            return "Off";
        return quantized ? beatsText(value, context) : fixedDecimals(value, 3) + "s";
    case K::recordKeepFrequency:
        // Zero, negative and non-finite values mean no limit. Above 999 the text changes to
        // thousands, so 1500 reads 1.5k.
        if (!std::isfinite(value) || value <= 0.0)
            return "All";
        if (value > 999.0)
            return fixedDecimals(value / 1000.0, 1) + "k";
        return rounded(value) + "Hz";
    default:
        // The input loops are a range of kinds, so they are caught here and not by a case for
        // each.
        if (inputSlotOfKind(kind))
            return rounded(value) + "%";
        return fixedDecimals(value, 2);
    }
}

juce::String globalKindText(int kind, double value, const ParameterTextContext& context)
{
    switch (kindAt(static_cast<std::size_t>(kind)))
    {
    case K::preset: return context.presetName;
    case K::quantizeResolution: return lengthQuantizeName(context.lengthQuantizeMode);
    case K::recordChain:
    case K::globalLfo:
    case K::recordTruncation: return onOff(value);
    case K::recordThreshold:
        // The lowest setting, -120, switches the threshold off; the slack absorbs rounding error.
        return value <= -119.999999 ? juce::String("OFF") : fixedDecimals(value, 1) + " dBFS";
    case K::quantizeBpm: return rounded(value) + " BPM";
    case K::inputLevel:
    case K::dryLevel:
    case K::wetLevel: return fixedDecimals(value, 1) + "dB";
    case K::reverbPredelay: return fixedDecimals(value, 1) + "ms";
    case K::reverbInput:
    case K::reverbShimmer: return fixedDecimals(value, 1) + "%";
    case K::reverbInputLowpass:
    case K::reverbInputHighpass:
    case K::reverbDamping: return fixedDecimals(value, 1) + "Hz";
    case K::reverbModFrequency: return fixedDecimals(value, 2) + "Hz";
    case K::reverbModDepth: return fixedDecimals(value, 2) + "ms";
    case K::rateScale: return rateScaleName(std::clamp(static_cast<int>(std::nearbyint(value)), 0, 3));
    default: return fixedDecimals(value, 2);
    }
}
} // namespace

const LoopParameterRow& loopParameterRow(int kind)
{
    static const auto rows = []
    {
        std::array<LoopParameterRow, loopParameterKindCount> table{};
        for (std::size_t k = 0; k < table.size(); ++k)
        {
            const auto& row = parameterTable()[k];
            table[k] = {row.name, row.minimum, row.maximum, row.step, row.defaultValue};
        }
        return table;
    }();
    // Clamping keeps the returned reference valid: a negative kind gets row 0, one past the loop
    // kinds gets row 46.
    return rows[static_cast<std::size_t>(std::clamp(kind, 0, firstGlobalKind - 1))];
}

const GlobalParameterDescriptor* findGlobalParameterDescriptor(int kind)
{
    // The pointer leads into the constant table, so it stays valid and nobody frees it; other
    // kinds give null.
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
    // The index is a saved number; values outside 0..18 give the first or last row.
    return globalParameterKinds[static_cast<std::size_t>(std::clamp(index, 0, 18))];
}

int loopSlotKind(int slot)
{
    // Only the first eight slots go through the footer order. A slot outside 0..46 falls back to
    // the kind at the first place.
    if (slot >= 0 && slot < leadingSlotCount)
        return loopKindsInFooterOrder()[static_cast<std::size_t>(slot)];
    if (slot >= leadingSlotCount && slot < firstGlobalKind)
        return slot;
    return loopKindsInFooterOrder()[0];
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
    // The range tests come first so that kindAt sees only valid kinds; numbers outside the table
    // answer true.
    return kind < 0 || kind > lastKind || editorOffersLfo(kindAt(static_cast<std::size_t>(kind)));
}

bool isTextEditable(int kind)
{
    // Switches, named choices and the preset cannot be typed in as numbers. A new kind is editable
    // unless it is listed here.
    switch (kindAt(static_cast<std::size_t>(kind)))
    {
    case K::tapeStop:
    case K::dawSync:
    case K::midiChannel:
    case K::noteMode:
    case K::recordMode:
    case K::preset:
    case K::quantizeResolution:
    case K::recordChain:
    case K::globalLfo:
    case K::rateScale:
    case K::recordTruncation: return false;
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
    // Searches the shared mapping backwards, from host index to kind, so both directions agree
    // without a second table.
    for (std::uint8_t index = 0; index < loopParameterKindCount; ++index)
        if (parameterKindOfHostParameter(index) == static_cast<ParameterKind>(kind))
            return index;
    return std::nullopt;
}

int footerBassNoteOfHz(double hz)
{
    // Written as a negated test so that NaN also takes the fallback note 36. Otherwise 110 Hz
    // gives note 45, and 440 Hz gives 69, which is limited to 60.
    if (!(hz > 0.0))
        return 36;
    return std::clamp(static_cast<int>(std::nearbyint(12.0 * std::log2(hz / 440.0) + 69.0)), 24, 60);
}

double ratioToSemitones(double ratio)
{
    // A ratio of 2 gives 12 and 0.5 gives -12. Zero and negative ratios give 0, as they have no
    // logarithm.
    return ratio <= 1e-12 ? 0.0 : 12.0 * std::log2(ratio);
}

double windowLengthMaximum(double capacitySeconds, double loopStartSeconds)
{
    // What remains after the start, but never under the minimum length: capacity 10 and start 4
    // leave 6, and start 12 leaves 0.005.
    const double capacity = std::max(capacitySeconds, minLoopLengthSeconds);
    return std::max(capacity - std::min(std::max(loopStartSeconds, 0.0), capacity), minLoopLengthSeconds);
}

double windowStartMaximum(double capacitySeconds, double loopLengthSeconds)
{
    // The latest start at which the length still fits: capacity 10 and length 4 give 6, and a
    // length of 10 or more gives 0.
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
    // The pitch ignores direction, so a rate of -2 reads -2.00 (+12.0 st).
    const double magnitude = std::abs(rate);
    double semitones = magnitude <= 1e-12 ? 0.0 : 12.0 * std::log2(magnitude);
    // Shifts that would round to zero are set to exactly 0, so the text reads +0.0 and not -0.0.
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
    // Channel n is stored as n + 1, after the two special modes: 2 reads CH 1, and 17 or more
    // reads CH 16.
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
    // These range checks protect the formatters, which convert the kind to an unsigned index. Any
    // other number gets plain two-decimal text.
    if (kind >= 0 && kind < firstGlobalKind)
        return loopKindText(kind, value, context);
    if (kind >= firstGlobalKind && kind <= lastKind)
        return globalKindText(kind, value, context);
    return fixedDecimals(value, 2);
}
} // namespace vorl
