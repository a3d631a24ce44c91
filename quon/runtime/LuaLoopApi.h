#pragma once

struct lua_State;

namespace quon
{
class LuaRuntime;

// Builds the global `o`, the loop and engine functions of Lua code, each a closure over the runtime's
// address.
void registerLoopApi(lua_State* L, LuaRuntime* runtime);
} // namespace quon
