/*
 * Plays one stereo source as many notes at once, each with its own read position, pitch and
 * envelope, and sums them one frame at a time. The notes array has a slot for each note number,
 * activeNotes packs the sounding ones together, and noteIndex gives a note's place there or -1;
 * add and free keep the three in step. noteOn and noteOff only set a slot's stage, while
 * renderSounding steps the envelopes, moves the positions, crossfades over the window edge and
 * frees finished notes. It also records the last position, from which the next one-shot note
 * starts.
 */
#include "engine/NoteList.h"

#include "engine/CatmullRom.h"
#include "engine/FramePosition.h"
#include "engine/PlayHeadPair.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
// Limits how far a note moves in one frame, in either direction. At rate 1 note 84 already reaches
// it, since its pitch ratio is 4.
constexpr double maxNoteRate = 4.0;
// Keeps a wrap crossfade moving at rate 0.
constexpr double minWrapTravel = 0.000001;
// A crossfade whose weight lands within this of 0 has ended.
constexpr double fadeEndSnap = 1e-12;
constexpr std::uint32_t seedMultiplier = 747796405u;
constexpr std::uint32_t seedMix = 0x9E3779B9u;
constexpr std::uint32_t lcgMultiplier = 1664525u;
constexpr std::uint32_t lcgIncrement = 1013904223u;
constexpr double lcgRange = 4294967295.0;

// Twelve equal steps to the octave around note 60: 60 gives 1, 72 gives 2 and 48 gives 0.5.
double pitchRatioOf(std::uint8_t note) noexcept
{
    return std::exp2((static_cast<double>(note) - 60.0) / 12.0);
}

// x wrapped into (loopStart, loopEnd]: a note that plays backwards from the window end starts on the end
// itself, as a reversed play head does, instead of at the start where it would wrap at once.
double wrapBackward(double x, std::uint32_t loopStart, std::uint32_t loopEnd) noexcept
{
    if (loopEnd <= loopStart)
        return loopStart;
    const double length = static_cast<double>(loopEnd - loopStart);
    const double forward = vorl::wrapIntoWindow(x, loopStart, loopEnd);
    // In a window from 100 to 200, a forward result of 100 is returned as 200, while 150 stays
    // 150.
    return forward == loopStart ? loopStart + length : forward;
}

void endWrapFade(NoteSlot& slot) noexcept
{
    slot.wrapFadeActive = 0;
    slot.wrapFadePosition = 0.0;
    slot.wrapFadeLevel = 1.0;
    slot.wrapFadeStep = 1.0;
}
} // namespace

NoteList::NoteList() noexcept
{
    // Place 0 is a real place in activeNotes, so "not sounding" needs a value of its own.
    noteIndex.fill(-1);
}

// The state depends on the voice index alone, so seeding a voice again repeats the same series of
// start spreads.
void NoteList::seed(std::uint32_t voiceIndex) noexcept
{
    randomState = (voiceIndex * seedMultiplier) ^ seedMix;
    if (randomState == 0)
        randomState = 1;
}

EngineStatus NoteList::noteOn(std::uint8_t note, const NoteStart& start) noexcept
{
    if (note >= noteCount)
        return EngineStatus::invalid_argument;
    NoteSlot& slot = notes[note];
    // Only a note that is not sounding gets a new pitch and start position. One struck again plays
    // on from where it is.
    if (slot.active == 0)
    {
        free(note);
        add(note);
        slot.pitchRatio = pitchRatioOf(note);
        slot.position = startPosition(start);
    }
    // The attack starts from the level reached so far: 0 for a new note, since free has just reset
    // it, and the present level for one struck again, which avoids a drop to silence.
    slot.stageStartLevel = slot.level;
    slot.stage = NoteSlot::attack;
    slot.elapsedSeconds = 0.0;
    slot.active = 1;
    return EngineStatus::ok;
}

EngineStatus NoteList::noteOff(std::uint8_t note) noexcept
{
    if (note >= noteCount)
        return EngineStatus::invalid_argument;
    NoteSlot& slot = notes[note];
    // A note already in release is left alone; starting the stage again would reset its elapsed
    // time and draw the release out.
    const bool held =
        slot.stage == NoteSlot::attack || slot.stage == NoteSlot::decay || slot.stage == NoteSlot::sustain;
    if (slot.active != 0 && held)
    {
        slot.stageStartLevel = slot.level;
        slot.stage = NoteSlot::release;
        slot.elapsedSeconds = 0.0;
    }
    return EngineStatus::ok;
}

void NoteList::releaseAll() noexcept
{
    // Cuts the notes at once, with no release stage. Taking the last entry each time means no
    // other entry has to move.
    while (soundingCount > 0)
        free(activeNotes[soundingCount - 1]);
    noteIndex.fill(-1);
}

void NoteList::forgetLastPosition(double fallbackPosition) noexcept
{
    // While this flag is false, startPosition uses the play head's position and not the fallback
    // stored here.
    lastNotePositionValid = false;
    lastNotePosition = fallbackPosition;
}

void NoteList::wrapIntoWindow(std::uint32_t loopStart, std::uint32_t loopEnd) noexcept
{
    for (std::uint32_t i = 0; i < soundingCount; ++i)
    {
        NoteSlot& slot = notes[activeNotes[i]];
        slot.position = vorl::wrapIntoWindow(slot.position, loopStart, loopEnd);
        // The outgoing side of a crossfade has a position of its own, which must follow the new
        // window too.
        if (slot.wrapFadeActive != 0)
            slot.wrapFadePosition = vorl::wrapIntoWindow(slot.wrapFadePosition, loopStart, loopEnd);
    }
    if (lastNotePositionValid)
        lastNotePosition = vorl::wrapIntoWindow(lastNotePosition, loopStart, loopEnd);
}

// A one-shot note goes on from the last note's position, or from the play head if there is none.
// In the other mode it starts on the window edge that playback moves away from: the end when
// running backwards.
double NoteList::startPosition(const NoteStart& start) noexcept
{
    const bool backward = start.headRate < 0.0;
    double base = 0.0;
    if (start.noteMode == NoteEnvelopeSettings::oneShotNoteMode)
    {
        const double from = lastNotePositionValid ? lastNotePosition : start.headPosition;
        base = backward ? wrapBackward(from, start.loopStart, start.loopEnd)
                        : vorl::wrapIntoWindow(from, start.loopStart, start.loopEnd);
    }
    else
    {
        base = backward ? start.loopEnd : start.loopStart;
    }

    double spreadPercent = 0.0;
    if (start.noteStartPercent > 0.0)
    {
        // Relies on unsigned arithmetic wrapping at 32 bits. The state moves on only when a spread
        // is asked for.
        randomState = randomState * lcgMultiplier + lcgIncrement;
        spreadPercent = static_cast<double>(randomState) / lcgRange * start.noteStartPercent;
    }
    // With a window from 1000 to 5000, a setting of 50 percent and a random value at half its
    // range, the spread is 25 percent, or 1000 frames. A base of 4800 then gives 5800, which wraps
    // to 1800.
    const double target =
        spreadPercent / 100.0 * (static_cast<double>(start.loopEnd) - start.loopStart) + base;
    return backward ? wrapBackward(target, start.loopStart, start.loopEnd)
                    : vorl::wrapIntoWindow(target, start.loopStart, start.loopEnd);
}

void NoteList::add(std::uint8_t note) noexcept
{
    if (noteIndex[note] != -1)
        return;
    notes[note].active = 1;
    notes[note].note = note;
    noteIndex[note] = static_cast<std::int16_t>(soundingCount);
    activeNotes[soundingCount++] = note;
}

void NoteList::free(std::uint8_t note) noexcept
{
    if (const std::int16_t place = noteIndex[note]; place >= 0)
    {
        // Fills the gap with the last entry, so the list stays packed: freeing 60 from 60, 64, 67
        // leaves 67, 64. The freed note may itself be the last entry, so its index must be set to
        // -1 after the moved one is written.
        const std::uint8_t moved = activeNotes[soundingCount - 1];
        activeNotes[static_cast<std::uint32_t>(place)] = moved;
        noteIndex[moved] = place;
        --soundingCount;
        noteIndex[note] = -1;
    }
    NoteSlot& slot = notes[note];
    slot.active = 0;
    slot.level = 0.0;
    slot.stageStartLevel = 0.0;
    slot.elapsedSeconds = 0.0;
    endWrapFade(slot);
    slot.stage = NoteSlot::idle;
}

NoteFrame NoteList::renderSounding(double rate, const NoteEnvelopeSettings& settings,
                                   const NoteSource& source) noexcept
{
    NoteFrame out;
    // Without audio the frame is silent and nothing moves on, neither envelopes nor positions.
    if (source.left == nullptr || source.right == nullptr || source.capacityFrames == 0)
        return out;
    const double secondsPerFrame = source.sampleRate > 0.0 ? 1.0 / source.sampleRate : 0.0;
    const double fadeFrames = std::max(1.0, source.fadeFrames);

    std::uint32_t i = 0;
    while (i < soundingCount)
    {
        const std::uint8_t note = activeNotes[i];
        NoteSlot& slot = notes[note];
        const NoteEnvelope::Step env = NoteEnvelope::step(slot, settings, secondsPerFrame);
        if (env.finished)
        {
            free(note); // the last entry moves into place i
            // The place is not stepped past, so the note that moved into it is still rendered in
            // this frame.
            continue;
        }
        const double inc = std::clamp(slot.pitchRatio * rate, -maxNoteRate, maxNoteRate);

        // A silent note skips the reads, but its position still moves on below.
        if (env.level > 0.0)
        {
            const double a = readCatmullRom(source.left, source.capacityFrames, slot.position);
            const double b = readCatmullRom(source.right, source.capacityFrames, slot.position);
            if (slot.wrapFadeActive != 0)
            {
                const double c = readCatmullRom(source.left, source.capacityFrames, slot.wrapFadePosition);
                const double d = readCatmullRom(source.right, source.capacityFrames, slot.wrapFadePosition);
                const double wOld = PlayHeadPair::gain(std::clamp(slot.wrapFadeLevel, 0.0, 1.0));
                const double wNew = PlayHeadPair::gain(std::clamp(1.0 - slot.wrapFadeLevel, 0.0, 1.0));
                out.left += (wOld * c + wNew * a) * env.level;
                out.right += (wOld * d + wNew * b) * env.level;
            }
            else
            {
                out.left += a * env.level;
                out.right += b * env.level;
            }
        }

        if (slot.wrapFadeActive != 0)
        {
            // The outgoing side keeps running beyond the edge at the note's own speed while its
            // weight falls from 1 to 0.
            slot.wrapFadePosition += inc;
            slot.wrapFadeLevel = std::clamp(slot.wrapFadeLevel - slot.wrapFadeStep, 0.0, 1.0);
            if (slot.wrapFadeLevel <= fadeEndSnap)
                endWrapFade(slot);
        }

        const double next = slot.position + inc;
        // The edge itself counts as crossed, and a standing note (inc of 0) is tested as a forward
        // one.
        const bool crossed = inc >= 0.0 ? next >= source.loopEnd : next <= source.loopStart;
        if (crossed)
        {
            slot.wrapFadeActive = 1;
            slot.wrapFadePosition = next;
            slot.wrapFadeLevel = 1.0;
            const double travel = std::max(std::fabs(inc), minWrapTravel);
            const double pastEdge = inc >= 0.0 ? source.framesPastEnd : source.framesBeforeStart;
            // The step grows with speed, so the fade is measured in source frames: with a travel
            // of 2 and a limit of 100 it is 0.02, and the fade ends after 50 rendered frames.
            // wrapFadeReach can shorten it, based on the frames available past the edge.
            slot.wrapFadeStep =
                travel /
                std::min(fadeFrames, PlayHeadPair::wrapFadeReach(pastEdge, source.shortestWrapFadeSeconds,
                                                                 source.sampleRate, travel));
            slot.position = inc >= 0.0 ? source.loopStart : source.loopEnd;
        }
        else
        {
            slot.position = next;
        }
        lastNotePositionValid = true;
        // Each note overwrites this in turn, so after a frame it holds the position of the last
        // one in list order.
        lastNotePosition = slot.position;
        ++i;
    }
    return out;
}
} // namespace vorl
