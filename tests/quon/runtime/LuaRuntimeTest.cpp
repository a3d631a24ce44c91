/*
 * Exercises the runtime as a whole: running chunks, printing, error results, clock coroutines,
 * metros, transport callbacks, resets and the preloaded libraries. Time stands still until a test
 * moves it. RuntimeHarness::advance moves it and lets due coroutines and metros run, while
 * changing h.time directly moves it without delivering anything. Failures inside a run come back
 * in its result, whereas those in callbacks that the runtime itself starts are collected in
 * h.errors.
 */
#include "RuntimeHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{
using Strings = std::vector<std::string>;

TEST(LuaRuntime, PrintJoinsArgumentsWithTabsOnStdout)
{
    RuntimeHarness h;
    h.output.clear();
    ASSERT_TRUE(h.run("print('a', 1, nil, true) print() print(setmetatable({}, {__tostring = function() "
                      "return 'obj' end}))")
                    .ok);
    using Lines = std::vector<std::pair<std::string, std::string>>;
    // The nil in the middle keeps its place, print without arguments still gives an empty line,
    // and an object is shown through its __tostring.
    EXPECT_EQ(h.output, (Lines{{"stdout", "a\t1\tnil\ttrue"}, {"stdout", ""}, {"stdout", "obj"}}));
}

TEST(LuaRuntime, PrintNeedsTheRuntimesOwnHostGlobalUntilReset)
{
    RuntimeHarness h;
    // print writes through the global __quon_host. Without it the line is lost, and another
    // userdata such as io.stdout does not stand in for it. resetVm builds a new state, which puts
    // the global back.
    EXPECT_TRUE(h.printed("__quon_host = nil print('gone')").empty());
    EXPECT_TRUE(h.printed("__quon_host = io.stdout print('gone')").empty());
    h.runtime->resetVm();
    EXPECT_EQ(h.printed("print('back')"), Strings{"back"});
}

TEST(LuaRuntime, ErrorsComeBackAsResults)
{
    struct Case
    {
        const char* code;
        const char* error;
        // Empty for a syntax error, since nothing ran and there is no stack to show. In the other
        // rows the error is raised at the top level of the chunk, and the header stands without
        // frames below it.
        const char* traceback;
    };
    // An error value need not be a string: a number is converted, an object goes through
    // __tostring, and other values are described by their type. If __tostring itself fails, the
    // type description is used again, so the second error does not replace the first.
    const Case cases[] = {
        {"error('boom')", "[string \"t.lua\"]:1: boom", "[string \"t.lua\"]:1: boom\nstack traceback:"},
        {"x = = 1", "[string \"t.lua\"]:1: unexpected symbol near '='", ""},
        {"error({})", "(error object is a table value)", "(error object is a table value)\nstack traceback:"},
        {"error(true)", "(error object is a boolean value)",
         "(error object is a boolean value)\nstack traceback:"},
        {"error(setmetatable({}, {__tostring = function() return 'custom' end}))", "custom",
         "custom\nstack traceback:"},
        {"error(setmetatable({}, {__tostring = function() error('worse') end}))",
         "(error object is a table value)", "(error object is a table value)\nstack traceback:"},
        {"error(42)", "42", "42\nstack traceback:"},
    };
    RuntimeHarness h;
    for (const auto& c : cases)
    {
        const auto result = h.run(c.code);
        EXPECT_FALSE(result.ok) << c.code;
        EXPECT_EQ(result.error, c.error) << c.code;
        EXPECT_EQ(result.traceback, c.traceback) << c.code;
    }
    // The same state still runs code after all the failures above.
    EXPECT_TRUE(h.run("return 1, 2").ok);
}

TEST(LuaRuntime, ClockCoroutinesSleepAndSync)
{
    RuntimeHarness h;
    h.printed(R"(
        got = {}
        clock.run(function()
            local woke = clock.sleep(0.5)
            got[#got + 1] = woke
            local beat = clock.sync(1)
            got[#got + 1] = beat
        end))");
    h.advance(0.499);
    EXPECT_EQ(h.eval("print(#got)"), "0");
    h.advance(0.001);
    EXPECT_EQ(h.eval("print(#got)"), "1");
    // clock.sleep returns the wake time in seconds on the harness clock. 17 significant digits
    // identify a double exactly, so this compares the value itself, not a rounding of it.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.17g", static_cast<double>(h.time.now) / 1e9);
    EXPECT_EQ(h.eval("print(string.format('%.17g', got[1]))"), expected);
    h.advance(0.5); // beat 2 at 120 bpm
    // The coroutine woke at 0.5 s, exactly on beat 1. sync(1) must still wait for the following
    // beat, since returning at once would give 1.0. Once finished, the coroutine leaves
    // clock.threads, hence the nil.
    EXPECT_EQ(h.eval("print(got[2], next(clock.threads))"), "2.0\tnil");
    EXPECT_TRUE(h.errors.empty());
}

TEST(LuaRuntime, CoroutineLifecycleAndFailures)
{
    RuntimeHarness h;
    // The function ends inside clock.run, so its entry is already gone when the id comes back.
    EXPECT_EQ(h.eval("local id = clock.run(function() end) print(id, clock.threads[id])"), "1\tnil");

    // A coroutine runs up to its first wait inside clock.run, so an error before that point
    // reaches the caller and fails the run. After a wait there is no caller left, and the error
    // goes to the error list instead.
    const auto early = h.run("clock.run(function() error('early') end)");
    EXPECT_FALSE(early.ok);
    EXPECT_EQ(early.error, "[string \"t.lua\"]:1: early");

    ASSERT_TRUE(h.run("clock.run(function() clock.sleep(0.1) error('late') end)").ok);
    h.advance(0.1);
    // Two messages for one failure: the Lua error first, then the callback that was being run.
    EXPECT_EQ(h.errors, (Strings{"[string \"t.lua\"]:1: late", "clock.resume callback failed"}));

    // Cancelled coroutines never wake.
    h.errors.clear();
    ASSERT_TRUE(
        h.run("local id = clock.run(function() clock.sleep(0.1) print('woke') end) clock.cancel(id)").ok);
    // Cleared after the cancel, so the check covers just the second that follows.
    h.output.clear();
    h.advance(1.0);
    EXPECT_TRUE(h.output.empty());

    // A missing clock.resume reports only the second message.
    ASSERT_TRUE(h.run("clock.run(function() clock.sleep(0.1) end) clock.resume = nil").ok);
    h.advance(0.1);
    EXPECT_EQ(h.errors, Strings{"clock.resume callback failed"});
}

TEST(LuaRuntime, MetrosTickIntoLuaFromOne)
{
    RuntimeHarness h;
    // metro.start takes index, period, count and first stage. Lua sees stages from 1, and index 0
    // is taken as 1. Metro 2 ticks three times at 0.1, 0.2 and 0.3 s; metro 1 has no end and ticks
    // at 0.25 and 0.5 s, with its stage of -5 raised to the first one.
    ASSERT_TRUE(h.run(R"(
        ticks = {}
        metro.event.tick = function(i, stage) ticks[#ticks + 1] = i .. ":" .. stage end
        metro.start(2, 0.1, 3, 0)
        metro.start(0, 0.25, -1, -5))")
                    .ok);
    for (int i = 0; i < 5; ++i)
        h.advance(0.1);
    // Sorted, so the order in which the two metros deliver does not matter.
    EXPECT_EQ(h.eval("table.sort(ticks) print(table.concat(ticks, ' '))"), "1:1 1:2 2:1 2:2 2:3");

    // Metro 2 has used up its count, so 0.25 s brings a single tick from metro 1. A value that
    // cannot be called gives one message; a function that throws, as below, adds its own error
    // before it.
    ASSERT_TRUE(h.run("metro.event.tick = 5").ok);
    h.advance(0.25);
    EXPECT_EQ(h.errors, Strings{"metro.event.tick callback failed"});
    h.errors.clear();
    ASSERT_TRUE(h.run("metro.event.tick = function() error('tock') end").ok);
    h.advance(0.25);
    EXPECT_EQ(h.errors, (Strings{"[string \"t.lua\"]:1: tock", "metro.event.tick callback failed"}));

    // The lower-level quon.metro_start does not fill in missing arguments and raises an error for
    // the absent count.
    const auto missing = h.run("quon.metro_start(1, 0.5)");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("bad argument #3"), std::string::npos) << missing.error;
}

TEST(LuaRuntime, ResetStartsAFreshStateButKeepsTheClock)
{
    RuntimeHarness h;
    ASSERT_TRUE(h.run(R"(
        clock.run(function() clock.sleep(0.1) print('old coroutine') end)
        metro.event.tick = function() print('old metro') end
        metro.start(1, 0.1, -1, 0)
        clock.internal.set_tempo(60)
        kept = 1)")
                    .ok);
    // Moves the time without delivering anything, so the coroutine and the metro are both overdue
    // when the reset comes and must be dropped by it.
    h.time.advanceSeconds(1.0);
    const double beatBefore = h.runtime->getClock().getBeats();
    h.runtime->resetVm();
    h.output.clear();
    h.advance(1.0);
    EXPECT_TRUE(h.output.empty());
    // The globals are gone and coroutine ids start at 1 again, but the tempo of 60 survives, since
    // the clock lives outside the Lua state.
    EXPECT_EQ(h.eval("print(kept, clock.run(function() end), clock.get_tempo())"), "nil\t1\t60.0");
    // At 60 bpm one second is one beat; a clock restarted by the reset would have lost beatBefore.
    EXPECT_NEAR(h.runtime->getClock().getBeats(), beatBefore + 1.0, 1e-9);
}

TEST(LuaRuntime, FailedResetLeavesNoStateUntilTheNextReset)
{
    RuntimeHarness h;
    // 4096 bytes cannot hold a new Lua state, so resetVm throws. The old state is not brought back
    // either.
    h.runtime->setMemoryLimit(4096);
    EXPECT_THROW(h.runtime->resetVm(), std::runtime_error);
    const auto result = h.run("print(1)");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Lua state unavailable: send reset_vm");
    // With no state to call into, ticking has to return quietly and a transport call has to report
    // failure.
    h.runtime->tickSchedulers();
    EXPECT_FALSE(h.runtime->callClockTransport("start"));
    // The limit must be raised before the next reset, or that one would fail as well.
    h.runtime->setMemoryLimit(quon::LuaRuntimeOptions{}.memoryLimitBytes);
    h.runtime->resetVm();
    EXPECT_EQ(h.printed("print(1)"), Strings{"1"});
}

TEST(LuaRuntime, ClockSourceAndTransport)
{
    RuntimeHarness h;
    h.output.clear();
    ASSERT_TRUE(h.run("clock.set_source('midi') clock.set_source('internal')").ok);
    using Lines = std::vector<std::pair<std::string, std::string>>;
    // Asking for an unsupported source prints a notice and is not an error; the source stays
    // internal, 0. An unknown name or number does raise one.
    EXPECT_EQ(h.output, (Lines{{"info", "clock source 'midi' is unsupported in first pass"}}));
    EXPECT_EQ(h.runtime->getClock().getSource(), 0);
    EXPECT_EQ(h.run("clock.set_source('x')").error.find("unknown clock source: x") != std::string::npos,
              true);
    EXPECT_NE(h.run("quon.clock_set_source(5)").error.find("invalid clock source"), std::string::npos);

    EXPECT_EQ(h.printed("clock.transport.start = function() print('started') end clock.internal.start()"),
              Strings{"started"});
    EXPECT_TRUE(h.runtime->callClockTransport("stop")); // nil: nothing to call
    // The failing callback is reported in the error list, yet the chunk that called stop still
    // succeeds.
    ASSERT_TRUE(h.run("clock.transport.stop = function() error('no stop') end clock.internal.stop()").ok);
    EXPECT_EQ(h.errors, Strings{"[string \"t.lua\"]:1: no stop"});
    EXPECT_EQ(h.runtime->getClock().getBeats(), 0.0);
    ASSERT_TRUE(h.run("clock.transport.stop = 3").ok);
    // A missing callback counts as success, but a value that cannot be called does not.
    EXPECT_FALSE(h.runtime->callClockTransport("stop"));
}

TEST(LuaRuntime, LibrariesArePreloadedGlobalsAndComeOnlyFromTheEmbeddedTexts)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("vorl-quon-core-path-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Would replace the built-in util if the folder were searched first. extra.lua has no built-in
    // counterpart and must be found there.
    std::ofstream(folder / "util.lua") << "return 'shadow'";
    std::ofstream(folder / "extra.lua") << "return 'extra'";
    ::setenv("QUON_CORE_LUA_PATH", folder.c_str(), 1);
    // The search path is read while the runtime is built: the variable is set before this line,
    // removed right after it, and require('extra') still works later.
    RuntimeHarness h;
    ::unsetenv("QUON_CORE_LUA_PATH");
    EXPECT_EQ(h.eval("print(require('util') == util, type(util.round), (require('extra')))"),
              "true\tfunction\textra");
    // == on tables compares identity, so each pair of names has to lead to one shared module and
    // not to two copies.
    EXPECT_EQ(
        h.eval("print(musicutil == MusicUtil, sequins == S, lattice == Lattice, "
               "require('lattice') == lattice, require('sequins') == S, require('musicutil') == musicutil)"),
        "true\ttrue\ttrue\ttrue\ttrue\ttrue");
    EXPECT_EQ(h.eval("print(math.pow(2, 10), type(params.set), _norns.screen_text_extents(123))"),
              "1024.0\tfunction\t3");
    // util.time is the wall clock since 1970, not the process's CPU time.
    const auto now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(std::stod(h.eval("print(string.format('%.3f', util.time()))")), now, 5.0);
    std::filesystem::remove_all(folder);
}
} // namespace

namespace
{
// Yields jump straight back to the resume while errors unwind as exceptions: both must keep working when
// they meet, inside pcall, nested coroutines and the clock.
TEST(LuaRuntime, YieldsAndErrorsMixInsideCoroutines)
{
    RuntimeHarness h;
    ASSERT_TRUE(h.run(R"(
        log = {}
        clock.run(function()
            local ok, err = pcall(function()
                clock.sleep(0.1)
                log[#log + 1] = 'after sleep in pcall'
                error('caught')
            end)
            log[#log + 1] = tostring(ok) .. ' ' .. err
            local inner = coroutine.wrap(function(a)
                local b = coroutine.yield(a + 1)
                error({code = b})
            end)
            log[#log + 1] = tostring(inner(1))
            local ok2, e2 = pcall(inner, 41)
            log[#log + 1] = tostring(ok2) .. ' ' .. e2.code
            clock.sync(1)
            log[#log + 1] = 'synced'
        end))")
                    .ok);
    h.advance(0.1);
    // 0.6 s in all, past beat 1 at 0.5 s, so clock.sync(1) has returned.
    h.advance(0.5);
    EXPECT_EQ(h.eval("print(table.concat(log, '|'))"),
              "after sleep in pcall|false [string \"t.lua\"]:7: caught|2|false 41|synced");
    EXPECT_TRUE(h.errors.empty());
    // table.sort is a C function that cannot be suspended, so a yield from its comparison function
    // must end as an ordinary Lua error.
    EXPECT_NE(
        h.run("coroutine.wrap(function() table.sort({1, 2, 3}, function() coroutine.yield() end) end)()")
            .error.find("attempt to yield across a C-call boundary"),
        std::string::npos);
}
} // namespace
