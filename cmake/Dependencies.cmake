# Finds what scripts/bootstrap.sh put in the dependency cache: JUCE 9 and the Lua source.
# The cache is VORL_DEPS_DIR from the environment, else the one this build directory was configured with,
# else .deps in the repository (the bootstrap's rule). Kept in the CMake cache so that a rebuild started
# without the environment variable still finds it.
if(DEFINED ENV{VORL_DEPS_DIR} AND NOT "$ENV{VORL_DEPS_DIR}" STREQUAL "")
    get_filename_component(vorl_deps_dir_from_environment "$ENV{VORL_DEPS_DIR}" ABSOLUTE)
    set(VORL_DEPS_DIR "${vorl_deps_dir_from_environment}" CACHE PATH "Dependency cache of scripts/bootstrap.sh" FORCE)
elseif(NOT VORL_DEPS_DIR)
    set(VORL_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Dependency cache of scripts/bootstrap.sh" FORCE)
endif()

set(vorl_deps_manifest "${VORL_DEPS_DIR}/vorl-deps.cmake")
if(NOT EXISTS "${vorl_deps_manifest}")
    if(NOT VORL_BUILD_PLUGIN)
        # The engine alone needs no cache; only the live-coding runtime (Lua) is left out.
        message(STATUS "No dependency cache at ${VORL_DEPS_DIR}: the live-coding runtime is not built")
        return()
    endif()
    message(FATAL_ERROR "No dependency cache at ${VORL_DEPS_DIR}: run scripts/bootstrap.sh first "
                        "(with the same VORL_DEPS_DIR), or configure with -DVORL_BUILD_PLUGIN=OFF.")
endif()
include("${vorl_deps_manifest}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${vorl_deps_manifest}")

set(vorl_required_dependency_dirs VORL_LUA_SOURCE_DIR)
if(VORL_BUILD_PLUGIN)
    list(APPEND vorl_required_dependency_dirs VORL_JUCE_CMAKE_DIR VORL_JUCE_MODULES_DIR)
endif()
foreach(required ${vorl_required_dependency_dirs})
    if(NOT IS_DIRECTORY "${${required}}")
        message(FATAL_ERROR "${required} (${${required}}) is missing: run scripts/bootstrap.sh again.")
    endif()
endforeach()
message(STATUS "VORL dependencies: ${VORL_DEPS_DIR}")
