/*
 * Checks how an editor parameter's numeric kind and value become footer text, and how saved slots,
 * global rows, kinds and host indexes map to each other. The first test runs a table of cases
 * through the formatter, then probes the maps and limits with single calls. The second formats
 * numbers while a comma-decimal locale is in force; that locale is process-wide, so the test has
 * to put it back. The last collects the display orders in sets to find repeats and gaps.
 */
#include "editor/ParameterKindTable.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <set>

namespace
{
using namespace vorl;

TEST(ParameterKindTable, NamesLimitsMapsAndTexts)
{
    // Value texts, the locale-free number formatting included.
    const ParameterTextContext plain;
    // With a quantise mode set, kinds 4 and 43 read as beats instead of time: seconds * bpm / 60,
    // so 2.0 s at 120 is 4.000 beats.
    ParameterTextContext quantized;
    quantized.lengthQuantizeMode = 3;
    quantized.quantizeBpm = 120.0;
    struct TextCase
    {
        int kind;
        double value;
        const ParameterTextContext* context;
        const char* text;
    };
    // Kinds listed more than once pin both sides of a change in format. Kind 45 goes from whole Hz
    // to k between 999 and 1500. Kind 6 takes semitones from the ratio's magnitude, 12 * log2(0.5)
    // = -12, and shows +0.0 for a ratio of 0, where the logarithm has no finite value. Kind 25
    // keeps 0 and 1 for NONE and ANY, so channel n is stored as n + 1.
    const TextCase texts[] = {
        {45, 0.0, &plain, "All"},
        {45, 1500.0, &plain, "1.5k"},
        {45, 999.0, &plain, "999Hz"},
        {45, std::numeric_limits<double>::quiet_NaN(), &plain, "All"},
        {4, 2.0, &plain, "2000 ms"},
        {4, 2.5, &plain, "2.5s"},
        {4, 2.0, &quantized, "4.000 beats"},
        {6, -1.0, &plain, "-1.00 (+0.0 st)"},
        {6, 2.0, &plain, "2.00 (+12.0 st)"},
        {6, 0.0, &plain, "0.00 (+0.0 st)"},
        {6, 0.5, &plain, "0.50 (-12.0 st)"},
        {25, 17.0, &plain, "CH 16"},
        {25, 1.0, &plain, "ANY"},
        {25, 0.0, &plain, "NONE"},
        {25, 2.0, &plain, "CH 1"},
        {11, 0.0, &plain, "x1.00"},
        {1, -160.0, &plain, "-inf dB"},
        {1, -std::numeric_limits<double>::infinity(), &plain, "-inf dB"},
        {1, -6.0, &plain, "-6.0dB"},
        {0, 0.25, &plain, "0.25"},
        {2, 0.5, &plain, "50%"},
        {9, 3.0, &plain, "Start+Stop"},
        {9, 0.0, &plain, "None"},
        {12, 36.0, &plain, "65.41Hz"},
        {13, 3.0, &plain, "+3.0dB"},
        {24, 0.5, &plain, "ON"},
        {26, 1.0, &plain, "One-shot"},
        {27, 0.0, &plain, "Continuous"},
        {30, 42.0, &plain, "42%"},
        {43, 0.0, &plain, "Off"},
        {43, 1.5, &plain, "1.500s"},
        {43, 1.0, &quantized, "2.000 beats"},
        {48, 3.0, &quantized, "1/8"},
        {48, 0.0, &plain, "UNQUANTIZED"},
        {50, -120.0, &plain, "OFF"},
        {50, -30.0, &plain, "-30.0 dBFS"},
        {51, 120.0, &plain, "120 BPM"},
        {52, -6.0, &plain, "-6.0dB"},
        {60, 0.3, &plain, "0.30Hz"},
        {61, 4.0, &plain, "4.00ms"},
        {63, 2.0, &plain, "Minor scale"},
        {63, 9.0, &plain, "Music Interval"},
        {65, 12.5, &plain, "12.5%"},
        {99, 1.0 / 3.0, &plain, "0.33"},
    };
    for (const auto& c : texts)
        EXPECT_EQ(formatParameterValueText(c.kind, c.value, *c.context), juce::String(c.text))
            << "kind " << c.kind;

    // A quantise tempo of 0 counts as 1 and one of 500 as 300.
    ParameterTextContext slow = quantized, fast = quantized;
    slow.quantizeBpm = 0.0;
    fast.quantizeBpm = 500.0;
    // 60 s * 1 / 60 gives one beat, and 1 s * 300 / 60 gives five.
    EXPECT_EQ(formatParameterValueText(4, 60.0, slow), "1.000 beats");
    EXPECT_EQ(formatParameterValueText(4, 1.0, fast), "5.000 beats");

    // Selection maps and orders.
    EXPECT_EQ(globalKindAt(-3), 47);
    EXPECT_EQ(globalKindAt(40), 65);
    // Unlike global rows, which are held to the first and last row, a loop slot out of range
    // answers kind 1, the same as slot 0. Slot and kind numbers differ too: slot 7 is kind 2.
    EXPECT_EQ(loopSlotKind(99), 1);
    EXPECT_EQ(loopSlotKind(0), 1);
    EXPECT_EQ(loopSlotKind(7), 2);
    EXPECT_EQ(loopSlotKind(45), 45);
    EXPECT_EQ(globalParameterCount(), 19);
    EXPECT_EQ(findGlobalParameterDescriptor(57)->step, 100.0);
    EXPECT_STREQ(findGlobalParameterDescriptor(47)->label, "Preset (hold z to save)");
    EXPECT_EQ(findGlobalParameterDescriptor(12), nullptr);
    for (std::size_t i = 0; i < globalParameterTable.size(); ++i)
        EXPECT_NE(findGlobalParameterDescriptor(globalParameterKinds[i]), nullptr);

    // Host parameters come from the shared control table.
    const std::pair<int, int> hostIndexes[] = {{0, 0},   {1, 1},   {2, 5},   {3, 4},  {4, 3},
                                               {5, 2},   {6, 7},   {7, 22},  {8, 6},  {9, 23},
                                               {12, 10}, {24, 24}, {42, 42}, {46, 46}};
    // Kind and host index are not interchangeable: kinds 2 to 5 run backwards through indexes 5 to
    // 2, while 42 and 46 keep their numbers.
    for (const auto& [kind, index] : hostIndexes)
        EXPECT_EQ(hostParameterIndexForKind(kind), index) << "kind " << kind;
    EXPECT_FALSE(hostParameterIndexForKind(47));

    int lfoKinds = 0;
    for (int kind = 0; kind <= lastKind; ++kind)
        lfoKinds += isLfoCapable(kind) ? 1 : 0;
    EXPECT_EQ(lfoKinds, 54);
    EXPECT_FALSE(isLfoCapable(12));
    EXPECT_TRUE(isTextEditable(12));
    EXPECT_FALSE(isTextEditable(63));
    EXPECT_EQ(inputSlotOfKind(28), 0);
    EXPECT_FALSE(inputSlotOfKind(43));

    // Window limits and conversions.
    EXPECT_DOUBLE_EQ(windowLengthMaximum(60.0, 0.0), 60.0);
    EXPECT_DOUBLE_EQ(windowLengthMaximum(60.0, 10.0), 50.0);
    // A start past the end would leave 1 - 5 = -4 seconds, so the length is raised to the minimum.
    EXPECT_DOUBLE_EQ(windowLengthMaximum(1.0, 5.0), minLoopLengthSeconds);
    EXPECT_DOUBLE_EQ(windowStartMaximum(60.0, 60.0), 0.0);
    EXPECT_DOUBLE_EQ(windowStartMaximum(80.0, 60.0), 20.0);
    // Equal temperament puts 440 Hz at note 69, so the 60 below shows an upper limit at work.
    // 65.41 Hz is the rounded text of note 36 and still comes back as 36.
    EXPECT_EQ(footerBassNoteOfHz(0.0), 36);
    EXPECT_EQ(footerBassNoteOfHz(440.0), 60);
    EXPECT_EQ(footerBassNoteOfHz(65.41), 36);
    EXPECT_DOUBLE_EQ(ratioToSemitones(0.0), 0.0);
    EXPECT_DOUBLE_EQ(ratioToSemitones(2.0), 12.0);
    EXPECT_DOUBLE_EQ(loopParameterRow(14).defaultValue, 1.0 / std::sqrt(2.0));
    EXPECT_STREQ(loopParameterRow(46).name, "Input Live");
}

TEST(ParameterKindTable, NumberTextsIgnoreACommaDecimalLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the string it returned earlier, so the name is copied
    // first.
    const std::string saved = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr)
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const std::string printed = probe;
    // Both texts are made under the comma locale but judged after it is restored, because a
    // failing ASSERT leaves the test at once and would carry the locale into later tests.
    const auto rate = formatRateText(1.0);
    const auto volume = formatParameterValueText(1, -6.5, {});
    std::setlocale(LC_NUMERIC, saved.c_str());
    // Without a printed comma the two checks below would pass without showing anything.
    ASSERT_EQ(printed, "1,5") << "the locale is in force";
    EXPECT_EQ(rate, "1.00 (+0.0 st)");
    EXPECT_EQ(volume, "-6.5dB");
}
TEST(ParameterKindTable, FooterOrdersReachEveryKindOnceAndKeepTheSavedNumbers)
{
    // Sessions save the selected slot and global row by number: each names one kind, and the footer steps
    // through every one of them once.
    std::set<int> loopKinds, slots;
    for (int slot = 0; slot < firstGlobalKind; ++slot)
        loopKinds.insert(loopSlotKind(slot));
    for (const int slot : loopParameterDisplayOrder)
        slots.insert(slot);
    EXPECT_EQ(loopKinds.size(), 47u);
    EXPECT_EQ(slots.size(), 47u);
    // 47 distinct slots with 46 the highest leave no gap from 0 to 46, provided none is negative.
    EXPECT_EQ(*slots.rbegin(), 46);
    for (int place = 0; place < 8; ++place)
        EXPECT_EQ(loopParameterDisplayOrder[static_cast<std::size_t>(place)], place) << "leading slots";
    EXPECT_EQ(loopSlotKind(loopParameterDisplayOrder[8]), 45) << "Record Keep Freq follows the leading eight";
    EXPECT_EQ(loopSlotKind(loopParameterDisplayOrder[46]), lastInputLoopKind);

    const std::set<int> rows(globalParameterStepOrder.begin(), globalParameterStepOrder.end());
    EXPECT_EQ(rows.size(), 19u);
    EXPECT_EQ(*rows.rbegin(), 18);
    // Place and row number are separate: the third place in the stepping order reaches
    // quantizeBpm, whose saved row is 5. A new stepping order must leave the rows where they are.
    EXPECT_EQ(globalKindAt(globalParameterStepOrder[2]),
              static_cast<int>(kindIndex(ParameterKind::quantizeBpm)));
    EXPECT_EQ(globalKindAt(globalParameterStepOrder[18]),
              static_cast<int>(kindIndex(ParameterKind::rateScale)));
    EXPECT_EQ(globalKindAt(5), static_cast<int>(kindIndex(ParameterKind::quantizeBpm))) << "saved row number";
}
} // namespace
