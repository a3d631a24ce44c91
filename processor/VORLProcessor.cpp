// Construction, destruction, the host lifecycle calls and policies.
#include "processor/VORLProcessor.h"

#include "controls/ControlClamps.h"
#include "controls/ControlModes.h"
#include "processor/JuceRuntimeHostApi.h"
#include "quon/QuonRuntimeHost.h"

#include <cstdlib>
#include <mutex>

namespace
{
constexpr std::uint32_t engineVoiceCapacity = 16;
// Lower bound for the engine's block: a host block of 16 is prepared as 32, while 512 stays 512.
constexpr int shortestEngineBlock = 32;

// An unset variable and an empty one both give an empty string, so callers cannot tell them apart.
juce::String readEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? juce::String() : juce::String::fromUTF8(value);
}
} // namespace

// Each thread has its own flag, which every processor instance running on that thread shares.
thread_local bool VORLProcessor::inAudioCallback = false;

// Prepares the engine with default settings right away, so loops and values can exist before the
// host first calls prepareToPlay. Request polling starts only after the control state has been
// published.
VORLProcessor::VORLProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    resizeBlockScratch(constructionMaxBlockSize);
    controls.addHostParameters(*this);
    prepareEngine(constructionSampleRate, constructionMaxBlockSize);
    if (controls.rebuildControlState())
        controlState.markControlStateDirty();
    readControlProfile();
    controls.publishControlState();
    gridSide.startRequestPolling();
    logLifecycle("processor ctor complete");
}

// Polling ends before the runtime is stopped, and the grid controller is released after both.
VORLProcessor::~VORLProcessor()
{
    logLifecycle("processor dtor begin");
    // Before the runtime stops: its host interface refuses every call from here on, so none of them can hold
    // up the join of the runtime's threads below.
    shuttingDown.store(true, std::memory_order_release);
    gridSide.stopRequestPolling();
    if (quonRuntimeHost != nullptr)
    {
        logLifecycle("processor dtor stopping quon runtime host");
        quonRuntimeHost->stop();
        quonRuntimeHost.reset();
    }
    logLifecycle("processor dtor complete");
    gridSide.releaseGridController();
}

void VORLProcessor::logLifecycle(const juce::String& text) const
{
    juce::Logger::writeToLog("[lifecycle] " + text);
}

const juce::String VORLProcessor::getName() const
{
    return "VORL";
}

// Input and output must match, so mono in with stereo out is refused. A disabled main pair matches
// too, but fails the second test because it is neither mono nor stereo.
bool VORLProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    if (input != output)
        return false;
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

// Does its work only while the engine is not ready. Later calls return true without looking at
// their arguments, so a new rate is left to the sample rate follower.
bool VORLProcessor::prepareEngine(double sampleRate, int maxBlockSize)
{
    if (isEngineReady() || !(sampleRate > 0.0) || maxBlockSize <= 0)
        return isEngineReady();

    renderer.resetLoad(sampleRate, maxBlockSize);
    const auto engineBlock = static_cast<std::uint32_t>(std::max(maxBlockSize, shortestEngineBlock));
    {
        // An editor opened after a failed first preparation may already have a grid thread reading the engine.
        const std::lock_guard<std::mutex> rebuilding(structural.engineRebuildGate());
        if (engine.prepare(vorl::EngineConfig{sampleRate, engineVoiceCapacity, engineBlock}) !=
            vorl::EngineStatus::ok)
            return false;
    }

    // Rate and block size are written before the release store, so a thread that reads the flag as
    // true with acquire order also sees them.
    engineSampleRate.store(sampleRate, std::memory_order_relaxed);
    engineMaxBlockSize = engineBlock;
    engineReady.store(true, std::memory_order_release);

    // Per-loop state is emptied before the first loop is created below, so nothing cleared here
    // can belong to that loop.
    recording.clearArmedMarks();
    controlState.liveLoopControls.clear();
    recording.forgetAllRecordingState();
    gridModel().forgetGridNotes();
    controls.resetGlobalSettings();
    loopListChanges.publishVoiceHandles();
    gridModel().reset();
    recording.resetRecordChain();

    // Seconds become frames at the engine's rate: 10 allocated seconds at 48 kHz would be 480000
    // frames. The lower bound keeps the request at one frame or more.
    const auto firstLoopFrames = static_cast<std::uint32_t>(
        std::max(1.0, sampleRate * vorl::allocationSecondsFor(newLoopLengthSeconds)));
    if (!loopListChanges
             .createLoop(firstLoopFrames, newLoopLengthSeconds, newLoopWindowStartSeconds, std::nullopt)
             .loop)
        return false;

    importFirstRunSample();

    // The engine's own bus defaults differ from the settings (a bare engine's reverb takes all of its input,
    // after 150 ms); what is heard must be what is saved, so the engine runs with the settings from here on.
    valueDoor.sendGlobalValuesToEngine(vorl::engineValuesOf(controls.globalSettingsInForce()));
    controls.publishControlState();
    return true;
}

// Hosts may call this repeatedly. If the engine is not ready, prepareEngine sets it up at this
// rate and follow then finds nothing to change; if it is ready, prepareEngine returns at once and
// follow handles a different rate. audioPrepared is set last, when the engine, the scratch buffers
// and the control state have been dealt with.
void VORLProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    logLifecycle(juce::String("prepareToPlay wrapper=") + getWrapperTypeName(wrapperType) +
                 " sampleRate=" + juce::String(sampleRate, 3) + " block=" + juce::String(samplesPerBlock));
    renderer.resetLoad(sampleRate, samplesPerBlock);
    audioCopier.prepare(sampleRate, samplesPerBlock);
    controls.releaseMidiState();

    // Prepared already at another rate, the engine follows the host's.
    prepareEngine(sampleRate, samplesPerBlock);
    sampleRateFollower.follow(sampleRate);
    resizeBlockScratch(static_cast<int>(engineMaxBlockSize));

    if (controls.rebuildControlState())
        controlState.markControlStateDirty();
    readControlProfile();
    if (controlState.needsPublish)
        controls.publishControlState();
    gridSide.ensureGridController();
    audioPrepared.store(true, std::memory_order_release);
}

// Leaves the engine and its loops alone, so the next prepareToPlay continues with the same loops.
void VORLProcessor::releaseResources()
{
    logLifecycle(juce::String("releaseResources wrapper=") + getWrapperTypeName(wrapperType));
    audioPrepared.store(false, std::memory_order_release);
    controls.releaseMidiState();
    // Memory goes back to the system while no audio runs to be held up by it.
    loopBufferReserve.freeSpares();
}

// May run many times in a processor's life; the permission request and the creation of the runtime
// host each happen once at most. Without an editor factory the host gets a null editor.
juce::AudioProcessorEditor* VORLProcessor::createEditor()
{
    logLifecycle(juce::String("createEditor wrapper=") + getWrapperTypeName(wrapperType) +
                 " shuttingDown=" + (isShuttingDown() ? "1" : "0"));
    requestMicrophonePermission();
    maybeStartQuonRuntime();
    gridSide.ensureGridController();
    return editorFactory != nullptr ? editorFactory(*this) : nullptr;
}

void VORLProcessor::requestMicrophonePermission()
{
    if (micPermissionRequested || isShuttingDown() || wrapperType != wrapperType_Standalone)
        return;
    micPermissionRequested = true;
    logLifecycle("mic permission request skipped: unsupported platform");
}

// Standalone is always allowed until shutdown. Other wrappers need the variable, which is read on
// every call: " On " is trimmed and lowered to "on" and allows it, while an unset variable gives
// an empty string and does not.
bool VORLProcessor::isQuonRuntimeAllowed() const
{
    if (isShuttingDown() || wrapperType == wrapperType_Undefined)
        return false;
    if (wrapperType == wrapperType_Standalone)
        return true;
    const auto value = readEnvironment("VORL_QUON_RUNTIME_IN_PLUGIN").trim().toLowerCase();
    return value == "1" || value == "true" || value == "yes" || value == "on";
}

// The first two checks are also part of isQuonRuntimeAllowed; they come first here so that each
// refusal logs its own reason.
void VORLProcessor::maybeStartQuonRuntime()
{
    if (isShuttingDown())
    {
        logLifecycle("maybeStartQuonRuntime skipped: processor shutting down");
        return;
    }
    if (wrapperType == wrapperType_Undefined)
    {
        logLifecycle("maybeStartQuonRuntime skipped: wrapper undefined");
        return;
    }
    if (!isQuonRuntimeAllowed())
    {
        juce::Logger::writeToLog(juce::String("[quon] runtime start skipped by policy (wrapper=") +
                                 getWrapperTypeName(wrapperType) + "). " +
                                 "Set VORL_QUON_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.");
        return;
    }
    // Created once, then reused by later calls. The factory captures this, so the host must not
    // outlive the processor; the destructor stops and resets it.
    if (quonRuntimeHost == nullptr)
        quonRuntimeHost = std::make_unique<QuonRuntimeHost>(
            [this](std::shared_ptr<quon::HostCallGate> gate)
            { return std::make_unique<JuceRuntimeHostApi>(*this, std::move(gate)); });
    logLifecycle(juce::String("maybeStartQuonRuntime start request wrapper=") +
                 getWrapperTypeName(wrapperType));
    quonRuntimeHost->start();
}

// Asking for the address also starts the runtime where policy allows it. The result is empty when
// policy forbids it or the host is not running after the start request, so callers must handle an
// empty string.
juce::String VORLProcessor::getRuntimeWebUiUrl()
{
    if (!isQuonRuntimeAllowed())
    {
        juce::Logger::writeToLog(
            juce::String("[quon] runtime web UI unavailable: policy disabled for wrapper=") +
            getWrapperTypeName(wrapperType) + ". " +
            "Set VORL_QUON_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.");
        return {};
    }
    maybeStartQuonRuntime();
    if (quonRuntimeHost != nullptr && quonRuntimeHost->isRunning())
        return quonRuntimeHost->getWebUrl();
    juce::Logger::writeToLog("[quon] runtime web UI unavailable: runtime host not running");
    return {};
}

// The instance's own wrapper type wins; the process-wide answer from JUCE is used only while that
// type is undefined.
juce::AudioProcessor::WrapperType VORLProcessor::getResolvedWrapperType() const
{
    if (wrapperType != wrapperType_Undefined)
        return wrapperType;
    return juce::PluginHostType::getPluginLoadedAs();
}

bool VORLProcessor::consumeStartupPresetAutoApply()
{
    // The exchange reads and clears the flag in one step, so of two simultaneous callers only one
    // goes on. The flag is spent even when the wrapper is not standalone and the answer is false.
    if (!startupPresetAutoApplyPending.exchange(false))
        return false;
    const auto resolved = getResolvedWrapperType();
    const bool apply = resolved == wrapperType_Standalone;
    logLifecycle(juce::String("startup_preset_auto_apply=") + (apply ? "1" : "0") + " wrapper=" +
                 getWrapperTypeName(wrapperType) + " resolved_wrapper=" + getWrapperTypeName(resolved));
    return apply;
}

// Unset or unknown values select the standard profile. The constructor and prepareToPlay both call
// this, so a changed variable is picked up at the next prepareToPlay.
void VORLProcessor::readControlProfile()
{
    const auto value = readEnvironment("VORL_CONTROL_PROFILE").toLowerCase();
    auto profile = vorl::ControlProfile::standard;
    if (value == "smooth")
        profile = vorl::ControlProfile::smooth;
    else if (value == "lowcpu" || value == "low_cpu")
        profile = vorl::ControlProfile::lowCpu;
    controlProfile.store(static_cast<std::uint8_t>(profile), std::memory_order_relaxed);
}
