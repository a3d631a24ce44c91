/*
 * Turns copies of a loop's two channels into an interleaved 32-bit float WAV file and its frame
 * numbers into a JSON file. Each writer checks its arguments before opening anything, so a call
 * refused for those leaves an existing file as it was. The small put helpers lay out numbers byte
 * by byte, low byte first, as RIFF wants whatever the host's byte order. Once a file is open, the
 * outcome of its writes goes through finish, which closes it and settles the status.
 */
#include "engine/LoopExport.h"

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace vorl
{
namespace
{
constexpr std::uint32_t wavHeaderBytes = 44;
// The RIFF size field leaves out its own tag and itself, eight bytes, so it counts 44 - 8 = 36
// header bytes plus the data.
constexpr std::uint32_t riffSizeBeyondData = 36;
constexpr std::uint16_t ieeeFloatFormat = 3;
constexpr std::uint16_t channelCount = 2;
// Two channels of four bytes each.
constexpr std::uint16_t bytesPerFrame = 8;
constexpr std::uint16_t bitsPerSample = 32;
constexpr std::size_t framesPerChunk = 512;

// unique_ptr doesn't call its deleter for a null pointer, so a failed fopen needs no special case.
// The deleter covers exits that never reach finish, such as an exception.
struct FileCloser
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// NaN fails the comparison and infinity fails isfinite, so neither reaches the rounding or the
// divisions.
bool isUsableRate(double hz) noexcept
{
    return hz > 0.0 && std::isfinite(hz);
}

std::uint64_t roundedRate(double hz) noexcept
{
    return static_cast<std::uint64_t>(std::llround(hz));
}

void putU16(std::uint8_t* at, std::uint16_t value) noexcept
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(std::uint8_t* at, std::uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The array reference admits only four-letter literals: their terminator is the fifth char and
// isn't written.
void putTag(std::uint8_t* at, const char (&tag)[5]) noexcept
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(tag[i]);
}

// The caller must have checked that dataBytes + 36 fits in 32 bits. For 1000 frames at 48000 Hz,
// dataBytes is 8000, the RIFF size 8036 and the byte rate 384000.
std::array<std::uint8_t, wavHeaderBytes> wavHeader(std::uint32_t dataBytes, std::uint32_t rateHz) noexcept
{
    std::array<std::uint8_t, wavHeaderBytes> h{};
    putTag(&h[0], "RIFF");
    putU32(&h[4], riffSizeBeyondData + dataBytes);
    putTag(&h[8], "WAVE");
    putTag(&h[12], "fmt ");
    putU32(&h[16], 16);
    putU16(&h[20], ieeeFloatFormat);
    putU16(&h[22], channelCount);
    putU32(&h[24], rateHz);
    putU32(&h[28], rateHz * bytesPerFrame);
    putU16(&h[32], bytesPerFrame);
    putU16(&h[34], bitsPerSample);
    putTag(&h[36], "data");
    putU32(&h[40], dataBytes);
    return h;
}

// The stream may hold the tail of the data in its buffer: only a successful close proves it reached the disk.
EngineStatus finish(File file, bool writesSucceeded) noexcept
{
    const bool flushed = std::fflush(file.get()) == 0;
    // release gives up ownership, so the deleter can't close the stream a second time. The close
    // runs even after a failed flush, since both results are taken before they are combined.
    const bool closed = std::fclose(file.release()) == 0;
    return writesSucceeded && flushed && closed ? EngineStatus::ok : EngineStatus::invalid_state;
}

// The length comes from left alone, so right must be at least as long. Conversion goes through a
// fixed 4096-byte stack buffer: 1000 frames leave as chunks of 512 and 488. Empty channels write
// nothing and succeed.
bool writeFrames(std::FILE* file, std::span<const double> left, std::span<const double> right) noexcept
{
    std::array<std::uint8_t, framesPerChunk * bytesPerFrame> chunk;
    for (std::size_t first = 0; first < left.size(); first += framesPerChunk)
    {
        const std::size_t count = std::min(framesPerChunk, left.size() - first);
        for (std::size_t i = 0; i < count; ++i)
        {
            // The sample is narrowed to float and its bit pattern stored; nothing is clamped, so
            // values beyond full scale keep their size.
            putU32(&chunk[i * bytesPerFrame],
                   std::bit_cast<std::uint32_t>(static_cast<float>(left[first + i])));
            putU32(&chunk[i * bytesPerFrame + 4],
                   std::bit_cast<std::uint32_t>(static_cast<float>(right[first + i])));
        }
        const std::size_t bytes = count * bytesPerFrame;
        if (std::fwrite(chunk.data(), 1, bytes, file) != bytes)
            return false;
    }
    return true;
}

// Unsigned subtraction would wrap to a huge count where the inner edge lies beyond the outer one;
// that case gives 0.
std::uint32_t excessOf(std::uint32_t outer, std::uint32_t inner) noexcept
{
    return outer > inner ? outer - inner : 0;
}

// The library writes LF; the file wants CR LF on every line, the last one included.
std::string withCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (const char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    // dump ends without a line break, so the last line gets its own here.
    out += "\r\n";
    return out;
}
} // namespace

EngineStatus writeStereoFloatWav(const std::string& path, std::span<const double> left,
                                 std::span<const double> right, double sampleRateHz)
{
    if (path.empty() || left.size() != right.size() || !isUsableRate(sampleRateHz))
        return EngineStatus::invalid_argument;
    // Computed in 64 bits, because 600,000,000 frames make 4.8 billion bytes, which would wrap in
    // 32. The longest audio that passes the check below is 536,870,907 frames.
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(left.size()) * bytesPerFrame;
    constexpr std::uint64_t maxRiffBytes = std::numeric_limits<std::uint32_t>::max();
    if (dataBytes > maxRiffBytes || dataBytes + riffSizeBeyondData > maxRiffBytes)
        return EngineStatus::capacity_exceeded;

    File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return EngineStatus::invalid_argument;
    const auto header = wavHeader(static_cast<std::uint32_t>(dataBytes),
                                  static_cast<std::uint32_t>(roundedRate(sampleRateHz)));
    // A short header write skips the audio, but the file still goes to finish to be closed.
    const bool written = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size() &&
                         writeFrames(file.get(), left, right);
    return finish(std::move(file), written);
}

EngineStatus writeLoopMetadataJson(const std::string& path, const LoopExportFrames& frames,
                                   double sampleRateHz, double sourceSampleRateHz)
{
    if (path.empty() || !isUsableRate(sampleRateHz) || !isUsableRate(sourceSampleRateHz))
        return EngineStatus::invalid_argument;

    // nlohmann::json keeps its members sorted by key, which is the order the file wants.
    nlohmann::json doc;
    doc["loopEndFrame"] = frames.windowEnd;
    doc["loopEndSeconds"] = static_cast<double>(frames.windowEnd) / sampleRateHz;
    doc["loopStartFrame"] = frames.windowStart;
    doc["loopStartSeconds"] = static_cast<double>(frames.windowStart) / sampleRateHz;
    // A recording ending at frame 1000 with the window ending at 900 has 100 frames of post-roll;
    // a window reaching past the recording has none.
    doc["postRollFrames"] = excessOf(frames.recordedEnd, frames.windowEnd);
    doc["preRollFrames"] = excessOf(frames.windowStart, frames.recordedStart);
    doc["recordedEndFrame"] = frames.recordedEnd;
    doc["recordedStartFrame"] = frames.recordedStart;
    doc["sampleRateHz"] = roundedRate(sampleRateHz);
    doc["sourceSampleRateHz"] = roundedRate(sourceSampleRateHz);
    const std::string text = withCrLf(doc.dump(2));

    // Binary mode matters here: a text stream on Windows would expand each LF again and double the
    // CR.
    File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return EngineStatus::invalid_argument;
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    return finish(std::move(file), written);
}

EngineStatus writeLoopExport(const std::string& wavPath, const std::string& jsonPath,
                             std::span<const double> left, std::span<const double> right,
                             const LoopExportFrames& frames, double sampleRateHz, double sourceSampleRateHz)
{
    if (const EngineStatus wav = writeStereoFloatWav(wavPath, left, right, sampleRateHz);
        wav != EngineStatus::ok)
        return wav;
    // A failure from here on leaves the finished WAV file in place.
    return writeLoopMetadataJson(jsonPath, frames, sampleRateHz, sourceSampleRateHz);
}
} // namespace vorl
