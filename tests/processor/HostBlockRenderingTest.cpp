/*
 * Tests how a host block of floats is rendered by an engine that works on doubles in pieces of
 * limited size, and how failed calls are logged. renderHostRange splits a range into pieces no
 * larger than the scratch, runs the given engine on each and writes the result to the host's
 * channels, or silence where a call fails. A fake engine records its calls, and samples of known
 * value show which frames were touched. The failure log gathers failures and writes them as one
 * line when flushed.
 */
#include "ProcessorHarness.h"
#include "processor/EngineFailureLog.h"
#include "processor/HostBlockRendering.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorl::test
{
namespace
{
// Doubles its input; fails the calls whose numbers are listed.
struct FakeEngine
{
    std::vector<int> failingCalls;
    std::vector<std::uint32_t> callFrames;

    EngineStatus operator()(const EngineBlock& block)
    {
        // Taken before the call is recorded, so calls are numbered from 0.
        const int call = static_cast<int>(callFrames.size());
        callFrames.push_back(block.numSamples);
        // The output is filled even for a call that then fails, so the silence expected after a
        // failure has to come from renderHostRange.
        for (std::uint32_t i = 0; i < block.numSamples; ++i)
        {
            block.outputLeft[i] = 2.0 * block.inputLeft[i];
            block.outputRight[i] = 2.0 * block.inputRight[i];
        }
        const bool fails = std::find(failingCalls.begin(), failingCalls.end(), call) != failingCalls.end();
        return fails ? EngineStatus::invalid_argument : EngineStatus::ok;
    }
};

struct HostBlock
{
    std::vector<float> left, right;
    explicit HostBlock(int frames) : left(frames), right(frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            // A sample holds its frame index plus one and is never 0, which keeps an untouched
            // frame apart from a silenced one. The right channel is negated, so swapped channels
            // would show.
            left[i] = static_cast<float>(i + 1);
            right[i] = -static_cast<float>(i + 1);
        }
    }
    // Input and output are the same memory, so a piece has to be read before its result is written
    // back. The pointers hold only while the vectors keep their size.
    HostBlockChannels channels() { return {left.data(), right.data(), left.data(), right.data()}; }
};

TEST(HostBlockRendering, RendersInEngineSizedCallsInPlace)
{
    HostBlock host(2500);
    EngineBlockScratch scratch;
    // Sets the largest piece that one engine call gets.
    scratch.resize(1024);
    FakeEngine engine;
    int failures = 0;
    renderHostRange(host.channels(), 100, 2500, scratch, engine, [&](EngineStatus, int) { ++failures; });

    // The end of the range is exclusive: 2500 - 100 = 2400 frames, split as 1024 + 1024 + 352.
    EXPECT_EQ(engine.callFrames, (std::vector<std::uint32_t>{1024, 1024, 352}));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(host.left[99], 100.0f) << "before the range: untouched";
    for (int i = 100; i < 2500; ++i)
    {
        ASSERT_EQ(host.left[i], 2.0f * static_cast<float>(i + 1)) << i;
        ASSERT_EQ(host.right[i], -2.0f * static_cast<float>(i + 1)) << i;
    }
}

TEST(HostBlockRendering, FailedCallIsSilentAndTheRestStillRenders)
{
    HostBlock host(3000);
    EngineBlockScratch scratch;
    scratch.resize(1024);
    FakeEngine engine;
    // Call 1 is the second one and covers frames 1024 to 2047.
    engine.failingCalls = {1};
    std::vector<std::pair<EngineStatus, int>> failures;
    renderHostRange(host.channels(), 0, 3000, scratch, engine,
                    [&](EngineStatus status, int frames) { failures.emplace_back(status, frames); });

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], std::pair(EngineStatus::invalid_argument, 1024));
    EXPECT_EQ(host.left[1023], 2048.0f);
    for (int i = 1024; i < 2048; ++i)
        ASSERT_EQ(host.left[i], 0.0f) << "silence, never the raw input: " << i;
    EXPECT_EQ(host.left[2048], 2.0f * 2049.0f) << "the piece after the failure renders";
}

TEST(HostBlockRendering, MonoBlockReadsItsChannelTwiceAndWritesOnlyIt)
{
    std::vector<float> mono{1.0f, 2.0f, 3.0f};
    EngineBlockScratch scratch;
    scratch.resize(1024);
    std::vector<double> rightSeen;
    // Both inputs and the left output are the one channel, and the right output is null, so the
    // engine's right result must be dropped. With equal inputs the sum doubles each sample: 1 + 1
    // = 2.
    renderHostRange(
        {mono.data(), mono.data(), mono.data(), nullptr}, 0, 3, scratch,
        [&](const EngineBlock& block)
        {
            rightSeen.assign(block.inputRight, block.inputRight + block.numSamples);
            for (std::uint32_t i = 0; i < block.numSamples; ++i)
                block.outputLeft[i] = block.outputRight[i] = block.inputLeft[i] + block.inputRight[i];
            return EngineStatus::ok;
        },
        [](EngineStatus, int) {});
    EXPECT_EQ(rightSeen, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(mono, (std::vector<float>{2.0f, 4.0f, 6.0f}));
}

TEST(EngineFailureLog, OneLinePerFlushAndNoneWithoutFailures)
{
    LogCapture log;
    EngineFailureLog failures;
    failures.flush();
    EXPECT_TRUE(log.matching("[VORL] engine block failed").empty());

    // Two different failures share one line: the calls add up to 2 and the frames to 512 + 1024 =
    // 1536, while the status shown is the later one.
    failures.noteFailure(EngineStatus::invalid_voice_id, 512);
    failures.noteFailure(EngineStatus::invalid_argument, 1024);
    failures.flush();
    // Nothing has failed since the flush before, so a second line here would mean that the totals
    // were not cleared.
    failures.flush();
    const auto lines = log.matching("[VORL] engine block failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[VORL] engine block failed: status=invalid_argument (1) calls=2 frames=1536; those "
                        "frames are silent");
}
} // namespace
} // namespace vorl::test
