# One folder, one library. A JUCE-side subsystem (processor, state, editor, grid, quon) is every .cpp in its
# folder, compiled once into an object library that the plug-in, the JUCE-side tests and the benchmarks link,
# each together with the compiled JUCE modules (vorl_juce).
#
# The subsystems call each other both ways (the processor owns the grid controller and the runtime host,
# which call back into it), which object libraries cannot express as link dependencies; instead the headers
# of every folder are visible to all of them (includes name their folder from the repository root, which the
# engine exports), and every consumer links them all. The JUCE-free controls and engine sit below them.
add_library(vorl_juce_side INTERFACE)
target_link_libraries(vorl_juce_side INTERFACE vorl_juce_headers vorl_controls vorl_engine)

# vorl_add_juce_library(<name> [LINK <libraries>...]) in the subsystem's folder.
function(vorl_add_juce_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK")
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    if(sources)
        add_library(${name} OBJECT ${sources})
        target_link_libraries(${name} PUBLIC vorl_juce_side ${arg_LINK})
        # Most of a JUCE-side file's compile time is JUCE's headers: compiled in batches, a batch reads them once.
        set_target_properties(${name} PROPERTIES
            UNITY_BUILD ON
            UNITY_BUILD_BATCH_SIZE ${VORL_UNITY_BATCH_SIZE}
            POSITION_INDEPENDENT_CODE ON
            C_VISIBILITY_PRESET hidden
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
        vorl_set_warnings(${name})
    else()
        # No code in the folder yet: the name exists so that consumers need not change when code arrives.
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE vorl_juce_side ${arg_LINK})
    endif()
    set_property(GLOBAL APPEND PROPERTY VORL_JUCE_LIBRARIES ${name})
endfunction()

# The list of every JUCE-side library, for the plug-in and the tests to link.
function(vorl_get_juce_libraries out_var)
    get_property(libraries GLOBAL PROPERTY VORL_JUCE_LIBRARIES)
    set(${out_var} ${libraries} PARENT_SCOPE)
endfunction()
