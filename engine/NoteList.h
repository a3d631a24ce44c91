#pragma once

#include "engine/DefaultSampleRate.h"
#include "engine/EngineStatus.h"
#include "engine/NoteSlot.h"

#include <array>
#include <cstdint>
#include <limits>

namespace vorl
{
// What a new note needs to know to choose where it starts in the loop.
struct NoteStart
{
    std::uint8_t noteMode = NoteEnvelopeSettings::oneShotNoteMode;
    double noteStartPercent = 0.0; // width of the random start range, as a percentage of the window
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    double headPosition = 0.0; // the voice's active play head
    double headRate = 1.0;
};

// The loop the notes read from, and the voice's timing.
struct NoteSource
{
    const double* left = nullptr;
    const double* right = nullptr;
    std::uint32_t capacityFrames = 0;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    double sampleRate = defaultSampleRateHz;
    double fadeFrames = 480.0; // buffer travel over which a wrap crossfades, the voice's play heads' fade
    // The audio past each edge, which a wrap's outgoing read goes on into: a wrap fades over no more travel
    // than lies there, and over no fewer output frames than shortestWrapFadeSeconds.
    double framesBeforeStart = std::numeric_limits<double>::infinity();
    double framesPastEnd = std::numeric_limits<double>::infinity();
    double shortestWrapFadeSeconds = 0.0;
};

struct NoteFrame
{
    double left = 0.0;
    double right = 0.0;
};

// A voice's 128 note slots, one per MIDI note number, played like a sampler on top of its play heads. No slot
// is ever stolen: every note number can sound at once, each at most once. Fixed size, never allocates.
// Audio-thread state.
class NoteList
{
  public:
    static constexpr std::uint32_t noteCount = 128;

    NoteList() noexcept;

    // The random note-start sequence depends only on the voice's slot.
    void seed(std::uint32_t voiceIndex) noexcept;

    // invalid_argument for notes 128 and above. A sounding note restarts its attack from its present level at
    // its present position.
    EngineStatus noteOn(std::uint8_t note, const NoteStart& start) noexcept;
    // invalid_argument for notes 128 and above; ok and no change for a note that does not sound.
    EngineStatus noteOff(std::uint8_t note) noexcept;
    // Silences every note at once.
    void releaseAll() noexcept;

    // "One-shot" notes continue from where the last note stood; this forgets it until a note is rendered.
    void forgetLastPosition(double fallbackPosition) noexcept;
    // Moves every read position, and the remembered one, into a new window.
    void wrapIntoWindow(std::uint32_t loopStart, std::uint32_t loopEnd) noexcept;

    // One output frame of all sounding notes at the voice's effective rate.
    NoteFrame render(double rate, const NoteEnvelopeSettings& settings, const NoteSource& source) noexcept
    {
        if (soundingCount == 0)
            return {};
        return renderSounding(rate, settings, source);
    }

    // Sounding notes in order of activation (a removal moves the last one into the gap).
    std::uint32_t activeCount() const noexcept { return soundingCount; }
    const NoteSlot& activeSlot(std::uint32_t i) const noexcept { return notes[activeNotes[i]]; }
    const NoteSlot& slot(std::uint8_t note) const noexcept { return notes[note % noteCount]; }
    bool lastPositionValid() const noexcept { return lastNotePositionValid; }
    double lastPosition() const noexcept { return lastNotePosition; }

  private:
    NoteFrame renderSounding(double rate, const NoteEnvelopeSettings& settings,
                             const NoteSource& source) noexcept;
    double startPosition(const NoteStart& start) noexcept;
    void add(std::uint8_t note) noexcept;
    void free(std::uint8_t note) noexcept;

    std::array<NoteSlot, noteCount> notes{};
    std::array<std::uint8_t, noteCount> activeNotes{};
    std::uint32_t soundingCount = 0;
    std::array<std::int16_t, noteCount> noteIndex{};
    bool lastNotePositionValid = false;
    double lastNotePosition = 0.0;
    std::uint32_t randomState = 1;
};
} // namespace vorl
