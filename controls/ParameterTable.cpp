/*
 * Keeps one constant row per parameter kind and answers lookups and writes from it. A row joins a
 * kind's range, default and labels with its host parameter and the function that stores its value,
 * or with the global update field it belongs to. The rows stand in kind order, and the host index
 * lookup is derived from them while compiling. Writes start from a kind, pass the loop-kind test,
 * then go either to an input slot's source loop or through the row's own function. LFO writes add
 * a modulation test in front and raise the block's change flags afterwards.
 */
#include "controls/ParameterTable.h"

#include "controls/ControlClamps.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
using K = ParameterKind;
using T = ParameterValueType;
using U = GlobalControlUpdate;
using P = VoiceParameters;

// The bass, post lowpass and post highpass Q rows share this default.
constexpr double qDefault = 0.7071067811865476; // 1/sqrt(2)

int roundedMode(double value) noexcept
{
    // The cast alone would cut off the fraction, turning 1.6 into mode 1; rounding first gives 2.
    return static_cast<int>(roundHalfToEven(value));
}

// A row for a loop kind's plain value.
#define VORL_VALUE(field) [](P& p, double v) noexcept { p.field = v; }
// The lambdas in these macros capture nothing, so they convert to plain function pointers and can
// sit in a constexpr table.
#define VORL_MODE(field) [](P& p, double v) noexcept { p.field = roundedMode(v); }
// The channel, note and record modes are limited to their ranges as they are written; the tape stop mode only
// rounds here and is limited where the block is pushed to the engine.
#define VORL_LIMITED_MODE(field, limit) [](P& p, double v) noexcept { p.field = limit(roundedMode(v)); }

// The host's name is given apart from the row's own, since the two can differ: the row "Loop
// Length" shows as "Length" in the host.
constexpr HostParameterView host(int index, const char* id, const char* name, float interval)
{
    return {index, id, name, interval};
}

// Builds the host side of input slot 0..14. The id and name count from 1, so slot 0 is
// "loop_input_slot_1" and "Input Loop 1".
constexpr HostParameterView inputSlotHost(int slot)
{
    // String literals last for the whole program, so the pointers taken from this local array stay
    // valid after the call.
    constexpr const char* ids[inputSlotCount] = {
        "loop_input_slot_1",  "loop_input_slot_2",  "loop_input_slot_3",  "loop_input_slot_4",
        "loop_input_slot_5",  "loop_input_slot_6",  "loop_input_slot_7",  "loop_input_slot_8",
        "loop_input_slot_9",  "loop_input_slot_10", "loop_input_slot_11", "loop_input_slot_12",
        "loop_input_slot_13", "loop_input_slot_14", "loop_input_slot_15"};
    constexpr const char* names[inputSlotCount] = {
        "Input Loop 1",  "Input Loop 2",  "Input Loop 3",  "Input Loop 4",  "Input Loop 5",
        "Input Loop 6",  "Input Loop 7",  "Input Loop 8",  "Input Loop 9",  "Input Loop 10",
        "Input Loop 11", "Input Loop 12", "Input Loop 13", "Input Loop 14", "Input Loop 15"};
    // In this stretch the host index equals the kind number: slot 0 is 28 and slot 14 is 42, just
    // before "Reset Every" at 43.
    return {28 + slot, ids[slot], names[slot], 0.01f};
}

// Builds the row of input slot 0..14, a percentage from 0 to 100 that starts at 0. Its write
// function is null because the target depends on which loop feeds the slot, which a row can't
// know; writeParameterKindValue handles these kinds before it would reach that function.
constexpr ParameterRow inputSlotRow(int slot)
{
    return {kindAt(kindIndex(K::inputSlot1) + static_cast<std::size_t>(slot)),
            inputSlotHost(slot).name,
            0.0,
            100.0,
            1.0,
            0.0,
            "%",
            T::real,
            true,
            {},
            32 + slot, // the footer ends with the input loops
            inputSlotHost(slot),
            nullptr,
            nullptr};
}

// Builds a global kind's row, with an empty host parameter and no function for writing into a
// loop. The footer place counts from 0 again, apart from the loop kinds. The Lua key and the
// update field may be left out.
constexpr ParameterRow global(K kind, const char* label, double minimum, double maximum, double step,
                              double defaultValue, const char* unit, T type, int footerOrder,
                              const char* luaKey = nullptr, std::optional<double> U::*field = nullptr)
{
    // Having an update field is what makes a global kind carry an LFO. The preset, the rate scale
    // and the toggles pass none, so they carry no LFO.
    const bool carriesLfo = field != nullptr;
    return {kind, label,      minimum,  maximum,     step, defaultValue, unit,
            type, carriesLfo, {luaKey}, footerOrder, {},   nullptr,      field};
}

// clang-format off
constexpr std::array<ParameterRow, parameterKindCount> rows{{
    // kind, name, min, max, step, default, unit, type, LFO, Lua keys, footer place, host parameter, into the
    // loop's parameters
    {K::pan, "Pan", -1, 1, 0.05, 0, "", T::real, true, {"pan", "pan_lfo_"}, 1, host(0, "loop_pan", "Pan", 0.001f), VORL_VALUE(pan)},
    {K::volume, "Volume", -160, 12, 1, 0, "dB", T::real, true, {"db", "db_lfo_"}, 0, host(1, "loop_volume_db", "Volume", 0.01f), VORL_VALUE(volumeDb)},
    {K::recordKeep, "Record Keep", 0, 1, 0.05, 1, "", T::real, true, {"pre"}, 7, host(5, "loop_record_keep", "Record Keep", 0.001f), VORL_VALUE(bufferKeepGain)},
    {K::recordNew, "Record New", 0, 1, 0.05, 1, "", T::real, true, {"rec"}, 6, host(4, "loop_record_new", "Record New", 0.001f), VORL_VALUE(inputWriteGain)},
    {K::loopLength, "Loop Length", 0.005, 60, 0.1, 60, "s", T::real, true, {"seconds", "length_lfo_"}, 4, host(3, "loop_length_seconds", "Length", 0.0001f), VORL_VALUE(loopLengthSeconds)},
    {K::loopStart, "Loop Start", 0, 60, 0.1, 0, "s", T::real, true, {nullptr, "start_lfo_"}, 3, host(2, "loop_start_seconds", "Start", 0.0001f), VORL_VALUE(loopStartSeconds)},
    {K::rate, "Rate", -4, 4, 0.05, 1, "", T::real, true, {"rate", "rate_lfo_"}, 2, host(7, "loop_rate", "Rate", 0.0001f), VORL_VALUE(playbackRate)},
    {K::fadeTime, "Fade Time", 0, 10, 0.01, 0.1, "s", T::real, true, {"fade"}, 5, host(22, "loop_fade_time_seconds", "Fade Time", 0.001f), VORL_VALUE(fadeTimeSeconds)},
    {K::reverbSend, "Reverb", 0, 1, 0.05, 0, "", T::real, true, {"rv_send"}, 11, host(6, "loop_reverb_send", "Reverb", 0.001f), VORL_VALUE(sendBus1)},
    {K::tapeStop, "Tape Stop", 0, 3, 1, 0, "", T::integer, false, {}, 12, host(23, "loop_tape_stop_mode", "Tape Stop", 1.0f), VORL_MODE(tapeStopMode)},
    {K::tapeBias, "Tape Bias", -2, 2, 0.05, 0, "", T::real, true, {}, 13, host(8, "loop_tape_bias", "Tape Bias", 0.001f), VORL_VALUE(tapeBias)},
    {K::tapeGain, "Tape Gain", 0, 16, 0.05, 0, "", T::real, true, {}, 14, host(9, "loop_tape_gain", "Tape Gain", 0.001f), VORL_VALUE(tapePregain)},
    {K::bassFrequency, "Bass Freq", 24, 60, 1, 36, "note", T::integer, true, {}, 15, host(10, "loop_bass_freq", "Bass Freq", 1.0f),
     [](P& p, double note) noexcept { p.tapeBassFrequency = frequencyOfMidiNote(note); }},
    {K::bassBoost, "Bass Boost", 0, 24, 1, 0, "dB", T::real, true, {}, 16, host(11, "loop_bass_boost", "Bass Boost", 0.01f), VORL_VALUE(tapeBassBoost)},
    {K::bassQ, "Bass Q", 0.25, 4, 0.05, qDefault, "", T::real, true, {}, 17, host(12, "loop_bass_q", "Bass Q", 0.001f), VORL_VALUE(tapeBassQ)},
    {K::postLowpass, "Post LPF", 20, 18000, 100, 18000, "Hz", T::real, true, {}, 18, host(13, "loop_post_lpf_hz", "Post LPF", 0.1f), VORL_VALUE(postLowpassFrequencyHz)},
    {K::postLowpassQ, "Post LPF Q", 0, 1, 0.05, qDefault, "", T::real, true, {}, 19, host(14, "loop_post_lpf_q", "Post LPF Q", 0.001f), VORL_VALUE(postLowpassQ)},
    // The default lies below the range: a new loop's high-pass sits at 10 Hz, while hosts show the lane at 20 Hz.
    {K::postHighpass, "Post HPF", 20, 18000, 100, 10, "Hz", T::real, true, {}, 20, host(15, "loop_post_hpf_hz", "Post HPF", 0.1f), VORL_VALUE(postHighpassFrequencyHz)},
    {K::postHighpassQ, "Post HPF Q", 0, 1, 0.05, qDefault, "", T::real, true, {}, 21, host(16, "loop_post_hpf_q", "Post HPF Q", 0.001f), VORL_VALUE(postHighpassQ)},
    {K::noteAttack, "Note Attack", 0, 20, 0.05, 2, "s", T::real, true, {}, 23, host(17, "loop_note_attack", "Note Attack", 0.001f), VORL_VALUE(noteAttackSeconds)},
    {K::noteDecay, "Note Decay", 0, 20, 0.05, 0.05, "s", T::real, true, {}, 24, host(18, "loop_note_decay", "Note Decay", 0.001f), VORL_VALUE(noteDecaySeconds)},
    {K::noteSustain, "Note Sustain", 0, 1, 0.05, 1, "", T::real, true, {}, 25, host(19, "loop_note_sustain", "Note Sustain", 0.001f), VORL_VALUE(noteSustainLevel)},
    {K::noteRelease, "Note Release", 0, 20, 0.05, 2, "s", T::real, true, {}, 26, host(20, "loop_note_release", "Note Release", 0.001f), VORL_VALUE(noteReleaseSeconds)},
    {K::noteStartPercent, "Note Start %", 0, 100, 1, 0, "%", T::real, true, {}, 27, host(21, "loop_note_start_percent", "Note Start %", 0.01f), VORL_VALUE(noteStartPercent)},
    {K::dawSync, "DAW Sync", 0, 1, 1, 0, "", T::toggle, false, {}, 28, host(24, "loop_daw_sync_enabled", "DAW Sync", 1.0f),
     [](P& p, double v) noexcept { p.dawSyncEnabled = v >= 0.5; }},
    {K::midiChannel, "MIDI CH", 0, 17, 1, 0, "", T::integer, false, {}, 29, host(25, "loop_midi_channel_mode", "MIDI CH", 1.0f), VORL_LIMITED_MODE(midiChannelMode, clampIndex0To17)},
    {K::noteMode, "Note Mode", 0, 1, 1, 0, "", T::integer, false, {}, 22, host(26, "loop_note_mode", "Note Mode", 1.0f), VORL_LIMITED_MODE(noteMode, clampIndex0To1)},
    {K::recordMode, "Record Mode", 0, 1, 1, 0, "", T::integer, false, {}, 30, host(27, "loop_record_mode", "Record Mode", 1.0f), VORL_LIMITED_MODE(recordMode, clampIndex0To1)},
    inputSlotRow(0), inputSlotRow(1), inputSlotRow(2), inputSlotRow(3), inputSlotRow(4),
    inputSlotRow(5), inputSlotRow(6), inputSlotRow(7), inputSlotRow(8), inputSlotRow(9),
    inputSlotRow(10), inputSlotRow(11), inputSlotRow(12), inputSlotRow(13), inputSlotRow(14),
    {K::resetEvery, "Reset Every", 0, 60, 0.01, 0, "s", T::real, true, {}, 9, host(43, "loop_reset_every_seconds", "Reset Every", 0.0001f), VORL_VALUE(resetEverySeconds)},
    {K::resetTo, "Reset To", 0, 100, 1, 0, "%", T::real, true, {}, 10, host(44, "loop_reset_to_percent", "Reset To", 0.01f), VORL_VALUE(resetToPercent)},
    // Stored as given: the engine limits the cutoff to 20..20000 Hz where the block is pushed, 0 is off.
    {K::recordKeepFrequency, "Record Keep Freq", 0, 20000, 100, 0, "Hz", T::real, true, {}, 8, host(45, "loop_record_keep_freq", "Record Keep Freq", 0.1f), VORL_VALUE(bufferKeepFilterCutoffHz)},
    {K::inputLive, "Input Live", 0, 100, 1, 100, "%", T::real, true, {}, 31, host(46, "loop_input_live", "Input Live", 0.01f),
     [](P& p, double v) noexcept { p.inputLivePercent = std::clamp(v, 0.0, 100.0); }},
    // Global kinds: the editor's label, range and step, the processor's default (GlobalSettings), the footer
    // place and the Lua key.
    global(K::preset, "Preset (hold z to save)", 0, 15, 1, 0, "", T::integer, 0),
    global(K::quantizeResolution, "Quantize Resolution", 0, 6, 1, 0, "", T::integer, 1),
    global(K::recordChain, "Record Chain", 0, 1, 1, 0, "", T::toggle, 4),
    global(K::recordThreshold, "Record Threshold", -120, 0, 1, -120, "dBFS", T::real, 6, nullptr, &U::recordThresholdDb),
    global(K::quantizeBpm, "Quantize BPM", 1, 300, 1, 120, "BPM", T::wholeNumber, 2, nullptr, &U::lengthQuantizeBpm),
    global(K::inputLevel, "Input", -60, 24, 1, -6, "dB", T::real, 7, "in_db", &U::inputDb),
    global(K::dryLevel, "Dry", -60, 24, 1, -6, "dB", T::real, 8, "dry_db", &U::dryDb),
    global(K::wetLevel, "Wet", -60, 24, 1, -6, "dB", T::real, 9, "wet_db", &U::wetDb),
    global(K::reverbPredelay, "Reverb Predelay", 0, 300, 1, 0, "ms", T::real, 10, "rv_predelay", &U::reverbPredelayMs),
    global(K::reverbInput, "Reverb Input", 0, 100, 1, 0, "%", T::real, 11, "rv_in", &U::reverbInputAmountPercent),
    global(K::reverbInputLowpass, "Reverb In LPF", 1, 20000, 100, 15000, "Hz", T::real, 12, "rv_lpf", &U::reverbInputLowpassHz),
    global(K::reverbInputHighpass, "Reverb In HPF", 1, 1000, 100, 40, "Hz", T::real, 13, "rv_hpf", &U::reverbInputHighpassHz),
    global(K::reverbDamping, "Reverb Damping", 10, 20000, 100, 6000, "Hz", T::real, 14, "rv_damp", &U::reverbDampingHz),
    global(K::reverbModFrequency, "Reverb Mod Freq", 0.01, 4, 0.1, 0.3, "Hz", T::real, 15, "rv_mod_freq", &U::reverbModFrequencyHz),
    global(K::reverbModDepth, "Reverb Mod Depth", 0, 10, 0.25, 4, "ms", T::real, 16, "rv_mod_depth", &U::reverbModDepthMs),
    global(K::globalLfo, "Global LFO", 0, 1, 1, 0, "", T::toggle, 3),
    global(K::rateScale, "Rate Scale", 0, 3, 1, 0, "", T::integer, 18),
    global(K::recordTruncation, "Record Truncation", 0, 1, 1, 0, "", T::toggle, 5),
    global(K::reverbShimmer, "Reverb Shimmer", 0, 200, 1, 0, "%", T::real, 17, "rv_shimmer", &U::reverbShimmerPercent),
}};
// clang-format on

#undef VORL_VALUE
#undef VORL_MODE
#undef VORL_LIMITED_MODE

// Checks that row i describes kind i, for example that row 4 is the loop length. A row added or
// moved without the matching change in the enum then stops the build instead of shifting every
// lookup after it.
constexpr bool rowsInKindOrder()
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (kindIndex(rows[i].kind) != i)
            return false;
    return true;
}
static_assert(rowsInKindOrder());

// Inverts the rows' host indexes: the row of recordKeep names host index 5, so entry 5 becomes
// recordKeep. This relies on the loop kinds filling the first 47 rows. The host indexes must cover
// 0..46 once each, because a repeated one would leave another entry at the zero value, which is
// pan.
constexpr std::array<ParameterKind, loopParameterKindCount> kindsByHostIndex()
{
    std::array<ParameterKind, loopParameterKindCount> kinds{};
    for (std::size_t i = 0; i < loopParameterKindCount; ++i)
        kinds[static_cast<std::size_t>(rows[i].host.index)] = rows[i].kind;
    return kinds;
}
// Being constexpr, this is worked out while compiling, so an index outside the array would stop
// the build and a lookup costs one array read.
constexpr auto kindOfHostIndex = kindsByHostIndex();

// Each footer place among the loop kinds, and among the global ones, taken once.
constexpr bool footerOrdersArePermutations()
{
    std::array<int, parameterKindCount> taken{}; // the global places after the loop ones
    for (const auto& row : rows)
    {
        // Each group is held to its own count before it is added up. Without this, loop place 47
        // would be counted as global place 0.
        const auto count = isLoopKind(row.kind) ? loopParameterKindCount : globalParameterKindCount;
        if (row.footerOrder < 0 || static_cast<std::size_t>(row.footerOrder) >= count)
            return false;
        // Loop place 3 is counted in element 3 and global place 3 in element 50, so the two groups
        // can use the same numbers.
        const auto first = isLoopKind(row.kind) ? 0 : loopParameterKindCount;
        ++taken[first + static_cast<std::size_t>(row.footerOrder)];
    }
    // A repeated place shows up as 2 and a skipped one as 0, and either fails the test.
    return std::all_of(taken.begin(), taken.end(), [](int places) { return places == 1; });
}
static_assert(footerOrdersArePermutations());
} // namespace

// The rows are constant data that lasts for the whole program, so callers may keep the span or
// pointers into it.
std::span<const ParameterRow, parameterKindCount> parameterTable() noexcept
{
    return rows;
}

// Looks the kind up in the array derived from the rows, so a host index changed in a row is
// followed here without a second edit. Index 47 and above give none.
std::optional<ParameterKind> parameterKindOfHostParameter(std::uint8_t index) noexcept
{
    if (index >= kindOfHostIndex.size())
        return std::nullopt;
    return kindOfHostIndex[index];
}

// The reverse of parameterKindOfHostParameter: recordKeep gives 5, and 5 gives recordKeep. Global
// kinds give none, as their rows hold an empty host parameter whose index means nothing.
std::optional<int> hostParameterIndexForKind(ParameterKind kind) noexcept
{
    if (!isLoopKind(kind))
        return std::nullopt;
    return parameterRow(kind).host.index;
}

// Narrower than the modulation test alone: the bass frequency is left out here although its row
// carries an LFO. writeModulatedKindValue doesn't ask this function, so the exception limits only
// what is offered, not what is written.
bool editorOffersLfo(ParameterKind kind) noexcept
{
    return kind != ParameterKind::bassFrequency && isModulatableKind(kind);
}

// Equal temperament with note 69 at 440 Hz; fractional notes work too. The bass row's range of 24
// to 60 comes out as about 32.7 to 261.6 Hz.
double frequencyOfMidiNote(double note) noexcept
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// Stores one loop kind's value and raises the matching flag when the start or length is written,
// even if the value is the same as before. The row's minimum and maximum are not applied here: a
// volume of 20 is stored as 20 although the row ends at 12. Only input shares, the live input and
// the limited modes are bounded on this path.
void writeParameterKindValue(VoiceParameters& p, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged,
                             bool& startChanged) noexcept
{
    // This has to come before the row is used, because global rows have a null write function.
    if (!isLoopKind(kind))
        return;
    if (const auto slot = inputSlotOfKind(kind))
    {
        // The kind gives the slot and the slot gives the loop: for inputSlot3 the slot is 2, and
        // if sources[2] is 5 the share goes to element 4, which is loop 5.
        const int source = sources[*slot];
        if (source >= 1 && source <= static_cast<int>(maxLoopCount))
            p.loopInputPercentByLoopNumber[static_cast<std::size_t>(source - 1)] =
                std::clamp(value, 0.0, 100.0);
        // Returning even when the slot has no source matters: going on would call the null write
        // function of an input slot's row.
        return;
    }
    parameterRow(kind).writeLoopValue(p, value);
    // The flags are raised and never lowered, so a caller can pass the same pair through many
    // writes and look at it once at the end. It must set them to false beforehand.
    if (kind == ParameterKind::loopLength)
        lengthChanged = true;
    if (kind == ParameterKind::loopStart)
        startChanged = true;
}

// Applies an LFO's value through the same path as a plain write, so the bass note still becomes a
// frequency and shares are still limited. Kinds that fail the tests leave the parameters and all
// the flags untouched.
void writeModulatedKindValue(LoopControls& controls, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged,
                             bool& startChanged) noexcept
{
    // Neither test covers the other: the wet level can carry an LFO but is global, while the
    // record mode is a loop kind that carries none.
    if (!isLoopKind(kind) || !isModulatableKind(kind))
        return;
    writeParameterKindValue(controls.parameters, kind, value, sources, lengthChanged, startChanged);
    // The caller's flag was raised by the write above; the block has its own pair, and both must
    // agree that the window moved.
    if (kind == ParameterKind::loopLength)
        controls.loopLengthChanged = true;
    if (kind == ParameterKind::loopStart)
        controls.loopStartChanged = true;
}
} // namespace vorl
