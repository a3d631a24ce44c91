/*
 * Drives a LuaRuntime into the limits it puts on Lua code: 2 s of running time, an interrupt from
 * another thread, a memory cap and refused library calls. RuntimeHarness supplies a hand-driven
 * clock, so the time limit can be reached without waiting for it. An error comes back in the
 * segment's result when the segment itself fails, and through the error sink when a callback
 * fails. Several tests then run another segment on the same runtime, because a stopped one must
 * leave the Lua state usable.
 */
#include "RuntimeHarness.h"

#include "lua.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
// The size check comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix. Comparing only the tail leaves room for the position, such as "t.lua:1:", that
// Lua puts before a message.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

constexpr const char* ranTooLong = "interrupted: Lua code ran longer than 2 s";

// Runaway code and what the sandbox refuses: each ends with its text (as the segment's error, or through the
// error sink when it runs from the schedulers), and the next segment still runs.
TEST(LuaRuntimeGuard, RunawayAndSandboxCasesEndWithTheirTextAndTheNextSegmentRuns)
{
    struct Case
    {
        const char* name;
        const char* code;
        const char* text;
        bool fromScheduler; // the text arrives through the error sink after the schedulers ran
        // The second line in the error sink. Scheduler cases must set it, since it is compared
        // with a std::string; the others leave it null and it is not read.
        const char* callbackFailure;
    };
    // The pcall case shows that Lua code cannot catch the stop and loop on. The scheduler cases
    // wait 0.01 s, so the advance of 0.02 s below makes them due.
    const Case cases[] = {
        {"bare loop", "while true do end", ranTooLong, false, nullptr},
        {"loop in pcall in a loop", "while true do pcall(function() while true do end end) end", ranTooLong,
         false, nullptr},
        {"loop in a coroutine", "coroutine.wrap(function() while true do end end)()", ranTooLong, false,
         nullptr},
        {"loop after clock.sleep", "clock.run(function() clock.sleep(0.01) while true do end end)",
         ranTooLong, true, "clock.resume callback failed"},
        {"loop in metro.event.tick",
         "metro.event.tick = function() while true do end end metro.start(1, 0.01, 1, 0)", ranTooLong, true,
         "metro.event.tick callback failed"},
        {"debug.sethook", "debug.sethook()", "attempt to call a nil value (field 'sethook')", false, nullptr},
        {"__gc metatable", "setmetatable({}, {__gc = function() while true do end end})",
         "__gc metamethods are not available in the runtime", false, nullptr},
        {"__gc through debug.setmetatable", "debug.setmetatable({}, {__gc = print})",
         "__gc metamethods are not available in the runtime", false, nullptr},
        {"os.exit", "os.exit()", "os.exit is not available in the runtime", false, nullptr},
        {"io.read", "error('read ' .. tostring(io.read()) .. ' ' .. tostring(io.stdin:read('a')))",
         "read nil ", false, nullptr},
        {"package.loadlib", "package.loadlib('libc.so.6', 'exit')",
         "attempt to call a nil value (field 'loadlib')", false, nullptr},
        {"C searchers", "error(#package.searchers .. ' searchers, cpath \"' .. package.cpath .. '\"')",
         "2 searchers, cpath \"\"", false, nullptr},
        // One long C call each: the pattern matcher backtracks (n^4 steps here; seconds without the guard).
        {"string.find backtracking", "string.find(string.rep('a', 100), '.-.-.-.-b')", ranTooLong, false,
         nullptr},
        {"string.match backtracking", "string.match(string.rep('a', 100), '(.-)(.-)(.-)(.-)b')", ranTooLong,
         false, nullptr},
        {"string.gsub backtracking", "string.gsub(string.rep('a', 100), '.-.-.-.-b', '')", ranTooLong, false,
         nullptr},
        {"string.gmatch backtracking", "for m in string.gmatch(string.rep('a', 100), '.-.-.-.-b') do end",
         ranTooLong, false, nullptr},
        // Few steps, each scanning the rest of the string for the balance.
        {"string.find balance scans", "string.find(string.rep('(', 100000), '%b()')", ranTooLong, false,
         nullptr},
        {"string.find backtracking in a metro",
         "metro.event.tick = function() string.find(string.rep('a', 100), '.-.-.-.-b') end "
         "metro.start(1, 0.01, 1, 0)",
         ranTooLong, true, "metro.event.tick callback failed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh runtime for each case, so that a tick handler, an error or clock time from one
        // does not reach the next.
        RuntimeHarness h;
        // About 200 reads therefore use up the 2 s limit.
        h.time.stepPerRead = 10'000'000; // every read of the clock moves it 10 ms on
        const auto result = h.run(c.code);
        if (c.fromScheduler)
        {
            // The segment only sets up the coroutine or metro and returns, so it has to succeed
            // before the schedulers can meet the loop.
            ASSERT_TRUE(result.ok) << result.error;
            h.advance(0.02);
            // One failing callback gives two lines, Lua's error and then the callback's name. The
            // assertion also protects the indexing below.
            ASSERT_EQ(h.errors.size(), 2u);
            EXPECT_TRUE(endsWith(h.errors[0], c.text)) << h.errors[0];
            EXPECT_EQ(h.errors[1], c.callbackFailure);
        }
        else
        {
            EXPECT_FALSE(result.ok);
            EXPECT_TRUE(endsWith(result.error, c.text)) << result.error;
        }
        // The next segment must get a time budget of its own, on the same Lua state.
        EXPECT_EQ(h.printed("print('next')"), std::vector<std::string>{"next"});
    }
}

// The matcher counts its steps for the guard; what it answers is Lua's own.
TEST(LuaRuntimeGuard, PatternFunctionsAnswerAsLuaDoes)
{
    struct Case
    {
        const char* code;
        const char* printed;
    };
    // print separates values with tabs, so "3\t5\tll\to" is the start, the end and two captures.
    // In the table replacement, b and c have no entry and stay as they are, yet count as matches:
    // "1bc" and 3. The last pattern nests deeper than the matcher allows and must give Lua's own
    // error.
    const Case cases[] = {
        {"print(string.find('hello world', '(l+)(o)'))", "3\t5\tll\to"},
        {"print(string.find('say \"hi\" ok', '([\"\\'])(.-)%1'))", "5\t8\t\"\thi"},
        {"print(string.find('aaa', '^a-$'))", "1\t3"},
        {"print(string.match('key = value', '(%w+)%s*=%s*(%w+)'))", "key\tvalue"},
        {"print(string.match('  x', '()x'))", "3"},
        {"print(string.gsub('hello world', '(%w+)', '<%1>'))", "<hello> <world>\t2"},
        {"print(string.gsub('abc', '%w', {a = '1'}))", "1bc\t3"},
        {"print(string.gsub('f(a(b)c)d', '%b()', function(s) return '[' .. #s .. ']' end))", "f[7]d\t1"},
        {"print(string.gsub('THE (quick) fox', '%f[%a]%a+', 'w'))", "w (w) w\t3"},
        {"local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
         "print(table.concat(t, ' '))",
         "a1 b2"},
        {"print(pcall(string.match, string.rep('a', 300), string.rep('a?', 250)))",
         "false\tpattern too complex"},
    };
    RuntimeHarness h;
    for (const auto& c : cases)
        EXPECT_EQ(h.eval(c.code), c.printed) << c.code;
}

// The transport function runs inside the segment's call to clock.internal.start, so one loop shows
// up twice: in the error sink for the function and in the result for the segment.
TEST(LuaRuntimeGuard, TransportLoopIsReportedAndTheCallerCarriesOn)
{
    RuntimeHarness h;
    h.time.stepPerRead = 10'000'000;
    const auto result =
        h.run("clock.transport.start = function() while true do end end clock.internal.start()");
    // The whole entry ran too long, so the caller is stopped as well once the transport function is.
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(endsWith(result.error, ranTooLong)) << result.error;
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_TRUE(endsWith(h.errors[0], ranTooLong)) << h.errors[0];
}

// The pauses add up to 7.5 s, well over the limit, so this passes only if time is counted afresh
// from the start of each entry.
TEST(LuaRuntimeGuard, ShortEntriesAreNotInterruptedEvenWhenTheyAddUp)
{
    RuntimeHarness h;
    for (int i = 0; i < 5; ++i)
    {
        h.time.advanceSeconds(1.5); // between entries: not counted
        EXPECT_TRUE(h.run("local x = 0 for i = 1, 100000 do x = x + i end").ok);
    }
}

TEST(LuaRuntimeGuard, InterruptStopsTheRunningCodeFromAnotherThread)
{
    RuntimeHarness h; // the clock does not move: only interrupt() can end the loop
    // Nothing orders this thread against run(), so the interrupt may come before the loop starts
    // or during it; both must end the segment.
    std::thread stopper([&] { h.runtime->interrupt(); });
    const auto result = h.run("while true do pcall(function() while true do end end) end");
    // Joined before the checks, because destroying a std::thread that is still joinable terminates
    // the process.
    stopper.join();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(endsWith(result.error, "interrupted: runtime stopping")) << result.error;
}

TEST(LuaRuntimeGuard, MemoryIsCapped)
{
    quon::LuaRuntimeOptions options;
    options.memoryLimitBytes = std::size_t{8} * 1024 * 1024;
    RuntimeHarness h(options);
    // The clock stands still here, so the 8 MiB cap ends the loop and not the time limit.
    const auto result = h.run("local t = {} for i = 1, 1e9 do t[i] = i end");
    EXPECT_FALSE(result.ok);
    // Compared whole, since Lua's memory error carries no position.
    EXPECT_EQ(result.error, "not enough memory");
    EXPECT_LE(h.runtime->getMemoryUsed(), options.memoryLimitBytes);
    // The table was local to the failed segment, so a collection can free it and make room for the
    // print.
    EXPECT_EQ(h.printed("collectgarbage() print('next')"), std::vector<std::string>{"next"});
}
} // namespace

namespace
{
TEST(LuaRuntimeGuard, WaitsForTheHostDoNotCountTowardTheLimit)
{
    RuntimeHarness h;
    struct Context
    {
        RuntimeHarness* harness;
        bool excluded;
    };
    // Lua keeps only the bare address of this object, so it must outlive every run that calls
    // slow_host_call. The lambda below can capture nothing, as Lua needs a plain function pointer,
    // and gets the address as an upvalue.
    Context context{&h, true};
    auto* L = h.runtime->getState();
    lua_pushlightuserdata(L, &context);
    lua_pushcclosure(
        L,
        [](lua_State* state) -> int
        {
            auto* c = static_cast<Context*>(lua_touserdata(state, lua_upvalueindex(1)));
            if (c->excluded)
            {
                // The 10 s pass while this scope is alive and so are not charged to the segment;
                // in the other branch they are.
                quon::LuaRuntime::HostWaitScope wait(*c->harness->runtime);
                c->harness->time.advanceSeconds(10.0); // a slow host answer
            }
            else
            {
                c->harness->time.advanceSeconds(10.0);
            }
            return 0;
        },
        1);
    lua_setglobal(L, "slow_host_call");

    // Three calls move the clock 30 s. The loop after them leaves Lua code running in which an
    // overrun can be noticed.
    const char* code = "for i = 1, 3 do slow_host_call() end for i = 1, 10000 do end";
    EXPECT_TRUE(h.run(code).ok);
    // The function reads the flag through its pointer, so the same code now meets the limit
    // without being registered again.
    context.excluded = false;
    const auto result = h.run(code);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(endsWith(result.error, ranTooLong)) << result.error;
}
} // namespace
