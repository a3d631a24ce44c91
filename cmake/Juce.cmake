# JUCE 9 from the dependency cache. Only the package's module support and target helpers are used: its
# juceaide binary needs a newer C library than Debian 12's and is never run, so nothing in this build may
# call juce_add_binary_data or juce_generate_juce_header, and no juce::juceaide target exists.
include("${VORL_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake")

# Debian's JUCE drops its bundled codecs and links the system's through these pkg-config targets. Defining
# them before JUCEUtils does keeps out what this build switches off (curl, web browser, GLES, Opus, WebP);
# the codecs it does use come through vorl_juce_options.
foreach(unused_dependency_set JUCE_CURL_LINUX_DEPS JUCE_GLES_LINUX_DEPS JUCE_BROWSER_LINUX_DEPS
        JUCE_DEBIAN_graphics_DEPS JUCE_DEBIAN_opus_DEPS JUCE_DEBIAN_oggvorbis_DEPS JUCE_DEBIAN_flac_DEPS)
    add_library(pkgconfig_${unused_dependency_set} INTERFACE)
    add_library(juce::pkgconfig_${unused_dependency_set} ALIAS pkgconfig_${unused_dependency_set})
endforeach()

include("${VORL_JUCE_CMAKE_DIR}/JUCEUtils.cmake")

# Every module a JUCE-side library may include. vorl_juce compiles exactly these, once, for the plug-in,
# the tests and the benchmarks alike.
set(VORL_JUCE_MODULES
    juce_core juce_events juce_data_structures
    juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats
    juce_audio_processors_headless juce_audio_processors juce_audio_utils
    juce_osc)
foreach(module IN LISTS VORL_JUCE_MODULES ITEMS juce_audio_plugin_client)
    juce_add_module("${VORL_JUCE_MODULES_DIR}/${module}" ALIAS_NAMESPACE juce)
endforeach()

find_package(PkgConfig REQUIRED)
pkg_check_modules(VORL_SYSTEM_CODECS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg zlib libpng libjpeg)

# Settings shared by everything that compiles JUCE code or includes its headers, so that every translation
# unit sees one configuration. VST3 hosting is on everywhere: the tests load the built bundle as a host
# would, and the plug-in's VST3 wrapper, seeing hosting on, takes the VST3 SDK from the hosting code instead
# of compiling a second copy.
add_library(vorl_juce_options INTERFACE)
target_compile_definitions(vorl_juce_options INTERFACE
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_USE_OPUS=0
    JUCE_USE_WEBP=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    # Imports read MP3 with JUCE's own decoder; the standalone app offers JACK, loaded at run time.
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_JACK=1
    JUCE_PLUGINHOST_VST3=1)
target_compile_features(vorl_juce_options INTERFACE cxx_std_20)
target_link_libraries(vorl_juce_options INTERFACE PkgConfig::VORL_SYSTEM_CODECS)

# JUCE headers without JUCE sources: linking a module target would compile the module into every library
# that uses it. System includes, so our warning flags judge our code only.
add_library(vorl_juce_headers INTERFACE)
foreach(module IN LISTS VORL_JUCE_MODULES)
    target_include_directories(vorl_juce_headers SYSTEM INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(vorl_juce_headers INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_link_libraries(vorl_juce_headers INTERFACE vorl_juce_options)

# The JUCE modules, compiled once. Linking the module targets privately compiles their sources here and
# hands consumers only their link libraries (ALSA, X11, freetype ...); consumers get the headers from
# vorl_juce_headers. Hidden symbols, as in the plug-in's own code: a host that loads several JUCE plug-ins
# must not bind one plug-in's JUCE to another's.
set(vorl_juce_module_targets ${VORL_JUCE_MODULES})
list(TRANSFORM vorl_juce_module_targets PREPEND juce::)
add_library(vorl_juce STATIC)
# JUCE's recommended flags (-O3 in Release) stay with the modules: passed on, they would come after a
# consumer's own optimisation level and override it (the tests build at -O1).
target_link_libraries(vorl_juce
    PRIVATE ${vorl_juce_module_targets} juce::juce_recommended_config_flags
    PUBLIC vorl_juce_headers vorl_juce_options)
# The one plug-in identity JUCE's modules read: the accessibility name and the standalone app's JACK
# client name. The wrappers' other JucePlugin_ settings are the plug-in target's alone.
target_compile_definitions(vorl_juce PRIVATE JucePlugin_Name="VORL")
set_target_properties(vorl_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
# Under ThreadSanitizer JUCE's modules take half the build's time while the tests spend theirs in our own code:
# -Og compiles them a third faster and keeps every access instrumented.
if(VORL_SANITIZER STREQUAL "thread")
    target_compile_options(vorl_juce PRIVATE -Og)
endif()

# juce_add_plugin links the plug-in wrapper module, which would pull every module's sources into the
# plug-in's shared code a second time: it takes the compiled library instead.
set_property(TARGET juce_audio_plugin_client PROPERTY INTERFACE_LINK_LIBRARIES vorl_juce)
