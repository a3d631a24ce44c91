#pragma once
// Loops with audio for the processor benchmarks: samples written straight into a loop's buffers are placed as
// its recorded audio, its window kept, so that the engine knows of them as of audio recorded there (copies pass
// over the frames it knows to be silent).
#include "processor/VORLProcessor.h"

#include <cmath>
#include <cstdint>

namespace vorl::bench
{
// Not while a block renders; the loop stops.
inline void placeWrittenAudio(VORLProcessor& processor, VoiceHandle loop)
{
    const auto& record = *processor.findLoop(loop);
    const double rate = processor.getEngineSampleRate();
    const auto window = processor.getEngine().getLoopWindowSeconds(loop);
    LoopAudioDump dump;
    dump.left = record.left.data();
    dump.right = record.right.data();
    dump.frameCount = static_cast<std::uint32_t>(record.left.size());
    dump.windowStart = static_cast<std::uint32_t>(std::lround(window.start * rate));
    dump.windowEnd = static_cast<std::uint32_t>(std::lround(window.end * rate));
    dump.recordedEnd = dump.frameCount;
    dump.sampleRate = static_cast<std::uint32_t>(std::lround(rate));
    processor.getEngine().placeLoopDump(loop, dump);
}
} // namespace vorl::bench
