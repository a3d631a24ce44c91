#pragma once

// The editor's rows of the 66 parameter kinds: names, limits, steps, defaults and value texts. Kinds 0..46
// are the selected loop's values, 47..65 the global ones. The host-parameter mapping and which cells the
// processor modulates come from the shared controls table.

#include "controls/ParameterKind.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace vorl
{
// The editor passes kinds as ints (footer rows, key steps); these are the enum's numbers.
inline constexpr int firstGlobalKind = static_cast<int>(kindIndex(ParameterKind::preset));
inline constexpr int lastKind = static_cast<int>(kindIndex(ParameterKind::reverbShimmer));
inline constexpr int firstInputLoopKind = static_cast<int>(kindIndex(ParameterKind::inputSlot1));
inline constexpr int lastInputLoopKind = static_cast<int>(kindIndex(ParameterKind::inputSlot15));
inline constexpr int loopLengthKind = static_cast<int>(kindIndex(ParameterKind::loopLength));
inline constexpr int loopStartKind = static_cast<int>(kindIndex(ParameterKind::loopStart));
inline constexpr int presetKind = static_cast<int>(kindIndex(ParameterKind::preset));
inline constexpr double minLoopLengthSeconds = 0.005;

struct GlobalParameterDescriptor
{
    int kind;
    double minimum;
    double maximum;
    double step;
    const char* label;
};

extern const std::array<GlobalParameterDescriptor, 19> globalParameterTable;
extern const std::array<int, 19> globalParameterKinds;
extern const std::array<int, 19> globalParameterStepOrder;
extern const std::array<int, 47> loopParameterDisplayOrder; // slot ids in footer order

struct LoopParameterRow
{
    const char* name; // input-loop kinds add their number
    double minimum;
    double maximum; // Loop Length and Loop Start: the window limit instead
    double step;
    double defaultValue;
};

const LoopParameterRow& loopParameterRow(int kind); // kind 0..46
const GlobalParameterDescriptor* findGlobalParameterDescriptor(int kind);
int globalParameterCount();
int globalKindAt(int index);
int loopSlotKind(int slot);
std::optional<int> inputSlotOfKind(int kind);
bool isLoopKind(int kind);
bool isLfoCapable(int kind);
bool isTextEditable(int kind);
int clampKindIndex(int kind);
std::optional<int> hostParameterIndexForKind(int kind);

// The footer's Bass Freq field shows notes 24..60; a loop's saved bass note keeps its own wider range.
int footerBassNoteOfHz(double hz);
double ratioToSemitones(double ratio);

// Loop Length and Loop Start limits for a loop of that capacity with the editor's current start and length.
double windowLengthMaximum(double capacitySeconds, double loopStartSeconds);
double windowStartMaximum(double capacitySeconds, double loopLengthSeconds);

// What a value text needs besides the kind and the value.
struct ParameterTextContext
{
    std::uint8_t lengthQuantizeMode = 0;
    double quantizeBpm = 120.0;
    juce::String presetName;
};

// The quantise tempo as texts use it: limited to 1..300, rounded half away from zero.
double quantizeTempo(double bpm);

// Value texts do not depend on the C locale.
juce::String formatParameterValueText(int kind, double value, const ParameterTextContext& context);
juce::String formatRateText(double rate);
juce::String tapeStopText(int mode);
juce::String midiChannelModeText(int mode);
juce::String noteModeText(int mode);
juce::String recordModeText(int mode);
juce::String fixedDecimals(double value, int decimals);
} // namespace vorl
