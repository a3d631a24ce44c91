// A loop recorded at one rate and carried into an engine at another: its seconds are the loop's own.
#include "engine/LooperEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorl
{
namespace
{
constexpr double engineRate = 44100.0;
constexpr std::uint32_t recordedRate = 48000;
constexpr std::uint32_t sourceLoopFrames = 2 * recordedRate; // two seconds as recorded
// 441 frames are 10 ms at the engine's rate, so 300 blocks make 132300 frames.
constexpr std::uint32_t sourceBlockFrames = 441;
constexpr std::uint32_t clickFrame = recordedRate / 4; // inside every window below

// Output frames at which the loop's click sounds: local peaks above half the loudest, a window apart.
std::vector<std::size_t> clickOnsets(const std::vector<double>& out)
{
    double loudest = 0.0;
    for (const double x : out)
        loudest = std::max(loudest, std::fabs(x));
    std::vector<std::size_t> onsets;
    // The first and last frames are left out because a peak needs a neighbour on each side.
    // Writing i + 1 < size keeps an empty vector from wrapping the unsigned bound.
    for (std::size_t i = 1; i + 1 < out.size(); ++i)
    {
        const double x = std::fabs(out[i]);
        if (x < 0.5 * loudest || x < std::fabs(out[i - 1]) || x < std::fabs(out[i + 1]))
            continue;
        // Rate conversion can spread the one-sample click over several frames, so peaks within
        // 1000 frames of the last accepted one count as the same click. Entirely silent output
        // still yields entries, 1001 frames apart, and the caller's spacing check rejects those.
        if (onsets.empty() || i - onsets.back() > 1000)
            onsets.push_back(i);
    }
    return onsets;
}

TEST(LoopSecondsAtSourceRate, HalfASecondOfA48kHzLoopLastsHalfASecondAt44k1)
{
    LooperEngine engine;
    ASSERT_EQ(engine.prepare({engineRate, 2, sourceBlockFrames}), EngineStatus::ok);
    std::vector<double> left(sourceLoopFrames), right(sourceLoopFrames);
    LoopCreateRequest request;
    request.left = left.data();
    request.right = right.data();
    request.capacityFrames = sourceLoopFrames;
    request.lengthSeconds = 1.0;
    const auto created = engine.createLoop(request);
    ASSERT_EQ(created.status, EngineStatus::ok);
    const auto loop = created.handle;

    std::vector<double> recorded(sourceLoopFrames, 0.0);
    recorded[clickFrame] = 1.0;
    ASSERT_EQ(
        engine.loadLoopDump(loop, {recorded.data(), recorded.data(), sourceLoopFrames, 0, sourceLoopFrames, 0,
                                   sourceLoopFrames, static_cast<std::uint32_t>(engineRate), recordedRate}),
        EngineStatus::ok);
    // Set after the load so that the length is measured at the recorded rate: 0.5 s is 24000
    // source frames. Counted at the engine's rate it would be 22050 source frames, which last only
    // about 0.459 s.
    ASSERT_EQ(engine.setLoopLengthSeconds(loop, 0.5), EngineStatus::ok);
    ASSERT_EQ(engine.applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);

    std::vector<double> in(sourceBlockFrames, 0.0), outLeft(sourceBlockFrames), outRight(sourceBlockFrames),
        heard;
    for (int block = 0; block < 300; ++block) // three seconds
    {
        ASSERT_EQ(
            engine.processBlock({in.data(), in.data(), outLeft.data(), outRight.data(), sourceBlockFrames}),
            EngineStatus::ok);
        heard.insert(heard.end(), outLeft.begin(), outLeft.end());
    }

    const auto window = engine.getLoopWindowSeconds(loop);
    ASSERT_EQ(window.status, EngineStatus::ok);
    EXPECT_NEAR(window.end - window.start, 0.5, 1.0 / recordedRate) << "read back in the loop's own seconds";

    const auto onsets = clickOnsets(heard);
    // With the click 0.25 s into a 0.5 s window, three seconds have room for about six repeats.
    ASSERT_GE(onsets.size(), 4u);
    // Repeats should lie 22050 output frames apart. The tolerance of 0.0001 s is about 4.4 frames,
    // while playing 24000 source frames unconverted would take 0.544 s.
    for (std::size_t k = 1; k < onsets.size(); ++k)
        EXPECT_NEAR((onsets[k] - onsets[k - 1]) / engineRate, 0.500, 0.0001) << "repeat " << k;
}
} // namespace
} // namespace vorl
