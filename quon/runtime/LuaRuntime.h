#pragma once

#include "ClockScheduler.h"
#include "MetroScheduler.h"
#include "RuntimeHostApi.h"
#include "TimeSource.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace quon
{
struct RunResult
{
    bool ok = false;
    std::string error;
    std::string traceback; // only when the chunk failed while running
};

struct CompletionRequest
{
    std::string requestId;
    std::string code; // the whole buffer
    int line = 1;     // from 1
    int column = 1;   // from 1, in bytes of the line
    std::string filename;
    int maxItems = 64; // below 1 counts as 1
};

// kind: "module" (a table), "function" or "variable".
struct CompletionItem
{
    std::string label;
    std::string kind;
    std::string detail;
    std::string insertText;
};

// Console output: stream ("stdout", "info") and text.
using OutputSink = std::function<void(const std::string& stream, const std::string& text)>;
using ErrorSink = std::function<void(const std::string& message)>;

struct LuaRuntimeOptions
{
    // Drives the clock and metro schedulers and the runaway-code guard.
    TimeSource steadyTime = steadyNanoseconds;
    std::size_t memoryLimitBytes = std::size_t{512} * 1024 * 1024;
};

// The live-coding interpreter: one Lua state with the clock and metro library and the library modules util,
// musicutil, sequins and lattice. Every operation runs on the runtime's worker thread, the only thread that
// touches the state; interrupt() alone may be called from any thread.
//
// Every entry into Lua runs under the "C" locale for numbers and character classes, and is cut short with
// "interrupted: Lua code ran longer than 2 s" once it has run that long, so runaway code cannot hold the
// worker for ever.
class LuaRuntime
{
  public:
    static constexpr std::int64_t maxEntryNanoseconds = 2'000'000'000;
    static constexpr const char* stateUnavailableError = "Lua state unavailable: send reset_vm";

    // Without a host interface, the in-memory one is used. Throws std::runtime_error when the state cannot be
    // built.
    explicit LuaRuntime(std::unique_ptr<RuntimeHostApi> hostApi = nullptr, LuaRuntimeOptions options = {});
    ~LuaRuntime();

    LuaRuntime(const LuaRuntime&) = delete;
    LuaRuntime& operator=(const LuaRuntime&) = delete;

    RunResult runSegment(const std::string& code, const std::string& chunkName);
    // Clears wake-ups and metros and builds a fresh state; tempo, beat origin, host and sinks stay. Throws
    // std::runtime_error like the constructor, leaving no state until the next successful reset.
    void resetVm();
    // Resumes due clock coroutines, then hands out due metro ticks.
    void tickSchedulers();
    // The first time, on the runtime's steady clock, at which tickSchedulers has something to do; none while
    // nothing is scheduled (or there is no state to run it in).
    std::optional<std::int64_t> nextWakeupTime() const;
    std::int64_t readSteadyClock() const { return steadyTime(); }

    // Names before the cursor from the live state: globals, fields of a global table, or of the table a local
    // alias earlier in the buffer names. Reads only, raw (no metamethod runs); at most maxItems, by label.
    std::vector<CompletionItem> complete(const CompletionRequest& request);
    std::vector<CompletionItem> completeGlobals(const std::string& prefix, int maxItems);
    std::vector<CompletionItem> completeMembers(const std::string& name, const std::string& memberPrefix,
                                                int maxItems);

    void setOutputSink(OutputSink sink);
    void setErrorSink(ErrorSink sink);

    bool callClockResume(int id, double value);
    bool callClockTransport(const std::string& name);
    bool callMetroTick(int index, int stage);

    // Stops the Lua code running now and every later entry with "interrupted: runtime stopping". Any thread;
    // the server calls it before joining the worker.
    void interrupt() noexcept;

    // Takes effect for allocations from now on; the state's memory is counted from its creation.
    void setMemoryLimit(std::size_t bytes) noexcept { memoryLimitBytes = bytes; }
    std::size_t getMemoryUsed() const noexcept { return memoryUsedBytes; }

    // Held by a binding around a host-interface call: the wait for the host does not count toward the
    // runaway limit of the entry it happens in.
    class HostWaitScope
    {
      public:
        explicit HostWaitScope(LuaRuntime& owner) : runtime(owner), started(owner.steadyTime()) {}
        ~HostWaitScope()
        {
            runtime.entryStart =
                saturatingAdd(runtime.entryStart, saturatingSubtract(runtime.steadyTime(), started));
        }
        HostWaitScope(const HostWaitScope&) = delete;
        HostWaitScope& operator=(const HostWaitScope&) = delete;

      private:
        LuaRuntime& runtime;
        std::int64_t started;
    };

    lua_State* getState() const noexcept { return state; }
    ClockScheduler& getClock() noexcept { return clock; }
    MetroScheduler& getMetros() noexcept { return metros; }
    RuntimeHostApi& getHostApi() noexcept { return *hostApi; }
    const OutputSink& getOutputSink() const noexcept { return outputSink; }
    // The record gains' ramp times by loop_id and kind: Lua names them, but no host or store has a place for them.
    std::map<std::pair<std::int32_t, vorl::ParameterKind>, double>& getRecordGainRamps() noexcept
    {
        return recordGainRamps;
    }

  private:
    class EntryScope;
    friend class EntryScope;
    friend struct LuaBindings;

    void createLuaState();
    void closeLuaState() noexcept;
    void reportError(const std::string& message) const;
    // Runs body(L) protected on L under an entry scope. True when it answered true; a Lua error goes to the
    // error sink.
    bool callProtected(lua_State* L, int (*body)(lua_State*), void* context);
    bool callClockTransportOn(lua_State* L, const std::string& name);

    static void* allocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize) noexcept;
    static void countHook(lua_State* L, lua_Debug* debugInfo);

    lua_State* state = nullptr;
    ClockScheduler clock;
    MetroScheduler metros;
    std::unique_ptr<RuntimeHostApi> hostApi;
    std::map<std::pair<std::int32_t, vorl::ParameterKind>, double> recordGainRamps;
    OutputSink outputSink;
    ErrorSink errorSink;

    TimeSource steadyTime;
    std::size_t memoryLimitBytes;
    std::size_t memoryUsedBytes = 0;

    // Runaway guard; worker thread only, except stopRequested.
    std::atomic<bool> stopRequested{false};
    int entryDepth = 0;
    std::int64_t entryStart = 0;
    const char* interruption = nullptr;
};
} // namespace quon
