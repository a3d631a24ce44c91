# VORL_SANITIZER applies one sanitizer to every target of the build, third-party code included, so that
# reports cover the whole process.
set(VORL_SANITIZER "" CACHE STRING "Sanitizer for the whole build: address, undefined, thread or empty")
set_property(CACHE VORL_SANITIZER PROPERTY STRINGS "" address undefined thread)

if(VORL_SANITIZER STREQUAL "")
    return()
elseif(VORL_SANITIZER STREQUAL "address")
    set(vorl_sanitizer_flags -fsanitize=address -fno-omit-frame-pointer)
elseif(VORL_SANITIZER STREQUAL "undefined")
    # Fail the test instead of printing and carrying on.
    set(vorl_sanitizer_flags -fsanitize=undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(VORL_SANITIZER STREQUAL "thread")
    set(vorl_sanitizer_flags -fsanitize=thread)
else()
    message(FATAL_ERROR "VORL_SANITIZER must be address, undefined, thread or empty, not '${VORL_SANITIZER}'")
endif()

# Reports need file and line, which line tables alone give: full debug information triples the objects' size
# for nothing a report shows. A configuration that asks for its own -g (Debug, or the test command's -g1)
# keeps it.
string(TOUPPER "${CMAKE_BUILD_TYPE}" vorl_build_type)
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${vorl_build_type}}" MATCHES "(^| )-g")
    add_compile_options(-g1)
endif()
add_compile_options(${vorl_sanitizer_flags})
add_link_options(${vorl_sanitizer_flags})
message(STATUS "VORL sanitizer: ${VORL_SANITIZER}")
