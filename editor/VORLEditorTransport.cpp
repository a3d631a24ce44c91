// The tape transport: rewind, stop, play, fast-forward and record on the selected loop, or on every loop
// without a selection. Message thread only.
//
// Rates here are the user's rates. The engine's current rate also carries the loop's source-rate ratio (a
// 48 kHz loop in a 44.1 kHz host plays at 0.91875 x the user rate), so stepping from it would store a sum of
// two different things as a user rate.
#include "editor/VORLEditor.h"

#include "processor/VORLProcessor.h"

#include <cmath>

namespace
{
constexpr double maxRate = 4.0;
constexpr double rateStep = 0.1;
constexpr double fastForwardStartRate = 1.1;
// Rewind starts at normal speed backwards, while fast-forward starts one step above normal speed.
constexpr double rewindStartRate = -1.0;
constexpr double doublePressSeconds = 0.3;
// A rate nearer to zero than this counts as no rate, and the same margin decides whether a rate
// equals 1.0.
constexpr double smallestRate = 1.0e-6;

double limitRate(double rate)
{
    return std::clamp(rate, -maxRate, maxRate);
}

// Takes the source-rate ratio out again: 0.91875 / 0.91875 gives a user rate of 1.0. A ratio of
// zero or less cannot be divided out, so the engine's rate is used as it is.
double engineUserRate(const vorl::LoopState& state)
{
    return state.sourceRateRatio > 0.0 ? state.currentRate / state.sourceRateRatio : state.currentRate;
}
} // namespace

// Asks the published controls, then the settings, then the engine, and stops at the first that
// answers. If that answer is zero or not finite, the fallback is used and not the next source; a
// fallback that is just as unusable gives 1.0. A published 0 with a fallback of 1.5 thus gives
// 1.5. The result is finite, not zero and within -4 to 4.
double VORLEditor::resolveLoopRate(VORLProcessor& processor, vorl::VoiceHandle loop, double fallbackRate)
{
    double candidate = fallbackRate;
    bool found = false;
    if (const auto controls = processor.getPublishedLoopControls(loop))
    {
        candidate = controls->parameters.playbackRate;
        found = true;
    }
    else if (const auto settings = processor.getLoopSettings(loop))
    {
        candidate = settings->playbackRate;
        found = true;
    }
    else if (const auto state = processor.getEngine().getLoopState(loop);
             state.status == vorl::EngineStatus::ok)
    {
        candidate = engineUserRate(state);
        found = true;
    }
    double chosen = fallbackRate;
    if (found && std::isfinite(candidate) && std::abs(candidate) >= smallestRate)
        chosen = candidate;
    if (!std::isfinite(chosen) || std::abs(chosen) < smallestRate)
        return 1.0;
    return limitRate(chosen);
}

// The default state returned for an engine that is not ready or an unknown loop stands for
// invalid, so callers test valid before they use the rest.
VORLEditor::LoopTransportState VORLEditor::getLoopTransportState(vorl::VoiceHandle loop) const
{
    if (!processor.isEngineReady())
        return {};
    const auto state = processor.getEngine().getLoopState(loop);
    if (state.status != vorl::EngineStatus::ok)
        return {};
    // The loop's record follows every rate change (the transport's own and, through the published controls,
    // everyone else's); without one the processor's values say it.
    double rate = 0.0;
    if (const auto found = loopUiSettings.find(vorl::voiceHandleKey(loop)); found != loopUiSettings.end())
        rate = found->second.playbackRate;
    else
        rate = resolveLoopRate(processor, loop, engineUserRate(state));
    return {true, state.isPlaying, state.isRecording, rate};
}

void VORLEditor::rememberLoopRate(vorl::VoiceHandle loop, double rate)
{
    loopRateMemory[vorl::voiceHandleKey(loop)] = limitRate(rate);
}

// The rate goes through the loop's record, so a loop without a record and without settings cannot
// be set and gives false.
bool VORLEditor::setLoopRate(vorl::VoiceHandle loop, double rate)
{
    auto* record = findOrCreateLoopUiSettings(loop);
    if (record == nullptr)
        return false;
    record->playbackRate = limitRate(rate);
    requestLoopControls(loop, *record);
    if (loadedLoop && vorl::sameVoiceHandle(*loadedLoop, loop))
        loadEditFieldsFromRecord(*record);
    return true;
}

// A loop already running in the asked direction goes one step faster: 1.0 becomes 1.1 on
// fast-forward, and -1.0 becomes -1.1 on rewind. A loop that is stopped or runs the other way
// begins at the start rate. The limit of 4 in either direction holds for both.
void VORLEditor::stepTapeRate(vorl::VoiceHandle loop, double direction)
{
    const bool forward = direction > 0.0;
    const auto state = getLoopTransportState(loop);
    if (!state.valid)
        return;
    double next = forward ? fastForwardStartRate : rewindStartRate;
    if (state.playing && (forward ? state.rate > 0.0 : state.rate < 0.0))
        next = state.rate + (forward ? rateStep : -rateStep);
    next = limitRate(next);
    setLoopRate(loop, next);
    processor.getEngine().applyTransportAction(loop, vorl::TransportAction::Play);
    rememberLoopRate(loop, next);
}

namespace
{
// A selection narrows the action to one loop; without one it goes to each loop that the processor
// lists at that moment.
std::vector<vorl::VoiceHandle> targetLoops(std::optional<vorl::VoiceHandle> selected,
                                           VORLProcessor& processor)
{
    if (selected)
        return {*selected};
    return processor.getVoiceHandles();
}
} // namespace

void VORLEditor::tapeFastForward()
{
    if (processor.isEngineReady())
        for (const auto loop : targetLoops(loopManager.getSelectedLoop(), processor))
            stepTapeRate(loop, 1.0);
    updateTransportButtons();
    headerStrip.repaintTop(vorl::HeaderStrip::height);
}

void VORLEditor::tapeRewind()
{
    if (processor.isEngineReady())
        for (const auto loop : targetLoops(loopManager.getSelectedLoop(), processor))
            stepTapeRate(loop, -1.0);
    updateTransportButtons();
    headerStrip.repaintTop(vorl::HeaderStrip::height);
}

void VORLEditor::tapePlay()
{
    if (!processor.isEngineReady())
        return;
    const double now = editorNow();
    // A negative time means that there is no earlier press to pair with.
    const bool doublePress = lastPlayPressSeconds >= 0.0 && now - lastPlayPressSeconds <= doublePressSeconds;
    // A double press uses up both presses, so a third quick one starts over: presses at 1.0, 1.2
    // and 1.4 s count as single, double and single.
    lastPlayPressSeconds = doublePress ? -1.0 : now;
    if (const auto selected = loopManager.getSelectedLoop())
        playLoop(*selected, doublePress);
    else
        for (const auto loop : processor.getVoiceHandles())
        {
            const auto state = getLoopTransportState(loop);
            if (!state.valid)
                continue;
            // On a single press without a selection, loops already playing at 1.0 and not
            // recording are left alone.
            if (doublePress || !state.playing || state.recording || std::abs(state.rate - 1.0) > smallestRate)
                playLoop(loop, doublePress);
        }
    updateTransportButtons();
    headerStrip.repaintTop(vorl::HeaderStrip::height);
}

void VORLEditor::tapeStop()
{
    if (!processor.isEngineReady())
        return;
    auto& engine = processor.getEngine();
    for (const auto loop : targetLoops(loopManager.getSelectedLoop(), processor))
    {
        const auto state = getLoopTransportState(loop);
        // Taken from the state before this press. The first press therefore only halts the loop,
        // and a further one on the resting loop moves it to the start.
        const bool wasStopped = state.valid && !state.playing && !state.recording;
        if (state.valid)
        {
            // The rate is noted before the stop, so playLoop has a fallback when the loop is
            // started again.
            rememberLoopRate(loop, resolveLoopRate(processor, loop, state.rate));
            if (state.recording)
                processor.finishRecording(loop);
            if (state.playing)
                engine.applyTransportAction(loop, vorl::TransportAction::Stop);
        }
        if (wasStopped)
            engine.setPlaybackPositionFraction(loop, 0.0); // the window's start
    }
    updateTransportButtons();
    headerStrip.repaintTop(vorl::HeaderStrip::height);
}

void VORLEditor::tapeRecord()
{
    // Recording needs a selected loop; without one the press only refreshes the buttons.
    if (const auto selected = loopManager.getSelectedLoop())
        processor.toggleRecord(*selected);
    updateTransportButtons();
    headerStrip.repaintTop(vorl::HeaderStrip::height);
}

void VORLEditor::playLoop(vorl::VoiceHandle loop, bool doublePress)
{
    const auto state = getLoopTransportState(loop);
    if (!state.valid)
        return;
    auto& engine = processor.getEngine();
    // A loop that has no remembered rate yet is entered with 1.0, and an existing entry is left as
    // it is.
    const auto remembered = loopRateMemory.try_emplace(vorl::voiceHandleKey(loop), 1.0).first->second;
    // Recording is tested first, so a play press during a recording finishes it, even as part of a
    // double press.
    if (state.recording)
    {
        processor.finishRecording(loop);
        rememberLoopRate(loop, resolveLoopRate(processor, loop, remembered));
    }
    else if (doublePress)
    {
        // A double press returns the loop to normal forward speed, whatever rate it had.
        setLoopRate(loop, 1.0);
        engine.applyTransportAction(loop, vorl::TransportAction::Play);
        rememberLoopRate(loop, 1.0);
    }
    else if (state.playing)
        rememberLoopRate(loop, resolveLoopRate(processor, loop, state.rate));
    else
    {
        // A resting loop resumes at its published or stored rate. The remembered rate steps in
        // only when that one is missing or unusable, so a loop last wound back at -1.2 plays on at
        // -1.2.
        const double rate = resolveLoopRate(processor, loop, remembered);
        setLoopRate(loop, rate);
        engine.applyTransportAction(loop, vorl::TransportAction::Play);
        rememberLoopRate(loop, rate);
    }
}
