# One folder, one library. A JUCE-side subsystem (state, grid, quon, processor, editor, plugin) is every .cpp
# in its folder, compiled once into an object library with the layers it depends on declared (see
# cmake/Layers.cmake). The plug-in, the JUCE-side tests and the benchmarks link the layers they use with
# vorl_link_layers, each together with the compiled JUCE modules (vorl_juce).
# vorl_add_juce_library(<name> [DEPENDS <layer targets>...] [LINK <other libraries>...]) in the subsystem's
# folder.
function(vorl_add_juce_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS;LINK")
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    add_library(${name} OBJECT ${sources})
    target_link_libraries(${name} PUBLIC vorl_juce_headers ${arg_DEPENDS} ${arg_LINK})
    # Most of a JUCE-side file's compile time is JUCE's headers: compiled in batches, a batch reads them once.
    set_target_properties(${name} PROPERTIES
        UNITY_BUILD ON
        UNITY_BUILD_BATCH_SIZE ${VORL_UNITY_BATCH_SIZE}
        POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    vorl_set_warnings(${name})
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    vorl_declare_layer(${name} FOLDER "${folder}" DEPENDS ${arg_DEPENDS})
endfunction()
