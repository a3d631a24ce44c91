#pragma once

#include "engine/PlayHeadPair.h"

#include <cstddef>
#include <cstdint>

namespace vorl
{
// One line (or two) of the head debug output (VORL_DEBUG_HEADS), as values: the audio thread only records
// them, a printing thread of their own formats and writes them to stderr.
struct VoiceDebugRecord
{
    enum class Kind : std::uint8_t
    {
        playbackSwitch, // a playback request taken
        recordSwitch,   // a record request taken
        windowSet,      // a new loop window, with the forced cut it may bring
        block,          // the voice's state, every quarter second
        cut,            // an audible cut: a wrap or an explicit jump
        silentCut,      // an explicit jump while nothing sounds
    };

    Kind kind = Kind::block;
    std::uint32_t voice = 0;
    double seconds = 0.0; // the voice's clock
    bool on = false;      // switches: the new value and the one before
    bool previous = false;
    std::uint8_t recordState = 0;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    bool outside = false; // window: the active head lies outside the new window
    bool forceCut = false;
    bool playRequested = false; // block
    bool audible = false;       // block and cuts
    bool fullStop = false;
    bool recordEnabled = false;
    const char* cutKind = ""; // "wrap" or "explicit": a string literal
    double target = 0.0;
    PlayHead active;      // window: the active head; block: the active head; cuts: the old active head
    PlayHead inactive;    // block: the inactive head; cuts: the new active head
    PlayHead newInactive; // cuts
    PlayHeadState oldInactiveState = PlayHeadState::Stopped; // audible cuts
};

// Head debug records from any thread, printed off the audio thread. Recording never waits or allocates; a full
// trace drops the record and counts it.
class VoiceDebugTrace
{
  public:
    static constexpr std::uint32_t capacity = 4096;

    // Any thread, when headDebugEnabled().
    static void record(const VoiceDebugRecord& record) noexcept;
    // Starts the printing thread once when headDebugEnabled(). Not on the audio thread: it makes a thread.
    static void startPrinter();
    // The record's text, each line ending in a newline; the length written (cut to size - 1).
    static std::size_t format(const VoiceDebugRecord& record, char* out, std::size_t size) noexcept;
};
} // namespace vorl
