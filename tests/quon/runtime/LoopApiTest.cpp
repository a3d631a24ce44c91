/*
 * Drives the Lua table o, through which scripts create, change and query loops, and checks both
 * what the script gets back and what the host is handed. A call goes from Lua through the runtime
 * to RecordingHost, which notes it and passes it to the default in-memory host, so later reads see
 * real state. Refusals come in two kinds: bad arguments are turned down before the host is called,
 * while an unknown loop id is answered by the host. Each test builds its own harness, so loop ids
 * start at 1 and the tempo at 120 bpm.
 */
#include "DefaultRuntimeHostApi.h"
#include "LoopValueKeys.h"
#include "RuntimeHarness.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
using Strings = std::vector<std::string>;
using K = vorl::ParameterKind;
using F = quon::LoopValueField;

// The value a change the host was handed names; none where it names none.
std::optional<double> named(const vorl::LoopValueChange& change, K kind, F field = F::value)
{
    return quon::loopValueIn(change, kind, field);
}

// Falls back to NaN, which equals nothing, so an expectation on a value the change does not name
// fails instead of matching some default.
double created(const vorl::LoopValueChange& change, K kind, F field = F::value)
{
    return named(change, kind, field).value_or(std::nan(""));
}

// The in-memory host, remembering the last patches it was handed.
class RecordingHost final : public quon::RuntimeHostApi
{
  public:
    // Each patch is overwritten whole by the next call of its kind, so a field left over from an
    // earlier call cannot be mistaken for one just sent.
    vorl::LoopValueChange lastCreate;
    vorl::LoopValueChange lastLoopPatch;
    quon::EnginePropertyPatch lastEnginePatch;
    // Written by setLoopProperties and getLoop alone; the other operations that take an id leave
    // it as it was.
    std::int32_t lastLoopId = -1;
    // Counts every operation, including those the inner host goes on to refuse. An unchanged count
    // therefore proves that the runtime turned a call down by itself.
    int calls = 0;
    // Not owned: it points at the harness's clock, which has to outlive the calls made here.
    ManualTime* slowAnswers = nullptr; // when set, every getBpm takes 10 s of it

    quon::LoopIdResult createLoop(const vorl::LoopValueChange& o) override
    {
        // Recorded before forwarding, so the patch can be inspected whatever the inner host
        // answers.
        ++calls;
        lastCreate = o;
        return inner->createLoop(o);
    }
    quon::LoopIdResult duplicateLoop(std::int32_t id) override { return ++calls, inner->duplicateLoop(id); }
    quon::HostStatus deleteLoop(std::int32_t id) override { return ++calls, inner->deleteLoop(id); }
    quon::HostStatus clearLoop(std::int32_t id) override { return ++calls, inner->clearLoop(id); }
    quon::LoopListResult listLoops() override { return ++calls, inner->listLoops(); }
    quon::HostStatus setLoopProperties(std::int32_t id, const vorl::LoopValueChange& p) override
    {
        ++calls;
        lastLoopId = id;
        lastLoopPatch = p;
        return inner->setLoopProperties(id, p);
    }
    quon::LoopInfoResult getLoop(std::int32_t id) override
    {
        ++calls;
        lastLoopId = id;
        return inner->getLoop(id);
    }
    quon::HostStatus setRecording(std::int32_t id, bool on) override
    {
        return ++calls, inner->setRecording(id, on);
    }
    quon::HostStatus setPlaying(std::int32_t id, bool on) override
    {
        return ++calls, inner->setPlaying(id, on);
    }
    quon::HostStatus jump(std::int32_t id, double s) override { return ++calls, inner->jump(id, s); }
    quon::HostStatus jumpNormalized(std::int32_t id, double f) override
    {
        return ++calls, inner->jumpNormalized(id, f);
    }
    quon::NumberResult setBpm(double bpm) override { return ++calls, inner->setBpm(bpm); }
    quon::NumberResult getBpm() override
    {
        // Time moves before the answer is given, so the wait falls inside the host call as the
        // runtime measures it.
        if (slowAnswers != nullptr)
            slowAnswers->advanceSeconds(10.0);
        return ++calls, inner->getBpm();
    }
    quon::HostStatus setEngineProperties(const quon::EnginePropertyPatch& p) override
    {
        ++calls;
        lastEnginePatch = p;
        return inner->setEngineProperties(p);
    }
    quon::EngineStateResult getEngineState() override { return ++calls, inner->getEngineState(); }

  private:
    std::unique_ptr<quon::RuntimeHostApi> inner = quon::makeDefaultRuntimeHostApi();
};

// Swaps the runtime of the base harness for one that talks to a RecordingHost, keeping the same
// manual clock and output list.
struct LoopApiHarness : RuntimeHarness
{
    // Borrowed from the runtime, which owns the host; it is valid only as long as that runtime is.
    RecordingHost* host = nullptr;

    LoopApiHarness()
    {
        auto recording = std::make_unique<RecordingHost>();
        // The pointer has to be taken here, since the next statement moves the host into the
        // runtime and leaves recording empty.
        host = recording.get();
        runtime =
            std::make_unique<quon::LuaRuntime>(std::move(recording), quon::LuaRuntimeOptions{time.source()});
        // A sink belongs to one runtime, so the replacement needs its own for printed lines to
        // reach output.
        runtime->setOutputSink([this](const std::string& stream, const std::string& text)
                               { output.emplace_back(stream, text); });
    }
};

TEST(LoopApi, TableHoldsTheTwelveFunctions)
{
    // pairs has no fixed order, so the names are sorted before they are joined.
    LoopApiHarness h;
    EXPECT_EQ(h.eval("local n = {} for k, v in pairs(o) do n[#n + 1] = k .. ':' .. type(v) end table.sort(n) "
                     "print(table.concat(n, ' '))"),
              "bpm:function clear:function create:function delete:function duplicate:function get:function "
              "jump:function jumpn:function list:function play:function record:function set:function");
}

TEST(LoopApi, CreateLengthAndOptions)
{
    struct Case
    {
        const char* call;
        const char* printed;
        // The loop length the host should be handed; -1 marks a call that must be refused.
        double seconds;
    };
    // Beats are converted at 120 bpm: 4 beats * 60 / 120 = 2 s. A length that is not positive
    // counts as not given, so beats = 0 falls through to seconds = 3, and seconds = -1 to the
    // default of 10. Numeric strings pass, NaN does not. The short name lfo_active is reported as
    // rate_lfo_active, and a bad lfo_period is refused even beside a good rate_lfo_period.
    const Case cases[] = {
        {"o.create()", "1", 10.0},
        {"o.create{beats = 4}", "1", 2.0},
        {"o.create{beats = 0, seconds = 3}", "1", 3.0},
        {"o.create{seconds = -1}", "1", 10.0},
        {"o.create{pan = '0.5'}", "1", 10.0},
        {"o.create{pan = {}}", "nil\to.create options must be numeric", -1},
        {"o.create{fade = 0/0}", "nil\to.create options must be numeric", -1},
        {"o.create{pan_lfo_active = 1}", "nil\tpan_lfo_active must be boolean", -1},
        {"o.create{lfo_active = 'yes'}", "nil\trate_lfo_active must be boolean", -1},
        {"o.create{rate_lfo_period = 2, lfo_period = 'abc'}", "nil\to.create options must be numeric", -1},
        {"o.create(5)", "nil\to.create expects table options", -1},
    };
    for (const auto& c : cases)
    {
        // A new harness per row keeps the id at 1 and the call count at 0 before the call.
        LoopApiHarness h;
        EXPECT_EQ(h.eval(std::string("print(") + c.call + ")"), c.printed) << c.call;
        if (c.seconds > 0)
            EXPECT_DOUBLE_EQ(created(h.host->lastCreate, K::loopLength), c.seconds) << c.call;
        else
            EXPECT_EQ(h.host->calls, 0) << c.call << ": a refused call reaches no host operation";
    }

    LoopApiHarness h;
    // Gives the rate LFO's period under both names: the long one wins, so 3 arrives and not 4.
    // lfo_min has no long counterpart here and is used as it is.
    h.printed("o.create{pan = '0.5', rate_lfo_period = 3, lfo_period = 4, lfo_min = 0.5, lfo_active = true}");
    EXPECT_DOUBLE_EQ(created(h.host->lastCreate, K::pan), 0.5);
    EXPECT_DOUBLE_EQ(created(h.host->lastCreate, K::rate, F::lfoPeriod), 3.0);
    EXPECT_DOUBLE_EQ(created(h.host->lastCreate, K::rate, F::lfoMin), 0.5);
    // Booleans travel to the host as 1.0 and 0.0.
    EXPECT_EQ(created(h.host->lastCreate, K::rate, F::lfoActive), 1.0);
}

// A call names what it changes: nothing else reaches the host, so values set elsewhere (the editor, an
// earlier call) stay as they are.
TEST(LoopApi, SetSendsOnlyTheFieldsItWasGiven)
{
    LoopApiHarness h;
    // Sets values in earlier calls first, so that a later set which sent defaults for unnamed
    // fields would show up when they are read back.
    h.printed("o.create{seconds = 4, db = -3, pan = 0.25, fade = 0.1} o.set{dry_db = -6, wet_db = -6, rv_lpf "
              "= 15000}");
    EXPECT_EQ(h.eval("print(o.set{in_db = -6})"), "true");
    const auto& engine = h.host->lastEnginePatch;
    EXPECT_EQ(engine(K::inputLevel), -6.0);
    EXPECT_FALSE(engine(K::dryLevel) || engine(K::wetLevel) || engine(K::reverbInputLowpass) ||
                 engine(K::reverbDamping) || engine(K::inputLevel, quon::EngineValueField::slew));
    // The patch alone proves what was sent; reading the state back proves that the host kept the
    // rest.
    EXPECT_EQ(h.eval("local e = o.get() print(e.in_db, e.dry_db, e.wet_db, e.rv_lpf)"),
              "-6.0\t-6.0\t-6.0\t15000.0");

    EXPECT_EQ(h.eval("print(o.set(1, {pan = 0.5}))"), "true");
    // Reads the last patch anew on each use, so the same helper serves the later o.set calls too.
    const auto loop = [&](K kind, F field = F::value) { return named(h.host->lastLoopPatch, kind, field); };
    EXPECT_EQ(loop(K::pan), 0.5);
    EXPECT_FALSE(loop(K::loopLength) || loop(K::volume) || loop(K::fadeTime) || loop(K::rate) ||
                 loop(K::pan, F::lfoActive));
    EXPECT_EQ(h.eval("local l = o.get(1) print(l.seconds, l.db, l.pan, l.fade)"), "4.0\t-3.0\t0.5\t0.1");

    EXPECT_EQ(h.eval("print(o.set(1, {beats = 2, seconds = 9}))"), "true");
    // 2 beats * 60 / 120 = 1 s, and the 9 s given beside it are dropped.
    EXPECT_EQ(loop(K::loopLength), 1.0) << "beats at 120 bpm replace seconds";
    EXPECT_EQ(h.eval("print(o.set(1, {lfo_max = 2, rate_lfo_active = false}))"), "true");
    EXPECT_EQ(loop(K::rate, F::lfoMax), 2.0);
    EXPECT_EQ(loop(K::rate, F::lfoActive), 0.0);
    // The pan sent two calls earlier must not return in this patch.
    EXPECT_FALSE(loop(K::pan));
}

// No host keeps the record gains' ramp times: the runtime does, for the loop a call named, only when the host
// took the call, and a copy takes the source's.
TEST(LoopApi, RecordGainRampsStayWithTheRuntime)
{
    LoopApiHarness h;
    EXPECT_EQ(h.eval("local a = o.create{pre_slew = 0.5} print(o.get(a).pre_slew, o.get(a).rec_slew)"),
              "0.5\t0.0");
    EXPECT_EQ(h.eval("print(o.set(1, {rec_slew = 2}), o.get(1).rec_slew, o.get(1).pre_slew)"),
              "true\t2.0\t0.5");
    // The ramp time is kept out of the patch even though the call succeeded and o.get reports it.
    EXPECT_FALSE(named(h.host->lastLoopPatch, K::recordNew, F::slew));
    // No loop 7 exists, so the host refuses.
    EXPECT_EQ(h.eval("print(o.set(7, {rec_slew = 3}))"), "nil\tinvalid loop_id");
    EXPECT_EQ(h.eval("local b = o.duplicate(1) print(o.get(b).rec_slew, o.get(b).pre_slew)"), "2.0\t0.5");
    // This is the third loop, after the original and its copy. It starts at 0.0, so the ramps are
    // held per loop and are not inherited from the last one set.
    EXPECT_EQ(h.eval("o.create() print(o.get(3).rec_slew)"), "0.0");
}

// The keys come from the parameter table now: none may go missing or appear.
TEST(LoopApi, GetAnswersEveryKeyScriptsKnow)
{
    LoopApiHarness h;
    h.printed("o.create()");
    // Builds a script that lists a table's keys in sorted order. The argument is pasted in as Lua
    // source, so it may be any expression that yields a table.
    const auto sortedKeys = [](const std::string& table)
    {
        return "local n = {} for k in pairs(" + table +
               ") do n[#n + 1] = k end table.sort(n) print(table.concat(n, ' '))";
    };
    // The short rate names that create and set accept, such as lfo_min, are not among the answers,
    // and neither is beats.
    EXPECT_EQ(
        h.eval(sortedKeys("o.get(1)")),
        "alloc_seconds db db_lfo_active db_lfo_max db_lfo_min db_lfo_period db_slew fade length_lfo_active "
        "length_lfo_max length_lfo_min length_lfo_period loop_id pan pan_lfo_active pan_lfo_max pan_lfo_min "
        "pan_lfo_period pan_slew playing pos pos_norm pre pre_slew rate rate_lfo_active rate_lfo_max "
        "rate_lfo_min rate_lfo_period rec rec_slew recording rv_send seconds start_lfo_active start_lfo_max "
        "start_lfo_min start_lfo_period");
    EXPECT_EQ(
        h.eval(sortedKeys("o.get()")),
        "bpm dry_db dry_db_slew in_db in_db_slew rv_damp rv_damp_slew rv_hpf rv_hpf_slew rv_in rv_in_slew "
        "rv_lpf rv_lpf_slew rv_mod_depth rv_mod_depth_slew rv_mod_freq rv_mod_freq_slew rv_predelay "
        "rv_predelay_slew rv_shimmer rv_shimmer_slew wet_db wet_db_slew");
}

TEST(LoopApi, SetAndGetRefusals)
{
    LoopApiHarness h;
    h.printed("o.create()");
    // Taken after the create, so the comparison below covers just the refused calls.
    const int callsBefore = h.host->calls;
    // Pairs of script and expected line, which is why the loop below steps by two.
    const Strings refused = {
        "print(o.set{in_db = 'loud'})",
        "nil\tengine property values must be numeric",
        "print(o.set(1, {pan = {}}))",
        "nil\tloop property values must be numeric",
        "print(o.set(1, {db_lfo_active = 0}))",
        "nil\tdb_lfo_active must be boolean",
        "print(o.set(1, {beats = 'x'}))",
        "nil\tbeats must be numeric",
        "print(o.set(1))",
        "nil\to.set expects o.set(props) or o.set(loop_id, props)",
        "print(o.set({}, {}))",
        "nil\to.set expects o.set(props) or o.set(loop_id, props)",
        "print(o.get('a', 2))",
        "nil\to.get expects no args or loop_id",
    };
    for (std::size_t i = 0; i < refused.size(); i += 2)
        EXPECT_EQ(h.eval(refused[i]), refused[i + 1]) << refused[i];
    EXPECT_EQ(h.host->calls, callsBefore);

    // Unlike the calls above, this one does reach the host: a fractional id is passed on as 0,
    // which names no loop.
    EXPECT_EQ(h.eval("print(o.get(1.5))"), "nil\tinvalid loop_id");
    EXPECT_EQ(h.host->lastLoopId, 0);
    EXPECT_EQ(h.eval("print(o.get(2^40))"), "nil\tinvalid loop_id") << "held, not wrapped onto a loop";
    // o.clear treats a fractional id differently from o.get: it raises a Lua error, so the run
    // itself fails instead of returning nil and a message.
    const auto clear = h.run("o.clear(1.5)");
    EXPECT_FALSE(clear.ok);
    EXPECT_NE(clear.error.find("bad argument #1"), std::string::npos) << clear.error;
}

TEST(LoopApi, TransportListAndTempo)
{
    LoopApiHarness h;
    h.printed("a = o.create() b = o.duplicate(a)");
    EXPECT_EQ(h.eval("print(table.concat(o.list(), ','))"), "1,2");
    // Flags follow Lua's truth rules, under which 0 is true, so record(1, 0) starts recording.
    EXPECT_EQ(h.eval("o.play(1, true) o.record(1, 0) print(o.get(1).playing, o.get(1).recording)"),
              "true\ttrue");
    // A missing flag reads as nil, hence false: play(1) stops the loop.
    EXPECT_EQ(h.eval("o.play(1) print(o.get(1).playing)"), "false");
    // 0.25 of the default 10 s loop is 2.5 s.
    EXPECT_EQ(h.eval("print(o.jumpn(1, 0.25), o.get(1).pos)"), "true\t2.5");
    // The second delete finds the loop gone. Its nil and message both print because it is the last
    // argument, while a call before the last is cut to one value.
    EXPECT_EQ(h.eval("print(o.delete(2), o.delete(2))"), "true\tnil\tinvalid loop_id");
    // Setting the tempo through the host also moves the Lua clock's tempo; the refused 0 below
    // leaves both functions' shared value at 90.
    EXPECT_EQ(h.eval("print(o.bpm(90), o.bpm(), clock.get_tempo())"), "90.0\t90.0\t90.0");
    EXPECT_EQ(h.eval("local v, e = o.bpm(0) print(v, e, clock.get_tempo())"), "nil\tbpm must be > 0\t90.0");
    // The short name lfo_min is accepted by set but not answered by get, hence the nil.
    EXPECT_EQ(h.eval("local l = o.get(1) print(l.loop_id, l.rate_lfo_min, l.lfo_min, l.alloc_seconds)"),
              "1\t1.0\tnil\t10.0");
}

// A host that takes long to answer (the message thread busy) is not Lua code running too long.
TEST(LoopApi, WaitingForTheHostIsNotRunawayCode)
{
    LoopApiHarness h;
    // Three calls add 30 s of waiting. The empty loop after them keeps Lua code running, so a
    // limit that counted the waits would have those 30 s to hold against it.
    h.host->slowAnswers = &h.time;
    EXPECT_TRUE(h.run("for i = 1, 3 do o.bpm() end for i = 1, 10000 do end").ok);
}
} // namespace
