# The layers: one folder, one library, each with the libraries it depends on declared, pointing one way:
#
#   engine <- controls <- state <- processor <- editor <- plugin
#   grid and quon sit below the processor (they reach it through interfaces it implements), the embedded
#   assets (resources) below the processor and the editor, the runtime's JUCE-free core below quon.
#
# Includes name their folder from the repository root, which the engine exports, so the include path alone
# would let a folder reach one above it. Each library's build therefore runs cmake/check_layers.py over its
# folder first, which refuses a quoted include of any folder that is not the library's own or one of its
# dependencies' (the whole chain below it).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VORL_CHECK_LAYERS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/check_layers.py" CACHE INTERNAL "")

# vorl_declare_layer(<target> FOLDER <folder> [DEPENDS <layer targets>...])
#
# Records the target's folder and the layers below it, and makes its build check the folder's includes.
function(vorl_declare_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "DEPENDS")
    if(NOT arg_FOLDER)
        message(FATAL_ERROR "vorl_declare_layer(${target}): FOLDER is required")
    endif()
    set(closure ${target})
    set(allowed)
    foreach(dependency ${arg_DEPENDS})
        get_target_property(below ${dependency} VORL_LAYER_CLOSURE)
        if(NOT below)
            message(FATAL_ERROR "vorl_declare_layer(${target}): ${dependency} is no declared layer (declare it first)")
        endif()
        list(APPEND closure ${below})
        foreach(layer ${below})
            get_target_property(folder ${layer} VORL_LAYER_FOLDER)
            list(APPEND allowed ${folder})
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES closure)
    list(REMOVE_DUPLICATES allowed)
    set_target_properties(${target} PROPERTIES VORL_LAYER_FOLDER "${arg_FOLDER}" VORL_LAYER_CLOSURE "${closure}")

    file(GLOB files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${arg_FOLDER}/*.h" "${PROJECT_SOURCE_DIR}/${arg_FOLDER}/*.cpp")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_layers.stamp")
    add_custom_command(
        OUTPUT "${stamp}"
        COMMAND Python3::Interpreter "${VORL_CHECK_LAYERS_SCRIPT}" --root "${PROJECT_SOURCE_DIR}"
                --library ${target} --folder "${arg_FOLDER}" --allow ${allowed} --stamp "${stamp}" -- ${files}
        DEPENDS "${VORL_CHECK_LAYERS_SCRIPT}" ${files}
        COMMENT "Checking the includes of ${arg_FOLDER}/ against the layers below ${target}"
        VERBATIM)
    add_custom_target(${target}_layers DEPENDS "${stamp}")
    add_dependencies(${target} ${target}_layers)
endfunction()

# vorl_link_layers(<target> <layer targets>...): links the layers and every layer below them. Object
# libraries hand their objects to the target that links them directly only, so the whole chain is named.
function(vorl_link_layers target)
    set(libraries)
    foreach(layer ${ARGN})
        get_target_property(closure ${layer} VORL_LAYER_CLOSURE)
        if(NOT closure)
            message(FATAL_ERROR "vorl_link_layers(${target}): ${layer} is no declared layer")
        endif()
        list(APPEND libraries ${closure})
    endforeach()
    list(REMOVE_DUPLICATES libraries)
    target_link_libraries(${target} PRIVATE ${libraries})
endfunction()
