/*
 * Holds the processor's host-facing parameters to a table of 47 rows, then checks how values and
 * gestures pass through them. The table, completed by allRows, is compared field by field with the
 * live parameters. The other tests write through the processor or its control edge and read back
 * the limited values, or watch through a listener what the host would be told.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace vorl::test
{
namespace
{
// One expected parameter. Its index is both its place in getParameters and the number that the
// value and gesture calls take.
struct ParameterRow
{
    int index;
    std::string id;
    std::string name;
    float start;
    float end;
    float interval;
    float defaultValue; // as the host sees it, after limiting to the range
};

// One over the square root of two. The steps of 0.001 turn it into 0.707, which is why the
// expected default is snapped before it is compared.
constexpr float q = 0.7071068f;

// Every row but the fifteen input slots, which follow their own rule.
const std::vector<ParameterRow> rows = {
    {0, "loop_pan", "Pan", -1, 1, 0.001f, 0},
    {1, "loop_volume_db", "Volume", -160, 12, 0.01f, 0},
    {2, "loop_start_seconds", "Start", 0, 60, 0.0001f, 0},
    {3, "loop_length_seconds", "Length", 0.005f, 60, 0.0001f, 60},
    {4, "loop_record_new", "Record New", 0, 1, 0.001f, 1},
    {5, "loop_record_keep", "Record Keep", 0, 1, 0.001f, 1},
    {6, "loop_reverb_send", "Reverb", 0, 1, 0.001f, 0},
    {7, "loop_rate", "Rate", -4, 4, 0.0001f, 1},
    {8, "loop_tape_bias", "Tape Bias", -2, 2, 0.001f, 0},
    {9, "loop_tape_gain", "Tape Gain", 0, 16, 0.001f, 0},
    {10, "loop_bass_freq", "Bass Freq", 24, 60, 1, 36},
    {11, "loop_bass_boost", "Bass Boost", 0, 24, 0.01f, 0},
    {12, "loop_bass_q", "Bass Q", 0.25f, 4, 0.001f, q},
    {13, "loop_post_lpf_hz", "Post LPF", 20, 18000, 0.1f, 18000},
    {14, "loop_post_lpf_q", "Post LPF Q", 0, 1, 0.001f, q},
    {15, "loop_post_hpf_hz", "Post HPF", 20, 18000, 0.1f, 20}, // default 10 lies below the range
    {16, "loop_post_hpf_q", "Post HPF Q", 0, 1, 0.001f, q},
    {17, "loop_note_attack", "Note Attack", 0, 20, 0.001f, 2},
    {18, "loop_note_decay", "Note Decay", 0, 20, 0.001f, 0.05f},
    {19, "loop_note_sustain", "Note Sustain", 0, 1, 0.001f, 1},
    {20, "loop_note_release", "Note Release", 0, 20, 0.001f, 2},
    {21, "loop_note_start_percent", "Note Start %", 0, 100, 0.01f, 0},
    {22, "loop_fade_time_seconds", "Fade Time", 0, 10, 0.001f, 0.1f},
    {23, "loop_tape_stop_mode", "Tape Stop", 0, 3, 1, 0},
    {24, "loop_daw_sync_enabled", "DAW Sync", 0, 1, 1, 0},
    {25, "loop_midi_channel_mode", "MIDI CH", 0, 17, 1, 0},
    {26, "loop_note_mode", "Note Mode", 0, 1, 1, 0},
    {27, "loop_record_mode", "Record Mode", 0, 1, 1, 0},
    {43, "loop_reset_every_seconds", "Reset Every", 0, 60, 0.0001f, 0},
    {44, "loop_reset_to_percent", "Reset To", 0, 100, 0.01f, 0},
    {45, "loop_record_keep_freq", "Record Keep Freq", 0, 20000, 0.1f, 0},
    {46, "loop_input_live", "Input Live", 0, 100, 0.01f, 100},
};

// Slots 1 to 15 take indexes 28 to 42, the gap between rows 27 and 43, giving 32 + 15 = 47. They
// are appended at the end, so a reader has to go by row.index and not by position in the vector.
std::vector<ParameterRow> allRows()
{
    std::vector<ParameterRow> all = rows;
    for (int k = 1; k <= 15; ++k)
        all.push_back({27 + k, "loop_input_slot_" + std::to_string(k), "Input Loop " + std::to_string(k), 0,
                       100, 0.01f, 0});
    return all;
}

TEST(ProcessorParameters, FortySevenLoopParametersInIndexOrder)
{
    const auto processor = makeProcessor();
    const auto& parameters = processor->getParameters();
    ASSERT_EQ(parameters.size(), 47);

    for (const auto& row : allRows())
    {
        SCOPED_TRACE(row.id);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(parameters[row.index]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID().toStdString(), row.id);
        // The argument is the longest length allowed; 100 is more than any name here needs, so
        // nothing is cut off.
        EXPECT_EQ(parameter->getName(100).toStdString(), row.name);
        EXPECT_EQ(parameter->getVersionHint(), 1);
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ(range.start, row.start);
        EXPECT_EQ(range.end, row.end);
        EXPECT_EQ(range.interval, row.interval);
        EXPECT_EQ(range.skew, 1.0f);
        // AudioParameterFloat keeps getDefaultValue private, while the base class has it public,
        // so the call goes through a base reference.
        const auto& asHostSeesIt = static_cast<const juce::AudioProcessorParameter&>(*parameter);
        // The host's default is a proportion of the range: Pan's 0 within -1 to 1 becomes 0.5.
        EXPECT_NEAR(asHostSeesIt.getDefaultValue(),
                    range.convertTo0to1(range.snapToLegalValue(row.defaultValue)), 1e-6);
        EXPECT_EQ(parameter->getLabel(), "");
    }
}

TEST(ProcessorParameters, EditorAccessLimitsToTheRangeAndIgnoresUnknownIndexes)
{
    const auto processor = makeProcessor();
    processor->setParameterValue(0, 5.0);
    EXPECT_EQ(processor->controlEdge().hostParameters().value(0), 1.0);
    // Each value is limited by its own range: -0.5 passes unchanged, while -200 stops at the
    // volume's floor of -160.
    processor->controlEdge().hostParameters().setPanVolume(-0.5, -200.0);
    EXPECT_EQ(processor->controlEdge().hostParameters().value(0), -0.5);
    EXPECT_EQ(processor->controlEdge().hostParameters().value(1), -160.0);
    processor->setParameterValue(10, 47.4);
    EXPECT_EQ(processor->getParameterValue(10), 47.0f) << "snapped to the interval";

    // 47 is one past the last index. Writes and gestures on unknown indexes do nothing, and reads
    // answer 0, not the 1.0 just written.
    processor->setParameterValue(47, 1.0);
    processor->controlEdge().hostParameters().beginGesture(200);
    processor->controlEdge().hostParameters().endGesture(-1);
    EXPECT_EQ(processor->getParameterValue(47), 0.0);
    EXPECT_EQ(processor->getParameterValue(-3), 0.0);
}

// A listener standing in for the host: it sees values and gestures arrive.
struct HostListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        changed.push_back(index);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        begun.push_back(index);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        ended.push_back(index);
    }

    std::vector<int> changed, begun, ended;
};

TEST(ProcessorParameters, ChangesAndGesturesReachTheHost)
{
    const auto processor = makeProcessor();
    HostListener host;
    processor->addListener(&host);
    processor->controlEdge().hostParameters().beginPanVolumeGesture();
    // Both values differ from their defaults of 0, so each is a real change for the host to hear
    // of.
    processor->controlEdge().hostParameters().setPanVolume(0.25, -3.0);
    processor->controlEdge().hostParameters().endPanVolumeGesture();
    // Left open on purpose: 46 has to show among the begun gestures, but neither among the ended
    // ones nor as a changed value.
    processor->controlEdge().hostParameters().beginGesture(46);
    // The listener is declared after the processor and so dies first; it has to be unhooked before
    // then.
    processor->removeListener(&host);

    EXPECT_EQ(host.changed, (std::vector<int>{0, 1}));
    EXPECT_EQ(host.begun, (std::vector<int>{0, 1, 46}));
    EXPECT_EQ(host.ended, (std::vector<int>{0, 1}));
}
} // namespace
} // namespace vorl::test
