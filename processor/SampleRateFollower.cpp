/*
 * Moves a prepared engine and its loops to another sample rate while processing is suspended. Each
 * loop's layout and play state are read first, because preparing the engine again ends what the
 * old handles can tell. Each loop is then created again over its own buffers and filled from a
 * copy of its audio, and its stored values move from the old handle's key to the new one. Values
 * and routing reach the engine before playback restarts, and the new handles are published last.
 */
#include "processor/SampleRateFollower.h"

#include "processor/LoopDumpLayout.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace vorl
{
namespace
{
// Ends the structural change on every way out of follow, the early return after a failed prepare
// included, so processing cannot stay suspended.
class RateChangeSuspension
{
  public:
    explicit RateChangeSuspension(SampleRateFollowerHost& host) : host(host) { host.beginStructuralChange(); }
    ~RateChangeSuspension() { host.endStructuralChange(); }
    RateChangeSuspension(const RateChangeSuspension&) = delete;
    RateChangeSuspension& operator=(const RateChangeSuspension&) = delete;

  private:
    SampleRateFollowerHost& host;
};
} // namespace

void SampleRateFollower::follow(double sampleRate)
{
    const double oldRate = host.getEngineSampleRate();
    // The negated comparison also refuses NaN, which a plain "<= 0.0" would let through. An
    // unchanged rate returns here, before processing is suspended.
    if (!host.isEngineReady() || !(sampleRate > 0.0) || sampleRate == oldRate)
        return;
    const RateChangeSuspension suspended(host);

    host.mergeWaitingLoopValues();
    // Filled in list order and matched to the loops by index later, so the list must keep its
    // order and length until every loop has been handled.
    std::vector<CarriedLoop> carried;
    carried.reserve(loops.size());
    for (const auto& record : loops)
    {
        // A clear's zeroing moves on only in blocks, and the buffers are carried as they stand.
        engine.finishLoopClear(record.handle);
        carried.push_back(carryLoop(record, oldRate));
    }

    const EngineConfig config{sampleRate, static_cast<std::uint32_t>(maxLoopCount),
                              host.getEngineMaxBlockSize()};
    // When this fails, no handle or stored value has been moved yet and the stored rate is still
    // the old one.
    if (engine.prepare(config) != EngineStatus::ok)
    {
        juce::Logger::writeToLog("[lifecycle] engine kept at sampleRate=" + juce::String(oldRate, 3) +
                                 "; preparing it at " + juce::String(sampleRate, 3) + " failed");
        return;
    }
    host.storeEngineSampleRate(sampleRate);

    const auto playing = bringLoopsBack(carried, sampleRate);
    for (const auto& record : loops)
        reapplyLoopValues(record.handle);
    host.refreshInputRouting();
    host.sendGlobalValuesToNewEngine();
    // Playback starts only after values, routing and globals have been sent, so no loop starts on
    // the new engine's defaults.
    for (const auto handle : playing)
        engine.applyTransportAction(handle, TransportAction::Play);

    host.publishLoopList();
    host.publishControlStateNow();
    juce::Logger::writeToLog("[lifecycle] engine follows host sampleRate=" + juce::String(sampleRate, 3) +
                             " loops=" + juce::String(static_cast<int>(loops.size())));
}

SampleRateFollower::CarriedLoop SampleRateFollower::carryLoop(const LoopRecord& record, double rate) const
{
    CarriedLoop carried;
    // The shorter channel sets the length: 48000 frames left and 47000 right carry 47000.
    const auto frames = std::min(record.left.size(), record.right.size());
    const auto state = engine.getLoopState(record.handle);
    const auto window = engine.getLoopWindowSeconds(record.handle);
    // The dump counts frames in 32 bits. Returning without a layout is what makes bringLoopsBack
    // remove the loop.
    if (frames == 0 || frames > 0xFFFFFFFFu || state.status != EngineStatus::ok ||
        window.status != EngineStatus::ok)
        return carried;

    carried.layout = describeLoopDump(state, window, static_cast<std::uint32_t>(frames), rate);
    carried.wasPlaying = state.isPlaying;
    return carried;
}

std::vector<VoiceHandle> SampleRateFollower::bringLoopsBack(const std::vector<CarriedLoop>& carried,
                                                            double sampleRate)
{
    // Copied before the clear, since the blocks are still filed under the old handles' keys.
    // Blocks of loops that do not come back are not inserted again.
    const auto oldControls = values.liveLoopControls;
    const auto oldActive = values.activeLoop;
    values.liveLoopControls.clear();
    values.activeLoop.reset();
    values.lfoWindowPushTime.clear();
    values.lfoWindowPushed.clear();
    values.windowsInFlight.clear();
    values.hostParameterBaselineValid = false;
    recording.clearArmedMarks();
    recording.resetRecordChain();
    recording.forgetAllRecordingState();
    grid.forgetGridNotes();
    grid.clearMonomeEnvelopeBindings();

    std::vector<double> copyLeft;
    std::vector<double> copyRight;
    std::vector<VoiceHandle> playing;
    std::vector<std::uint8_t> lostNumbers;
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        auto& record = loops[i];
        // Read before the record takes its new handle; the lookups below need the old key.
        const auto oldKey = voiceHandleKey(record.handle);
        const auto handle = carried[i].layout
                                ? recreateLoop(record, *carried[i].layout, sampleRate, copyLeft, copyRight)
                                : std::nullopt;
        if (!handle)
        {
            juce::Logger::writeToLog("[lifecycle] loop " + juce::String(record.loopNumber) +
                                     " could not be brought to the new sample rate and was removed");
            // Erasing here would shift the remaining loops against their entries in carried, so
            // removal waits until after the loop.
            lostNumbers.push_back(record.loopNumber);
            continue;
        }
        record.handle = *handle;
        const auto key = voiceHandleKey(*handle);
        if (const auto* controls = oldControls.find(oldKey))
            values.liveLoopControls.insertOrAssign(key, *controls);
        if (oldActive && voiceHandleKey(*oldActive) == oldKey)
            values.activeLoop = *handle;
        if (carried[i].wasPlaying)
            playing.push_back(*handle);
    }
    loops.eraseIf(
        [&lostNumbers](const LoopRecord& r)
        { return std::find(lostNumbers.begin(), lostNumbers.end(), r.loopNumber) != lostNumbers.end(); });
    return playing;
}

std::optional<VoiceHandle> SampleRateFollower::recreateLoop(LoopRecord& record, const LoopAudioDump& layout,
                                                            double sampleRate, std::vector<double>& copyLeft,
                                                            std::vector<double>& copyRight)
{
    // Must precede createLoop, which receives the record's own buffers as writable memory. Both
    // buffers must hold at least frameCount frames.
    copyLeft.assign(record.left.begin(), record.left.begin() + layout.frameCount);
    copyRight.assign(record.right.begin(), record.right.begin() + layout.frameCount);

    // The window keeps its frames, so its seconds change: frames 48000 to 96000 start at 1 s and
    // last 1 s at 48 kHz, but start at 0.5 s and last 0.5 s at 96 kHz.
    const auto request =
        host.loopRecreateRequest(record.left.data(), record.right.data(), layout.frameCount,
                                 static_cast<double>(layout.windowStart) / sampleRate,
                                 static_cast<double>(layout.windowEnd - layout.windowStart) / sampleRate);
    const auto created = engine.createLoop(request);
    if (created.status != EngineStatus::ok)
        return std::nullopt;
    engine.setRecordFadeTime(created.handle, request.fadeSeconds);

    auto dump = layout;
    dump.left = copyLeft.data();
    dump.right = copyRight.data();
    if (engine.loadLoopDump(created.handle, dump) != EngineStatus::ok)
    {
        // Without this the engine would keep a loop that no record names.
        engine.destroyLoop(created.handle);
        return std::nullopt;
    }
    return created.handle;
}

void SampleRateFollower::reapplyLoopValues(VoiceHandle loop)
{
    if (const auto* block = values.liveLoopControls.find(voiceHandleKey(loop)))
        door.pushLoopValues(loop, block->parameters, LoopWindowMode::leaveWindow);
}
} // namespace vorl
