/* Forced into ldo.c of vorl_lua. Lua is compiled as C++ so that errors are C++ exceptions and unwind the
 * frames of our C++ functions. A yield is different: it only ever crosses Lua's own frames (a yield across a
 * C call without a continuation is refused before it is raised), and throwing an exception for every yield
 * makes each clock-coroutine wake-up cost microseconds. So yields jump with _longjmp, errors throw. */
#ifndef VORL_LUA_UNWIND_H
#define VORL_LUA_UNWIND_H

#include <setjmp.h>

#define LUAI_THROW(L, c)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if ((c)->status == LUA_YIELD)                                                                        \
            _longjmp((c)->b, 1);                                                                             \
        throw(c);                                                                                            \
    } while (0)

#define LUAI_TRY(L, c, f, ud)                                                                                \
    if (_setjmp((c)->b) == 0)                                                                                \
    {                                                                                                        \
        try                                                                                                  \
        {                                                                                                    \
            (f)(L, ud);                                                                                      \
        }                                                                                                    \
        catch (lua_longjmp * vorlThrown)                                                                     \
        {                                                                                                    \
            if (vorlThrown != (c))                                                                           \
                throw;                                                                                       \
        }                                                                                                    \
        catch (...)                                                                                          \
        {                                                                                                    \
            (c)->status = static_cast<TStatus>(-1);                                                          \
        }                                                                                                    \
    }

#endif
