/*
 * Turns a StateChunk into one flat byte block and back. The block holds a magic, a version,
 * length-prefixed texts, a loop count, then for each loop a record of fixed fields followed by
 * interleaved stereo floats, all little-endian. Writing checks the values and the destination size
 * first, then fills the buffer through an unchecked cursor. A caller can write the whole chunk at
 * once, or the head and the loop fields separately and place the samples itself. Reading goes
 * through StateChunkReader, which compares every length with the bytes left before it moves on.
 * Older versions are still read, but only the current one is written.
 */
#include "state/StateChunk.h"

#include <bit>
#include <cstring>
#include <limits>

namespace vorl
{
namespace
{
constexpr std::uint64_t u32Bytes = sizeof(std::uint32_t);
// A frame is one left and one right sample, so 8 bytes. The 64-bit type makes products with a
// 32-bit frame count 64-bit too, so they cannot wrap.
constexpr std::uint64_t floatBytesPerFrame = 2 * sizeof(float);
// Seven u32 fields and the wasPlaying byte; from version 3 one more u32 for the loop number.
constexpr std::uint64_t loopRecordHeaderBytesV2 = 7 * u32Bytes + 1;
// 29 + 4 = 33 bytes. This is only a size: in the record the loop number lies before the wasPlaying
// byte, not after it.
constexpr std::uint64_t loopRecordHeaderBytes = loopRecordHeaderBytesV2 + u32Bytes;

// Samples are copied as raw memory on little-endian machines, so the float layout in memory is
// itself part of the format.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "chunk samples are IEEE-754 float32");

// Builds the value from single bytes, so it needs no alignment and gives the same result on any
// byte order: 10 02 00 00 (hex) reads as 0x210, or 528. The casts come before the shifts because a
// byte would otherwise be promoted to int, where shifting a high byte by 24 can reach the sign
// bit.
std::uint32_t loadU32(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void storeU32(std::uint8_t* bytes, std::uint32_t value) noexcept
{
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
    bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

// Writes forward from a start pointer and knows no end. Whoever creates one must have checked that
// the destination holds everything that will be written.
class ChunkWriter
{
  public:
    explicit ChunkWriter(std::uint8_t* start) noexcept : cursor(start) {}

    void bytes(const void* source, std::size_t count) noexcept
    {
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (count > 0)
            std::memcpy(cursor, source, count);
        cursor += count;
    }
    void u32(std::uint32_t value) noexcept
    {
        storeU32(cursor, value);
        cursor += u32Bytes;
    }
    void byte(std::uint8_t value) noexcept { *cursor++ = value; }
    void text(const std::string& value) noexcept
    {
        // The length prefix is 32 bits wide; checkTexts has to have limited the size before this
        // cast.
        u32(static_cast<std::uint32_t>(value.size()));
        bytes(value.data(), value.size());
    }
    void floats(const std::vector<float>& values) noexcept
    {
        // On little-endian machines the memory already has the format's byte order and goes out in
        // one copy. Elsewhere each float's bit pattern is written as a u32, which gives the same
        // bytes.
        if constexpr (std::endian::native == std::endian::little)
            bytes(values.data(), values.size() * sizeof(float));
        else
            for (const float value : values)
                u32(std::bit_cast<std::uint32_t>(value));
    }

  private:
    std::uint8_t* cursor;
};

// Lets one comparison cover all eight numeric fields. A new u32 field in the record has to be
// added here as well as in writeFields and readLoopRecord.
std::uint32_t snapshotFieldMaximum(const LoopAudioSnapshot& s) noexcept
{
    const std::uint32_t fields[] = {s.frameCount,       s.sampleRateHz, s.sourceSampleRateHz,
                                    s.loopStartFrame,   s.loopEndFrame, s.recordedStartFrame,
                                    s.recordedEndFrame, s.loopNumber};
    std::uint32_t largest = 0;
    for (const auto field : fields)
        largest = field > largest ? field : largest;
    return largest;
}

// Uses the same limit as readString, so a text that passes here is not refused as too long when it
// is read back.
StateChunkError checkTexts(const StateChunk& chunk) noexcept
{
    for (const auto* text : {&chunk.stateJson, &chunk.gridPatternsJson, &chunk.gridTileAssignmentsJson})
        if (text->size() > stateChunkMaxFieldValue)
            return StateChunkError::valueTooLarge;
    return StateChunkError::none;
}

// Goes through the whole chunk before writeStateChunk writes its first byte, so a bad last loop
// leaves the destination untouched.
StateChunkError checkEncodable(const StateChunk& chunk) noexcept
{
    if (const auto error = checkTexts(chunk); error != StateChunkError::none)
        return error;
    if (chunk.snapshots.size() > stateChunkMaxFieldValue)
        return StateChunkError::valueTooLarge;
    for (const auto& snapshot : chunk.snapshots)
        if (const auto error = checkLoopRecord(snapshot); error != StateChunkError::none)
            return error;
    return StateChunkError::none;
}

// The loop count is passed in rather than taken from chunk.snapshots, because writeStateChunkHead
// serves callers whose loops are not in the chunk. The bytes written must add up to
// stateChunkHeadBytes.
void writeHead(ChunkWriter& writer, const StateChunk& chunk, std::uint32_t loopCount) noexcept
{
    writer.bytes(stateChunkMagic, stateChunkMagicBytes);
    writer.u32(stateChunkVersionWritten);
    writer.text(chunk.stateJson);
    writer.text(chunk.gridPatternsJson);
    writer.text(chunk.gridTileAssignmentsJson);
    writer.u32(loopCount);
}

// Writes exactly loopRecordHeaderBytes. The order is the format: readLoopRecord takes the fields
// back in the same sequence, with the loop number before the wasPlaying byte.
void writeFields(ChunkWriter& writer, const LoopAudioSnapshot& s) noexcept
{
    for (const auto field : {s.frameCount, s.sampleRateHz, s.sourceSampleRateHz, s.loopStartFrame,
                             s.loopEndFrame, s.recordedStartFrame, s.recordedEndFrame, s.loopNumber})
        writer.u32(field);
    writer.byte(s.wasPlaying ? 1 : 0);
}

// Reads one record and leaves the reader at the start of the next. The snapshot may be partly
// filled on failure; decodeInto then drops it.
StateChunkError readLoopRecord(StateChunkReader& reader, std::uint32_t version, LoopAudioSnapshot& snapshot)
{
    std::uint32_t* const fields[] = {&snapshot.frameCount,         &snapshot.sampleRateHz,
                                     &snapshot.sourceSampleRateHz, &snapshot.loopStartFrame,
                                     &snapshot.loopEndFrame,       &snapshot.recordedStartFrame,
                                     &snapshot.recordedEndFrame};
    for (auto* field : fields)
        if (!reader.readU32(*field))
            return StateChunkError::truncatedLoopRecord;
    // In records of older versions the wasPlaying byte follows the seven fields directly, and
    // loopNumber keeps the value a new LoopAudioSnapshot has.
    if (version >= stateChunkFirstVersionWithLoopNumber && !reader.readU32(snapshot.loopNumber))
        return StateChunkError::truncatedLoopRecord;

    std::uint8_t wasPlaying = 0;
    if (!reader.readByte(wasPlaying))
        return StateChunkError::truncatedLoopRecord;
    // The writer produces only 0 or 1, so another value means the bytes are not a record at this
    // position.
    if (wasPlaying > 1)
        return StateChunkError::badWasPlaying;
    snapshot.wasPlaying = wasPlaying == 1;

    if (snapshot.frameCount == 0)
        return StateChunkError::zeroFrameCount;
    // Checked before the sample vector is sized: a hostile frame count must not reserve gigabytes.
    if (snapshot.frameCount * floatBytesPerFrame > reader.bytesLeft())
        return StateChunkError::samplesExceedData;

    snapshot.samples.resize(2 * static_cast<std::size_t>(snapshot.frameCount));
    if (!reader.readFloats(snapshot.samples.data(), snapshot.samples.size()))
        return StateChunkError::samplesExceedData;
    return StateChunkError::none;
}

// Expects a freshly reset out, since it appends snapshots and leaves texts that the version lacks
// as they are. It may leave out half filled on an error and lets allocation failures escape;
// decodeStateChunk deals with both.
StateChunkError decodeInto(const void* data, std::size_t size, StateChunk& out)
{
    if (data == nullptr || size == 0)
        return StateChunkError::noData;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The size test comes first so that memcmp does not read past a short block.
    if (size < stateChunkMagicBytes || std::memcmp(bytes, stateChunkMagic, stateChunkMagicBytes) != 0)
        return StateChunkError::badMagic;
    if (size < stateChunkMagicBytes + u32Bytes)
        return StateChunkError::unsupportedVersion;
    const std::uint32_t version = loadU32(bytes + stateChunkMagicBytes);
    if (version < stateChunkOldestVersionRead || version > stateChunkVersionWritten)
        return StateChunkError::unsupportedVersion;

    StateChunkReader reader(bytes, size);
    std::string* texts[] = {&out.stateJson, &out.gridPatternsJson, &out.gridTileAssignmentsJson};
    // A chunk from before tile assignments has two texts, and the loop count follows the second.
    // Reading a third there would take the count for a text length.
    const int textCount = version >= stateChunkFirstVersionWithTileAssignments ? 3 : 2;
    for (int i = 0; i < textCount; ++i)
        if (const auto error = reader.readString(*texts[i]); error != StateChunkError::none)
            return error;

    std::uint32_t count = 0;
    if (!reader.readU32(count))
        return StateChunkError::truncatedLoopCount;
    // Each record holds at least its header and one stereo frame; a count the bytes cannot hold is refused
    // before any room is reserved for it.
    const std::uint64_t headerBytes =
        version >= stateChunkFirstVersionWithLoopNumber ? loopRecordHeaderBytes : loopRecordHeaderBytesV2;
    // With the loop number a record takes at least 33 + 8 = 41 bytes, so a count of 10 needs 410
    // bytes left; without it the minimum is 37. The product is 64-bit and cannot wrap for any
    // 32-bit count.
    if (count * (headerBytes + floatBytesPerFrame) > reader.bytesLeft())
        return StateChunkError::loopCountExceedsData;
    out.snapshots.reserve(count);

    for (std::uint32_t i = 0; i < count; ++i)
    {
        LoopAudioSnapshot snapshot;
        if (const auto error = readLoopRecord(reader, version, snapshot); error != StateChunkError::none)
            return error;
        out.snapshots.push_back(std::move(snapshot));
    }
    return StateChunkError::none;
}
} // namespace

// The switch has no default, so compilers that warn about unhandled enumerators can point at a
// missing name. A value outside the enumeration gives "unknown".
const char* stateChunkErrorName(StateChunkError error) noexcept
{
    switch (error)
    {
    case StateChunkError::none: return "none";
    case StateChunkError::noData: return "no-data";
    case StateChunkError::badMagic: return "bad-magic";
    case StateChunkError::unsupportedVersion: return "unsupported-version";
    case StateChunkError::truncatedText: return "truncated-text";
    case StateChunkError::textTooLong: return "text-too-long";
    case StateChunkError::truncatedLoopCount: return "truncated-loop-count";
    case StateChunkError::loopCountExceedsData: return "loop-count-exceeds-data";
    case StateChunkError::truncatedLoopRecord: return "truncated-loop-record";
    case StateChunkError::badWasPlaying: return "bad-was-playing";
    case StateChunkError::zeroFrameCount: return "zero-frame-count";
    case StateChunkError::samplesExceedData: return "samples-exceed-data";
    case StateChunkError::outOfMemory: return "out-of-memory";
    case StateChunkError::valueTooLarge: return "value-too-large";
    case StateChunkError::sampleCountMismatch: return "sample-count-mismatch";
    case StateChunkError::destinationSizeMismatch: return "destination-size-mismatch";
    case StateChunkError::sourceRateOutOfRange: return "source-rate-out-of-range";
    }
    return "unknown";
}

// Checks everything except the samples, so it also serves writeLoopRecordFields, where they need
// not be present. When several fields are wrong, the source rate is reported first.
StateChunkError checkLoopRecordFields(const LoopAudioSnapshot& snapshot) noexcept
{
    if (!isStateChunkSourceRate(snapshot.sourceSampleRateHz))
        return StateChunkError::sourceRateOutOfRange;
    if (snapshotFieldMaximum(snapshot) > stateChunkMaxFieldValue)
        return StateChunkError::valueTooLarge;
    // A record without frames would make the whole chunk unreadable, so it is never written.
    if (snapshot.frameCount == 0)
        return StateChunkError::zeroFrameCount;
    return StateChunkError::none;
}

StateChunkError checkLoopRecord(const LoopAudioSnapshot& snapshot) noexcept
{
    if (const auto error = checkLoopRecordFields(snapshot); error != StateChunkError::none)
        return error;
    // Samples are counted as single floats: 3 frames need 6. The writer copies samples.size()
    // floats while the size calculation uses frameCount, so a mismatch would make the two
    // disagree.
    if (snapshot.samples.size() != 2 * static_cast<std::uint64_t>(snapshot.frameCount))
        return StateChunkError::sampleCountMismatch;
    return StateChunkError::none;
}

// The size in the written version, for example 33 + 480 * 8 = 3873 bytes for 480 frames.
std::uint64_t stateChunkLoopRecordBytes(std::uint32_t frameCount) noexcept
{
    return loopRecordHeaderBytes + frameCount * floatBytesPerFrame;
}

std::uint64_t stateChunkLoopFieldBytes() noexcept
{
    return loopRecordHeaderBytes;
}

// Depends only on the texts, not on the number of loops. Texts of 10, 0 and 2 bytes give the magic
// plus 4 + 14 + 4 + 6 + 4 = 32 bytes.
std::uint64_t stateChunkHeadBytes(const StateChunk& chunk) noexcept
{
    std::uint64_t total = stateChunkMagicBytes + u32Bytes;
    for (const auto* text : {&chunk.stateJson, &chunk.gridPatternsJson, &chunk.gridTileAssignmentsJson})
        total += u32Bytes + text->size();
    return total + u32Bytes;
}

std::uint64_t stateChunkEncodedBytes(const StateChunk& chunk) noexcept
{
    std::uint64_t total = stateChunkHeadBytes(chunk);
    for (const auto& snapshot : chunk.snapshots)
        total += stateChunkLoopRecordBytes(snapshot.frameCount);
    return total;
}

StateChunkError writeStateChunk(const StateChunk& chunk, std::span<std::uint8_t> dest) noexcept
{
    if (const auto error = checkEncodable(chunk); error != StateChunkError::none)
        return error;
    // The size must match exactly, so no byte of the destination stays unwritten. This comes after
    // checkEncodable, which has made sure that frameCount describes the samples really copied.
    if (dest.size() != stateChunkEncodedBytes(chunk))
        return StateChunkError::destinationSizeMismatch;

    ChunkWriter writer(dest.data());
    writeHead(writer, chunk, static_cast<std::uint32_t>(chunk.snapshots.size()));
    for (const auto& s : chunk.snapshots)
    {
        writeFields(writer, s);
        writer.floats(s.samples);
    }
    return StateChunkError::none;
}

// The chunk's snapshots are neither checked nor written; the caller answers for following the head
// with loopCount records.
StateChunkError writeStateChunkHead(const StateChunk& chunk, std::uint32_t loopCount,
                                    std::span<std::uint8_t> dest) noexcept
{
    if (const auto error = checkTexts(chunk); error != StateChunkError::none)
        return error;
    if (loopCount > stateChunkMaxFieldValue)
        return StateChunkError::valueTooLarge;
    // Unlike writeStateChunk this accepts a larger destination, so the span may cover the records
    // that come after the head.
    if (dest.size() < stateChunkHeadBytes(chunk))
        return StateChunkError::destinationSizeMismatch;
    ChunkWriter writer(dest.data());
    writeHead(writer, chunk, loopCount);
    return StateChunkError::none;
}

// Fills the first 33 bytes of dest and leaves the rest alone. The samples member is ignored; the
// record is complete only once frameCount stereo frames follow these bytes.
StateChunkError writeLoopRecordFields(const LoopAudioSnapshot& fields, std::span<std::uint8_t> dest) noexcept
{
    if (const auto error = checkLoopRecordFields(fields); error != StateChunkError::none)
        return error;
    if (dest.size() < loopRecordHeaderBytes)
        return StateChunkError::destinationSizeMismatch;
    ChunkWriter writer(dest.data());
    writeFields(writer, fields);
    return StateChunkError::none;
}

StateChunkError decodeStateChunk(const void* data, std::size_t size, StateChunk& out) noexcept
{
    // Clearing first means nothing of an earlier decode mixes with the new one. Clearing again on
    // an error means the caller gets a whole chunk or an empty one, not a part.
    out = StateChunk{};
    StateChunkError error = StateChunkError::outOfMemory;
    try
    {
        error = decodeInto(data, size, out);
    }
    catch (...) // only allocation can throw in there
    {
        error = StateChunkError::outOfMemory;
    }
    if (error != StateChunkError::none)
        out = StateChunk{};
    return error;
}

// Keeps the pointer without copying, so the bytes must outlive the reader.
StateChunkReader::StateChunkReader(const std::uint8_t* data_, std::size_t size_) noexcept
    : data(data_), size(size_)
{
}

// On failure neither out nor the position changes; readByte behaves the same way.
bool StateChunkReader::readU32(std::uint32_t& out) noexcept
{
    if (bytesLeft() < u32Bytes)
        return false;
    out = loadU32(data + position);
    position += u32Bytes;
    return true;
}

bool StateChunkReader::readByte(std::uint8_t& out) noexcept
{
    if (bytesLeft() < 1)
        return false;
    out = data[position++];
    return true;
}

StateChunkError StateChunkReader::readString(std::string& out) noexcept
{
    std::uint32_t length = 0;
    if (!readU32(length))
        return StateChunkError::truncatedText;
    // Tested before the bytes left, so an oversized length is reported as textTooLong even when
    // the data also ends early.
    if (length > stateChunkMaxFieldValue)
        return StateChunkError::textTooLong;
    if (length > bytesLeft())
        return StateChunkError::truncatedText;
    try
    {
        out.assign(reinterpret_cast<const char*>(data + position), length);
    }
    catch (...)
    {
        return StateChunkError::outOfMemory;
    }
    position += length;
    return StateChunkError::none;
}

bool StateChunkReader::readFloats(float* dest, std::size_t count) noexcept
{
    // Divides the bytes left instead of multiplying count, which could overflow for a huge count.
    // With 10 bytes left, 2 floats can be read and 3 are refused.
    if (count > bytesLeft() / sizeof(float))
        return false;
    if constexpr (std::endian::native == std::endian::little)
    {
        // memcpy also copes with samples that start at an unaligned offset, which is common after
        // texts of arbitrary length and the single wasPlaying byte.
        if (count > 0)
            std::memcpy(dest, data + position, count * sizeof(float));
        position += count * sizeof(float);
    }
    else
    {
        for (std::size_t i = 0; i < count; ++i, position += sizeof(float))
            dest[i] = std::bit_cast<float>(loadU32(data + position));
    }
    return true;
}
} // namespace vorl
