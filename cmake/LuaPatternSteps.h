/* Included by vorl_lua's copy of lstrlib.c (see Lua.cmake). A backtracking pattern can run for hours inside
 * one call of string.find, match, gmatch or gsub, where the interpreter counts no instructions, so the count
 * hook (the runtime's guard against runaway code and its way to stop) would never run. So the matcher counts
 * its steps against the same hook count: a step is a call of its match function or a character that one of
 * its scans looked at. An error the hook raises unwinds the matcher, which holds nothing but stack memory.
 * The hook must not yield here (the runtime's never does): a C function without a continuation cannot. */
#ifndef VORL_LUA_PATTERN_STEPS_H
#define VORL_LUA_PATTERN_STEPS_H

#include "ldebug.h"
#include "ldo.h"
#include "lstate.h"

static inline void vorl_countpatternsteps(lua_State* L, ptrdiff_t steps)
{
    if (l_likely(!(L->hookmask & LUA_MASKCOUNT) || L->basehookcount <= 0))
        return;
    if (steps < L->hookcount)
    {
        L->hookcount -= cast_int(steps);
        return;
    }
    resethookcount(L);
    luaD_hook(L, LUA_HOOKCOUNT, -1, 0, 0);
}

#endif
