/*
 * Checks the arithmetic behind the footer: what a key step does to a value, how typed text becomes
 * a number and back, and how an LFO's range, period and phase are edited. The functions are called
 * directly, with the time passed in as an argument, so no editor, processor or clock is involved.
 * Most tests walk a table of cases and name the failing one in the message. The locale test alone
 * changes state of the whole process and puts it back before its results are asserted.
 */
#include "editor/FooterNumbers.h"
#include "editor/LfoEditing.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace
{
using namespace vorl;

constexpr double up = 1.0;
constexpr double down = -1.0;
// Zero hertz stands for no limit; the field shows it as "all".
constexpr double allHz = 0.0;

// Each repeat adds a quarter to the factor: 1, 1.25, 1.5 and so on up to 1 + 28 * 0.25 = 8, where
// it stays.
TEST(FooterNumbers, HeldKeysAccelerateInOneDirectionAndStartAgainAfterAPause)
{
    StepAcceleration acceleration;
    double now = 1000.0;
    std::vector<double> factors;
    for (int press = 0; press < 30; ++press, now += 50.0)
        factors.push_back(acceleration.apply(1.0, 1, now));
    EXPECT_EQ(factors[0], 1.0);
    EXPECT_EQ(factors[1], 1.25);
    EXPECT_EQ(factors[2], 1.5);
    EXPECT_EQ(factors[28], 8.0) << "the 28th repeat reaches the ceiling";
    EXPECT_EQ(factors[29], 8.0);

    // The loop has already added 50 ms after its final press, so this takes it back to the time of
    // that press.
    const double last = now - 50.0;
    EXPECT_EQ(acceleration.apply(1.0, 1, last + 159.0), 8.0) << "159 ms is still a repeat";
    EXPECT_EQ(acceleration.apply(1.0, 1, last + 159.0 + 160.0), 1.0) << "a pause of 160 ms starts again";
    // The gap counts from the previous press, at last + 319, so this one comes 81 ms later and is
    // the first repeat of a new run.
    EXPECT_EQ(acceleration.apply(1.0, 1, last + 400.0), 1.25);
    EXPECT_EQ(acceleration.apply(-1.0, -1, last + 410.0), -1.0) << "a change of direction starts again";
}

TEST(FooterNumbers, StepsOfTheKindsWithTheirOwnRules)
{
    // A unit of zero means the length is not quantised.
    const double noUnit = 0.0;
    struct Case
    {
        const char* what;
        std::function<double()> step;
        double expected;
    };
    // Lengths move by 0.001 below 2 s and by 0.1 above, and a step across the border stops on it:
    // 2.05 down gives 2.0, not 1.95. Major rates walk the scale, two semitones up from 1 but one
    // down; 1.05 is nearest to 1, so it counts from there. At 0.125 and below the steps become
    // hundredths and pass through zero. For the keep frequency, All lies above the top: 18900 *
    // 2^(1/12) is about 20024, past 20000, so it becomes All.
    const Case cases[] = {
        {"length 1.999 up", [&] { return stepLoopLength(1.999, up, noUnit, 60.0); }, 2.0},
        {"length 2.000 up", [&] { return stepLoopLength(2.0, up, noUnit, 60.0); }, 2.1},
        {"length 2.000 down", [&] { return stepLoopLength(2.0, down, noUnit, 60.0); }, 1.999},
        {"length 2.05 down", [&] { return stepLoopLength(2.05, down, noUnit, 60.0); }, 2.0},
        {"length 2.1 down", [&] { return stepLoopLength(2.1, down, noUnit, 60.0); }, 2.0},
        {"length quantised to 0.5 s bars up", [&] { return stepLoopLength(1.2, up, 0.5, 60.0); }, 1.5},
        {"major 1 up", [] { return stepRate(1.0, up, 1); }, std::pow(2.0, 2.0 / 12.0)},
        {"major 1 down", [] { return stepRate(1.0, down, 1); }, std::pow(2.0, -1.0 / 12.0)},
        {"major 1.05 up snaps first", [] { return stepRate(1.05, up, 1); }, std::pow(2.0, 2.0 / 12.0)},
        {"major 0.125 down", [] { return stepRate(0.125, down, 1); }, 0.12},
        {"major 0 down", [] { return stepRate(0.0, down, 1); }, -0.01},
        {"major -0.125 up", [] { return stepRate(-0.125, up, 1); }, -0.12},
        {"major -1 up", [] { return stepRate(-1.0, up, 1); }, -std::pow(2.0, -1.0 / 12.0)},
        {"mode 0 1.0 up", [] { return stepRate(1.0, up, 0); }, std::pow(2.0, 0.1 / 12.0)},
        {"mode 0 4.0 up stays", [] { return stepRate(4.0, up, 0); }, 4.0},
        {"keep All up stays All", [] { return stepKeepFrequency(allHz, up, 0.0, 20000.0); }, allHz},
        {"keep All down", [] { return stepKeepFrequency(allHz, down, 0.0, 20000.0); }, 20000.0},
        {"keep 18900 up is All", [] { return stepKeepFrequency(18900.0, up, 0.0, 20000.0); }, allHz},
        {"keep 17000 up", [] { return stepKeepFrequency(17000.0, up, 0.0, 20000.0); },
         17000.0 * std::pow(2.0, 1.0 / 12.0)},
        {"post LPF 18000 up stays", [] { return stepFrequency(18000.0, up, 20.0, 18000.0); }, 18000.0},
        {"reset every quantised up from off", [] { return stepResetEveryQuantized(0.0, up, 0.5); }, 0.5},
        {"reset every quantised down to off", [] { return stepResetEveryQuantized(0.5, down, 0.5); }, 0.0},
    };
    // The tolerance is for the powers of two, which are not exact in binary.
    for (const auto& c : cases)
        EXPECT_NEAR(c.step(), c.expected, 1e-9) << c.what;
}

TEST(FooterNumbers, TypedValuesAndTheFieldsOwnText)
{
    const LengthQuantizeContext unquantised;
    struct Case
    {
        int kind;
        const char* text;
        double valueAtOpening;
        std::optional<double> expected;
    };
    // Kind 11 is typed one higher than it is stored, so "x2" gives 1. For kind 45 the k does not
    // multiply: 1.5 is read and raised to the minimum of 20. Kind 4 is stored in seconds, and
    // "500" typed over 1.5 means milliseconds, while "2" typed over 3.0 means seconds. Text that
    // cannot be used gives no value instead of zero.
    const Case cases[] = {
        {1, "12 dB", 0.0, 12.0},
        {1, "12#", 0.0, std::nullopt},
        {1, "", 0.0, std::nullopt},
        {1, " -3.5 ", 0.0, -3.5},
        {1, "+2", 0.0, 2.0},
        {45, "1.5k", 0.0, 20.0},
        {45, "ALL", 5000.0, 0.0},
        {11, "x2", 0.0, 1.0},
        {11, "X 3", 0.0, 2.0},
        {4, "500", 1.5, 0.5},
        {4, "2", 3.0, 2.0},
        {2, "50 %", 1.0, 0.5},
        {12, "0", 36.0, std::nullopt},
        {12, "440", 36.0, 60.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.kind) + " \"" + c.text + "\"");
        const auto parsed = parseValueText(c.kind, c.text, c.valueAtOpening, unquantised);
        // Both must agree on having a value before either is dereferenced.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed)
        {
            EXPECT_NEAR(*parsed, *c.expected, 1e-12);
        }
    }

    // The way back: the text a field opens with has to use the form the parser reads, so 1.5 s
    // opens as "1500" and a stored 0.5 of kind 11 as "1.5".
    EXPECT_EQ(editTextForValue(44, 50.0, unquantised, 1.0), "50");
    EXPECT_EQ(editTextForValue(46, 100.0, unquantised, 1.0), "100");
    EXPECT_EQ(editTextForValue(4, 1.5, unquantised, 0.1), "1500");
    EXPECT_EQ(editTextForValue(11, 0.5, unquantised, 0.05), "1.5");
    EXPECT_EQ(editTextForValue(45, 0.0, unquantised, 100.0), "all");
    // Rounding leaves a negative zero here, whose sign must not be shown.
    EXPECT_EQ(formatTrimmed(-0.0001, 2), "0");
}

TEST(FooterNumbers, ACommaDecimalLocaleReadsPointNumbers)
{
    // Copied into a string, because a later setlocale call may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locales-all is in the bootstrap";
    // Proves that the comma locale is really in force; without it the checks below could pass
    // under a point locale and show nothing.
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0) << "the C run-time stops at the point under this locale";

    const LengthQuantizeContext unquantised;
    const auto typed = parseValueText(1, "1.5", 0.0, unquantised);
    const auto ownText = parseValueText(11, editTextForValue(11, 0.5, unquantised, 0.05), 0.5, unquantised);
    const auto formatted = formatTrimmed(1.25, 3);
    // Restored before the assertions: a failing ASSERT leaves the test at once, and later tests
    // would then run under the comma locale.
    std::setlocale(LC_NUMERIC, before.c_str());

    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(*typed, 1.5);
    ASSERT_TRUE(ownText.has_value());
    EXPECT_EQ(*ownText, 0.5);
    EXPECT_EQ(formatted, "1.25");
}

TEST(LfoEditing, FirstRangePeriodAndNoJumpWhenSwitchedOn)
{
    struct Case
    {
        int kind;
        double value;
        KindLimits limits;
        double min, max;
    };
    // A tenth of a semitone as a ratio. A rate of 1 gets its range by multiplying and dividing by
    // it; at 0 a ratio would give no width, so the range is 0.8 to each side, a tenth of the span
    // from -4 to 4.
    const double tenth = std::pow(2.0, 1.0 / 120.0);
    const Case cases[] = {
        {1, -6.0, {-160.0, 12.0, 1.0}, -9.6, -2.4},      {0, 0.0, {-1.0, 1.0, 0.05}, -0.2, 0.2},
        {6, 1.0, {-4.0, 4.0, 0.05}, 1.0 / tenth, tenth}, {6, 0.0, {-4.0, 4.0, 0.05}, -0.8, 0.8},
        {4, 0.5, {0.005, 60.0, 0.1}, 1.0, 60.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        ParameterLfo cell;
        initLfoCell(c.kind, cell, c.value, c.limits.minimum, c.limits.maximum, c.limits.step);
        EXPECT_NEAR(cell.min, c.min, 1e-12);
        EXPECT_NEAR(cell.max, c.max, 1e-12);
        // The period is checked only as a range, as no exact value is promised.
        EXPECT_GE(cell.period, 20.0);
        EXPECT_LT(cell.period, 40.0);
        // No phase can bring an LFO running from 1 to 60 to the value 0.5, so the alignment is not
        // checked.
        if (c.kind == 4)
            continue; // the value lies outside the first range
        const double now = 1234.5;
        // Shifts the phase so that the LFO passes through the present value at this moment;
        // without it the sound would jump when the LFO is switched on.
        alignLfoPhase(cell, now, c.value, lfoAngle(cell, now));
        EXPECT_NEAR(evaluateLfo(cell, now), c.value, 1e-9);
    }
}

TEST(LfoEditing, BoundsAndPeriodFromTheKeys)
{
    const KindLimits volume{-160.0, 12.0, 1.0};
    ParameterLfo cell{true, true, -9.6, -2.4, 30.0, 0.0};
    const double now = 500.0;
    // The range was centred on -6. With the maximum at -1.4 the centre moves to -5.5, so the phase
    // has to shift for the value to stay at -6.
    adjustLfoBound(cell, 1, 1.0, volume, -6.0, now);
    EXPECT_NEAR(cell.max, -1.4, 1e-12) << "W raises the maximum by one step";
    EXPECT_NEAR(evaluateLfo(cell, now), -6.0, 1e-9) << "and the value stays where it is";

    // Raising the minimum alone would put it above the maximum, so it pushes the maximum along.
    ParameterLfo flat{true, true, 2.0, 2.0, 30.0, 0.0};
    adjustLfoBound(flat, 0, 1.0, volume, 2.0, now);
    EXPECT_EQ(flat.min, 3.0);
    EXPECT_EQ(flat.max, 3.0) << "Q with min = max raises both";

    ParameterLfo slow{true, true, 0.0, 1.0, 119.95, 0.3};
    // Taken before the change, since the angle depends on the period: a new period alone would
    // throw the LFO to another point of its cycle.
    const double angle = lfoAngle(slow, now);
    adjustLfoPeriod(slow, 1.0, now);
    EXPECT_EQ(slow.period, 120.0);
    // Angles that differ by whole turns are the same point of the cycle, so only the remainder
    // counts.
    EXPECT_NEAR(std::remainder(lfoAngle(slow, now) - angle, 6.283185307179586), 0.0, 1e-9);
    // The period stops at 0.1 at the short end, as it does at 120 at the long end.
    ParameterLfo fast{true, true, 0.0, 1.0, 0.15, 0.0};
    adjustLfoPeriod(fast, -1.0, now);
    EXPECT_EQ(fast.period, 0.1);

    ParameterLfo idle{false, true, -1.0, 1.0, 30.0, 0.0};
    widenIdleLfoRange(idle, 5.0, -160.0, 12.0);
    EXPECT_EQ(idle.max, 5.0) << "a value set while the LFO is off is covered later";
}
} // namespace
