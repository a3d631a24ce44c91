// MIDI input: notes play every loop whose channel mode accepts their channel, controller 64 sustains,
// controller 123 releases everything, and the mapped controllers set loop values. Audio thread, between engine
// sub-blocks, so each message takes effect at its own sample.
#include "processor/VORLProcessor.h"

#include "controls/ControlClamps.h"

namespace
{
// Turns each MIDI message into engine calls for the loops whose channel mode accepts its channel.
// Sustain and all-notes-off go through midiNotes, which calls back for the notes to release, while
// a mapped controller is applied loop by loop. Notes are tracked in midiNotes as well as sent to
// the engine, because a key lifted under the pedal must sound until the pedal comes up. For a
// mapped controller the engine is asked first; only an accepted value is stored in the loop's
// control block and settings, and then controlsChanged is set.
constexpr int pedalDownFrom = 64;
constexpr int highestVelocity = 127;
constexpr int noteCount = 128;

// Where a mapped controller's value lives, in the loop's control block and in its stored settings.
struct MidiControlTarget
{
    // Null when the kind has no target, which applyMidiControlToLoop tests before it uses either
    // pointer.
    double vorl::VoiceParameters::*parameter = nullptr;
    double vorl::LoopSettings::*setting = nullptr;
};

// A kind added here also needs a suitable branch in the switch of applyMidiControlToLoop: kinds 19
// to 23 have no case there and fall into its default, which sends note settings.
MidiControlTarget midiControlTarget(std::int32_t kind)
{
    using P = vorl::VoiceParameters;
    using S = vorl::LoopSettings;
    switch (kind)
    {
        case 0: return {&P::pan, &S::pan};
        case 1: return {&P::volumeDb, &S::volumeDb};
        case 8: return {&P::sendBus1, &S::sendBus1};
        case 15: return {&P::postLowpassFrequencyHz, &S::postLowpassFrequencyHz};
        case 16: return {&P::postLowpassQ, &S::postLowpassQ};
        case 19: return {&P::noteAttackSeconds, &S::noteAttackSeconds};
        case 20: return {&P::noteDecaySeconds, &S::noteDecaySeconds};
        case 21: return {&P::noteSustainLevel, &S::noteSustainLevel};
        case 22: return {&P::noteReleaseSeconds, &S::noteReleaseSeconds};
        case 23: return {&P::noteStartPercent, &S::noteStartPercent};
        default: return {};
    }
}
} // namespace

void VORLProcessor::handleMidiMessage(const juce::MidiMessage& message, bool& controlsChanged)
{
    // JUCE reports channel 0 for messages without a channel, such as clock or SysEx, so these end
    // here.
    const int channel = message.getChannel();
    if (channel < 1 || channel > vorl::MidiNoteState::channelCount)
        return;

    if (message.isController())
    {
        const int controller = message.getControllerNumber();
        const int value = message.getControllerValue();
        if (controller == vorl::sustainPedalController)
        {
            // A value of 64 presses the pedal and 63 lifts it. The callback runs for notes that
            // may now end.
            midiNotes.setSustain(channel, value >= pedalDownFrom,
                                 [&](int note) { releaseNoteOnChannelLoops(channel, note); });
            return;
        }
        if (controller == vorl::allNotesOffController)
        {
            midiNotes.allNotesOff(channel, [&](int note) { releaseNoteOnChannelLoops(channel, note); });
            return;
        }
        const auto mapping = vorl::mapMidiCcToParameter(controller, value);
        // Controllers without a mapping are dropped before the loops are walked.
        if (!mapping.mapped)
            return;
        for (const auto& record : loops)
            if (vorl::midiChannelModeAccepts(record.midiChannelMode, channel))
                applyMidiControlToLoop(record, mapping, controlsChanged);
        return;
    }

    // The number is read before the message is known to be a note; anything that is neither
    // note-on nor note-off passes both tests below without effect.
    const int note = message.getNoteNumber();
    if (note >= noteCount)
        return;
    // JUCE treats a note-on with velocity 0 as a note-off, so such a message skips this branch and
    // releases the note below.
    if (message.isNoteOn())
    {
        midiNotes.noteOn(channel, note);
        const auto velocity = static_cast<std::uint8_t>(std::min<int>(message.getVelocity(), highestVelocity));
        for (const auto& record : loops)
            if (vorl::midiChannelModeAccepts(record.midiChannelMode, channel))
                engine.noteOn(record.handle, static_cast<std::uint8_t>(note), velocity);
        return;
    }
    if (message.isNoteOff())
    {
        // A false result means the note must not end yet, so the engine is not told; a note held
        // by the pedal is released later through the setSustain callback.
        if (midiNotes.noteOff(channel, note))
            releaseNoteOnChannelLoops(channel, note);
    }
}

void VORLProcessor::releaseNoteOnChannelLoops(int channel, int note)
{
    for (const auto& record : loops)
        if (vorl::midiChannelModeAccepts(record.midiChannelMode, channel))
            engine.noteOff(record.handle, static_cast<std::uint8_t>(note));
}

void VORLProcessor::applyMidiControlToLoop(const vorl::LoopRecord& loop, const vorl::MidiControlMapping& mapping,
                                           bool& controlsChanged)
{
    const auto key = vorl::voiceHandleKey(loop.handle);
    auto* controls = controlState.liveLoopControls.find(key);
    if (controls == nullptr)
        return;

    const auto target = midiControlTarget(mapping.kind);
    if (target.parameter == nullptr)
        return;
    // The new value goes into a copy, so a value the engine refuses leaves the control block as it
    // was.
    auto parameters = controls->parameters;
    parameters.*target.parameter = mapping.value;

    auto* settings = loopSettings.find(key);
    vorl::LoopParameterPatch patch;
    vorl::EngineStatus status = vorl::EngineStatus::ok;
    switch (mapping.kind)
    {
        case 0:
            patch.pan = mapping.value;
            // The ramp length comes from the loop's stored settings; a loop without stored
            // settings gets the default slew.
            patch.panRampSeconds = settings != nullptr ? settings->panSlewSeconds : vorl::defaultSlewSeconds;
            patch.panPresent = true;
            status = engine.applyLoopParameters(loop.handle, patch);
            break;
        case 1:
            patch.volumeDb = vorl::clampVolumeDbOrSilence(mapping.value);
            patch.volumeRampSeconds = settings != nullptr ? settings->volumeSlewSeconds : vorl::defaultSlewSeconds;
            patch.volumePresent = true;
            status = engine.applyLoopParameters(loop.handle, patch);
            break;
        case 8: status = engine.setReverbSend(loop.handle, mapping.value); break;
        case 15: status = engine.setPostLowpassHz(loop.handle, mapping.value); break;
        case 16: status = engine.setPostLowpassQ(loop.handle, mapping.value); break;
        default:
            // The engine takes the note settings as one group, so they are built from the copy:
            // the changed value together with the loop's present values for the rest.
            patch.note = noteSettingsOf(parameters);
            patch.notePresent = true;
            status = engine.applyLoopParameters(loop.handle, patch);
            break;
    }
    if (status != vorl::EngineStatus::ok)
        return;

    controls->parameters = parameters;
    if (settings != nullptr)
    {
        settings->*target.setting = mapping.value;
        noteSettingsChanged();
    }
    // The flag is only ever raised here and left alone on the early returns, so one flag can
    // gather changes over several loops and messages.
    controlsChanged = true;
}

void VORLProcessor::releaseMidiState()
{
    // Notes still sounding are released in the engine before the tables forget them, so none hangs.
    midiNotes.forEachSounding([this](int channel, int note) { releaseNoteOnChannelLoops(channel, note); });
    midiNotes.clear();
}
