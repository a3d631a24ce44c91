# The live-coding web editor's built files (quon/web/dist), which the runtime server embeds. They are made by
# scripts/build-web.sh (npm ci and a Vite build) before CMake runs, not by CMake itself.
set(VORL_WEB_DIR "${PROJECT_SOURCE_DIR}/quon/web")
set(VORL_WEB_DIST_DIR "${VORL_WEB_DIR}/dist")

# Stops the configure step with a clear line when the built files are missing; returns their paths, sorted,
# relative to dist (for example "assets/index-0dtzYDRM.js"), and configures again when they change.
function(vorl_require_web_editor_build out_var)
    if(NOT EXISTS "${VORL_WEB_DIST_DIR}/index.html")
        message(FATAL_ERROR
            "The web editor is not built: ${VORL_WEB_DIST_DIR}/index.html is missing. "
            "Run scripts/build-web.sh first (it needs Node.js 20.19 or newer and npm 11).")
    endif()
    file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE "${VORL_WEB_DIST_DIR}"
        "${VORL_WEB_DIST_DIR}/*")
    list(SORT files)
    set(${out_var} ${files} PARENT_SCOPE)
endfunction()
