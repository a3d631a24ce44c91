/*
 * Checks the Lua modules a fresh runtime offers as globals (util, musicutil, sequins as S,
 * lattice) by running small scripts and comparing what they print. The table test needs no passing
 * time: its lattices use auto = false and are pulsed by hand. The two tests after it leave the
 * pulsing to the runtime's clock and move the harness time in 1 ms steps, so tick positions follow
 * from the 120 bpm tempo alone.
 */
#include "RuntimeHarness.h"

#include <gtest/gtest.h>

namespace
{
// Each case prints one line; numbers are formatted to 9 decimals (or compared in Lua) so that float printing
// does not decide the outcome.
TEST(LibraryModules, BehaviourTable)
{
    struct Case
    {
        const char* code;
        const char* expected;
    };
    // The lattice rows follow from ppqn = 4, which makes a whole note 16 pulses. Division 1/8 is
    // then 2 pulses, and swing 75 splits each pair of periods, 4 pulses, into 3 and 1, hence 0 3 4
    // 7 8. Division 1/4 is 4 pulses, and delay 0.5 moves its first tick to pulse 2, hence 2 6 10.
    // In the sequins rows, count(2) gives two inner values per visit, while every(2) is passed
    // over on alternate visits.
    const Case cases[] = {
        {"print(util.round(2.5), util.round(-2.5), util.round(8, 5), util.round(2.26, 0.5))",
         "3\t-2\t10\t2.5"},
        {"print(util.wrap(9, 1, 8), util.wrap(0, 1, 8), util.wrap_max(-5, 1, 8))", "1\t8\t1"},
        {"print(util.s_to_hms(3725), (pcall(util.s_to_hms, 61.5)))", "1:02:05\tfalse"},
        {"print(util.trim_string_to_width('hello world', 8))", "hello..."},
        {"print(string.format('%.9f %.9f %.9f', util.dbamp(-6), util.dbamp(-81), util.linexp(0, 1, 20, "
         "20000, 0.5)))",
         "0.501187234 0.000000000 632.455532034"},
        {"print(table.concat(musicutil.generate_scale(60, 'Minor', 2), ' '))",
         "60 62 63 65 67 68 70 72 74 75 77 79 80 82 84"},
        {"print(table.concat(musicutil.generate_scale(60, 'in sen pou'), ' '), "
         "table.concat(musicutil.generate_scale(120, 'major', 2), ' '))",
         "60 61 65 62 68 72\t120 122 124 125 127"},
        {"print(table.concat(musicutil.generate_chord(60, 'minor 7', 1), ' '), "
         "table.concat(musicutil.generate_chord(60, 'maj7', 9), ' '))",
         "63 67 70 72\t71 72 76 79"},
        {"print(table.concat(musicutil.generate_chord_roman(60, 'major', 'vii\u00f87'), ' '), "
         "table.concat(musicutil.generate_chord_scale_degree(60, 'minor', 2), ' '))",
         "71 74 77 81\t62 65 68"},
        {"print(table.concat(musicutil.chord_types_for_note(60, 60, 'major'), ', '))",
         "Major, Major 6, Major 7, Major 69, Major 9, Major 11, Major 13, Sus4"},
        {"print(musicutil.snap_note_to_array(61, {60, 62}), musicutil.note_num_to_name(61, true), "
         "musicutil.freq_to_note_num(261.63))",
         "60\tC#3\t60"},
        {"local s = S{1, S{10,20,30}:count(2)} local o = {} for i = 1, 10 do o[i] = s() end "
         "print(table.concat(o, ' '))",
         "1 10 20 1 30 10 1 20 30 1"},
        {"local a, b = S{1, S{10,20}:every(2)}, S{1,2,3}:every(2) local o, p = {}, {} "
         "for i = 1, 6 do o[i] = a() end for i = 1, 4 do p[i] = b() end "
         "print(table.concat(o, ' '), table.concat(p, ' '))",
         "1 1 10 1 1 20\tskip 1 skip 2"},
        {"local s = S{1,2,3} s() s() s:settable{10,20,30,40} print(s(), s(), s(), tostring(S{1,2} + 3))",
         "30\t40\t10\ts[1]{1,2}:map(fn,3)"},
        {"local l = lattice:new{auto = false, ppqn = 4} local a, b = {}, {} "
         "l:new_sprocket{division = 1/8, swing = 75, action = function(t) a[#a + 1] = t end} "
         "l:new_sprocket{division = 1/4, delay = 0.5, action = function(t) b[#b + 1] = t end} "
         "l:start() for i = 1, 20 do l:pulse() end print(table.concat(a, ' '), table.concat(b, ' '))",
         "0 3 4 7 8 11 12 15 16 19\t2 6 10 14 18"},
        {"local l = lattice:new{auto = false, ppqn = 4} local a = {} "
         "local s = l:new_sprocket{action = function(t) a[#a + 1] = t end} l:start() "
         "for i = 1, 20 do l:pulse() if i == 5 then s:set_delay(0.5) end end print(table.concat(a, ' '))",
         "0 4 8 18"},
    };
    // One runtime serves all the rows, so a script must keep its state in locals. A local o also
    // hides the global o table of loop functions for the rest of that script.
    RuntimeHarness h;
    for (const auto& c : cases)
        EXPECT_EQ(h.eval(c.code), c.expected) << c.code;
}

TEST(LibraryModules, LatticeOnTheRuntimeClockFiresEveryEighth)
{
    // An eighth is half a beat, 0.25 s at 120 bpm, and 48 pulses at the lattice's default
    // resolution.
    RuntimeHarness h;
    ASSERT_TRUE(h.run(R"(
        fired = {}
        local l = lattice:new()
        l:new_sprocket{division = 1/8, action = function(t) fired[#fired + 1] = t end}
        l:start())")
                    .ok);
    // Two beats at 120 bpm, in 1 ms steps.
    for (int ms = 1; ms < 1000; ++ms)
        h.advance(0.001);
    // Pulse 0 fires on start, the others at 0.25, 0.5 and 0.75 s. The loop stops at 999 ms because
    // the next step would reach beat 2 and add 192.
    EXPECT_EQ(h.eval("print(table.concat(fired, ' '))"), "0 48 96 144");
    EXPECT_TRUE(h.errors.empty());
}

TEST(LibraryModules, LiveCodersLatticePrintsAtOnceThenEveryEighth)
{
    RuntimeHarness h;
    EXPECT_EQ(h.printed("l = lattice:new() l:new_sprocket{division = 1/8, action = print} l:start()"),
              std::vector<std::string>{"0"});
    // Drops the line printed on start, so that the comparison below sees just what the clock
    // caused.
    h.output.clear();
    for (int ms = 1; ms <= 250; ++ms) // half a beat
        h.advance(0.001);
    using Lines = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(h.output, (Lines{{"stdout", "48"}}));
}
} // namespace
