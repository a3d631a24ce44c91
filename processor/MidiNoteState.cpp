/*
 * Tracks held and pedal-sustained notes in one table per channel: a release with the pedal down
 * moves the note from held to sustained instead of ending it.
 */
#include "processor/MidiNoteState.h"

namespace vorl
{
void MidiNoteState::clear() noexcept
{
    tables = {};
}

void MidiNoteState::noteOn(int channel, int note) noexcept
{
    auto& table = tables[index(channel)];
    table.held[note] = true;
    table.sustained[note] = false;
}

bool MidiNoteState::noteOff(int channel, int note) noexcept
{
    auto& table = tables[index(channel)];
    table.held[note] = false;
    table.sustained[note] = table.pedalDown;
    return !table.pedalDown;
}
} // namespace vorl
