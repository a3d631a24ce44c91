// Rates here are the user's rates. The engine's current rate also carries the loop's source-rate ratio (a
// 48 kHz loop in a 44.1 kHz host plays at 0.91875 x the user rate), so stepping from it would store a sum of
// two different things as a user rate.
#include "editor/TapeTransport.h"

#include "editor/VORLEditor.h"

#include "processor/VORLProcessor.h"

#include <cmath>

namespace
{
constexpr double maxRate = 4.0;
constexpr double rateStep = 0.1;
// First presses jump to these rates and later ones move on by rateStep: 1.1, 1.2, 1.3 forward, and
// -1.0, -1.1, -1.2 in reverse.
constexpr double fastForwardStartRate = 1.1;
constexpr double rewindStartRate = -1.0;
constexpr double doublePressSeconds = 0.3;
// A rate closer to 0 than this counts as no rate at all; play() also uses it as the tolerance for
// normal speed.
constexpr double smallestRate = 1.0e-6;

// Takes the source-rate ratio back out: an engine rate of 1.0 with a ratio of 0.5 is a user rate
// of 2.0. A ratio of 0 or less can't be divided out, so the engine's rate is then returned as it
// is.
double engineUserRate(const vorl::LoopState& state)
{
    return state.sourceRateRatio > 0.0 ? state.currentRate / state.sourceRateRatio : state.currentRate;
}
} // namespace

vorl::TapeTransport::TapeTransport(VORLEditor& owner, VORLProcessor& processorToDrive)
    : editor(owner), processor(processorToDrive)
{
}

// The first source that knows the loop decides, even when its rate is unusable: the next source
// isn't tried then, the fallback is taken. With a fallback of -1.5, a published rate of 0 gives
// -1.5, and a published 5.0 gives 4.0.
double vorl::TapeTransport::resolveLoopRate(VORLProcessor& processor, vorl::VoiceHandle loop,
                                            double fallbackRate)
{
    double candidate = fallbackRate;
    bool found = false;
    if (const auto controls = processor.getPublishedLoopControls(loop))
    {
        candidate = controls->parameters.playbackRate;
        found = true;
    }
    else if (const auto listed = processor.getLoopControls(loop))
    {
        candidate = listed->parameters.playbackRate;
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
    // The fallback gets the same test, so a fallback of 0 or NaN ends as normal speed and callers
    // get a finite rate that isn't 0.
    if (!std::isfinite(chosen) || std::abs(chosen) < smallestRate)
        return 1.0;
    return limitRate(chosen);
}

double vorl::TapeTransport::limitRate(double rate)
{
    // The sign, and with it the direction, is kept: -6 becomes -4.
    return std::clamp(rate, -maxRate, maxRate);
}

// Entries are matched by handle key, so the list must hold every loop still alive; an empty list
// forgets all rates.
void vorl::TapeTransport::forgetRemovedLoops(const std::vector<vorl::VoiceHandle>& loops)
{
    std::erase_if(loopRateMemory,
                  [&](const auto& entry)
                  {
                      return std::none_of(loops.begin(), loops.end(),
                                          [&](vorl::VoiceHandle loop)
                                          { return vorl::voiceHandleKey(loop) == entry.first; });
                  });
}

// An engine that isn't ready, or that doesn't report the loop as ok, gives the default state with
// valid false. Callers must test valid before they trust the other fields.
vorl::TapeTransport::LoopState vorl::TapeTransport::getLoopState(vorl::VoiceHandle loop) const
{
    if (!processor.isEngineReady())
        return {};
    const auto state = processor.getEngine().getLoopState(loop);
    if (state.status != vorl::EngineStatus::ok)
        return {};
    // The store's newest rate follows every rate change (the transport's own at once, everyone else's once
    // published); without values the processor's say it.
    const auto newest = editor.getLoopValues().rateOf(loop);
    const double rate = newest ? *newest : resolveLoopRate(processor, loop, engineUserRate(state));
    return {true, state.isPlaying, state.isRecording, rate};
}

void vorl::TapeTransport::rememberLoopRate(vorl::VoiceHandle loop, double rate)
{
    loopRateMemory[vorl::voiceHandleKey(loop)] = limitRate(rate);
}

void vorl::TapeTransport::stepTapeRate(vorl::VoiceHandle loop, double direction)
{
    const bool forward = direction > 0.0;
    const auto state = getLoopState(loop);
    if (!state.valid)
        return;
    double next = forward ? fastForwardStartRate : rewindStartRate;
    if (state.playing && (forward ? state.rate > 0.0 : state.rate < 0.0))
        next = state.rate + (forward ? rateStep : -rateStep);
    next = limitRate(next);
    // The rate goes in before Play, so that a stopped loop doesn't start at its old speed or
    // direction.
    editor.setLoopRate(loop, next);
    processor.getEngine().applyTransportAction(loop, vorl::TransportAction::Play);
    rememberLoopRate(loop, next);
}

namespace
{
// With neither a selection nor any loops the list is empty, and the callers' loops do nothing.
std::vector<vorl::VoiceHandle> targetLoops(std::optional<vorl::VoiceHandle> selected,
                                           VORLProcessor& processor)
{
    if (selected)
        return {*selected};
    return processor.getVoiceHandles();
}
} // namespace

void vorl::TapeTransport::fastForward()
{
    if (processor.isEngineReady())
        for (const auto loop : targetLoops(editor.getSelectedLoop(), processor))
            stepTapeRate(loop, 1.0);
    // The buttons are refreshed even when the engine wasn't ready, unlike in play() and stop(),
    // which return early.
    editor.transportChanged();
}

void vorl::TapeTransport::rewind()
{
    if (processor.isEngineReady())
        for (const auto loop : targetLoops(editor.getSelectedLoop(), processor))
            stepTapeRate(loop, -1.0);
    editor.transportChanged();
}

void vorl::TapeTransport::play()
{
    if (!processor.isEngineReady())
        return;
    const double now = editor.editorNow();
    // A negative time means there is no earlier press to pair with.
    const bool doublePress = lastPlayPressSeconds >= 0.0 && now - lastPlayPressSeconds <= doublePressSeconds;
    // A double press uses up the pair. Presses at 10.0, 10.2 and 10.4 seconds count as single,
    // double, single, and not as two double presses.
    lastPlayPressSeconds = doublePress ? -1.0 : now;
    if (const auto selected = editor.getSelectedLoop())
        playLoop(*selected, doublePress);
    else
        for (const auto loop : processor.getVoiceHandles())
        {
            const auto state = getLoopState(loop);
            if (!state.valid)
                continue;
            // Without a selection, a single press passes over loops that already play at normal
            // speed and aren't recording. A double press reaches all readable loops.
            if (doublePress || !state.playing || state.recording || std::abs(state.rate - 1.0) > smallestRate)
                playLoop(loop, doublePress);
        }
    editor.transportChanged();
}

// The first press ends a take or stops playback; a press on a loop that is already stopped moves
// it back to the start.
void vorl::TapeTransport::stop()
{
    if (!processor.isEngineReady())
        return;
    auto& engine = processor.getEngine();
    for (const auto loop : targetLoops(editor.getSelectedLoop(), processor))
    {
        const auto state = getLoopState(loop);
        // Decided from the state before anything is stopped, so the press that stops a loop
        // doesn't also rewind it.
        const bool wasStopped = state.valid && !state.playing && !state.recording;
        if (state.valid)
        {
            // The rate is remembered before the loop is stopped, so that playLoop can fall back on
            // it later.
            rememberLoopRate(loop, resolveLoopRate(processor, loop, state.rate));
            // Both tests use the state read above, so a loop that was recording and playing has
            // its take finished and is then stopped as well.
            if (state.recording)
                processor.finishRecording(loop);
            if (state.playing)
                engine.applyTransportAction(loop, vorl::TransportAction::Stop);
        }
        if (wasStopped)
            engine.setPlaybackPositionFraction(loop, 0.0); // the window's start
    }
    editor.transportChanged();
}

void vorl::TapeTransport::record()
{
    // Recording needs a selected loop; without one this just refreshes the buttons.
    if (const auto selected = editor.getSelectedLoop())
        processor.toggleRecord(*selected);
    editor.transportChanged();
}

// The cases are tried in order: a take is finished first, even on a double press; then a double
// press resets to normal speed; then a playing loop just has its rate remembered; and a stopped
// loop starts.
void vorl::TapeTransport::playLoop(vorl::VoiceHandle loop, bool doublePress)
{
    const auto state = getLoopState(loop);
    if (!state.valid)
        return;
    auto& engine = processor.getEngine();
    // Adds 1.0 for a loop seen for the first time and leaves a remembered rate alone. The value is
    // copied, so the later calls to rememberLoopRate don't change it.
    const auto remembered = loopRateMemory.try_emplace(vorl::voiceHandleKey(loop), 1.0).first->second;
    if (state.recording)
    {
        processor.finishRecording(loop);
        rememberLoopRate(loop, resolveLoopRate(processor, loop, remembered));
    }
    else if (doublePress)
    {
        editor.setLoopRate(loop, 1.0);
        engine.applyTransportAction(loop, vorl::TransportAction::Play);
        rememberLoopRate(loop, 1.0);
    }
    else if (state.playing)
        rememberLoopRate(loop, resolveLoopRate(processor, loop, state.rate));
    else
    {
        // The loop's own controls win over the remembered rate, which counts when they give
        // nothing usable.
        const double rate = resolveLoopRate(processor, loop, remembered);
        editor.setLoopRate(loop, rate);
        engine.applyTransportAction(loop, vorl::TransportAction::Play);
        rememberLoopRate(loop, rate);
    }
}

// Works from the engine's state directly. It neither updates the remembered rates nor takes part
// in the double press of play().
void vorl::TapeTransport::playOrStopFromKeys()
{
    auto& engine = processor.getEngine();
    const auto start = [&](vorl::VoiceHandle loop)
    {
        // Sets the rate before Play, as stepTapeRate does, with normal speed as the fallback.
        editor.setLoopRate(loop, resolveLoopRate(processor, loop, 1.0));
        engine.applyTransportAction(loop, vorl::TransportAction::Play);
    };
    if (const auto selected = editor.getSelectedLoop())
    {
        const auto state = engine.getLoopState(*selected);
        const bool readable = state.status == vorl::EngineStatus::ok;
        // Ending a take goes through the processor so that truncation and the record onset follow it.
        if (readable && state.isRecording)
            processor.finishRecording(*selected);
        else if (!readable || state.isPlaying)
            engine.applyTransportAction(*selected, vorl::TransportAction::TogglePlay);
        else
            start(*selected);
        return;
    }
    const auto loops = processor.getVoiceHandles();
    // Starts false for an empty list, and one stopped or unreadable loop makes it false. With two
    // of three loops playing, the first press starts the third and the next press stops all three.
    bool allPlaying = !loops.empty();
    for (const auto loop : loops)
    {
        const auto state = engine.getLoopState(loop);
        allPlaying = allPlaying && state.status == vorl::EngineStatus::ok && state.isPlaying;
    }
    // What to do was settled in the pass above, so stopping the first loop here doesn't turn the
    // press into a start for the rest.
    for (const auto loop : loops)
    {
        const auto state = engine.getLoopState(loop);
        const bool readable = state.status == vorl::EngineStatus::ok;
        if (readable && state.isRecording)
            processor.finishRecording(loop);
        else if (allPlaying)
            engine.applyTransportAction(loop, vorl::TransportAction::Stop);
        else if (!readable || !state.isPlaying)
            start(loop);
    }
}
