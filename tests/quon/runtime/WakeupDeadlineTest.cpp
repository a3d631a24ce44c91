// When the runtime's worker must wake: the earliest clock wake-up or metro tick, to the nanosecond, and a
// lattice driven by late wake-ups, as a busy machine delivers them, that still runs every pulse.
#include "RuntimeHarness.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace
{
TEST(WakeupDeadline, IsTheEarliestDueWakeupToTheNanosecond)
{
    struct Case
    {
        const char* code;
        std::optional<double> delaySeconds; // none: nothing can come due
    };
    // At beat 0.2 of 120 bpm; the next 1/96-beat boundary is beat 20/96.
    const Case cases[] = {
        {"metro.start(1, 0.01, -1, 0)", 0.01},
        {"clock.run(function() clock.sleep(0.003) print('due') end)", 0.003},
        {"clock.run(function() clock.sync(1 / 96) print('due') end)", (20.0 / 96.0 - 0.2) / 2.0},
        {"clock.run(function() clock.sync(1, 0.5) print('due') end)", (1.5 - 0.2) / 2.0},
        {"metro.start(1, 0.01, -1, 0) clock.run(function() clock.sleep(0.02) end) "
         "clock.run(function() clock.sync(1 / 96) print('due') end)",
         (20.0 / 96.0 - 0.2) / 2.0},
        {"clock.run(function() clock.sleep(0.5) end) metro.start(2, 0.004, -1, 0)", 0.004},
        {"clock.internal.stop() clock.run(function() clock.sync(1) end)", std::nullopt},
        {"clock.run(function() end) metro.start(1, 0.01, 1, 0) metro.stop(1)", std::nullopt},
    };
    for (const auto& c : cases)
    {
        RuntimeHarness h;
        h.time.advanceSeconds(0.1);
        ASSERT_TRUE(h.run("metro.event.tick = function() print('due') end " + std::string(c.code)).ok)
            << c.code;
        const auto wakeup = h.runtime->nextWakeupTime();
        ASSERT_EQ(wakeup.has_value(), c.delaySeconds.has_value()) << c.code;
        if (!wakeup)
            continue;
        EXPECT_NEAR(static_cast<double>(*wakeup - h.time.now) / 1e9, *c.delaySeconds, 2e-9) << c.code;

        // Nothing is due a nanosecond earlier; at the deadline the earliest one fires.
        h.time.now = *wakeup - 1;
        h.runtime->tickSchedulers();
        EXPECT_TRUE(h.output.empty()) << c.code;
        EXPECT_EQ(h.runtime->nextWakeupTime(), wakeup) << c.code;
        h.time.now = *wakeup;
        h.runtime->tickSchedulers();
        EXPECT_FALSE(h.output.empty()) << c.code;
        EXPECT_GT(h.runtime->nextWakeupTime().value_or(*wakeup + 1), *wakeup) << c.code;
    }
}

// Nothing would consume the wake-up, so the worker must not spin on it.
TEST(WakeupDeadline, NoneWithoutAStateToRunIn)
{
    RuntimeHarness h;
    h.runtime->setMemoryLimit(4096);
    EXPECT_THROW(h.runtime->resetVm(), std::runtime_error);
    h.runtime->getMetros().start(0, 0.01, -1, 0);
    EXPECT_FALSE(h.runtime->nextWakeupTime().has_value());
}

// The worker's turns as a loaded machine makes them: each sleep ends up to 15 ms late, nearly three pulses
// of a 96-ppqn lattice at 120 bpm.
TEST(WakeupDeadline, LatticeLosesNoPulseWhenWakeupsComeLate)
{
    RuntimeHarness h;
    ASSERT_TRUE(h.run(R"(
        first = math.floor(clock.get_beats() * 96 + 1e-7) + 1
        grid = lattice:new{ppqn = 96}
        grid:new_sprocket{division = 1 / 384, action = function(t)
            pulse = t
        end}
        grid:start())")
                    .ok);
    std::uint32_t jitter = 12345;
    const auto end = h.time.now + 10'000'000'000;
    while (h.time.now < end)
    {
        const auto wakeup = h.runtime->nextWakeupTime();
        ASSERT_TRUE(wakeup.has_value());
        // A turn with something already due follows at once; a sleep ends late.
        if (*wakeup > h.time.now)
        {
            jitter = jitter * 1664525u + 1013904223u;
            h.time.now = *wakeup + (jitter >> 8) % 15'000'000;
        }
        h.runtime->tickSchedulers();
    }
    // The turns a caught-up backlog still takes; then every boundary passed has had its pulse.
    for (auto wakeup = h.runtime->nextWakeupTime(); wakeup && *wakeup <= h.time.now;
         wakeup = h.runtime->nextWakeupTime())
        h.runtime->tickSchedulers();
    EXPECT_EQ(h.eval("print(pulse - (math.floor(clock.get_beats() * 96 + 1e-7) - first + 1))"), "0");
    EXPECT_EQ(h.eval("print(pulse > 1900)"), "true");
    EXPECT_TRUE(h.errors.empty());
}
} // namespace
