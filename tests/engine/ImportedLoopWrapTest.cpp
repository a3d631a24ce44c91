#include "LoopEngineFixture.h"

#include "engine/LoopContinuation.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using vorl::EngineStatus;

// A loop laid out as an import lays it: the audio between two pads, the window on the audio, the pads
// continued from it. The audio is a cosine whose first and last frames both stand on its peak, as a loop cut
// from a sample library that repeats seamlessly but ends far off silence.
class ImportedLoopWraps : public LoopEngineFixture
{
  protected:
    static constexpr double level = 0.5;
    static constexpr double cosineHz = 375.0; // 128 frames a period
    static constexpr std::uint32_t audioFrames = 128 * 400 + 1;
    static constexpr std::uint32_t padFrames = 48000; // past the travel of the longest fade here
    static constexpr std::uint32_t bufferFrames = audioFrames + 2 * padFrames;
    static constexpr double centrePanGain = 0.7071067811865476;

    struct Case
    {
        double rate;
        double fadeSeconds;
        bool jumpNearTheEdge; // a jump while the head is within half a fade of the edge it leaves by
    };

    void playAndJudge(const Case& c)
    {
        std::vector<double> left(bufferFrames, 0.0), right(bufferFrames, 0.0);
        for (std::uint32_t k = 0; k < audioFrames; ++k)
            left[padFrames + k] = right[padFrames + k] =
                level * std::cos(2.0 * std::numbers::pi * cosineHz * k / sampleRate);
        vorl::continueLoopPastItsEdges(left.data(), right.data(), bufferFrames, padFrames,
                                       padFrames + audioFrames);

        vorl::LoopCreateRequest made;
        made.left = left.data();
        made.right = right.data();
        made.capacityFrames = bufferFrames;
        made.lengthSeconds = seconds(bufferFrames);
        made.fadeSeconds = c.fadeSeconds;
        const auto created = engine->createLoop(made);
        ASSERT_EQ(created.status, EngineStatus::ok);
        const auto loop = created.handle;
        std::vector<double> audio(left);
        ASSERT_EQ(engine->loadLoopAudio(loop, {audio.data(), audio.data(), bufferFrames, sampleRate}),
                  EngineStatus::ok);
        ASSERT_EQ(engine->setLoopWindowSeconds(loop, seconds(padFrames), seconds(padFrames + audioFrames)),
                  EngineStatus::ok);
        ASSERT_EQ(engine->setPlaybackPositionSeconds(loop, seconds(padFrames)), EngineStatus::ok);
        ASSERT_EQ(engine->setPlaybackRate(loop, c.rate), EngineStatus::ok);
        ASSERT_EQ(engine->applyTransportAction(loop, vorl::TransportAction::Play), EngineStatus::ok);

        const double fadeFrames = std::max(1.0, c.fadeSeconds * sampleRate);
        const double signalStep = level * 2.0 * std::numbers::pi * cosineHz / sampleRate * std::abs(c.rate);
        // Two heads at most, each moving along the signal and through its equal-power fade (at most 3 pi / 4
        // a unit of fade) at its fastest step.
        const double gainStep = 0.75 * std::numbers::pi * std::max(std::abs(c.rate), 1.0) / fadeFrames;
        const double bound = centrePanGain * 2.0 * (signalStep + level * gainStep) + 1e-4 * level;

        const double cycleFrames = audioFrames / std::abs(c.rate);
        const auto total = static_cast<std::uint32_t>(3.5 * cycleFrames);
        // The jump comes half a fade's travel before the first wrap; it sends the loop to the window's middle.
        const auto jumpAt = static_cast<std::uint32_t>(cycleFrames - 0.5 * fadeFrames / std::abs(c.rate));
        std::vector<double> in(blockFrames, 0.0), outLeft(blockFrames), outRight(blockFrames);
        double last = 0.0;
        bool stepped = false;
        // Every frame is judged, the fade-in from silence at the start included; one failure a case.
        const auto renderAndJudge = [&](std::uint32_t& now, std::uint32_t frames)
        {
            EXPECT_EQ(engine->processBlock({in.data(), in.data(), outLeft.data(), outRight.data(), frames}),
                      EngineStatus::ok);
            for (std::uint32_t k = 0; k < frames && !stepped; ++k, ++now)
            {
                if (std::abs(outLeft[k] - last) > bound)
                {
                    ADD_FAILURE() << "frame " << now << " steps from " << last << " to " << outLeft[k]
                                  << " (at most " << bound << ")";
                    stepped = true;
                }
                last = outLeft[k];
            }
        };
        for (std::uint32_t now = 0; now < total && !stepped;)
        {
            if (c.jumpNearTheEdge && now <= jumpAt && jumpAt < now + blockFrames)
            {
                if (jumpAt > now)
                    renderAndJudge(now, jumpAt - now);
                EXPECT_EQ(engine->setPlaybackPositionFraction(loop, 0.5), EngineStatus::ok);
            }
            renderAndJudge(now, std::min(blockFrames, total - now));
        }
        engine->destroyLoop(loop);
    }
};
} // namespace

// Past either edge of its window the outgoing head of a wrap or a jump reads the loop's own continuation, at
// any rate, in either direction: every output frame moves no more than two heads could.
TEST_F(ImportedLoopWraps, WrapsAndJumpsAcrossAnEdgeNeverStep)
{
    for (const double rate : {1.0, -1.0, 2.0, -0.5})
        for (const double fade : {0.01, 0.1, 0.5})
            for (const bool jump : {false, true})
            {
                SCOPED_TRACE(::testing::Message() << "rate " << rate << ", fade " << fade << " s"
                                                  << (jump ? ", a jump near the edge" : ""));
                playAndJudge({rate, fade, jump});
            }
}

// The pads repeat the loop outwards as far as the buffer goes, whatever their length against the loop's.
TEST(LoopContinuation, PadsRepeatTheLoopOutwards)
{
    struct Case
    {
        std::uint32_t frames, start, end;
    };
    for (const Case c : {Case{10, 4, 7}, Case{10, 0, 10}, Case{10, 9, 10}, Case{12, 5, 6}, Case{9, 0, 3}})
    {
        std::vector<double> left(c.frames, 0.0), right(c.frames, 0.0);
        for (std::uint32_t k = c.start; k < c.end; ++k)
        {
            left[k] = k + 1.0;
            right[k] = -(k + 1.0);
        }
        vorl::continueLoopPastItsEdges(left.data(), right.data(), c.frames, c.start, c.end);
        const std::int64_t length = c.end - c.start;
        for (std::uint32_t k = 0; k < c.frames; ++k)
        {
            const std::int64_t offset = ((static_cast<std::int64_t>(k) - c.start) % length + length) % length;
            EXPECT_EQ(left[k], c.start + offset + 1.0) << "frame " << k << " of " << c.start << ".." << c.end;
            EXPECT_EQ(right[k], -left[k]);
        }
    }
}
