#pragma once

#include <array>
#include <bitset>

namespace vorl
{
// Which keys are down and which are held by a sustain pedal, per MIDI channel (1..16). Fixed tables, so the
// audio thread never allocates. The callbacks name the notes whose release must now reach the loops.
class MidiNoteState
{
  public:
    static constexpr int channelCount = 16;
    static constexpr int noteCount = 128;

    void clear() noexcept;

    void noteOn(int channel, int note) noexcept;

    // True when the note is released now; false when the pedal keeps it sounding.
    bool noteOff(int channel, int note) noexcept;

    // Pedal down at 64 and above. Lifting it releases every sustained note of the channel; held keys keep sounding.
    template <typename ReleaseNote> void setSustain(int channel, bool down, ReleaseNote&& release)
    {
        auto& table = tables[index(channel)];
        table.pedalDown = down;
        if (down)
            return;
        for (int note = 0; note < noteCount; ++note)
        {
            if (!table.sustained[note])
                continue;
            table.sustained[note] = false;
            release(note);
        }
    }

    // Lifts the pedal and releases every held or sustained note of the channel.
    template <typename ReleaseNote> void allNotesOff(int channel, ReleaseNote&& release)
    {
        auto& table = tables[index(channel)];
        table.pedalDown = false;
        for (int note = 0; note < noteCount; ++note)
        {
            const bool sounding = table.held[note] || table.sustained[note];
            table.held[note] = false;
            table.sustained[note] = false;
            if (sounding)
                release(note);
        }
    }

    // Every (channel, note) still held or sustained, for releasing them before the tables are cleared.
    template <typename Visit> void forEachSounding(Visit&& visit) const
    {
        for (int c = 0; c < channelCount; ++c)
            for (int note = 0; note < noteCount; ++note)
                if (tables[c].held[note] || tables[c].sustained[note])
                    visit(c + 1, note);
    }

    bool isPedalDown(int channel) const noexcept { return tables[index(channel)].pedalDown; }
    bool isHeld(int channel, int note) const noexcept { return tables[index(channel)].held[note]; }
    bool isSustained(int channel, int note) const noexcept { return tables[index(channel)].sustained[note]; }

  private:
    struct ChannelTable
    {
        bool pedalDown = false;
        std::bitset<noteCount> held;
        std::bitset<noteCount> sustained; // released while the pedal was down; still sounding
    };

    static int index(int channel) noexcept { return channel - 1; }

    std::array<ChannelTable, channelCount> tables{};
};
} // namespace vorl
