/*
 * Runs Lua code for a host on one Lua state with a memory cap, a time limit and clock and metro
 * schedulers. The state is created by a protected set-up call that opens and restricts the
 * libraries, registers the native functions and runs the embedded scripts; it is kept only if all
 * of that succeeds. Control enters Lua through runSegment, or through tickSchedulers, which hands
 * due clock and metro events to Lua handlers by way of callProtected. These entries hold an
 * EntryScope, which sets the locale and starts the time that countHook checks. Errors come back as
 * text, in the RunResult or through the error sink.
 */
#include "LuaRuntime.h"

#include "DefaultRuntimeHostApi.h"
#include "LuaLoopApi.h"
#include "QuonEmbeddedLua.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdexcept>
#include <utility>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace quon
{
namespace
{
// A smaller count notices a stop or a timeout sooner but slows all Lua code. countHook also
// compares against this value to recognise a coroutine that still has the every-instruction hook.
constexpr int instructionsPerCheck = 1000;
constexpr const char* ranTooLongError = "interrupted: Lua code ran longer than 2 s";
constexpr const char* stoppingError = "interrupted: runtime stopping";
constexpr const char* hostGlobal = "__quon_host";

struct EmbeddedCoreModule
{
    // The name Lua code passes to require.
    std::string_view moduleName;
    // The leading @ makes Lua treat the rest as a file name in error messages and tracebacks.
    const char* chunkName;
    const char* embeddedName;
};

// Both the list of names put into package.preload and the only names loadEmbeddedCoreModule
// accepts. A new entry needs an embedded file whose name equals embeddedName, otherwise require of
// it fails when first used.
constexpr EmbeddedCoreModule embeddedCoreModules[] = {
    {"lattice", "@core/lattice.lua", "core/lattice.lua"},
    {"musicutil", "@core/musicutil.lua", "core/musicutil.lua"},
    {"sequins", "@core/sequins.lua", "core/sequins.lua"},
    {"util", "@core/util.lua", "core/util.lua"},
};

// The result points into the constant table, so it stays valid for the life of the process; an
// unknown name gives null.
const EmbeddedCoreModule* findEmbeddedCoreModule(std::string_view name)
{
    for (const auto& module : embeddedCoreModules)
        if (module.moduleName == name)
            return &module;
    return nullptr;
}

LuaRuntime*& runtimeSlot(lua_State* L)
{
    // Every thread of a state copies the main thread's extra space, so coroutines find their runtime too.
    return *static_cast<LuaRuntime**>(lua_getextraspace(L));
}

// The "C" locale for numbers and character classes on top of the process's locale as first seen. Lua formats
// and parses numbers through the C library, which follows the locale of the calling thread.
locale_t numericCLocale()
{
    // Built once, on first use, and kept: threads inside an EntryScope go on using the handle.
    // Under a locale with a decimal comma, Lua would otherwise write 1.5 as "1,5".
    static const locale_t locale = []
    {
        // newlocale may change or consume its base, so it gets a copy of the global locale and not
        // the global locale itself.
        const locale_t base = duplocale(LC_GLOBAL_LOCALE);
        const locale_t c =
            base != locale_t{} ? newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, "C", base) : locale_t{};
        // If the copy or the mixed locale cannot be made, a plain "C" locale still gives the right
        // number format and loses only the process's other categories.
        return c != locale_t{} ? c : newlocale(LC_ALL_MASK, "C", locale_t{});
    }();
    return locale;
}

// Out-of-range integers stop at the nearest limit instead of wrapping: 3000000000 becomes
// 2147483647, where a bare cast would give a negative id.
int clampToInt(lua_Integer value)
{
    return static_cast<int>(
        std::clamp<lua_Integer>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// luaL_tolstring may run a __tostring metamethod and so may raise. As a C function of its own it
// can be called through lua_pcall by errorText.
int toStringOfArgument(lua_State* L)
{
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

// The text of an error value: strings and numbers as they are, other values through __tostring, else a
// description of the type. Never raises.
std::string errorText(lua_State* L, int index)
{
    // The pushes below would shift a relative index such as -1, so it is made absolute first.
    index = lua_absindex(L, index);
    const int type = lua_type(L, index);
    // For strings and numbers the test stops before luaL_getmetafield, which pushes the field only
    // when it finds one. That is why only the other types have a value to pop.
    if (type == LUA_TSTRING || type == LUA_TNUMBER || luaL_getmetafield(L, index, "__tostring") != LUA_TNIL)
    {
        if (type != LUA_TSTRING && type != LUA_TNUMBER)
            lua_pop(L, 1);
        lua_pushcfunction(L, toStringOfArgument);
        lua_pushvalue(L, index);
        if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING)
        {
            std::size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            std::string result(text, length);
            lua_pop(L, 1);
            return result;
        }
        // Removes either the error raised by __tostring or a result that is not a string; both
        // cases fall through to the type description.
        lua_pop(L, 1);
    }
    return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

// Works only in closures made with the runtime as first upvalue, as registerFunctions does.
// Functions without that upvalue go through runtimeSlot.
LuaRuntime* upvalueRuntime(lua_State* L)
{
    return static_cast<LuaRuntime*>(lua_touserdata(L, lua_upvalueindex(1)));
}
} // namespace

// Locale and runaway guard of one entry into Lua. Entries nest (a transport function called from Lua);
// the time limit counts from the outermost one.
class LuaRuntime::EntryScope
{
  public:
    // uselocale changes the calling thread only, so other threads of the host keep their own
    // number format.
    explicit EntryScope(LuaRuntime& owner) : runtime(owner), previousLocale(uselocale(numericCLocale()))
    {
        // Only the outermost entry starts the clock and clears an old interruption. A transport
        // callback called late in a script therefore gets just the time that is left, and cannot
        // wipe out an interruption already under way.
        if (runtime.entryDepth++ == 0)
        {
            runtime.entryStart = runtime.steadyTime();
            runtime.interruption = nullptr;
        }
    }

    ~EntryScope()
    {
        if (--runtime.entryDepth == 0)
        {
            runtime.interruption = nullptr;
            // countHook may have left the main thread on the every-instruction hook, so the normal
            // one goes back. The state is null while it is being set up or closed, and the hook is
            // then left alone; after lua_close the pointer would be dangling.
            if (runtime.state != nullptr)
                lua_sethook(runtime.state, &LuaRuntime::countHook, LUA_MASKCOUNT, instructionsPerCheck);
        }
        uselocale(previousLocale);
    }

    // A copy would lower entryDepth twice for one entry and restore the locale twice.
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

  private:
    LuaRuntime& runtime;
    locale_t previousLocale;
};

// Called by Lua after each batch of instructions of the running thread. The first check that finds
// a stop request or an expired limit records the reason in interruption; it stays there until the
// outermost EntryScope ends. A long call inside a C function runs no Lua instructions, so it is
// noticed only after it returns.
void LuaRuntime::countHook(lua_State* L, lua_Debug*)
{
    auto* runtime = runtimeSlot(L);
    if (runtime->interruption == nullptr)
    {
        // A stop request is tested before the time limit, so when both apply the message names the
        // stop. Relaxed order is enough because the flag guards no other data.
        if (runtime->stopRequested.load(std::memory_order_relaxed))
            runtime->interruption = stoppingError;
        else if (runtime->entryDepth > 0 &&
                 saturatingSubtract(runtime->steadyTime(), runtime->entryStart) >= maxEntryNanoseconds)
            runtime->interruption = ranTooLongError;
    }
    if (runtime->interruption == nullptr)
    {
        // A coroutine left on the every-instruction hook by an earlier interruption goes back to the slow
        // one.
        if (lua_gethookcount(L) != instructionsPerCheck)
            lua_sethook(L, &LuaRuntime::countHook, LUA_MASKCOUNT, instructionsPerCheck);
        return;
    }
    // From now on every instruction of this entry raises, so a pcall in a loop cannot swallow it.
    lua_sethook(L, &LuaRuntime::countHook, LUA_MASKCOUNT, 1);
    luaL_error(L, "%s", runtime->interruption);
}

// Lua's allocator for this state: it allocates, resizes and frees, and keeps memoryUsedBytes equal
// to the sum of live block sizes. On null Lua collects garbage and tries again before it raises a
// memory error.
void* LuaRuntime::allocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize) noexcept
{
    auto* runtime = static_cast<LuaRuntime*>(userData);
    // For a new block Lua passes a code for the kind of object in oldSize, not a size, so it must
    // not enter the count.
    const std::size_t previous = block != nullptr ? oldSize : 0;
    if (newSize == 0)
    {
        std::free(block);
        runtime->memoryUsedBytes -= previous;
        return nullptr;
    }
    // Only growth is checked, so shrinking works even when the limit is reached.
    if (newSize > previous)
    {
        const std::size_t growth = newSize - previous;
        const std::size_t used = runtime->memoryUsedBytes;
        // The first test keeps the subtraction from wrapping below zero. With a limit of 100 and
        // 90 in use, growing a block from 10 to 25 needs 15 more where only 10 are left, and is
        // refused.
        if (used > runtime->memoryLimitBytes || growth > runtime->memoryLimitBytes - used)
            return nullptr;
    }
    void* resized = std::realloc(block, newSize);
    // A failed realloc leaves the old block in place, so the count must stay as it was.
    if (resized == nullptr)
        return nullptr;
    runtime->memoryUsedBytes = runtime->memoryUsedBytes - previous + newSize;
    return resized;
}

// The native functions Lua code sees.
struct LuaBindings
{
    // Joins its arguments with tabs and sends them to the output sink as one text without a
    // newline: print("a", 2) gives "a", a tab and "2". Without a sink, or with the host global
    // replaced, the text is dropped, though __tostring metamethods still run.
    static int print(lua_State* L)
    {
        auto* runtime = runtimeSlot(L);
        // Only the address the runtime stored counts; user code may have replaced the global.
        lua_getglobal(L, hostGlobal);
        const bool hostPresent = lua_islightuserdata(L, -1) && lua_touserdata(L, -1) == runtime;
        // The global has to go before lua_gettop, or it would be counted as one more argument.
        lua_pop(L, 1);
        std::string text;
        const int count = lua_gettop(L);
        for (int i = 1; i <= count; ++i)
        {
            std::size_t length = 0;
            const char* piece = luaL_tolstring(L, i, &length);
            if (i > 1)
                text += '\t';
            text.append(piece, length);
            // luaL_tolstring pushes its result; popping it keeps the stack level however many
            // arguments there are.
            lua_pop(L, 1);
        }
        if (hostPresent && runtime->outputSink)
            runtime->outputSink("stdout", text);
        return 0;
    }

    static int clockScheduleSleep(lua_State* L)
    {
        const int id = clampToInt(luaL_checkinteger(L, 1));
        upvalueRuntime(L)->clock.scheduleSleep(id, luaL_checknumber(L, 2));
        return 0;
    }

    static int clockScheduleSync(lua_State* L)
    {
        const int id = clampToInt(luaL_checkinteger(L, 1));
        const double beats = luaL_checknumber(L, 2);
        // The third argument may be left out or nil and then counts as 0.
        upvalueRuntime(L)->clock.scheduleSync(id, beats, luaL_optnumber(L, 3, 0.0));
        return 0;
    }

    static int clockCancel(lua_State* L)
    {
        upvalueRuntime(L)->clock.cancel(clampToInt(luaL_checkinteger(L, 1)));
        return 0;
    }

    static int clockSetSource(lua_State* L)
    {
        auto* runtime = upvalueRuntime(L);
        const auto source = luaL_checkinteger(L, 1);
        // Checked as a full Lua integer before the cast, so a large value cannot be narrowed into
        // 0 or 1.
        if (source != 0 && source != 1)
            return luaL_error(L, "invalid clock source");
        runtime->clock.setSource(static_cast<int>(source));
        if (source == 1 && runtime->outputSink)
            runtime->outputSink("info", "clock source 'midi' is unsupported in first pass");
        return 0;
    }

    static int clockGetTimeBeats(lua_State* L)
    {
        lua_pushnumber(L, upvalueRuntime(L)->clock.getBeats());
        return 1;
    }

    static int clockGetTempo(lua_State* L)
    {
        lua_pushnumber(L, upvalueRuntime(L)->clock.getTempo());
        return 1;
    }

    static int clockInternalSetTempo(lua_State* L)
    {
        upvalueRuntime(L)->clock.setTempo(luaL_checknumber(L, 1));
        return 0;
    }

    static int clockInternalStart(lua_State* L)
    {
        auto* runtime = upvalueRuntime(L);
        // The clock is already running when the Lua handler is called. The handler runs on L, the
        // calling thread, which may be a coroutine and not the main thread. Its failure goes to
        // the error sink and does not raise in the caller.
        runtime->clock.start();
        runtime->callClockTransportOn(L, "start");
        return 0;
    }

    static int clockInternalStop(lua_State* L)
    {
        auto* runtime = upvalueRuntime(L);
        runtime->clock.stop();
        runtime->callClockTransportOn(L, "stop");
        return 0;
    }

    // Lua numbers metros from 1; any index below 1 acts on the first.
    static int metroIndex(lua_State* L) { return std::max(1, clampToInt(luaL_checkinteger(L, 1))) - 1; }

    static int metroStart(lua_State* L)
    {
        const int index = metroIndex(L);
        const double seconds = luaL_checknumber(L, 2);
        const int count = clampToInt(luaL_checkinteger(L, 3));
        const int stage = clampToInt(luaL_checkinteger(L, 4));
        upvalueRuntime(L)->metros.start(index, seconds, count, stage);
        return 0;
    }

    static int metroStop(lua_State* L)
    {
        upvalueRuntime(L)->metros.stop(metroIndex(L));
        return 0;
    }

    static int metroClear(lua_State* L)
    {
        upvalueRuntime(L)->metros.clear();
        return 0;
    }

    static int loadEmbeddedCoreModule(lua_State* L)
    {
        std::size_t length = 0;
        const char* name = luaL_checklstring(L, 1, &length);
        if (length == 0)
            return luaL_error(L, "embedded core module name is empty");
        // Only names in the table are looked up, so other embedded files cannot be loaded through
        // require.
        const auto* module = findEmbeddedCoreModule(std::string_view(name, length));
        const auto* file = module != nullptr ? embedded::findEmbeddedFile(module->embeddedName) : nullptr;
        if (file == nullptr)
            return luaL_error(L, "embedded core module not found: %s", name);
        if (luaL_loadbufferx(L, file->data, file->size, module->chunkName, nullptr) != LUA_OK)
            return lua_error(L);
        // The call is unprotected, so an error in the module passes on to whoever called require.
        // Exactly one result is kept as the module's value.
        lua_call(L, 0, 1);
        return 1;
    }

    // util.time behind _norns.get_time: the system clock since 1970, as whole seconds and microseconds.
    static int wallClock(lua_State* L)
    {
        // This clock can jump when the system time is set, so the schedulers and the time limit
        // use steadyTime instead. 12345678 microseconds are returned as 12 and 345678.
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
        lua_pushinteger(L, static_cast<lua_Integer>(sinceEpoch / 1'000'000));
        lua_pushinteger(L, static_cast<lua_Integer>(sinceEpoch % 1'000'000));
        return 2;
    }

    static int refuseExit(lua_State* L) { return luaL_error(L, "os.exit is not available in the runtime"); }

    // Lua runs finalisers with hooks off (a looping one at lua_close would hang the unload), so objects
    // never get one.
    static int refuseFinaliser(lua_State* L)
    {
        if (lua_type(L, 2) == LUA_TTABLE)
        {
            lua_pushliteral(L, "__gc");
            // A raw read sees the field itself and runs no __index metamethod. Any value but nil
            // is refused, even false, since Lua goes by the field's presence.
            const bool hasFinaliser = lua_rawget(L, 2) != LUA_TNIL;
            lua_pop(L, 1);
            if (hasFinaliser)
                return luaL_error(L, "__gc metamethods are not available in the runtime");
        }
        lua_pushvalue(L, lua_upvalueindex(1));
        // Puts the original function below the arguments, so it receives them all unchanged and
        // each of its results is passed back.
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
        return lua_gettop(L);
    }

    // The table index must be absolute: lua_getfield pushes a value before lua_setfield uses the
    // index again.
    static void wrapWithFinaliserCheck(lua_State* L, int table, const char* name)
    {
        lua_getfield(L, table, name);
        lua_pushcclosure(L, refuseFinaliser, 1);
        lua_setfield(L, table, name);
    }

    // Must run after luaL_openlibs, which would put the original functions back, and before any
    // script, which could otherwise keep a reference to them.
    static void restrictLibraries(lua_State* L)
    {
        lua_getglobal(L, "os");
        lua_pushcfunction(L, refuseExit);
        lua_setfield(L, -2, "exit");
        lua_pop(L, 1);

        lua_pushglobaltable(L);
        wrapWithFinaliserCheck(L, lua_gettop(L), "setmetatable");
        lua_pop(L, 1);

        // No way to take the runaway guard's hook off, and no console that reads the real standard input.
        lua_getglobal(L, "debug");
        wrapWithFinaliserCheck(L, lua_gettop(L), "setmetatable");
        lua_pushnil(L);
        lua_setfield(L, -2, "sethook");
        lua_pushnil(L);
        lua_setfield(L, -2, "debug");
        lua_pop(L, 1);

        // Native modules cannot work with this C++-built Lua, and inside a host with its own Lua they would
        // bind to that one. The preload and Lua-file searchers stay.
        lua_getglobal(L, "package");
        lua_pushnil(L);
        lua_setfield(L, -2, "loadlib");
        lua_pushliteral(L, "");
        lua_setfield(L, -2, "cpath");
        lua_getfield(L, -1, "searchers");
        // Removes searchers from the end, so the list never has a gap. With the standard four,
        // entries 4 and 3 go, which are the two that look for native modules.
        for (lua_Integer i = luaL_len(L, -1); i > 2; --i)
        {
            lua_pushnil(L);
            lua_rawseti(L, -2, i);
        }
        lua_pop(L, 2);

        // Standard input is the DAW's: reading it could block the worker for ever.
        static constexpr const char* emptyInput = R"lua(
            local empty = io.open(...) or io.tmpfile()
            io.stdin = empty
            io.input(empty)
        )lua";
        if (luaL_loadstring(L, emptyInput) != LUA_OK)
            lua_error(L);
#ifdef _WIN32
        lua_pushliteral(L, "NUL");
#else
        lua_pushliteral(L, "/dev/null");
#endif
        // The path arrives in the chunk as "...". If it cannot be opened, an empty temporary file
        // takes its place.
        lua_call(L, 1, 0);
    }

    // Leaves a global table of closures, each with the runtime's address as upvalue 1, where
    // upvalueRuntime reads it. The address is not owned, so the runtime must outlive the state.
    static void registerFunctions(lua_State* L, LuaRuntime* runtime, const char* global,
                                  std::initializer_list<std::pair<const char*, lua_CFunction>> functions)
    {
        lua_createtable(L, 0, static_cast<int>(functions.size()));
        for (const auto& [name, function] : functions)
        {
            lua_pushlightuserdata(L, runtime);
            lua_pushcclosure(L, function, 1);
            lua_setfield(L, -2, name);
        }
        lua_setglobal(L, global);
    }

    static void registerLuaBindings(lua_State* L, LuaRuntime* runtime)
    {
        registerFunctions(L, runtime, "quon",
                          {{"clock_schedule_sleep", clockScheduleSleep},
                           {"clock_schedule_sync", clockScheduleSync},
                           {"clock_cancel", clockCancel},
                           {"clock_set_source", clockSetSource},
                           {"clock_get_time_beats", clockGetTimeBeats},
                           {"clock_get_tempo", clockGetTempo},
                           {"clock_internal_set_tempo", clockInternalSetTempo},
                           {"clock_internal_start", clockInternalStart},
                           {"clock_internal_stop", clockInternalStop},
                           {"metro_start", metroStart},
                           {"metro_stop", metroStop},
                           {"metro_clear", metroClear}});
        // print is set after luaL_openlibs has run, so it replaces the standard one that writes to
        // the process's output.
        registerLoopApi(L, runtime);
        lua_pushcfunction(L, print);
        lua_setglobal(L, "print");
    }

    // Raises the text as an error without a position, so it reaches the caller unchanged.
    [[noreturn]] static void fail(lua_State* L, const char* prefix, int errorIndex)
    {
        const std::string text = prefix + errorText(L, errorIndex);
        lua_pushlstring(L, text.data(), text.size());
        lua_error(L);
        std::abort(); // lua_error does not return
    }

    // Expects the given number of arguments on top of the stack and replaces them with the
    // script's results. Errors are raised again with the prefix in front, so it must run inside a
    // protected call. The script text must end in a zero byte, as luaL_loadstring takes no length.
    static void runScript(lua_State* L, const char* embeddedName, const char* failurePrefix, int arguments)
    {
        const auto* script = embedded::findEmbeddedFile(embeddedName);
        if (script == nullptr)
        {
            lua_pushfstring(L, "%smissing embedded script %s", failurePrefix, embeddedName);
            lua_error(L);
        }
        // The text is its own chunk name, as luaL_loadstring gives it.
        if (luaL_loadstring(L, script->data) != LUA_OK)
            fail(L, failurePrefix, -1);
        // The chunk was pushed last but lua_pcall wants it below its arguments. With one argument
        // it moves to index -2; with none it stays where it is.
        lua_insert(L, -1 - arguments);
        if (lua_pcall(L, arguments, LUA_MULTRET, 0) != LUA_OK)
            fail(L, failurePrefix, -1);
    }

    static void loadBuiltinLuaLibraries(lua_State* L)
    {
        runScript(L, "runtime/lua/clock.lua", "failed to load builtin clock/metro lua: ", 0);
        if (std::size(embeddedCoreModules) == 0)
            luaL_error(L, "no embedded core lua modules available");
        if (lua_getglobal(L, "package") != LUA_TTABLE)
        {
            lua_pushliteral(L, "lua package table not available");
            lua_error(L);
        }
        if (lua_getfield(L, -1, "preload") != LUA_TTABLE)
        {
            lua_pushliteral(L, "lua package.preload table not available");
            lua_error(L);
        }
        // require looks in package.preload first, so these names win over Lua files of the same
        // name. The modules are loaded only when first required.
        for (const auto& module : embeddedCoreModules)
        {
            lua_pushlstring(L, module.moduleName.data(), module.moduleName.size());
            lua_pushcfunction(L, loadEmbeddedCoreModule);
            lua_settable(L, -3);
        }
        lua_pop(L, 2);
        // The function is the single argument of loader.lua and is not made a global here.
        lua_pushcfunction(L, wallClock);
        runScript(L, "runtime/lua/loader.lua", "failed to load core lua libs: ", 1);
    }

    // The whole set-up runs protected: an error outside a protected call would end the process.
    static int setUpState(lua_State* L)
    {
        auto* runtime = static_cast<LuaRuntime*>(lua_touserdata(L, 1));
        // The runtime pointer has been read, so the stack is emptied; the steps below push and pop
        // from a known base.
        lua_settop(L, 0);
        luaL_openlibs(L);
        restrictLibraries(L);
        lua_pushlightuserdata(L, runtime);
        lua_setglobal(L, hostGlobal);
        // The native tables come before the embedded scripts, which run at once and may use them.
        registerLuaBindings(L, runtime);
        loadBuiltinLuaLibraries(L);
        lua_settop(L, 0);
        return 0;
    }
};

// A null host is replaced by the default one. The constructor throws std::runtime_error when the
// state cannot be created or set up, so a finished object has a usable state.
LuaRuntime::LuaRuntime(std::unique_ptr<RuntimeHostApi> host, LuaRuntimeOptions options)
    : clock(options.steadyTime), metros(options.steadyTime), hostApi(std::move(host)),
      steadyTime(std::move(options.steadyTime)), memoryLimitBytes(options.memoryLimitBytes)
{
    if (!hostApi)
        hostApi = makeDefaultRuntimeHostApi();
    createLuaState();
}

LuaRuntime::~LuaRuntime()
{
    closeLuaState();
}

void LuaRuntime::closeLuaState() noexcept
{
    if (state == nullptr)
        return;
    // Closing can still run code in the state, so it needs the locale and the guard like other
    // entries.
    EntryScope scope(*this);
    // state is cleared before lua_close, so the scope's destructor, which runs afterwards, does
    // not set a hook on a freed state.
    lua_State* closing = std::exchange(state, nullptr);
    lua_close(closing);
}

// Closes the current state first, which also gives its memory back to the limit. If the new one
// then fails, state stays null and the methods that need it return early.
void LuaRuntime::createLuaState()
{
    closeLuaState();
    lua_State* L = lua_newstate(&LuaRuntime::allocate, this, luaL_makeseed(nullptr));
    if (L == nullptr)
        throw std::runtime_error("failed to create Lua state");
    runtimeSlot(L) = this;
    // Set before any code runs; coroutines inherit it.
    lua_sethook(L, &LuaRuntime::countHook, LUA_MASKCOUNT, instructionsPerCheck);

    std::string failure;
    {
        EntryScope scope(*this);
        lua_pushcfunction(L, &LuaBindings::setUpState);
        lua_pushlightuserdata(L, this);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK)
        {
            failure = errorText(L, -1);
            // An empty text means success below, so an error with an empty message needs words of
            // its own.
            if (failure.empty())
                failure = "failed to set up the Lua state";
        }
    }
    if (!failure.empty())
    {
        EntryScope scope(*this);
        lua_close(L);
        throw std::runtime_error(failure);
    }
    // Published only after set-up has succeeded, so no method that checks state can reach a
    // half-built one.
    state = L;
}

// Compiles and runs one chunk on the main thread. Globals remain for later segments, the chunk's
// return values are dropped, and the stack returns to its former height on each path. Failures are
// reported in the result and not through the error sink.
RunResult LuaRuntime::runSegment(const std::string& code, const std::string& chunkName)
{
    RunResult result;
    if (state == nullptr)
    {
        result.error = stateUnavailableError;
        return result;
    }
    EntryScope scope(*this);
    lua_State* L = state;
    const int top = lua_gettop(L);
    if (luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), nullptr) != LUA_OK)
    {
        result.error = errorText(L, -1);
        lua_settop(L, top);
        return result;
    }
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
    {
        result.error = errorText(L, -1);
        lua_settop(L, top);
        // No frames are left once the call has returned, so this is the text and an empty traceback.
        lua_pushcfunction(L,
                          [](lua_State* T) -> int
                          {
                              luaL_traceback(T, T, lua_tostring(T, 1), 1);
                              return 1;
                          });
        lua_pushlstring(L, result.error.data(), result.error.size());
        // Building the traceback allocates and can itself fail at the memory limit. The call is
        // therefore protected, and on failure the error text is still returned without a
        // traceback.
        if (lua_pcall(L, 1, 1, 0) == LUA_OK)
            result.traceback = lua_tostring(L, -1);
        lua_settop(L, top);
        return result;
    }
    lua_settop(L, top);
    result.ok = true;
    return result;
}

void LuaRuntime::resetVm()
{
    // Old entries refer to coroutines and metros of the state about to go. They are cleared before
    // the new state is built, so anything its set-up scripts schedule is kept.
    clock.clear();
    metros.clear();
    createLuaState();
}

// Delivers the clock and metro events now due, each as its own entry with its own time limit. If a
// handler raises, the error sink gets two messages, first the Lua error and then the general one;
// a missing handler gives only the second.
void LuaRuntime::tickSchedulers()
{
    if (state == nullptr)
        return;
    clock.collectDue(
        [this](int id, double value)
        {
            if (!callClockResume(id, value))
                reportError("clock.resume callback failed");
        });
    metros.collectDue(
        [this](int index, int stage)
        {
            // The scheduler counts from 0 and Lua from 1, so index 0 and stage 0 arrive in Lua as
            // 1 and 1.
            if (!callMetroTick(index + 1, stage + 1))
                reportError("metro.event.tick callback failed");
        });
}

// The earlier of the two due times: 300 when the clock is due at 500 and a metro at 300. Empty
// when nothing is scheduled or there is no state.
std::optional<std::int64_t> LuaRuntime::nextWakeupTime() const
{
    if (state == nullptr)
        return std::nullopt;
    const auto clockDue = clock.nextDueTime();
    const auto metroDue = metros.nextDueTime();
    if (clockDue && metroDue)
        return std::min(*clockDue, *metroDue);
    return clockDue ? clockDue : metroDue;
}

void LuaRuntime::setOutputSink(OutputSink sink)
{
    outputSink = std::move(sink);
}

void LuaRuntime::setErrorSink(ErrorSink sink)
{
    errorSink = std::move(sink);
}

void LuaRuntime::reportError(const std::string& message) const
{
    if (errorSink)
        errorSink(message);
}

// Touches only the atomic flag, so another thread may call it while Lua runs. It does not wait:
// the running code raises at its next hook check, and later entries are stopped too while the flag
// is set.
void LuaRuntime::interrupt() noexcept
{
    stopRequested.store(true, std::memory_order_relaxed);
}

// Calls body with context as its only argument and returns the boolean it leaves. False means
// either that body answered false or that it raised, in which case the text has gone to the error
// sink. The call is finished on return, so context may be a local variable of the caller.
bool LuaRuntime::callProtected(lua_State* L, int (*body)(lua_State*), void* context)
{
    EntryScope scope(*this);
    const int top = lua_gettop(L);
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, context);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
    {
        // The text is copied before the stack is cut back, because the error value lives in the
        // slot being removed.
        const auto text = errorText(L, -1);
        lua_settop(L, top);
        reportError(text);
        return false;
    }
    const bool answered = lua_toboolean(L, -1) != 0;
    lua_settop(L, top);
    return answered;
}

namespace
{
// The call bodies are plain function pointers and cannot capture, so their arguments travel in a
// struct behind the single context pointer.
struct ClockResumeCall
{
    int id;
    double value;
};

struct MetroTickCall
{
    int index;
    int stage;
};

// Leaves the value of table[key] on the stack; false when table is not a table.
bool getField(lua_State* L, const char* key)
{
    if (!lua_istable(L, -1))
        return false;
    lua_getfield(L, -1, key);
    lua_remove(L, -2);
    return true;
}
} // namespace

bool LuaRuntime::callClockResume(int id, double value)
{
    if (state == nullptr)
        return false;
    ClockResumeCall call{id, value};
    return callProtected(
        state,
        [](lua_State* L) -> int
        {
            const auto call = *static_cast<ClockResumeCall*>(lua_touserdata(L, 1));
            lua_getglobal(L, "clock");
            // clock.resume is looked up on each call, so a script that replaces it takes effect at
            // the next event.
            if (!getField(L, "resume") || !lua_isfunction(L, -1))
            {
                lua_pushboolean(L, 0);
                return 1;
            }
            lua_pushinteger(L, call.id);
            lua_pushnumber(L, call.value);
            // Needs no protection of its own: an error goes up to the lua_pcall in callProtected.
            lua_call(L, 2, 0);
            lua_pushboolean(L, 1);
            return 1;
        },
        &call);
}

// The entry for the host, on the main thread. Lua code reaches the same handlers through
// clock_internal_start and clock_internal_stop, which pass their own thread.
bool LuaRuntime::callClockTransport(const std::string& name)
{
    if (state == nullptr)
        return false;
    return callClockTransportOn(state, name);
}

bool LuaRuntime::callClockTransportOn(lua_State* L, const std::string& name)
{
    return callProtected(
        L,
        [](lua_State* T) -> int
        {
            const auto& fieldName = *static_cast<const std::string*>(lua_touserdata(T, 1));
            lua_getglobal(T, "clock");
            if (!getField(T, "transport") || !getField(T, fieldName.c_str()))
            {
                lua_pushboolean(T, 0);
                return 1;
            }
            // Handlers are optional, so an unset clock.transport.start counts as success. A value
            // that is set but is not a function, such as 5, gives false.
            if (lua_isnil(T, -1))
            {
                lua_pushboolean(T, 1);
                return 1;
            }
            if (!lua_isfunction(T, -1))
            {
                lua_pushboolean(T, 0);
                return 1;
            }
            lua_call(T, 0, 0);
            lua_pushboolean(T, 1);
            return 1;
        },
        const_cast<std::string*>(&name));
}

bool LuaRuntime::callMetroTick(int index, int stage)
{
    if (state == nullptr)
        return false;
    MetroTickCall call{index, stage};
    return callProtected(
        state,
        [](lua_State* L) -> int
        {
            const auto call = *static_cast<MetroTickCall*>(lua_touserdata(L, 1));
            lua_getglobal(L, "metro");
            // Follows metro, event and tick in turn and stops at the first that is not a table, so
            // a script that overwrote one of them gets false and not a Lua error.
            if (!getField(L, "event") || !getField(L, "tick") || !lua_isfunction(L, -1))
            {
                lua_pushboolean(L, 0);
                return 1;
            }
            lua_pushinteger(L, call.index);
            lua_pushinteger(L, call.stage);
            lua_call(L, 2, 0);
            lua_pushboolean(L, 1);
            return 1;
        },
        &call);
}
} // namespace quon
