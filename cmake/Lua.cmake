# Lua from the upstream source in the dependency cache, compiled as C++ so that a Lua error raised inside
# a call from C++ unwinds C++ frames (destructors run) instead of longjmp-ing over them. Position-independent,
# because it ends up inside the VST3 shared object (Debian's liblua5.5.a is not). Since the symbols have C++
# linkage, include "lua.h", "lualib.h" and "lauxlib.h" directly, never "lua.hpp" (which wraps them in extern "C").
file(GLOB vorl_lua_sources CONFIGURE_DEPENDS "${VORL_LUA_SOURCE_DIR}/src/*.c")
list(REMOVE_ITEM vorl_lua_sources "${VORL_LUA_SOURCE_DIR}/src/lua.c" "${VORL_LUA_SOURCE_DIR}/src/luac.c")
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
