// MIDI input: notes play every loop whose channel mode accepts their channel, controller 64 sustains,
// controller 123 releases everything, and the mapped controllers set loop values. Audio thread, between engine
// sub-blocks, so each message takes effect at its own sample.
#include "processor/ControlEdge.h"

#include "controls/ControlClamps.h"
#include "controls/ParameterTable.h"

namespace vorl
{
namespace
{
constexpr int pedalDownFrom = 64;
constexpr int highestVelocity = 127;
constexpr int noteCount = 128;
} // namespace

void ControlEdge::handleMidiMessage(const juce::MidiMessage& message, bool& controlsChanged)
{
    const int channel = message.getChannel();
    if (channel < 1 || channel > vorl::MidiNoteState::channelCount)
        return;

    if (message.isController())
    {
        const int controller = message.getControllerNumber();
        const int value = message.getControllerValue();
        if (controller == vorl::sustainPedalController)
        {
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
        if (!mapping.mapped)
            return;
        for (const auto& record : loops)
            if (loopAcceptsMidiChannel(record.handle, channel))
                applyMidiControlToLoop(record, mapping, controlsChanged);
        return;
    }

    const int note = message.getNoteNumber();
    if (note >= noteCount)
        return;
    if (message.isNoteOn())
    {
        midiNotes.noteOn(channel, note);
        const auto velocity =
            static_cast<std::uint8_t>(std::min<int>(message.getVelocity(), highestVelocity));
        for (const auto& record : loops)
            if (loopAcceptsMidiChannel(record.handle, channel))
                engine.noteOn(record.handle, static_cast<std::uint8_t>(note), velocity);
        return;
    }
    if (message.isNoteOff())
    {
        if (midiNotes.noteOff(channel, note))
            releaseNoteOnChannelLoops(channel, note);
    }
}

bool ControlEdge::loopAcceptsMidiChannel(vorl::VoiceHandle loop, int channel) const
{
    const auto* block = loopValueBlock(loop);
    return block != nullptr && vorl::midiChannelModeAccepts(block->parameters.midiChannelMode, channel);
}

void ControlEdge::releaseNoteOnChannelLoops(int channel, int note)
{
    for (const auto& record : loops)
        if (loopAcceptsMidiChannel(record.handle, channel))
            engine.noteOff(record.handle, static_cast<std::uint8_t>(note));
}

void ControlEdge::applyMidiControlToLoop(const vorl::LoopRecord& loop,
                                         const vorl::MidiControlMapping& mapping, bool& controlsChanged)
{
    auto* controls = loopValueBlock(loop.handle);
    if (controls == nullptr)
        return;

    const auto& row = vorl::parameterRow(mapping.kind);
    if (!vorl::isLoopKind(mapping.kind) || row.writeLoopValue == nullptr)
        return;
    // Into the block, and the block into the engine at once: this message's sample is where the change lands.
    // A refused push stays pending for the next block.
    vorl::LoopValueChange change;
    change.loop = loop.handle;
    change.origin = vorl::ChangeOrigin::midi;
    change.set(mapping.kind, mapping.value);
    store.applyChange(change, inputSlotSources(loop.handle));
    door.pushLoopValueBlock(loop.handle, *controls, vorl::LoopWindowMode::leaveWindow);
    controlsChanged = true;
}

void ControlEdge::releaseMidiState()
{
    // Notes still sounding are released in the engine before the tables forget them, so none hangs.
    midiNotes.forEachSounding([this](int channel, int note) { releaseNoteOnChannelLoops(channel, note); });
    midiNotes.clear();
}
} // namespace vorl
