// A loop's values to the engine as one patch with its window command, what the engine took stored back into
// the loop's value block, and the loop-to-loop input routing.
#include "processor/EngineValueDoor.h"

#include "controls/ControlClamps.h"
#include "controls/ControlModes.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr double longestFadeSeconds = 10.0;
constexpr double fadeShareOfWindow = 0.25; // a loop's fades never last longer than a quarter of its window

// Zero is a valid ramp and passes. Negative, infinite and NaN times are replaced by the default
// slew before they can reach the engine.
double rampOrDefault(double seconds)
{
    return (std::isfinite(seconds) && seconds >= 0.0) ? seconds : vorl::defaultSlewSeconds;
}

// Percent to linear gain, held between 0 and 1: 40 gives 0.4 and 130 gives 1.0.
double percentToGain(double percent)
{
    return std::clamp(percent, 0.0, 100.0) / 100.0;
}
} // namespace

EngineValueDoor::EngineValueDoor(LooperEngine& engine, const LoopRegistry& loops, LoopValueStore& store,
                                 ControlEdgeHost& host) noexcept
    : engine(engine), loops(loops), store(store), host(host)
{
}

// Points into the store's live values, so a write through it changes them directly. Null when the
// store has no block for this loop.
LoopControls* EngineValueDoor::loopValueBlock(VoiceHandle loop)
{
    return store.liveLoopControls.find(voiceHandleKey(loop));
}

const LoopControls* EngineValueDoor::loopValueBlock(VoiceHandle loop) const
{
    return store.liveLoopControls.find(voiceHandleKey(loop));
}

// Each row pairs an optional field with the engine setter it belongs to. Unset fields are skipped,
// so an update holding only wetDb calls setWetLevelDb and leaves the engine's other levels and the
// reverb as they are.
void EngineValueDoor::sendGlobalValuesToEngine(const vorl::GlobalControlUpdate& values)
{
    using vorl::LooperEngine;
    const std::pair<std::optional<double> vorl::GlobalControlUpdate::*,
                    vorl::EngineStatus (LooperEngine::*)(double)>
        engineSetters[] = {
            {&vorl::GlobalControlUpdate::inputDb, &LooperEngine::setInputLevelDb},
            {&vorl::GlobalControlUpdate::dryDb, &LooperEngine::setDryLevelDb},
            {&vorl::GlobalControlUpdate::wetDb, &LooperEngine::setWetLevelDb},
            {&vorl::GlobalControlUpdate::reverbPredelayMs, &LooperEngine::setReverbPredelayMs},
            {&vorl::GlobalControlUpdate::reverbInputAmountPercent, &LooperEngine::setReverbInputPercent},
            {&vorl::GlobalControlUpdate::reverbInputLowpassHz, &LooperEngine::setReverbInputLowpassHz},
            {&vorl::GlobalControlUpdate::reverbInputHighpassHz, &LooperEngine::setReverbInputHighpassHz},
            {&vorl::GlobalControlUpdate::reverbDampingHz, &LooperEngine::setReverbDampingHz},
            {&vorl::GlobalControlUpdate::reverbModFrequencyHz, &LooperEngine::setReverbModFrequencyHz},
            {&vorl::GlobalControlUpdate::reverbModDepthMs, &LooperEngine::setReverbModDepthMs},
            {&vorl::GlobalControlUpdate::reverbShimmerPercent, &LooperEngine::setReverbShimmerPercent},
        };
    for (const auto& [field, setter] : engineSetters)
        if (const auto& value = values.*field)
            (engine.*setter)(*value);
}

// Sends a loop's own block and clears its pending mark only once the push succeeded. After a
// refusal the mark stays as it was, so a block that was already pending is still due to be sent.
bool EngineValueDoor::pushLoopValueBlock(vorl::VoiceHandle loop, vorl::LoopControls& block,
                                         vorl::LoopWindowMode windowMode)
{
    if (!pushLoopValues(loop, block.parameters, windowMode).ok())
        return false;
    block.pushPending = false;
    return true;
}

vorl::NoteEnvelopeSettings EngineValueDoor::noteSettingsOf(const vorl::VoiceParameters& p)
{
    vorl::NoteEnvelopeSettings note;
    note.attackSeconds = p.noteAttackSeconds;
    note.decaySeconds = p.noteDecaySeconds;
    note.sustainLevel = p.noteSustainLevel;
    note.releaseSeconds = p.noteReleaseSeconds;
    // The mode is the one field translated to the engine's form; the others are copied as they
    // stand.
    note.noteMode = vorl::engineNoteModeByte(p.noteMode);
    note.noteStartPercent = p.noteStartPercent;
    note.resetEverySeconds = p.resetEverySeconds;
    note.resetToPercent = p.resetToPercent;
    return note;
}

// Sends every value, with the window command that the mode asks for. Values that come from outside
// the block are kept there on a refusal, while on success sendLoopValuesToEngine has already
// stored them.
vorl::LoopPushOutcome EngineValueDoor::pushLoopValues(vorl::VoiceHandle loop,
                                                      const vorl::VoiceParameters& values,
                                                      vorl::LoopWindowMode mode)
{
    const auto outcome = sendLoopValuesToEngine(loop, values, mode, PushedValues::every);
    if (outcome.ok())
        return outcome;
    // Values from outside the block that the engine refused stay in the block, for the next block to send.
    auto* block = loopValueBlock(loop);
    // Compared by address: when the block itself was pushed it already holds these values, and the
    // caller looks after its pending mark.
    if (block == nullptr || &block->parameters == &values)
        return outcome;
    // The assignment below overwrites the whole struct, so the window is saved and put back. A
    // block at start 2 s and length 4 s keeps these even if the refused values said 0 s and 1 s;
    // the refused window is not remembered here.
    const double start = block->parameters.loopStartSeconds;
    const double length = block->parameters.loopLengthSeconds;
    block->parameters = values;
    block->parameters.loopStartSeconds = start;
    block->parameters.loopLengthSeconds = length;
    block->pushPending = true;
    return outcome;
}

// Fills in only the two window fields and leaves the rest at their defaults. windowOnly keeps
// those defaults from reaching the engine or the value block, so this must not be changed to a
// push of every value.
vorl::LoopPushOutcome EngineValueDoor::pushWindow(vorl::VoiceHandle loop, vorl::LoopWindow window,
                                                  vorl::LoopWindowMode mode)
{
    vorl::VoiceParameters values;
    values.loopStartSeconds = window.startSeconds;
    values.loopLengthSeconds = window.lengthSeconds;
    return sendLoopValuesToEngine(loop, values, mode, PushedValues::windowOnly);
}

// The order is patch, window command, feeds, then storing. The window command is sent even when
// the patch was refused, so the engine can have taken one of the two while the outcome reports the
// other as failed; the value block is updated only when the outcome as a whole is ok.
vorl::LoopPushOutcome EngineValueDoor::sendLoopValuesToEngine(vorl::VoiceHandle loop,
                                                              const vorl::VoiceParameters& p,
                                                              vorl::LoopWindowMode windowMode,
                                                              PushedValues pushed)
{
    if (!host.isEngineReady())
        return {.engineReady = false};

    using Mode = vorl::LoopWindowMode;

    const double length = vorl::clampLoopLengthSeconds(p.loopLengthSeconds);
    double baseLength = length;
    // The fade is capped by the window that will be in force. When the length is not being sent,
    // that is the engine's current one and not the length in the values. If the engine cannot
    // report it, the length from the values serves instead.
    if (windowMode == Mode::leaveWindow || windowMode == Mode::setStart)
    {
        const auto current = engine.getLoopWindowLength(loop);
        if (current.status == vorl::EngineStatus::ok)
            baseLength = vorl::clampLoopLengthSeconds(current.value);
    }
    // An 8 s window caps the fade at 2 s, so a wanted 3 s becomes 2 s. A 60 s window would allow
    // 15 s, but the fixed limit then holds it at 10 s. A fade time that is not finite counts as 0.
    const double fadeCap = baseLength * fadeShareOfWindow;
    const double fadeSeconds =
        std::isfinite(p.fadeTimeSeconds) ? std::clamp(p.fadeTimeSeconds, 0.0, longestFadeSeconds) : 0.0;
    const double cappedFade = std::min(fadeCap, fadeSeconds);

    // Ramp times are kept in the value block beside the voice parameters, not among them, so they
    // are looked up here even when the values come from elsewhere. A loop without a block gets the
    // default slew for both.
    const auto* stored = loopValueBlock(loop);
    const double panRamp =
        rampOrDefault(stored != nullptr ? stored->panRampSeconds : vorl::defaultSlewSeconds);
    const double volumeRamp =
        rampOrDefault(stored != nullptr ? stored->volumeRampSeconds : vorl::defaultSlewSeconds);

    vorl::EngineStatus patchStatus = vorl::EngineStatus::ok;
    vorl::EngineStatus windowStatus = vorl::EngineStatus::ok;
    const auto* record = loops.findLoop(loop);
    const bool everyValue = pushed == PushedValues::every;
    if (everyValue)
    {
        vorl::LoopParameterPatch patch;
        patch.pan = p.pan;
        patch.panRampSeconds = panRamp;
        patch.volumeDb = vorl::clampVolumeDbOrSilence(p.volumeDb);
        patch.volumeRampSeconds = volumeRamp;
        patch.recordNewGain = p.inputWriteGain;
        patch.recordKeepGain = p.bufferKeepGain;
        patch.keepFilterHz = p.bufferKeepFilterCutoffHz;
        patch.note = noteSettingsOf(p);
        patch.tapeStopMode = static_cast<std::uint8_t>(vorl::tapeStopModeOf(p.tapeStopMode));
        patch.playbackRate = p.playbackRate;
        // Playback and recording share the one capped fade.
        patch.fadeSeconds = cappedFade;
        patch.recordFadeSeconds = cappedFade;
        patch.reverbSend = p.sendBus1;
        patch.tapeBias = p.tapeBias;
        patch.tapePregain = vorl::tapePregainFactor(p.tapePregain);
        patch.tapeBassFrequencyHz = p.tapeBassFrequency;
        patch.tapeBassBoostDb = p.tapeBassBoost;
        patch.tapeBassQ = p.tapeBassQ;
        patch.postLowpassHz = p.postLowpassFrequencyHz;
        patch.postLowpassQ = p.postLowpassQ;
        patch.postHighpassHz = p.postHighpassFrequencyHz;
        patch.postHighpassQ = p.postHighpassQ;
        // Only a listed loop takes input; the feeds from other loops follow once the patch is in.
        if (record != nullptr)
        {
            // A single live share feeds both channels. For an unlisted loop neither gain is
            // assigned, and the rest of the patch still goes out.
            patch.inputGainLeft = percentToGain(p.inputLivePercent);
            patch.inputGainRight = patch.inputGainLeft;
        }
        patchStatus = engine.applyLoopParameters(loop, patch);
    }

    // leaveWindow ends in the default branch and windowStatus stays ok, so a push without a window
    // command cannot fail on the window's account.
    switch (windowMode)
    {
    case Mode::setStart: windowStatus = engine.setLoopStartSeconds(loop, p.loopStartSeconds); break;
    case Mode::setLength: windowStatus = engine.setLoopLengthSeconds(loop, length); break;
    case Mode::setStartAndLength:
        // The engine takes start and end here, not start and length: a start of 2 s and a length
        // of 4 s are sent as 2 and 6.
        windowStatus = engine.setLoopWindowSeconds(loop, p.loopStartSeconds, p.loopStartSeconds + length);
        break;
    default: break;
    }

    // Depends on the patch alone, so a refused window command does not hold the feeds back. The
    // record is needed because a loop's feeds are found by loop number.
    if (everyValue && record != nullptr && patchStatus == vorl::EngineStatus::ok)
        applyLoopFeeds(*record, p);

    const vorl::LoopPushOutcome outcome{.values = patchStatus, .window = windowStatus};
    if (outcome.ok())
        storePushedParameters(loop, p, windowMode, pushed, length, panRamp, volumeRamp);
    return outcome;
}

// What the engine took goes into the loop's value block (a no-op copy where the block was what was pushed),
// with the modes and the live-input share limited as the engine reads them.
void EngineValueDoor::storePushedParameters(vorl::VoiceHandle loop, const vorl::VoiceParameters& p,
                                            vorl::LoopWindowMode windowMode, PushedValues pushed,
                                            double clampedLength, double panRamp, double volumeRamp)
{
    auto* block = loopValueBlock(loop);
    // Without a block there is nothing to store, and no settings change is reported either.
    if (block == nullptr)
        return;

    using Mode = vorl::LoopWindowMode;
    auto& stored = block->parameters;
    if (pushed == PushedValues::every)
    {
        // The window is left out because the values may carry one that was not sent; the two
        // checks below copy only the part that the mode did send.
        vorl::storeParametersExceptWindow(stored, p);
        block->panRampSeconds = panRamp;
        block->volumeRampSeconds = volumeRamp;
    }
    if (windowMode == Mode::setStart || windowMode == Mode::setStartAndLength)
        stored.loopStartSeconds = p.loopStartSeconds;
    if (windowMode == Mode::setLength || windowMode == Mode::setStartAndLength)
        stored.loopLengthSeconds = clampedLength;
    // Window changes made off the audio thread are remembered by loop key in the store. Those made
    // on the audio thread, and pushes that leave the window alone, are not entered.
    if (windowMode != Mode::leaveWindow && !host.onAudioThread())
        store.windowsInFlight.insert(vorl::voiceHandleKey(loop));
    host.noteSettingsChanged();
}

// Hands out a copy of the live values, window included, or nullopt for a loop without a block.
std::optional<vorl::VoiceParameters> EngineValueDoor::makeVoiceParameters(vorl::VoiceHandle loop) const
{
    if (const auto* block = loopValueBlock(loop))
        return block->parameters;
    return std::nullopt;
}

// Sets the live input gain by a direct engine call and then the feeds, for use without a full
// push; sendLoopValuesToEngine puts the same live share into its patch instead. An unlisted loop
// is left untouched.
void EngineValueDoor::applyLoopInputRouting(vorl::VoiceHandle loop, const vorl::VoiceParameters& parameters)
{
    const auto* record = loops.findLoop(loop);
    if (record == nullptr)
        return;
    const double live = percentToGain(parameters.inputLivePercent);
    engine.setLoopInputGain(loop, live, live);
    applyLoopFeeds(*record, parameters);
}

// Walks over the possible sources of one destination. The percentages come from the destination's
// values, indexed by the source's loop number.
void EngineValueDoor::applyLoopFeeds(const vorl::LoopRecord& record, const vorl::VoiceParameters& parameters)
{
    const auto loop = record.handle;
    for (const auto& source : loops)
    {
        // Keeps the index below valid: numbers from 1 to maxLoopCount map to entries from 0 up. It
        // also skips the loop itself, so no feed from a loop into itself is set here.
        if (source.loopNumber == record.loopNumber || source.loopNumber < 1 ||
            source.loopNumber > vorl::maxLoopCount)
            continue;
        const double feed = percentToGain(
            parameters.loopInputPercentByLoopNumber[static_cast<std::size_t>(source.loopNumber - 1)]);
        engine.setLoopFeedGain(source.handle, loop, feed, feed);
    }
}

void EngineValueDoor::refreshInputRouting()
{
    if (!host.isEngineReady())
        return;

    // Rebuilt from nothing, so a removed loop leaves no feed behind.
    for (const auto& destination : loops)
    {
        engine.setLoopInputGain(destination.handle, 0.0, 0.0);
        // Pairs are told apart by handle here and not by loop number, so a source whose number
        // lies outside the table is cleared too, and then stays at zero because applyLoopFeeds
        // skips it. Three loops make six feeds to clear.
        for (const auto& source : loops)
            if (!vorl::sameVoiceHandle(source.handle, destination.handle))
                engine.setLoopFeedGain(source.handle, destination.handle, 0.0, 0.0);
    }

    // Starts only when the clearing is complete, and restores the gains from the stored blocks. A
    // loop without a block keeps no live input and no incoming feeds.
    for (const auto& destination : loops)
        if (const auto* block = loopValueBlock(destination.handle))
            applyLoopInputRouting(destination.handle, block->parameters);
}
} // namespace vorl
