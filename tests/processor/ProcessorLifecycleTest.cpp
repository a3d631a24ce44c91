/*
 * Builds processors under several wrapper types and environment values and checks how they behave
 * from construction to destruction, largely by the log lines they write. A LogCapture has to exist
 * before whatever it is to witness, and clear() cuts the log so that later checks meet just what
 * follows. Where a ScopedEnvironment stands relative to makeProcessor decides whether the
 * constructor or a later call can see its value. Many checks compare whole log lines, so rewording
 * a message fails here.
 */
#include "ProcessorHarness.h"
#include "UniqueFolder.h"

#include "engine/EngineStatus.h"

#include <gtest/gtest.h>

namespace vorl::test
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;

TEST(ProcessorLifecycle, ConstructionPreparesTheEngineWithTheFirstLoop)
{
    LogCapture log;
    const auto processor = makeProcessor();

    EXPECT_TRUE(processor->isEngineReady());
    EXPECT_EQ(processor->getEngineSampleRate(), 48000.0);
    EXPECT_EQ(processor->getEngineMaxBlockSize(), 1024u);

    const auto handles = processor->getVoiceHandles();
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(processor->getLoopNumber(handles[0]), 1);
    const auto* record = processor->findLoop(handles[0]);
    ASSERT_NE(record, nullptr);
    // 80 s at 48 kHz is 3,840,000 frames. The window checked below, 10 s to 70 s, lies inside it
    // with 10 s to spare on either side.
    EXPECT_EQ(record->left.size(), 80u * 48000u);

    const auto settings = processor->getLoopControls(handles[0]);
    ASSERT_TRUE(settings.has_value());
    EXPECT_DOUBLE_EQ(settings->parameters.loopStartSeconds, 10.0);
    EXPECT_DOUBLE_EQ(settings->parameters.loopLengthSeconds, 60.0);
    EXPECT_EQ(settings->parameters.midiChannelMode, 1);
    EXPECT_TRUE(processor->getPublishedLoopControls(handles[0]).has_value())
        << "published during construction";
    EXPECT_EQ(processor->getGlobalSettings(), GlobalSettings{});

    EXPECT_TRUE(
        log.contains("[VORL] First-run embedded flute import skipped by startup policy. wrapper=undefined"));
    // Taking back() makes this the last line as well as a present one: anything the constructor
    // logged after it would fail the test.
    EXPECT_EQ(log.all().back(), "[lifecycle] processor ctor complete");
}

TEST(ProcessorLifecycle, StandaloneTriesTheFirstRunSampleAndAppliesTheStartupPresetOnce)
{
    // A settings folder of its own: the user's may hold a first-run marker already.
    const auto settings = makeUniqueFolder("vorl-lifecycle-settings");
    // Set before the processor is built, because the first-run import is logged during
    // construction.
    const ScopedEnvironment settingsVariable("VORL_SETTINGS_DIR", settings.getFullPathName().toRawUTF8());
    LogCapture log;
    const auto processor = makeProcessor(Wrapper::wrapperType_Standalone);
    // Either outcome passes, so the test holds whether or not the binary carries the flute
    // resource. The loop count is one both ways.
    EXPECT_TRUE(log.contains("[VORL] First-run embedded flute import missing binary resource: flute.wav") ||
                log.contains("[VORL] First-run embedded flute import loaded."));
    EXPECT_EQ(processor->getVoiceHandles().size(), 1u);
    settings.deleteRecursively();

    log.clear();
    // The first call spends the startup preset and logs one line; the second answers false and
    // logs nothing. The log is cleared before each so that its whole content can be compared.
    EXPECT_TRUE(processor->consumeStartupPresetAutoApply());
    EXPECT_EQ(log.all(),
              (std::vector<std::string>{
                  "[lifecycle] startup_preset_auto_apply=1 wrapper=standalone resolved_wrapper=standalone"}));
    log.clear();
    EXPECT_FALSE(processor->consumeStartupPresetAutoApply());
    EXPECT_TRUE(log.all().empty());
}

TEST(ProcessorLifecycle, PluginWrapperDoesNotApplyTheStartupPreset)
{
    LogCapture log;
    const auto processor = makeProcessor(Wrapper::wrapperType_VST3);
    // Here the first call already answers false, yet it still logs its decision, unlike a repeated
    // standalone call.
    EXPECT_FALSE(processor->consumeStartupPresetAutoApply());
    EXPECT_TRUE(log.contains("[lifecycle] startup_preset_auto_apply=0 wrapper=vst3 resolved_wrapper=vst3"));
}

TEST(ProcessorPolicies, RuntimeAllowedInPluginsOnlyByEnvironment)
{
    struct Case
    {
        Wrapper wrapper;
        const char* environment; // null: unset
        bool allowed;
    };
    // The value is matched without regard to case or surrounding spaces (" Yes " passes), and
    // against certain words instead of any text ("2" and "enable" fail). Standalone ignores the
    // variable, even "0", and the undefined wrapper is refused even with "1".
    const Case cases[] = {
        {Wrapper::wrapperType_VST3, " Yes ", true},   {Wrapper::wrapperType_VST3, "on", true},
        {Wrapper::wrapperType_VST3, "2", false},      {Wrapper::wrapperType_VST3, "enable", false},
        {Wrapper::wrapperType_VST3, "", false},       {Wrapper::wrapperType_VST3, nullptr, false},
        {Wrapper::wrapperType_Standalone, "0", true}, {Wrapper::wrapperType_Standalone, nullptr, true},
        {Wrapper::wrapperType_Undefined, "1", false},
    };
    for (const auto& c : cases)
    {
        const auto processor = makeProcessor(c.wrapper);
        // Set after the processor is built, so the constructor cannot have read this value: the
        // policy has to look at the variable later.
        const ScopedEnvironment environment("VORL_QUON_RUNTIME_IN_PLUGIN", c.environment);
        EXPECT_EQ(processor->isQuonRuntimeAllowed(), c.allowed)
            << getWrapperTypeName(c.wrapper) << " / " << (c.environment ? c.environment : "(unset)");
    }
}

TEST(ProcessorPolicies, ControlProfileIsReadAtConstructionAndAtEveryPrepare)
{
    struct Case
    {
        const char* environment;
        std::uint8_t profile;
    };
    // Case is ignored, but spaces are not trimmed as they are for the runtime switch: " smooth"
    // gives 0, like the unknown "fast" and an unset variable.
    const Case cases[] = {{"LOWCPU", 2},  {"low_cpu", 2}, {"Smooth", 1},
                          {" smooth", 0}, {"fast", 0},    {nullptr, 0}};
    for (const auto& c : cases)
    {
        const ScopedEnvironment environment("VORL_CONTROL_PROFILE", c.environment);
        // The processor is a temporary built while the variable is set, and it is never prepared
        // here by the test.
        EXPECT_EQ(makeProcessor()->getControlProfile(), c.profile)
            << (c.environment ? c.environment : "(unset)");
    }

    // Built before the variable is set, so the constructor cannot have seen "lowcpu". The order of
    // these two lines is what puts prepareToPlay to the test.
    const auto processor = makeProcessor();
    const ScopedEnvironment environment("VORL_CONTROL_PROFILE", "lowcpu");
    processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(processor->getControlProfile(), 2);
}

TEST(ProcessorPolicies, NamesOfWrappersAndStatuses)
{
    // 9 and -1 lie outside the named codes and have to fall back to the same text as 0.
    const std::pair<int, const char*> wrappers[] = {
        {0, "undefined"},  {1, "vst"},   {2, "vst3"}, {3, "au"},        {4, "auv3"},      {5, "aax"},
        {6, "standalone"}, {7, "unity"}, {8, "lv2"},  {9, "undefined"}, {-1, "undefined"}};
    for (const auto& [code, name] : wrappers)
        EXPECT_STREQ(getWrapperTypeName(code), name) << code;
    EXPECT_STREQ(engineStatusName(std::uint8_t{7}), "unknown_status");
}

TEST(ProcessorPolicies, DebugSwitchIsReadOnceAndOnUnlessItStartsWithZero)
{
    {
        // The first use in the process fixes the answer for good, so the value has to be in place
        // before anything asks.
        const ScopedEnvironment environment("VORL_DEBUG_OVERRUNS", "false");
        EXPECT_TRUE(isDebugOverrunsEnabled()) << "the value false does not start with 0";
    }
    // Read afresh, "0" would turn the switch off; a true answer shows that the earlier one is
    // kept.
    const ScopedEnvironment environment("VORL_DEBUG_OVERRUNS", "0");
    EXPECT_TRUE(isDebugOverrunsEnabled()) << "cached after the first use";
}

TEST(ProcessorPolicies, BusLayouts)
{
    const auto processor = makeProcessor();
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input;
        Set output;
        bool supported;
    };
    // Input and output have to match and also be mono or stereo: quadraphonic on both sides
    // matches and is still refused.
    const Case cases[] = {{Set::stereo(), Set::stereo(), true},
                          {Set::mono(), Set::mono(), true},
                          {Set::mono(), Set::stereo(), false},
                          {Set::disabled(), Set::stereo(), false},
                          {Set::quadraphonic(), Set::quadraphonic(), false}};
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // A disabled input becomes a layout with no input bus at all, so the fourth case asks
        // about an output-only layout.
        if (!c.input.isDisabled())
            layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST(ProcessorLifecycle, PrepareAtTheEngineRateChangesNothing)
{
    const auto processor = makeProcessor();
    const auto before = processor->getVoiceHandles();
    const auto settingsBefore = processor->getLoopControls(before[0]);

    // The rate equals the engine's and 512 fits within its 1024, so the engine keeps its maximum
    // and the old handle still names the loop. The release in between must not disturb them
    // either.
    processor->prepareToPlay(48000.0, 512);
    processor->releaseResources();
    processor->prepareToPlay(48000.0, 512);

    const auto after = processor->getVoiceHandles();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(sameVoiceHandle(after[0], before[0]));
    EXPECT_EQ(processor->getLoopControls(after[0]), settingsBefore);
    EXPECT_EQ(processor->getEngineSampleRate(), 48000.0);
    EXPECT_EQ(processor->getEngineMaxBlockSize(), 1024u);
}

TEST(ProcessorLifecycle, MicrophonePermissionIsAskedOnceAndOnlyStandalone)
{
    LogCapture log;
    const auto standalone = makeProcessor(Wrapper::wrapperType_Standalone);
    const auto plugin = makeProcessor(Wrapper::wrapperType_VST3);
    // Drops what construction logged; of the three requests that follow, one may leave a line.
    log.clear();
    standalone->requestMicrophonePermission();
    standalone->requestMicrophonePermission();
    plugin->requestMicrophonePermission();
    EXPECT_EQ(log.matching("mic permission").size(), 1u);
}

TEST(ProcessorLifecycle, DestructionStopsTheRuntimeAfterSettingShuttingDown)
{
    LogCapture log;
    auto processor = makeProcessor(Wrapper::wrapperType_Standalone);
    // The editor is made for its side effect, the request to start the runtime. The caller owns
    // the returned pointer, hence the delete.
    delete processor->createEditor();
    EXPECT_TRUE(log.contains("[lifecycle] maybeStartQuonRuntime start request wrapper=standalone"));

    bool shuttingDownWhenStopping = false;
    // unique_ptr::reset clears its own pointer before it deletes the object, so the callback needs
    // this copy to reach the processor during its destructor.
    auto* raw = processor.get();
    log.onLine = [&](const std::string& line)
    {
        if (line == "[lifecycle] processor dtor stopping quon runtime host")
            shuttingDownWhenStopping = raw->isShuttingDown();
    };
    log.clear();
    processor.reset();
    // The callback still holds the pointer to the destroyed processor, so it is removed straight
    // after.
    log.onLine = nullptr;

    EXPECT_TRUE(shuttingDownWhenStopping);
    const auto begin = log.indexOf("[lifecycle] processor dtor begin");
    const auto stopping = log.indexOf("[lifecycle] processor dtor stopping quon runtime host");
    const auto stopped = log.indexOf("[lifecycle] [quon] stop complete");
    const auto complete = log.indexOf("[lifecycle] processor dtor complete");
    // With begin at 0 or more and each later index strictly larger, a line reported by a negative
    // index fails the chain too.
    EXPECT_GE(begin, 0);
    EXPECT_LT(begin, stopping);
    EXPECT_LT(stopping, stopped);
    EXPECT_LT(stopped, complete);
}

TEST(ProcessorLifecycle, WebAddressFollowsThePolicy)
{
    LogCapture log;
    const auto plugin = makeProcessor(Wrapper::wrapperType_VST3);
    // Unset explicitly, so that a value in the environment of whoever runs the tests cannot allow
    // the runtime.
    const ScopedEnvironment environment("VORL_QUON_RUNTIME_IN_PLUGIN", nullptr);
    EXPECT_EQ(plugin->getRuntimeWebUiUrl(), "");
    EXPECT_TRUE(log.contains("[quon] runtime web UI unavailable: policy disabled for wrapper=vst3. Set "
                             "VORL_QUON_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers."));
    // Asking for the address must not build the runtime host when the policy refuses it.
    EXPECT_FALSE(log.contains("[lifecycle] [quon] host constructed"));
}

TEST(ProcessorLifecycle, RuntimeStartIsRefusedByPolicyWithItsLogLine)
{
    LogCapture log;
    const auto plugin = makeProcessor(Wrapper::wrapperType_VST3);
    const ScopedEnvironment environment("VORL_QUON_RUNTIME_IN_PLUGIN", "no");
    delete plugin->createEditor();
    EXPECT_TRUE(log.contains("[lifecycle] createEditor wrapper=vst3 shuttingDown=0"));
    EXPECT_TRUE(log.contains("[quon] runtime start skipped by policy (wrapper=vst3). Set "
                             "VORL_QUON_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers."));

    const auto undefined = makeProcessor();
    log.clear();
    undefined->maybeStartQuonRuntime();
    // The whole log is this one line, with no word of the policy: an undefined wrapper is turned
    // away on its own ground.
    EXPECT_EQ(log.all(),
              (std::vector<std::string>{"[lifecycle] maybeStartQuonRuntime skipped: wrapper undefined"}));
}
} // namespace
} // namespace vorl::test
