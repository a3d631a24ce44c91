// Scheduler work of one runtime worker turn: collecting due wake-ups and ticks, resuming clock coroutines
// through Lua, and lattice pulses. A 96-ppqn lattice at 120 bpm wakes the worker every 5.2 ms; the aim is
// well under 100 us a turn.
#include "ClockScheduler.h"
#include "LuaRuntime.h"
#include "MetroScheduler.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <string>

namespace
{
struct BenchTime
{
    std::int64_t now = 1'000'000'000'000;
    quon::TimeSource source()
    {
        return [this] { return now; };
    }
};

// 1,000 sleeping coroutines and 100 metros, all due every turn; each wake-up asks for the next one as a
// resumed coroutine would.
void collectDueWithThousandWakeupsAndHundredMetros(benchmark::State& state)
{
    BenchTime time;
    quon::ClockScheduler clock(time.source());
    quon::MetroScheduler metros(time.source());
    for (int id = 1; id <= 1000; ++id)
        clock.scheduleSleep(id, 0.001);
    for (int index = 0; index < 100; ++index)
        metros.start(index, 0.001, 0, 0);
    std::int64_t handled = 0;
    for (auto _ : state)
    {
        time.now += 1'000'000;
        clock.collectDue(
            [&](int id, double)
            {
                clock.scheduleSleep(id, 0.001);
                ++handled;
            });
        metros.collectDue([&](int, int) { ++handled; });
    }
    benchmark::DoNotOptimize(handled);
    state.counters["items"] =
        benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kAvgIterations);
}
BENCHMARK(collectDueWithThousandWakeupsAndHundredMetros)->Unit(benchmark::kMicrosecond);

std::unique_ptr<quon::LuaRuntime> makeRuntime(BenchTime& time)
{
    quon::LuaRuntimeOptions options;
    options.steadyTime = time.source();
    return std::make_unique<quon::LuaRuntime>(nullptr, std::move(options));
}

// clock.resume into a coroutine that sleeps again: C++ to Lua and back, with the scheduler call.
void clockResumeRoundTrip(benchmark::State& state)
{
    BenchTime time;
    auto runtime = makeRuntime(time);
    runtime->runSegment("clock.run(function() while true do clock.sleep(0.001) end end)", "bench");
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime->callClockResume(1, 0.0));
}
BENCHMARK(clockResumeRoundTrip)->Unit(benchmark::kMicrosecond);

// A whole worker turn with 100 clock coroutines due.
void workerTurnWithHundredCoroutines(benchmark::State& state)
{
    BenchTime time;
    auto runtime = makeRuntime(time);
    runtime->runSegment(
        "for i = 1, 100 do clock.run(function() while true do clock.sleep(0.001) end end) end", "bench");
    for (auto _ : state)
    {
        time.now += 1'000'000;
        runtime->tickSchedulers();
    }
}
BENCHMARK(workerTurnWithHundredCoroutines)->Unit(benchmark::kMicrosecond);

// One lattice pulse with 16 sprockets, driven by its own clock coroutine: every iteration moves time on by
// one pulse (1/96 beat at 120 bpm) and runs the worker's scheduler step.
void latticePulseWithSixteenSprockets(benchmark::State& state)
{
    BenchTime time;
    auto runtime = makeRuntime(time);
    const auto result = runtime->runSegment(R"(
        fired = 0
        local l = lattice:new()
        for i = 1, 16 do
            l:new_sprocket{division = 1 / (2 ^ (i % 5)), action = function() fired = fired + 1 end}
        end
        l:start())",
                                            "bench");
    if (!result.ok)
        state.SkipWithError(result.error.c_str());
    const std::int64_t pulseNanoseconds = 500'000'000 / 96 + 1;
    for (auto _ : state)
    {
        time.now += pulseNanoseconds;
        runtime->tickSchedulers();
    }
}
BENCHMARK(latticePulseWithSixteenSprockets)->Unit(benchmark::kMicrosecond);
} // namespace
