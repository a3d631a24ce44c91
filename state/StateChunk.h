#pragma once

// The host state chunk: a little-endian container that carries the state document, the two grid documents and
// every loop's audio between a save and a restore. Plain C++ so the byte layout is testable without the
// framework; the processor turns texts into framework strings at its own edge.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorl
{
inline constexpr char stateChunkMagic[8] = {'V', 'O', 'R', 'L', 'S', 'T', 'V', '2'};
inline constexpr std::size_t stateChunkMagicBytes = sizeof(stateChunkMagic);
inline constexpr std::uint32_t stateChunkVersionWritten = 4;
inline constexpr std::uint32_t stateChunkOldestVersionRead = 2;
// Version 3 added the loop number to each loop record, version 4 the tile-assignment document.
inline constexpr std::uint32_t stateChunkFirstVersionWithLoopNumber = 3;
inline constexpr std::uint32_t stateChunkFirstVersionWithTileAssignments = 4;
// Every length, count and loop field stays a positive signed 32-bit value so 32-bit readers agree on it.
inline constexpr std::uint32_t stateChunkMaxFieldValue = 0x7fffffffu;
// A loop's source rate is one audio is really recorded at: a chunk saying otherwise is corrupt, and a rate
// the writer could not write would make the restored state unsavable.
inline constexpr std::uint32_t stateChunkMinSourceRateHz = 1000;
inline constexpr std::uint32_t stateChunkMaxSourceRateHz = 768000;
constexpr bool isStateChunkSourceRate(std::uint32_t hz) noexcept
{
    return hz >= stateChunkMinSourceRateHz && hz <= stateChunkMaxSourceRateHz;
}

// One loop's audio and window as saved. samples holds 2 x frameCount values, left and right interleaved.
struct LoopAudioSnapshot
{
    std::uint32_t frameCount = 0;
    std::uint32_t sampleRateHz = 0;
    std::uint32_t sourceSampleRateHz = 0;
    std::uint32_t loopStartFrame = 0;
    std::uint32_t loopEndFrame = 0;
    std::uint32_t recordedStartFrame = 0;
    std::uint32_t recordedEndFrame = 0;
    std::uint32_t loopNumber = 0; // 0 when the chunk predates loop numbers
    bool wasPlaying = false;
    std::vector<float> samples;
};

// A decoded chunk. The three texts are UTF-8 bytes as stored; snapshots are in chunk order.
struct StateChunk
{
    std::string stateJson;
    std::string gridPatternsJson;
    std::string gridTileAssignmentsJson;
    std::vector<LoopAudioSnapshot> snapshots;
};

enum class StateChunkError : std::uint8_t
{
    none,
    noData,
    badMagic,
    unsupportedVersion,
    truncatedText,
    textTooLong,
    truncatedLoopCount,
    loopCountExceedsData,
    truncatedLoopRecord,
    badWasPlaying,
    zeroFrameCount,
    samplesExceedData,
    outOfMemory,
    valueTooLarge,
    sampleCountMismatch,
    destinationSizeMismatch,
    sourceRateOutOfRange,
};

// Short kebab-case reason for log lines and tests.
const char* stateChunkErrorName(StateChunkError error) noexcept;

// Why one loop could not be written and read back as it is (a source rate outside the range above, a field
// too large, no frames, samples that do not match); none when it can. A save skips such a loop alone.
StateChunkError checkLoopRecord(const LoopAudioSnapshot& snapshot) noexcept;
// The same for the record's fields alone, for a writer that puts the samples in place itself.
StateChunkError checkLoopRecordFields(const LoopAudioSnapshot& snapshot) noexcept;

// Bytes one loop record of the written version takes, samples included; 64-bit so no frame count overflows
// it.
std::uint64_t stateChunkLoopRecordBytes(std::uint32_t frameCount) noexcept;
// Bytes of a record's fields, before its samples (2 x frameCount little-endian float32 values, left and right
// interleaved).
std::uint64_t stateChunkLoopFieldBytes() noexcept;

// Exact size of the chunk writeStateChunk produces for this content.
std::uint64_t stateChunkEncodedBytes(const StateChunk& chunk) noexcept;
// Bytes before the first loop record: the magic, the version, the three texts and the loop count.
std::uint64_t stateChunkHeadBytes(const StateChunk& chunk) noexcept;

// Writes the chunk (always the newest version) into dest, whose size must be stateChunkEncodedBytes(chunk).
// Everything is checked before the first byte is written, so a refused chunk leaves dest untouched.
StateChunkError writeStateChunk(const StateChunk& chunk, std::span<std::uint8_t> dest) noexcept;

// A chunk written in place, for a writer whose samples are large: the head (the chunk's texts, its snapshots
// not read, and a count of loopCount records) into dest's first stateChunkHeadBytes bytes, and each record's
// fields where its record starts; the samples after the fields are the writer's own. Refused, with nothing
// written, for texts writeStateChunk would refuse, a dest too small, or fields that checkLoopRecordFields
// refuses.
StateChunkError writeStateChunkHead(const StateChunk& chunk, std::uint32_t loopCount,
                                    std::span<std::uint8_t> dest) noexcept;
StateChunkError writeLoopRecordFields(const LoopAudioSnapshot& fields, std::span<std::uint8_t> dest) noexcept;

// Parses a chunk of versions 2 to 4. Every size field is checked against the bytes really left before
// anything is reserved; on refusal out is left empty. Bytes after the last loop record are ignored.
StateChunkError decodeStateChunk(const void* data, std::size_t size, StateChunk& out) noexcept;

// Decoding cursor over the host's bytes; starts just after the magic and the version word.
class StateChunkReader
{
  public:
    StateChunkReader(const std::uint8_t* data, std::size_t size) noexcept;

    bool readU32(std::uint32_t& out) noexcept;
    bool readByte(std::uint8_t& out) noexcept;
    // One length-prefixed text; refused when the length exceeds the limit or the bytes left.
    StateChunkError readString(std::string& out) noexcept;
    // count little-endian float32 values; false when fewer bytes are left.
    bool readFloats(float* dest, std::size_t count) noexcept;

    std::uint64_t bytesLeft() const noexcept { return position < size ? size - position : 0; }

  private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = stateChunkMagicBytes + sizeof(std::uint32_t);
};
} // namespace vorl
