#pragma once

#include <cstdint>
#include <optional>

namespace vorl
{
// The record threshold is off at its floor (-120 dB): pressing record then starts at once.
bool isRecordThresholdActive(double thresholdDb) noexcept;

// Linear level an input sample must reach to start an armed recording; 0 (any sample) below -100 dB.
double recordThresholdGain(double thresholdDb) noexcept;

// First frame whose larger channel magnitude reaches the gain, or -1. A mono block passes one channel twice.
int findInputOnset(const float* left, const float* right, int frames, double gain) noexcept;

// Frames a one-length recording takes: the window length played at the given rate, at least one frame.
std::uint64_t recordingLengthFrames(double lengthSeconds, double rate, double sampleRate) noexcept;

struct WindowSeconds
{
    double startSeconds = 0.0;
    double endSeconds = 0.0;
};

// The window that keeps only what was recorded between the onset and the stop, never beyond the current window
// and at least one sample long; none when the current window is too short to shrink.
std::optional<WindowSeconds> truncatedRecordingWindow(WindowSeconds current, double onsetSeconds,
                                                      double stopSeconds, double sampleRate) noexcept;
} // namespace vorl
