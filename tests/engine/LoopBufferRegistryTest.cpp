/*
 * Checks the registry that tracks a loop window, a recorded range and the frames that may hold
 * audio for each voice, over stereo buffers the caller owns. The buffers are mostly seeded with a
 * nonzero constant, so a frame that later reads zero was silenced by clearExposed. The growing,
 * shrinking and may-hold-audio cases together pin down which frames that call may touch; the other
 * tests cover refused arguments and snapshots. A voice has to be attached before its window can be
 * set.
 */
#include "engine/LoopBufferRegistry.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using vorl::EngineStatus;
using vorl::LoopBufferRegistry;

constexpr std::uint32_t registryCapacity = 30;

struct AttachedLoop
{
    std::vector<double> left = std::vector<double>(registryCapacity, 1.0);
    std::vector<double> right = std::vector<double>(registryCapacity, -1.0);
    LoopBufferRegistry registry{2};

    AttachedLoop(std::uint32_t windowStart, std::uint32_t windowEnd, std::uint32_t recordedStart,
                 std::uint32_t recordedEnd)
    {
        // Voice 1 is the last valid id in a registry of two. Attaching comes first because
        // setLoopWindow answers invalid_state for a voice without buffers.
        EXPECT_EQ(registry.attach(1, left.data(), right.data(), registryCapacity), EngineStatus::ok);
        EXPECT_EQ(registry.setLoopWindow(1, windowStart, windowEnd), EngineStatus::ok);
        EXPECT_EQ(registry.setRecordedRange(1, recordedStart, recordedEnd), EngineStatus::ok);
    }
};
} // namespace

TEST(LoopBufferRegistry, GrowingWindowSilencesOnlyFramesOutsideOldWindowAndRecordedRange)
{
    AttachedLoop loop(10, 20, 8, 22);
    ASSERT_EQ(loop.registry.clearExposed(1, 5, 25), EngineStatus::ok);
    for (std::uint32_t frame = 0; frame < registryCapacity; ++frame)
    {
        // Growing from 10..20 to 5..25 exposes 5 to 9 and 20 to 24. Frames 8, 9, 20 and 21 lie in
        // the recorded range 8..22 and keep their samples, and since range ends are exclusive, 5
        // to 7 and 22 to 24 are left to be zeroed.
        const bool silenced = (frame >= 5 && frame < 8) || (frame >= 22 && frame < 25);
        EXPECT_EQ(loop.left[frame], silenced ? 0.0 : 1.0) << frame;
        EXPECT_EQ(loop.right[frame], silenced ? 0.0 : -1.0) << frame;
    }
    const auto window = loop.registry.getLoopWindow(1);
    EXPECT_EQ(window.start, 5u);
    EXPECT_EQ(window.end, 25u);
    const auto recorded = loop.registry.getRecordedRange(1);
    // The recorded range widens along with the window, from 8..22 to 5..25, so the freshly
    // silenced frames count as recorded afterwards.
    EXPECT_EQ(recorded.start, 5u);
    EXPECT_EQ(recorded.end, 25u);
}

TEST(LoopBufferRegistry, ShrinkingWindowSilencesNothingAndKeepsRecordedRange)
{
    AttachedLoop loop(10, 20, 8, 22);
    ASSERT_EQ(loop.registry.clearExposed(1, 12, 15), EngineStatus::ok);
    for (double sample : loop.left)
        ASSERT_EQ(sample, 1.0);
    const auto recorded = loop.registry.getRecordedRange(1);
    EXPECT_EQ(recorded.start, 8u);
    EXPECT_EQ(recorded.end, 22u);
}

TEST(LoopBufferRegistry, RefusesBadRecordsAndRanges)
{
    std::vector<double> buffer(registryCapacity);
    LoopBufferRegistry registry(2);
    EXPECT_EQ(registry.attach(2, buffer.data(), buffer.data(), registryCapacity),
              EngineStatus::invalid_voice_id);
    // A refused attach leaves the voice unattached. The calls that change it then answer
    // invalid_state, while the getters and snapshot report invalid_voice_id.
    EXPECT_EQ(registry.attach(0, nullptr, buffer.data(), registryCapacity), EngineStatus::null_pointer);
    EXPECT_EQ(registry.attach(0, buffer.data(), buffer.data(), 0), EngineStatus::invalid_argument);
    EXPECT_EQ(registry.setLoopWindow(0, 0, 4), EngineStatus::invalid_state);
    EXPECT_EQ(registry.clearExposed(0, 0, 4), EngineStatus::invalid_state);
    EXPECT_EQ(registry.getLoopWindow(0).status, EngineStatus::invalid_voice_id);
    EXPECT_EQ(registry.snapshot(0).status, EngineStatus::invalid_voice_id);

    ASSERT_EQ(registry.attach(0, buffer.data(), buffer.data(), registryCapacity), EngineStatus::ok);
    EXPECT_EQ(registry.getLoopWindow(0).end, registryCapacity); // attach starts with the whole buffer
    // A window must hold at least one frame, so 5..5 is refused here although a recorded range may
    // be empty. An end equal to the capacity is allowed because ends are exclusive; one more is
    // not.
    EXPECT_EQ(registry.setLoopWindow(0, 5, 5), EngineStatus::invalid_argument);
    EXPECT_EQ(registry.setLoopWindow(0, 0, registryCapacity + 1), EngineStatus::invalid_argument);
    EXPECT_EQ(registry.clearExposed(0, 6, 5), EngineStatus::invalid_argument);
    EXPECT_EQ(registry.setRecordedRange(0, 6, 5), EngineStatus::invalid_argument);
    EXPECT_EQ(registry.setRecordedRange(0, 7, 7), EngineStatus::ok); // empty is fine
    EXPECT_EQ(registry.setRecordedRange(0, 0, registryCapacity + 1), EngineStatus::invalid_argument);
}

TEST(LoopBufferRegistry, SnapshotCopiesWholeBuffersWithFrameNumbers)
{
    AttachedLoop loop(10, 20, 8, 22);
    // Written after attach and outside both ranges, so finding 0.25 in the snapshot shows that the
    // caller's memory is read at snapshot time and that frames outside the window are copied too.
    loop.left[3] = 0.25;
    const auto snapshot = loop.registry.snapshot(1);
    ASSERT_EQ(snapshot.status, EngineStatus::ok);
    EXPECT_EQ(snapshot.left.size(), registryCapacity);
    EXPECT_EQ(snapshot.left[3], 0.25);
    EXPECT_EQ(snapshot.right[3], -1.0);
    EXPECT_EQ(snapshot.frameCount, registryCapacity);
    EXPECT_EQ(snapshot.windowStart, 10u);
    EXPECT_EQ(snapshot.windowEnd, 20u);
    EXPECT_EQ(snapshot.recordedStart, 8u);
    EXPECT_EQ(snapshot.recordedEnd, 22u);
}

// Frames known to be silent are not silenced again. Every window that was in force counts as audio from then
// on: recording writes there without telling the registry.
TEST(LoopBufferRegistry, OnlyFramesThatMayHoldAudioAreSilenced)
{
    AttachedLoop loop(10, 20, 10, 20);
    ASSERT_EQ(loop.registry.setAudioFrames(1, 12, 14), EngineStatus::ok); // the window still counts
    const auto silencedFrames = [&]
    {
        std::vector<std::uint32_t> frames;
        for (std::uint32_t frame = 0; frame < registryCapacity; ++frame)
            if (loop.left[frame] == 0.0 && loop.right[frame] == 0.0)
                frames.push_back(frame);
        return frames;
    };

    // Only 10..20 may hold audio, so the newly exposed 5 to 9 and 20 to 24 are already known to be
    // silent and are skipped. The seeded 1.0 values survive as proof.
    ASSERT_EQ(loop.registry.clearExposed(1, 5, 25), EngineStatus::ok);
    EXPECT_TRUE(silencedFrames().empty());

    ASSERT_EQ(loop.registry.setRecordedRange(1, 10, 20), EngineStatus::ok); // as the voice keeps it
    ASSERT_EQ(loop.registry.clearExposed(1, 12, 15), EngineStatus::ok);
    // The window grows from 12..15 to 2..28 with 10..20 recorded. The earlier 5..25 window counts
    // as possible audio, so 5 to 9 and 20 to 24 are zeroed, while 2 to 4 and 25 to 27 are skipped
    // as known silence.
    ASSERT_EQ(loop.registry.clearExposed(1, 2, 28), EngineStatus::ok);
    const std::vector<std::uint32_t> earlierWindowOutsideRecording{5, 6, 7, 8, 9, 20, 21, 22, 23, 24};
    EXPECT_EQ(silencedFrames(), earlierWindowOutsideRecording);
}
