// The 47 per-loop host parameters and the editor's access to them.
#include "processor/VORLProcessor.h"

namespace
{
// Creates the per-loop host parameters from two tables and a generated run of input slots, and
// gives access to them by index. A parameter's index is its place in that sequence:
// addLoopParameters stores each pointer in loopParameters as it adds the parameter, and the other
// methods look it up there. An index out of range or an empty entry reads as 0.0 and is ignored by
// writes and gestures. Values are passed in the parameter's own units and normalised only when
// they are sent to the host.
constexpr float qDefault = 0.7071068f; // 1/sqrt(2) in single precision
// Slot k sits at index 27 + k: slot 1 at 28, slot 15 at 42.
constexpr int firstInputSlotIndex = 28;
constexpr int inputSlotCount = 15;

struct LoopParameterSpec
{
    const char* id;
    const char* name;
    // Range, step and default are in the parameter's own units, such as seconds or decibels, not
    // in the host's 0 to 1 form.
    float start;
    float end;
    float interval;
    float defaultValue;
};

// Indexes 0..27, then the fifteen input slots (28..42), then 43..46.
constexpr LoopParameterSpec leadingParameters[] = {
    {"loop_pan", "Pan", -1.0f, 1.0f, 0.001f, 0.0f},
    {"loop_volume_db", "Volume", -160.0f, 12.0f, 0.01f, 0.0f},
    {"loop_start_seconds", "Start", 0.0f, 60.0f, 0.0001f, 0.0f},
    {"loop_length_seconds", "Length", 0.005f, 60.0f, 0.0001f, 60.0f},
    {"loop_record_new", "Record New", 0.0f, 1.0f, 0.001f, 1.0f},
    {"loop_record_keep", "Record Keep", 0.0f, 1.0f, 0.001f, 1.0f},
    {"loop_reverb_send", "Reverb", 0.0f, 1.0f, 0.001f, 0.0f},
    {"loop_rate", "Rate", -4.0f, 4.0f, 0.0001f, 1.0f},
    {"loop_tape_bias", "Tape Bias", -2.0f, 2.0f, 0.001f, 0.0f},
    {"loop_tape_gain", "Tape Gain", 0.0f, 16.0f, 0.001f, 0.0f},
    {"loop_bass_freq", "Bass Freq", 24.0f, 60.0f, 1.0f, 36.0f},
    {"loop_bass_boost", "Bass Boost", 0.0f, 24.0f, 0.01f, 0.0f},
    {"loop_bass_q", "Bass Q", 0.25f, 4.0f, 0.001f, qDefault},
    {"loop_post_lpf_hz", "Post LPF", 20.0f, 18000.0f, 0.1f, 18000.0f},
    {"loop_post_lpf_q", "Post LPF Q", 0.0f, 1.0f, 0.001f, qDefault},
    // The default lies below the range, so hosts see the normalised default 0 (20 Hz).
    {"loop_post_hpf_hz", "Post HPF", 20.0f, 18000.0f, 0.1f, 10.0f},
    {"loop_post_hpf_q", "Post HPF Q", 0.0f, 1.0f, 0.001f, qDefault},
    {"loop_note_attack", "Note Attack", 0.0f, 20.0f, 0.001f, 2.0f},
    {"loop_note_decay", "Note Decay", 0.0f, 20.0f, 0.001f, 0.05f},
    {"loop_note_sustain", "Note Sustain", 0.0f, 1.0f, 0.001f, 1.0f},
    {"loop_note_release", "Note Release", 0.0f, 20.0f, 0.001f, 2.0f},
    {"loop_note_start_percent", "Note Start %", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_fade_time_seconds", "Fade Time", 0.0f, 10.0f, 0.001f, 0.1f},
    {"loop_tape_stop_mode", "Tape Stop", 0.0f, 3.0f, 1.0f, 0.0f},
    {"loop_daw_sync_enabled", "DAW Sync", 0.0f, 1.0f, 1.0f, 0.0f},
    {"loop_midi_channel_mode", "MIDI CH", 0.0f, 17.0f, 1.0f, 0.0f},
    {"loop_note_mode", "Note Mode", 0.0f, 1.0f, 1.0f, 0.0f},
    {"loop_record_mode", "Record Mode", 0.0f, 1.0f, 1.0f, 0.0f},
};

// The first row gets index 28 + 15 = 43 and the last 46. A row inserted anywhere but at the end
// shifts the index of those after it, and callers that use fixed indexes would then reach the
// wrong parameter.
constexpr LoopParameterSpec trailingParameters[] = {
    {"loop_reset_every_seconds", "Reset Every", 0.0f, 60.0f, 0.0001f, 0.0f},
    {"loop_reset_to_percent", "Reset To", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_record_keep_freq", "Record Keep Freq", 0.0f, 20000.0f, 0.1f, 0.0f},
    {"loop_input_live", "Input Live", 0.0f, 100.0f, 0.01f, 100.0f},
};

// The two checks stop the build when a row is added or lost without its constants: 28 leading
// rows, then 28 + 15 + 4 = 47 in total.
static_assert(std::size(leadingParameters) == firstInputSlotIndex);
static_assert(std::size(leadingParameters) + inputSlotCount + std::size(trailingParameters) ==
              VORLProcessor::loopParameterCount);

bool isLoopParameterIndex(int index)
{
    return index >= 0 && index < VORLProcessor::loopParameterCount;
}
} // namespace

void VORLProcessor::addLoopParameters()
{
    // Counts across all three loops below, so their order fixes the indexes.
    int index = 0;
    auto add = [this, &index](const juce::String& id, const juce::String& name, float start, float end,
                              float interval, float defaultValue)
    {
        auto parameter = std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(start, end, interval),
            defaultValue);
        // The raw pointer is kept before ownership passes to the processor through addParameter;
        // loopParameters only borrows it.
        loopParameters[static_cast<std::size_t>(index++)] = parameter.get();
        addParameter(parameter.release());
    };

    for (const auto& spec : leadingParameters)
        add(spec.id, spec.name, spec.start, spec.end, spec.interval, spec.defaultValue);
    // Counting starts at 1 because k appears in both the id and the visible name.
    for (int k = 1; k <= inputSlotCount; ++k)
        add("loop_input_slot_" + juce::String(k), "Input Loop " + juce::String(k), 0.0f, 100.0f, 0.01f, 0.0f);
    for (const auto& spec : trailingParameters)
        add(spec.id, spec.name, spec.start, spec.end, spec.interval, spec.defaultValue);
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
    // The value is clipped before it is normalised. For Volume, from -160 to 12 dB, a request of
    // 20 becomes 12 and goes out as 1.0, while -74 goes out as 86 / 172 = 0.5.
    const float limited = range.getRange().clipValue(static_cast<float>(value));
    parameter->setValueNotifyingHost(range.convertTo0to1(limited));
}

void VORLProcessor::setPanVolumeParameterValues(double pan, double volumeDb)
{
    // Indexes 0 and 1 are the first two rows of leadingParameters. The host gets two separate
    // notifications, pan first.
    setParameterValue(0, pan);
    setParameterValue(1, volumeDb);
}

void VORLProcessor::beginParameterGesture(int index)
{
    // JUCE expects each begun gesture to be ended on the same parameter, so a caller must pair
    // this with endParameterGesture for the same index.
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
    // Opens both gestures, so that one drag which moves pan and volume together is bracketed for
    // each; endPanVolumeGesture closes them.
    beginParameterGesture(0);
    beginParameterGesture(1);
}

void VORLProcessor::endPanVolumeGesture()
{
    endParameterGesture(0);
    endParameterGesture(1);
}
