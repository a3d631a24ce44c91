/*
 * Checks that an LFO cell switched on or changed while sound is running goes on from the value in
 * force instead of jumping. continueLfoFrom sets the cell's phase for a given time, and
 * evaluateLfo at that same time must give the value back.
 */
#include "controls/ControlIntake.h"

#include <gtest/gtest.h>

namespace vorl
{
namespace
{
TEST(LfoContinuity, SwitchedOnCellStartsFromTheCurrentValue)
{
    struct Case
    {
        double min, max, period, value, now;
    };
    const Case cases[] = {
        {-1.0, 1.0, 2.0, 0.5, 1234.567}, {1.0, -1.0, 0.0, -0.25, 10.0}, {-6.0, 0.0, 4.0, -6.0, 77.7},
        {0.0, 1.0, 3.0, 1.0, 0.0},       {-1.0, 1.0, 2.0, 3.0, 5.0},
    };
    for (const auto& c : cases)
    {
        ParameterLfo cell;
        // A leftover phase, which must not influence the result.
        cell.phase = 0.7;
        continueLfoFrom(cell, c.min, c.max, c.period, c.value, c.now);
        EXPECT_TRUE(cell.enabled && cell.initialized);
        // A value outside the swing cannot be met, so the nearer end is expected: 3.0 in -1..1
        // gives 1.0.
        const double expected = std::min(std::max(c.value, std::min(c.min, c.max)), std::max(c.min, c.max));
        EXPECT_NEAR(evaluateLfo(cell, c.now), expected, 1e-9) << c.value;
    }
}

TEST(LfoContinuity, KeepsTheDirectionTheOldCellWasMovingIn)
{
    ParameterLfo cell;
    cell.initialized = true;
    cell.min = -1.0;
    cell.max = 1.0;
    cell.period = 2.0;
    for (double now : {100.1, 100.6, 101.2, 101.9})
    {
        ParameterLfo moved = cell;
        const double value = evaluateLfo(cell, now);
        // A sine passes most values twice per cycle, once rising and once falling, so the value
        // alone does not fix the phase; the old cell's slope has to decide.
        const bool rising = evaluateLfo(cell, now + 0.01) > value;
        continueLfoFrom(moved, -1.0, 1.0, 2.0, value, now);
        EXPECT_EQ(evaluateLfo(moved, now + 0.01) > evaluateLfo(moved, now), rising) << now;
    }
}

TEST(LfoContinuity, NonPositivePeriodBecomesTenSeconds)
{
    ParameterLfo cell;
    continueLfoFrom(cell, 0.0, 1.0, -2.0, 0.5, 0.0);
    EXPECT_DOUBLE_EQ(cell.period, 10.0);
}
} // namespace
} // namespace vorl
