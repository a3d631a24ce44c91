#pragma once

#include "controls/GlobalControls.h"
#include "controls/LoopControls.h"
#include "controls/ParameterKind.h"
#include "controls/VoiceParameters.h"

#include <array>
#include <optional>
#include <span>

namespace vorl
{
enum class ParameterValueType : std::uint8_t
{
    real,
    integer,     // stored rounded, halves to even
    wholeNumber, // stored rounded, halves away from zero
    toggle,      // on at 0.5 and above
};

// The host parameter that mirrors a loop kind, acting on the active loop.
struct HostParameterView
{
    int index = -1; // the host's parameter number, -1 for global kinds
    const char* id = nullptr;
    const char* name = nullptr; // the host's shorter name where it differs from the editor's
    float interval = 0.0f;      // the host's resolution, finer than the editor's step
};

// The names Lua's o.set and o.get give a kind: its value's key and the start of its LFO cell's keys
// ("pan_lfo_" + "period"); null where Lua names none.
struct LuaKey
{
    const char* value = nullptr;
    const char* lfo = nullptr;
};

// One row per kind: everything a host lane, a MIDI controller, an LFO cell, the editor or saved state needs
// to know about the value. Ranges and defaults are in the kind's own units (bass frequency as a MIDI note).
struct ParameterRow
{
    ParameterKind kind;
    const char* name; // as the editor shows it
    double minimum;
    double maximum; // Loop Start and Loop Length: the editor further limits them to the loop's capacity
    double step;    // the editor's step
    double defaultValue;
    const char* unit;
    ParameterValueType type;
    bool carriesLfo; // an LFO cell may drive it (saved state and the processor accept it)
    LuaKey lua;
    // The kind's place as the editor's footer steps through its mode: 0..46 among the loop kinds, 0..18
    // among the global ones.
    int footerOrder;
    HostParameterView host;
    // Converts a loop kind's value into the loop's parameters; null for global kinds and the input slots,
    // whose target depends on the loop list.
    void (*writeLoopValue)(VoiceParameters&, double) = nullptr;
    // The global override an LFO of a global kind drives; null where none does.
    std::optional<double> GlobalControlUpdate::*globalField = nullptr;
};

// The whole table, in kind order.
std::span<const ParameterRow, parameterKindCount> parameterTable() noexcept;

inline const ParameterRow& parameterRow(ParameterKind kind) noexcept
{
    return parameterTable()[kindIndex(kind)];
}

// Which loop kind a host parameter index (0..46) drives; none for 47 and above.
std::optional<ParameterKind> parameterKindOfHostParameter(std::uint8_t index) noexcept;

// The host parameter index of a loop kind; none for global kinds.
std::optional<int> hostParameterIndexForKind(ParameterKind kind) noexcept;

// The kinds an LFO cell may drive: every kind but the switches and modes.
inline bool isModulatableKind(ParameterKind kind) noexcept
{
    return kindIndex(kind) < parameterKindCount && parameterRow(kind).carriesLfo;
}

// The editor offers no LFO for Bass Freq, a note number, though the processor accepts a saved one.
bool editorOffersLfo(ParameterKind kind) noexcept;

// The tape stage takes a pre-gain factor; the loop value is the gain added to unity, so 0 leaves the level.
constexpr double tapePregainFactor(double tapeGain) noexcept
{
    return tapeGain + 1.0;
}

double frequencyOfMidiNote(double note) noexcept;

// Loop number (1..16) fed through each input slot of one loop: the k-th other loop in loop-list order, 0 when
// the loop has fewer other loops. Gathered once per block so the writes below need no loop list.
using InputSlotSources = std::array<int, inputSlotCount>;

// Writes one per-loop kind into the parameters with its row's conversion (bass frequency from a MIDI note
// number, modes rounded, percentages limited). An input slot without a source loop is dropped.
void writeParameterKindValue(VoiceParameters& parameters, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged,
                             bool& startChanged) noexcept;

// The same for an LFO's value; a moved start or length also marks the block's window as changed.
void writeModulatedKindValue(LoopControls& controls, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged,
                             bool& startChanged) noexcept;
} // namespace vorl
