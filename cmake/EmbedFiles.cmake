# vorl_embed_files(<target> NAMESPACE <ns> HEADER <stem> [BASE_DIR <dir>] [RESOURCE_NAMES] FILES <files>...)
#
# Compiles the files into <target> as byte arrays and generates "<stem>.h" (on the target's public include
# path) with `<ns>::EmbeddedFile`, `<ns>::embeddedFiles` and `<ns>::findEmbeddedFile(name)`. A file's name is
# its path relative to BASE_DIR (default: the calling folder); with RESOURCE_NAMES it is the file name with
# '.' turned into '_' and anything else that is not a letter, digit or '_' dropped ("fast-forward.svg" is
# "fastforward_svg"). The lookup hashes the name (h = h * 31 + signed byte, 32 bits) and then compares it; two
# names with one hash stop the build.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VORL_EMBED_FILES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_files.py" CACHE INTERNAL "")

function(vorl_embed_files target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "RESOURCE_NAMES" "NAMESPACE;HEADER;BASE_DIR" "FILES")
    if(NOT arg_NAMESPACE OR NOT arg_HEADER OR NOT arg_FILES)
        message(FATAL_ERROR "vorl_embed_files(${target}): NAMESPACE, HEADER and FILES are required")
    endif()
    if(NOT arg_BASE_DIR)
        set(arg_BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()

    set(pairs)
    set(inputs)
    foreach(file ${arg_FILES})
        get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        if(arg_RESOURCE_NAMES)
            get_filename_component(name "${path}" NAME)
        else()
            file(RELATIVE_PATH name "${arg_BASE_DIR}" "${path}")
        endif()
        list(APPEND pairs "${name}=${path}")
        list(APPEND inputs "${path}")
    endforeach()

    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}")
    set(style path)
    if(arg_RESOURCE_NAMES)
        set(style resource)
    endif()
    add_custom_command(
        OUTPUT "${out_dir}/${arg_HEADER}.h" "${out_dir}/${arg_HEADER}.cpp"
        COMMAND Python3::Interpreter "${VORL_EMBED_FILES_SCRIPT}" --namespace "${arg_NAMESPACE}"
                --stem "${arg_HEADER}" --out-dir "${out_dir}" --names "${style}" ${pairs}
        DEPENDS "${VORL_EMBED_FILES_SCRIPT}" ${inputs}
        COMMENT "Embedding ${arg_HEADER} into ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE "${out_dir}/${arg_HEADER}.h" "${out_dir}/${arg_HEADER}.cpp")
    target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
