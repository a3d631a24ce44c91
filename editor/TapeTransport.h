#pragma once

// The tape transport: rewind, stop, play, fast-forward and record on the selected loop, or on every loop
// without a selection, from the header's buttons and the play key. It remembers each loop's rate across stops
// and sets rates through the editor, whose loop records carry them. Message thread only.

#include "engine/VoiceHandle.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class VORLEditor;
class VORLProcessor;

namespace vorl
{
class TapeTransport
{
  public:
    TapeTransport(VORLEditor& editor, VORLProcessor& processor);

    void play();
    void stop();
    void fastForward();
    void rewind();
    void record();
    // P and space: end a take, start or stop the selected loop; without one, stop all when all play, else
    // start the stopped ones.
    void playOrStopFromKeys();
    void playLoop(VoiceHandle loop, bool doublePress);

    // The user's rate of a loop: its published controls', its settings', or the engine's, else the fallback.
    static double resolveLoopRate(VORLProcessor& processor, VoiceHandle loop, double fallbackRate);
    void rememberLoopRate(VoiceHandle loop, double rate);
    // Drops the remembered rates of loops not in the list.
    void forgetRemovedLoops(const std::vector<VoiceHandle>& loops);
    // Rates beyond four times either way are four times.
    static double limitRate(double rate);

    struct LoopState
    {
        bool valid = false;
        bool playing = false;
        bool recording = false;
        double rate = 1.0; // the user's rate, without the source-rate ratio
    };
    LoopState getLoopState(VoiceHandle loop) const;

  private:
    // Fast-forward (+1) or rewind (-1) one loop by a tenth.
    void stepTapeRate(VoiceHandle loop, double direction);

    VORLEditor& editor;
    VORLProcessor& processor;
    std::unordered_map<std::uint64_t, double> loopRateMemory;
    double lastPlayPressSeconds = -1.0;
};
} // namespace vorl
