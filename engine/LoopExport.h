#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>
#include <span>
#include <string>

namespace vorl
{
// Where the loop window and the recorded region lie in an exported buffer, in frames from its start.
struct LoopExportFrames
{
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
    std::uint32_t recordedStart = 0;
    std::uint32_t recordedEnd = 0;
};

// A loop's frame numbers and rates as its export writes them; the buffers hold capacityFrames frames.
struct LoopExportPlacement
{
    EngineStatus status = EngineStatus::ok;
    LoopExportFrames frames;
    std::uint32_t capacityFrames = 0;
    double sampleRateHz = 0.0;
    double sourceSampleRateHz = 0.0;
};

// A loop leaves the engine as a 32-bit float stereo WAV file (44-byte header, nothing else) and a JSON file that
// places the window and the recorded region in it. The writers work on copies and may run on any thread; they
// create or truncate their file. A write that fails, the final flush and close included, answers invalid_state
// and may leave a partly written file behind.

// invalid_argument for an empty path, channels of different lengths, a rate that is not positive and finite, or
// a file that cannot be opened; capacity_exceeded when the audio is too long for 32-bit RIFF sizes.
EngineStatus writeStereoFloatWav(const std::string& path, std::span<const double> left,
                                 std::span<const double> right, double sampleRateHz);

// invalid_argument for an empty path, a rate that is not positive and finite, or a file that cannot be opened.
EngineStatus writeLoopMetadataJson(const std::string& path, const LoopExportFrames& frames,
                                   double sampleRateHz, double sourceSampleRateHz);

// The WAV file first; when it fails its status is returned and no JSON file is written.
EngineStatus writeLoopExport(const std::string& wavPath, const std::string& jsonPath,
                             std::span<const double> left, std::span<const double> right,
                             const LoopExportFrames& frames, double sampleRateHz, double sourceSampleRateHz);
} // namespace vorl
