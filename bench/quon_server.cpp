// The runtime server's own work: completion over a long buffer (answered between messages on the worker), and
// how late metro ticks and clock.sync wake-ups fire through the real worker thread on the real clock.
#include "LuaRuntime.h"
#include "RuntimeProtocol.h"
#include "RuntimeWorker.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// 10,000 lines of typical live code, an alias at the top and the cursor on the last line.
std::string longBuffer()
{
    std::string code = "local p = o\n";
    for (int i = 0; i < 9998; ++i)
        code += "local v" + std::to_string(i) + " = o.get(" + std::to_string(i % 16 + 1) + ") -- line " +
                std::to_string(i) + "\n";
    return code + "p.cr";
}

// Through the whole request: JSON parse of the buffer, completion (members of p miss, so the alias scan reads
// every line before the cursor), the reply's serialisation.
void completionRequestOverTenThousandLines(benchmark::State& state)
{
    quon::LuaRuntime lua;
    const nlohmann::json request = {{"type", "completion_request"},
                                    {"requestId", "c"},
                                    {"code", longBuffer()},
                                    {"cursor", {{"line", 10000}, {"column", 5}}}};
    const auto payload = request.dump();
    std::string reply;
    for (auto _ : state)
        quon::handleRuntimeCommand(lua, payload, [&](std::string text) { reply = std::move(text); });
    if (reply.find("\"create\"") == std::string::npos)
        state.SkipWithError(("unexpected answer: " + reply).c_str());
    state.counters["bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(completionRequestOverTenThousandLines)->Unit(benchmark::kMillisecond);

// The completion alone, as the worker runs it once the request is parsed.
void completionOverTenThousandLines(benchmark::State& state)
{
    quon::LuaRuntime lua;
    quon::CompletionRequest request;
    request.code = longBuffer();
    request.line = 10000;
    request.column = 5;
    std::size_t found = 0;
    for (auto _ : state)
        found = lua.complete(request).size();
    if (found != 1)
        state.SkipWithError("expected one item");
}
BENCHMARK(completionOverTenThousandLines)->Unit(benchmark::kMillisecond);

// A Lua runtime on the real clock behind the real worker thread; runs code as a client's run_segment would.
class WorkerRig
{
  public:
    WorkerRig()
        : worker(lua,
                 [this](const quon::ConnectionHandle&, std::string text)
                 {
                     std::lock_guard lock(mutex);
                     replies.push_back(std::move(text));
                     changed.notify_all();
                 })
    {
        lua.setOutputSink(
            [this](const std::string&, const std::string& text)
            {
                std::lock_guard lock(mutex);
                printed.push_back(text);
            });
        worker.start();
    }

    ~WorkerRig() { worker.stop(); }

    // What the code printed; waits for its idle status.
    std::vector<std::string> run(const std::string& code)
    {
        std::unique_lock lock(mutex);
        printed.clear();
        replies.clear();
        lock.unlock();
        worker.enqueue(
            {{}, nlohmann::json{{"type", "run_segment"}, {"requestId", "b"}, {"code", code}}.dump()});
        lock.lock();
        changed.wait(lock, [this]
                     { return !replies.empty() && replies.back().find("\"idle\"") != std::string::npos; });
        return printed;
    }

  private:
    quon::LuaRuntime lua;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> replies;
    std::vector<std::string> printed;
    quon::RuntimeWorker worker;
};

void reportLateness(benchmark::State& state, const std::string& printedMilliseconds)
{
    std::vector<double> late;
    std::istringstream in(printedMilliseconds);
    for (double value = 0; in >> value;)
        late.push_back(value);
    if (late.empty())
    {
        state.SkipWithError("no samples");
        return;
    }
    std::sort(late.begin(), late.end());
    const auto at = [&](double q)
    { return late[std::min(late.size() - 1, static_cast<std::size_t>(q * late.size()))]; };
    state.counters["samples"] = static_cast<double>(late.size());
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = late.back();
}

constexpr auto runSeconds = std::chrono::seconds(10);

// A 10 ms metro: each tick's lateness against its grid point from the start, and the ticks that the elapsed
// time held but never came.
void metroLatenessThroughTheWorker(benchmark::State& state)
{
    for (auto _ : state)
    {
        WorkerRig rig;
        rig.run(R"(
            clock.internal.start()
            late = {}
            local n = 0
            local start = clock.get_beats()
            metro.event.tick = function()
                n = n + 1
                local elapsed = (clock.get_beats() - start) * clock.get_beat_sec()
                late[#late + 1] = string.format('%.4f', (elapsed - n * 0.01) * 1000)
                lost = math.floor(elapsed / 0.01) - n
            end
            metro.start(1, 0.01, -1, 0))");
        std::this_thread::sleep_for(runSeconds);
        const auto printed = rig.run("metro.stop(1) print(table.concat(late, ' ')) print(lost)");
        reportLateness(state, printed.empty() ? std::string() : printed.front());
        state.counters["lost"] = printed.size() > 1 ? std::stod(printed[1]) : -1.0;
    }
}
BENCHMARK(metroLatenessThroughTheWorker)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// clock.sync(1/4) at 120 bpm: each wake-up's lateness against the beat it was due at.
void clockSyncLatenessThroughTheWorker(benchmark::State& state)
{
    for (auto _ : state)
    {
        WorkerRig rig;
        rig.run(R"(
            clock.internal.set_tempo(120)
            clock.internal.start()
            late = {}
            clock.run(function()
                while true do
                    -- A wake-up is handed the beat it was collected at; it was due at the quarter before.
                    local due = math.floor(clock.sync(1 / 4) * 4) / 4
                    late[#late + 1] = string.format('%.4f', (clock.get_beats() - due) * clock.get_beat_sec() * 1000)
                end
            end))");
        std::this_thread::sleep_for(runSeconds);
        const auto printed = rig.run("clock.cancel(1) print(table.concat(late, ' '))");
        reportLateness(state, printed.empty() ? std::string() : printed.front());
    }
}
BENCHMARK(clockSyncLatenessThroughTheWorker)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A 96-ppqn lattice at 120 bpm with a sprocket on every pulse: pulse n against the n-th pulse boundary after
// the start (a lost pulse leaves every later one a pulse behind the beat), and the boundaries that passed
// without a pulse.
void latticePulsesThroughTheWorker(benchmark::State& state)
{
    for (auto _ : state)
    {
        WorkerRig rig;
        rig.run(R"(
            clock.internal.set_tempo(120)
            clock.internal.start()
            late = {}
            fired = 0
            local first
            grid = lattice:new{ppqn = 96}
            grid:new_sprocket{division = 1 / 384, action = function(t)
                local pulse = clock.get_beats() * 96
                if t == 0 then
                    first = math.floor(pulse + 1e-7) + 1
                    return
                end
                fired = t
                lost = math.floor(pulse + 1e-7) - first + 1 - t
                late[#late + 1] = string.format('%.4f', (pulse - (first + t - 1)) / 96 * clock.get_beat_sec() * 1000)
            end}
            grid:start())");
        std::this_thread::sleep_for(runSeconds);
        const auto printed = rig.run("grid:stop() print(table.concat(late, ' ')) print(fired, lost)");
        reportLateness(state, printed.empty() ? std::string() : printed.front());
        std::istringstream in(printed.size() > 1 ? printed[1] : std::string());
        double pulses = 0;
        double lost = -1;
        in >> pulses >> lost;
        state.counters["pulses"] = pulses;
        state.counters["lost"] = lost;
    }
}
BENCHMARK(latticePulsesThroughTheWorker)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
} // namespace
