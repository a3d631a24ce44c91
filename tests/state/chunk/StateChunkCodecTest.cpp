/*
 * Pins the binary state chunk format from both sides. Encoder output is compared with literal
 * bytes, and the decoder is fed chunks built by ChunkBytes, so a matching error in encoder and
 * decoder cannot hide behind a round trip. Versions 2 to 4 must decode, while the encoder writes
 * version 4. The refusal tables tie each malformed input to one error code and also check the side
 * effects: a refused decode leaves the output empty, and a refused encode leaves the destination
 * untouched.
 */
#include "ChunkBytes.h"
#include "state/StateChunk.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using vorl::LoopAudioSnapshot;
using vorl::StateChunk;
using vorl::StateChunkError;
using vorl::test::ChunkBytes;

namespace
{
// The buffer is sized by stateChunkEncodedBytes because writeStateChunk refuses a destination
// whose size does not match the chunk.
std::vector<std::uint8_t> encode(const StateChunk& chunk, StateChunkError expected = StateChunkError::none)
{
    std::vector<std::uint8_t> bytes(vorl::stateChunkEncodedBytes(chunk));
    EXPECT_EQ(vorl::writeStateChunk(chunk, bytes), expected);
    return bytes;
}

StateChunkError decode(const std::vector<std::uint8_t>& bytes, StateChunk& out)
{
    return vorl::decodeStateChunk(bytes.data(), bytes.size(), out);
}

// A small valid loop: one frame means two samples, left then right. The two rates differ so that
// swapped fields would show up. The start frames keep their defaults, which the layout test
// expects to be 0.
LoopAudioSnapshot oneFrameLoop()
{
    LoopAudioSnapshot s;
    s.frameCount = 1;
    s.sampleRateHz = 48000;
    s.sourceSampleRateHz = 44100;
    s.loopEndFrame = 1;
    s.recordedEndFrame = 1;
    s.loopNumber = 3;
    s.wasPlaying = true;
    s.samples = {1.0f, -2.0f};
    return s;
}

void expectSameSnapshot(const LoopAudioSnapshot& a, const LoopAudioSnapshot& b)
{
    EXPECT_EQ(a.frameCount, b.frameCount);
    EXPECT_EQ(a.sampleRateHz, b.sampleRateHz);
    EXPECT_EQ(a.sourceSampleRateHz, b.sourceSampleRateHz);
    EXPECT_EQ(a.loopStartFrame, b.loopStartFrame);
    EXPECT_EQ(a.loopEndFrame, b.loopEndFrame);
    EXPECT_EQ(a.recordedStartFrame, b.recordedStartFrame);
    EXPECT_EQ(a.recordedEndFrame, b.recordedEndFrame);
    EXPECT_EQ(a.loopNumber, b.loopNumber);
    EXPECT_EQ(a.wasPlaying, b.wasPlaying);
    // Stops this helper before the loop below could index past the shorter vector.
    ASSERT_EQ(a.samples.size(), b.samples.size());
    // Bits are compared instead of values, because NaN never equals itself and 0.0f equals -0.0f;
    // a float comparison would fail on the first and miss a lost sign on the second.
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.samples[i]), std::bit_cast<std::uint32_t>(b.samples[i]))
            << i;
}
} // namespace

TEST(StateChunkLayout, WritesVersionFourByteForByte)
{
    StateChunk chunk;
    chunk.stateJson = "{}";
    chunk.gridTileAssignmentsJson = "x";
    chunk.snapshots.push_back(oneFrameLoop());

    // Integers and floats are little-endian: 48000 is 0xBB80 and is stored as 80 BB 00 00, and
    // -2.0f is 0xC0000000 with its C0 byte last. The total is 72 bytes: 12 for magic and version,
    // 15 for the three texts with their lengths, 4 for the loop count, 33 for the record's fields
    // and 8 for its samples.
    const std::vector<std::uint8_t> expected = {
        'V',  'O',  'R',  'L',  'S', 'T', 'V', '2', // magic
        4,    0,    0,    0,                        // version
        2,    0,    0,    0,    '{', '}',           // state document
        0,    0,    0,    0,                        // grid patterns: empty
        1,    0,    0,    0,    'x',                // tile assignments
        1,    0,    0,    0,                        // loop count
        1,    0,    0,    0,                        // frameCount
        0x80, 0xBB, 0,    0,                        // sampleRateHz 48000
        0x44, 0xAC, 0,    0,                        // sourceSampleRateHz 44100
        0,    0,    0,    0,                        // loopStartFrame
        1,    0,    0,    0,                        // loopEndFrame
        0,    0,    0,    0,                        // recordedStartFrame
        1,    0,    0,    0,                        // recordedEndFrame
        3,    0,    0,    0,                        // loopNumber
        1,                                          // wasPlaying
        0,    0,    0x80, 0x3F,                     // left 1.0f
        0,    0,    0,    0xC0,                     // right -2.0f
    };
    EXPECT_EQ(encode(chunk), expected);
    EXPECT_EQ(vorl::stateChunkEncodedBytes(chunk), expected.size());
}

TEST(StateChunkLayout, RoundTripKeepsEveryFieldAndSampleBitPattern)
{
    StateChunk chunk;
    chunk.stateJson = "{\n  \"schemaVersion\": 5\n}";
    chunk.gridPatternsJson = "{\"tile\":[1,2]}";
    // The two escaped bytes are one UTF-8 character, so text has to pass through as plain bytes,
    // with its length counted in bytes.
    chunk.gridTileAssignmentsJson = "{\"0\":\"\xC3\xA9\"}";
    LoopAudioSnapshot wide = oneFrameLoop();
    wide.frameCount = 3;
    // The largest field value is accepted for this rate. The source rate has a tighter range, as
    // the encoder's refusal cases show.
    wide.sampleRateHz = vorl::stateChunkMaxFieldValue;
    wide.loopStartFrame = 1;
    wide.loopEndFrame = 2;
    wide.recordedEndFrame = 3;
    wide.loopNumber = 16;
    wide.wasPlaying = false;
    wide.samples = {0.0f,
                    -0.0f,
                    std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::denorm_min(),
                    0.25f};
    // Two records of different length, 41 and 57 bytes, make the decoder find the second one from
    // the frame count of the first.
    chunk.snapshots = {oneFrameLoop(), wide};

    StateChunk back;
    ASSERT_EQ(decode(encode(chunk), back), StateChunkError::none);
    EXPECT_EQ(back.stateJson, chunk.stateJson);
    EXPECT_EQ(back.gridPatternsJson, chunk.gridPatternsJson);
    EXPECT_EQ(back.gridTileAssignmentsJson, chunk.gridTileAssignmentsJson);
    ASSERT_EQ(back.snapshots.size(), 2u);
    expectSameSnapshot(back.snapshots[0], chunk.snapshots[0]);
    expectSameSnapshot(back.snapshots[1], chunk.snapshots[1]);
}

TEST(StateChunkLayout, EmptyStateHasNoLoopsAndDecodesEmpty)
{
    const auto bytes = encode(StateChunk{});
    // Even an empty state takes 28 bytes: 12 for magic and version, three zero text lengths and a
    // zero loop count.
    EXPECT_EQ(bytes, ChunkBytes{}.header(4).text("").text("").text("").u32(0).bytes);
    StateChunk back;
    // Old content in the output has to be replaced, also when the decoded text is empty.
    back.stateJson = "stale";
    EXPECT_EQ(decode(bytes, back), StateChunkError::none);
    EXPECT_TRUE(back.stateJson.empty());
    EXPECT_TRUE(back.snapshots.empty());
}

TEST(StateChunkVersions, OlderVersionsReadWithoutTheFieldsTheyLack)
{
    struct Case
    {
        std::uint32_t version;
        std::uint32_t expectedLoopNumber;
        const char* expectedTiles;
    };
    // Version 2 has neither loop number nor tile text, version 3 adds the loop number, and version
    // 4 adds the tile text. An absent field must come back as 0 or empty.
    const Case cases[] = {{2, 0, ""}, {3, 7, ""}, {4, 7, "tiles"}};
    for (const auto& c : cases)
    {
        ChunkBytes b;
        b.header(c.version).text("doc").text("patterns");
        if (c.version >= 4)
            b.text("tiles");
        // One loop, then its fields: 2 frames, rate 44100, source rate 22050, loop window 0 to 2
        // and recorded range 0 to 2. The loop number has to sit between these and the wasPlaying
        // byte, so it cannot be added later.
        b.u32(1).u32(2).u32(44100).u32(22050).u32(0).u32(2).u32(0).u32(2);
        if (c.version >= 3)
            b.u32(7);
        b.u8(1).f32({0.5f, -0.5f, 0.25f, -0.25f});
        // Decoding ends after the last announced record, so a longer buffer is no error.
        b.raw("trailing bytes are ignored");

        StateChunk out;
        ASSERT_EQ(decode(b.bytes, out), StateChunkError::none) << c.version;
        EXPECT_EQ(out.stateJson, "doc");
        EXPECT_EQ(out.gridPatternsJson, "patterns");
        EXPECT_EQ(out.gridTileAssignmentsJson, c.expectedTiles);
        ASSERT_EQ(out.snapshots.size(), 1u);
        const auto& s = out.snapshots[0];
        EXPECT_EQ(s.frameCount, 2u);
        EXPECT_EQ(s.sampleRateHz, 44100u);
        EXPECT_EQ(s.sourceSampleRateHz, 22050u);
        EXPECT_EQ(s.loopEndFrame, 2u);
        EXPECT_EQ(s.loopNumber, c.expectedLoopNumber) << c.version;
        EXPECT_TRUE(s.wasPlaying);
        EXPECT_EQ(s.samples, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
    }
}

TEST(StateChunkDecode, RefusesMalformedChunksWithTheirReason)
{
    // The builder calls return a reference to the temporary, but the lambda's deduced return type
    // is a value, so each call hands out its own copy that a case can extend.
    const auto v4 = [] { return ChunkBytes{}.header(4).text("{}").text("").text(""); };
    // Announces one loop and stops before its samples, so each case decides how many sample bytes
    // follow.
    const auto oneLoopHeader = [&](std::uint32_t frames, std::uint8_t wasPlaying)
    { return v4().u32(1).loopHeader(frames, 1, wasPlaying); };
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        StateChunkError expected;
    };
    // Each input has to get past the earlier checks to reach its own error. In the cut second
    // record, the first takes 33 + 6 * 8 = 81 bytes and 8 more follow. Those 89 bytes could hold
    // two records of 33 bytes, so the loop count passes and the cut is found later; with a first
    // record of one frame, only 49 bytes would be there. In the last case 2 frames need 16 sample
    // bytes, but 12 are given.
    const Case cases[] = {
        {"empty", {}, StateChunkError::noData},
        {"seven bytes", ChunkBytes{}.raw("VORLSTV").bytes, StateChunkError::badMagic},
        {"wrong magic", ChunkBytes{}.raw("VORLSTV1").u32(4).bytes, StateChunkError::badMagic},
        {"magic without version", ChunkBytes{}.raw("VORLSTV2").u8(4).u8(0).u8(0).bytes,
         StateChunkError::unsupportedVersion},
        {"version 1", ChunkBytes{}.header(1).text("").text("").u32(0).bytes,
         StateChunkError::unsupportedVersion},
        {"version 5", ChunkBytes{}.header(5).text("").text("").text("").u32(0).bytes,
         StateChunkError::unsupportedVersion},
        {"text length 0x80000000", ChunkBytes{}.header(4).u32(0x80000000u).raw("{}").bytes,
         StateChunkError::textTooLong},
        {"text longer than the bytes left", ChunkBytes{}.header(4).u32(3).raw("{}").bytes,
         StateChunkError::truncatedText},
        {"version 4 without tile text", ChunkBytes{}.header(4).text("{}").text("").bytes,
         StateChunkError::truncatedText},
        {"no loop count", v4().bytes, StateChunkError::truncatedLoopCount},
        {"huge loop count", v4().u32(0x7fffffffu).bytes, StateChunkError::loopCountExceedsData},
        {"loop count one more than there are records", v4().u32(2).bytes,
         StateChunkError::loopCountExceedsData},
        {"second record cut inside its fields",
         v4().u32(2)
             .u32(6)
             .u32(48000)
             .u32(48000)
             .u32(0)
             .u32(6)
             .u32(0)
             .u32(6)
             .u32(1)
             .u8(0)
             .f32({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
             .u32(1)
             .u32(48000)
             .bytes,
         StateChunkError::truncatedLoopRecord},
        {"wasPlaying 2", oneLoopHeader(1, 2).f32({0, 0}).bytes, StateChunkError::badWasPlaying},
        {"frameCount 0", oneLoopHeader(0, 0).f32({0, 0}).bytes, StateChunkError::zeroFrameCount},
        {"frameCount 0x7fffffff", oneLoopHeader(0x7fffffffu, 0).f32({0, 0}).bytes,
         StateChunkError::samplesExceedData},
        {"one sample short", oneLoopHeader(2, 0).f32({0, 0, 0}).bytes, StateChunkError::samplesExceedData},
    };
    for (const auto& c : cases)
    {
        StateChunk out;
        // Stale content shows whether a refusal clears the output. The cut second record also
        // demands that the first, complete loop is not left behind.
        out.stateJson = "previous";
        EXPECT_EQ(vorl::decodeStateChunk(c.bytes.data(), c.bytes.size(), out), c.expected) << c.name;
        EXPECT_TRUE(out.stateJson.empty() && out.snapshots.empty())
            << c.name << ": refusal must leave out empty";
    }
    StateChunk out;
    // A null pointer counts as no data even when the size claims 64 bytes.
    EXPECT_EQ(vorl::decodeStateChunk(nullptr, 64, out), StateChunkError::noData);
}

TEST(StateChunkEncode, RefusesWhatCouldNotBeReadBackAndWritesNothing)
{
    struct Case
    {
        const char* name;
        // Changes one aspect of an otherwise valid loop; lambdas without captures convert to this
        // plain function pointer.
        void (*spoil)(LoopAudioSnapshot&);
        StateChunkError expected;
    };
    // The case without frames also clears the samples, so the counts still agree and only the zero
    // is at fault. One extra sample makes 3 where a single frame needs 2. A source rate of
    // 0x7fffffff is within the general field limit, so its refusal comes from the separate range
    // for source rates.
    const Case cases[] = {
        {"field above 0x7fffffff", [](LoopAudioSnapshot& s) { s.recordedEndFrame = 0x80000000u; },
         StateChunkError::valueTooLarge},
        {"loop number 0xffffffff", [](LoopAudioSnapshot& s) { s.loopNumber = 0xffffffffu; },
         StateChunkError::valueTooLarge},
        {"no frames", [](LoopAudioSnapshot& s) { s.frameCount = 0, s.samples.clear(); },
         StateChunkError::zeroFrameCount},
        {"samples do not match frameCount", [](LoopAudioSnapshot& s) { s.samples.push_back(0.0f); },
         StateChunkError::sampleCountMismatch},
        {"source rate 0", [](LoopAudioSnapshot& s) { s.sourceSampleRateHz = 0; },
         StateChunkError::sourceRateOutOfRange},
        {"source rate 0x7fffffff", [](LoopAudioSnapshot& s) { s.sourceSampleRateHz = 0x7fffffffu; },
         StateChunkError::sourceRateOutOfRange},
    };
    for (const auto& c : cases)
    {
        StateChunk chunk;
        chunk.snapshots.push_back(oneFrameLoop());
        c.spoil(chunk.snapshots[0]);
        // Sized after the loop was spoiled, so a wrong destination size cannot be the reason for
        // refusal. The 0xAA fill makes a partial write visible, which zeros might hide.
        std::vector<std::uint8_t> dest(vorl::stateChunkEncodedBytes(chunk), 0xAA);
        EXPECT_EQ(vorl::writeStateChunk(chunk, dest), c.expected) << c.name;
        EXPECT_EQ(dest, std::vector<std::uint8_t>(dest.size(), 0xAA)) << c.name;
    }

    StateChunk chunk;
    // One byte below the 28 that an empty state needs; the size must match even though the chunk
    // itself is valid.
    std::vector<std::uint8_t> tooSmall(vorl::stateChunkEncodedBytes(chunk) - 1);
    EXPECT_EQ(vorl::writeStateChunk(chunk, tooSmall), StateChunkError::destinationSizeMismatch);
}

TEST(StateChunkEncode, RecordSizeDoesNotWrapAtThirtyTwoBits)
{
    // The size check against the host's limit relies on this figure; a wrapped one would pass a 32 GiB chunk.
    EXPECT_EQ(vorl::stateChunkLoopRecordBytes(0xffffffffu), 33u + 8ull * 0xffffffffull);
}
