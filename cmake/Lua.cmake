# Lua from the upstream source in the dependency cache, compiled as C++ so that a Lua error raised inside
# a call from C++ unwinds C++ frames (destructors run) instead of longjmp-ing over them. Position-independent,
# because it ends up inside the VST3 shared object (Debian's liblua5.5.a is not). Since the symbols have C++
# linkage, include "lua.h", "lualib.h" and "lauxlib.h" directly, never "lua.hpp" (which wraps them in extern "C").
file(GLOB vorl_lua_sources CONFIGURE_DEPENDS "${VORL_LUA_SOURCE_DIR}/src/*.c")
list(REMOVE_ITEM vorl_lua_sources "${VORL_LUA_SOURCE_DIR}/src/lua.c" "${VORL_LUA_SOURCE_DIR}/src/luac.c")

# The string library's pattern matcher counts its steps against the count hook (see LuaPatternSteps.h). The
# change is made to a copy at configure time, each insertion after an anchor that must occur exactly once, so
# that a Lua release whose matcher differs stops the build here instead of going unguarded.
set(vorl_lua_string_library "${VORL_LUA_SOURCE_DIR}/src/lstrlib.c")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${vorl_lua_string_library}")
file(READ "${vorl_lua_string_library}" vorl_lstrlib)
function(vorl_insert_after_lua_anchor anchor insertion)
    string(FIND "${vorl_lstrlib}" "${anchor}" first)
    string(FIND "${vorl_lstrlib}" "${anchor}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "lstrlib.c of ${VORL_LUA_SOURCE_DIR}: expected the text \"${anchor}\" once")
    endif()
    string(REPLACE "${anchor}" "${anchor}${insertion}" patched "${vorl_lstrlib}")
    set(vorl_lstrlib "${patched}" PARENT_SCOPE)
endfunction()
vorl_insert_after_lua_anchor("#include \"llimits.h\"\n"
    "#include \"${CMAKE_CURRENT_LIST_DIR}/LuaPatternSteps.h\"\n")
# Every call of match().
vorl_insert_after_lua_anchor("    luaL_error(ms->L, \"pattern too complex\");\n"
    "  vorl_countpatternsteps(ms->L, 1);\n")
# The longest run of a repeated item.
vorl_insert_after_lua_anchor("  while (singlematch(ms, s + i, p, ep))\n    i++;\n"
    "  vorl_countpatternsteps(ms->L, i);\n")
# Each character of a %b scan.
vorl_insert_after_lua_anchor("    while (++s < ms->src_end) {\n"
    "      vorl_countpatternsteps(ms->L, 1);\n")
set(vorl_patched_string_library "${CMAKE_CURRENT_BINARY_DIR}/lua/lstrlib.c")
file(WRITE "${vorl_patched_string_library}.new" "${vorl_lstrlib}")
configure_file("${vorl_patched_string_library}.new" "${vorl_patched_string_library}" COPYONLY)
list(REMOVE_ITEM vorl_lua_sources "${vorl_lua_string_library}")
list(APPEND vorl_lua_sources "${vorl_patched_string_library}")

set_source_files_properties(${vorl_lua_sources} PROPERTIES LANGUAGE CXX)
# Yields jump instead of throwing (see LuaUnwind.h); errors stay C++ exceptions.
set_source_files_properties("${VORL_LUA_SOURCE_DIR}/src/ldo.c" PROPERTIES
    COMPILE_OPTIONS "-include;${CMAKE_CURRENT_LIST_DIR}/LuaUnwind.h"
    OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/LuaUnwind.h")

add_library(vorl_lua STATIC ${vorl_lua_sources})
target_include_directories(vorl_lua SYSTEM PUBLIC "${VORL_LUA_SOURCE_DIR}/src")
# LUA_COMPAT_MATHLIB brings back math.pow and friends, which scripts written for the norns libraries call.
target_compile_definitions(vorl_lua PRIVATE LUA_USE_LINUX LUA_COMPAT_MATHLIB)
target_link_libraries(vorl_lua PUBLIC ${CMAKE_DL_LIBS} m)
set_target_properties(vorl_lua PROPERTIES POSITION_INDEPENDENT_CODE ON LINKER_LANGUAGE CXX)
