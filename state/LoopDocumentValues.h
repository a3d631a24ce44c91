#pragma once

// A loop's block as session documents and the editor's footer hold it: the values with the bass frequency on
// the frequency of a whole MIDI note (documents keep the note), the window flags and the cells; nothing else
// (no push pending). Message thread.

#include "controls/LoopControls.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorl
{
using LoopControlsMap = std::unordered_map<std::uint64_t, LoopControls>; // by voiceHandleKey

// The nearest MIDI note (halves to even) clamped to 0..127; 0 Hz or below gives note 36.
std::int32_t hzToNote(double hz) noexcept;

// The bass frequency the note of hz gives: every note's frequency comes back unchanged.
double bassFrequencyOnNote(double hz) noexcept;

// The block's values with the bass frequency on its note, its window flags and cells; every other field of
// the block at its default.
LoopControls loopDocumentValues(const LoopControls& controls) noexcept;

// The rate a document holds for a loop: the engine plays none outside the rate control's range.
double documentPlaybackRate(double rate) noexcept;

// A loop's audio, which bounds the lengths it can have: its frames, at its own rate (its seconds are counted at
// the rate its audio was recorded at). Unknown while frames is 0.
struct LoopAudioFrames
{
    std::uint32_t frames = 0;
    double frameRate = 0.0;
};

// Puts back, from the values a save without them gives, the saved values no loop can have: a rate outside the
// rate control's range, a length shorter than the length control allows (less a frame, as windows are held in
// whole frames) or longer than the loop's audio. Answers a line for each, which says why and what the loop
// opens with.
std::vector<std::string> leaveOutUnfitLoopValues(VoiceParameters& saved, const VoiceParameters& without,
                                                 const LoopAudioFrames& audio);
} // namespace vorl
