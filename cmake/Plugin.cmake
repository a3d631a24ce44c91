# The VST3 plug-in and the standalone application. The shared-code target VORL links the plug-in's entry with
# every layer below it and the compiled JUCE modules (vorl_juce); the VST3 and Standalone targets compile
# JUCE's wrapper for their format around it.
juce_add_plugin(VORL
    PRODUCT_NAME "VORL"
    COMPANY_NAME "MARBLE HARBOURS"
    COMPANY_WEBSITE ""
    COMPANY_EMAIL ""
    BUNDLE_ID "com.marbleharbours.vorl"
    VERSION "1.0.0"
    PLUGIN_MANUFACTURER_CODE MRBH
    PLUGIN_CODE VORL
    FORMATS VST3 Standalone
    VST3_CATEGORIES Fx
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    NEEDS_CURL FALSE
    NEEDS_WEB_BROWSER FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    # moduleinfo.json is written by JUCE's VST3 manifest helper, which the build compiles from the module
    # sources and runs after linking the bundle (juceaide has no part in it).
    VST3_AUTO_MANIFEST TRUE)

# Class IDs from the manufacturer and plug-in codes, not derived from a VST2 ID.
target_compile_definitions(VORL PUBLIC JUCE_VST3_CAN_REPLACE_VST2=0)
vorl_link_layers(VORL vorl_plugin)
target_link_libraries(VORL PRIVATE vorl_juce)

# The standalone app is the framework's but for its plug-in holder, which hears the input from the first start
# (plugin/StandaloneHolder.h).
target_compile_definitions(VORL_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_sources(VORL_Standalone PRIVATE "${PROJECT_SOURCE_DIR}/plugin/standalone/VORLStandaloneApp.cpp")
