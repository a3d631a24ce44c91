// Following the host's sample rate: the engine runs at the host's rate, and every loop comes back from its
// own buffers as a dump that carries the rate it was recorded at, the way a state saved at another rate comes
// back.
#include "processor/VORLProcessor.h"

#include "controls/ControlClamps.h"
#include "processor/LoopDumpLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
// A loop's audio layout and play state before the engine is prepared again.
struct CarriedLoop
{
    bool valid = false;
    vorl::LoopAudioDump layout; // in frames of the loop's buffers, at the rates it was recorded at
    bool wasPlaying = false;
};

CarriedLoop carryLoop(vorl::LooperEngine& engine, const vorl::LoopRecord& record, double rate)
{
    CarriedLoop carried;
    const auto frames = std::min(record.left.size(), record.right.size());
    const auto state = engine.getLoopState(record.handle);
    const auto window = engine.getLoopWindowSeconds(record.handle);
    if (frames == 0 || frames > 0xFFFFFFFFu || state.status != vorl::EngineStatus::ok ||
        window.status != vorl::EngineStatus::ok)
        return carried;

    carried.valid = true;
    carried.layout = vorl::describeLoopDump(state, window, static_cast<std::uint32_t>(frames), rate);
    carried.wasPlaying = state.isPlaying;
    return carried;
}

// Creates the loop again over its own buffers and loads its audio back from a copy (the engine copies the
// dump into the loop's buffers, which must not be the dump itself).
std::optional<vorl::VoiceHandle> recreateLoop(vorl::LooperEngine& engine, vorl::LoopRecord& record,
                                              const CarriedLoop& carried, double sampleRate,
                                              std::vector<double>& copyLeft, std::vector<double>& copyRight)
{
    if (!carried.valid)
        return std::nullopt;

    const auto& layout = carried.layout;
    copyLeft.assign(record.left.begin(), record.left.begin() + layout.frameCount);
    copyRight.assign(record.right.begin(), record.right.begin() + layout.frameCount);

    const auto request = vorl::LoopList::makeLoopCreateRequest(
        record.left.data(), record.right.data(), layout.frameCount,
        static_cast<double>(layout.windowStart) / sampleRate,
        static_cast<double>(layout.windowEnd - layout.windowStart) / sampleRate,
        VORLProcessor::noteSettingsOf(vorl::VoiceParameters{}));
    const auto created = engine.createLoop(request);
    if (created.status != vorl::EngineStatus::ok)
        return std::nullopt;
    engine.setRecordFadeTime(created.handle, request.fadeSeconds);

    auto dump = layout;
    dump.left = copyLeft.data();
    dump.right = copyRight.data();
    if (engine.loadLoopDump(created.handle, dump) != vorl::EngineStatus::ok)
    {
        engine.destroyLoop(created.handle);
        return std::nullopt;
    }
    return created.handle;
}
} // namespace

void VORLProcessor::followHostSampleRate(double sampleRate)
{
    const double oldRate = getEngineSampleRate();
    if (!isEngineReady() || !(sampleRate > 0.0) || sampleRate == oldRate)
        return;
    const StructuralChange change(*this);

    if (rebuildControlState())
        markControlStateDirty();

    std::vector<CarriedLoop> carried;
    carried.reserve(loops.size());
    for (const auto& record : loops)
        carried.push_back(carryLoop(engine, record, oldRate));

    const vorl::EngineConfig config{sampleRate, static_cast<std::uint32_t>(vorl::maxLoopCount),
                                    engineMaxBlockSize};
    if (engine.prepare(config) != vorl::EngineStatus::ok)
    {
        juce::Logger::writeToLog("[lifecycle] engine kept at sampleRate=" + juce::String(oldRate, 3) +
                                 "; preparing it at " + juce::String(sampleRate, 3) + " failed");
        return;
    }
    engineSampleRate.store(sampleRate, std::memory_order_relaxed);

    // The new engine hands out new handles, so every per-loop record moves to its loop's new handle; state
    // that only meant something to the old engine (armed starts, sounding grid notes, LFO window pushes)
    // goes.
    const auto oldSlews = controlState.liveRamps;
    const auto oldControls = controlState.liveLoopControls;
    const auto oldActive = controlState.activeLoop;
    controlState.liveRamps.clear();
    controlState.liveLoopControls.clear();
    controlState.activeLoop.reset();
    controlState.lfoWindowPushTime.clear();
    controlState.lfoWindowPushed.clear();
    controlState.windowsInFlight.clear();
    controlState.hostParameterBaselineValid = false;
    clearArmedMarks();
    resetRecordChain();
    recording.forgetAllRecordingState();
    grid.forgetGridNotes();
    grid.clearMonomeEnvelopeBindings();

    std::vector<double> copyLeft;
    std::vector<double> copyRight;
    std::vector<vorl::VoiceHandle> playing;
    std::vector<std::uint8_t> lostNumbers;
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        auto& record = loops[i];
        const auto oldKey = vorl::voiceHandleKey(record.handle);
        const auto handle = recreateLoop(engine, record, carried[i], sampleRate, copyLeft, copyRight);
        if (!handle)
        {
            juce::Logger::writeToLog("[lifecycle] loop " + juce::String(record.loopNumber) +
                                     " could not be brought to the new sample rate and was removed");
            lostNumbers.push_back(record.loopNumber);
            continue;
        }
        record.handle = *handle;
        const auto key = vorl::voiceHandleKey(*handle);
        if (const auto* slews = oldSlews.find(oldKey))
            controlState.liveRamps.insertOrAssign(key, *slews);
        if (const auto* controls = oldControls.find(oldKey))
            controlState.liveLoopControls.insertOrAssign(key, *controls);
        if (oldActive && vorl::voiceHandleKey(*oldActive) == oldKey)
            controlState.activeLoop = *handle;
        if (carried[i].wasPlaying)
            playing.push_back(*handle);
    }
    loops.eraseIf(
        [&lostNumbers](const vorl::LoopRecord& r)
        { return std::find(lostNumbers.begin(), lostNumbers.end(), r.loopNumber) != lostNumbers.end(); });

    for (const auto& record : loops)
        reapplyLoopValues(record.handle);
    refreshInputRouting();
    sendGlobalValuesToEngine(vorl::engineValuesOf(globalSettings));
    controlState.liveGlobalControls.applyPending = true; // the global overrides reach the new engine again
    for (const auto handle : playing)
        engine.applyTransportAction(handle, vorl::TransportAction::Play);

    loopListChanges.publishVoiceHandles();
    publishControlStateNow();
    juce::Logger::writeToLog("[lifecycle] engine follows host sampleRate=" + juce::String(sampleRate, 3) +
                             " loops=" + juce::String(static_cast<int>(loops.size())));
}

void VORLProcessor::reapplyLoopValues(vorl::VoiceHandle loop)
{
    // The loop came back with its window in frames; its seconds count at its own rate, so the stored window
    // still names it and no push moves it.
    if (const auto* block = loopValueBlock(loop))
        pushLoopValues(loop, block->parameters, vorl::LoopWindowMode::leaveWindow);
}
