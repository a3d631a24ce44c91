# Rebuilds of the JUCE modules dominate build time; ccache turns them into cache hits.
find_program(VORL_CCACHE ccache)
if(VORL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER "${VORL_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${VORL_CCACHE}")
    message(STATUS "ccache: ${VORL_CCACHE}")
endif()
