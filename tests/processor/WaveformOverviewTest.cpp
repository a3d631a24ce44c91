// The footer waveform: how a loop's left channel becomes 2048 points, when the processor builds, and that
// selection on the audio thread, builds on the message thread and restores on a host's thread share safely.
#include "AudioHarness.h"
#include "processor/WaveformOverview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using vorl::VoiceHandle;
using vorl::WaveformOverview;
using namespace vorl::test;

struct PointsCase
{
    const char* what;
    std::vector<double> left;
    float expectedScale; // points = samples x scale, sampled at the point positions
    float expectedEndFraction;
};

std::vector<double> ramp(std::size_t frames, double peak)
{
    std::vector<double> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = peak * static_cast<double>(i) / static_cast<double>(frames - 1);
    return samples;
}

TEST(WaveformOverviewPointsTest, LeftChannelScaledToPeakOne)
{
    std::vector<double> silence(4800);
    for (std::size_t i = 0; i < silence.size(); ++i)
        silence[i] = (i % 2 == 0 ? 1.0 : -1.0) * 5e-7;
    const std::vector<PointsCase> cases{
        {"2048-frame ramp of peak 0.5: each point is its sample, doubled", ramp(2048, 0.5), 2.0f, 1.0f},
        {"one frame: every point that sample, scaled to 1", {0.25}, 4.0f, 0.0f},
        {"silence below 1e-6 is left as it is", silence, 1.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto overview = vorl::makeWaveformOverview(c.left.data(), c.left.size(), 0.0, std::nullopt);
        EXPECT_EQ(overview.sampleRate, 48000.0);
        EXPECT_EQ(overview.windowStartFraction, 0.0f);
        EXPECT_EQ(overview.windowEndFraction, c.expectedEndFraction);
        const std::size_t last = c.left.size() - 1;
        for (int i = 0; i < WaveformOverview::pointCount; ++i)
        {
            const double position = static_cast<double>(i) / (WaveformOverview::pointCount - 1) * last;
            const auto k = static_cast<std::size_t>(position);
            const double next = c.left[std::min(k + 1, last)];
            const double expected = (c.left[k] + (next - c.left[k]) * (position - k)) * c.expectedScale;
            ASSERT_NEAR(overview.points[static_cast<std::size_t>(i)], expected,
                        1e-6 * std::max(1.0, std::abs(expected)))
                << "point " << i;
        }
    }
}

class WaveformOverviewProcessorTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        processor = makePreparedProcessor();
        loopA = *processor->findLoopByNumber(1);
        loopB = processor->addLoop().value();
        fill(loopA, 0.5);
        fill(loopB, -0.25);
    }

    void fill(VoiceHandle loop, double value)
    {
        auto* record = processor->findLoop(loop);
        std::fill(record->left.begin(), record->left.end(), value);
        placeWrittenAudio(*processor, loop);
    }

    float firstPoint(VoiceHandle loop)
    {
        const auto overview = processor->getWaveformOverview(loop);
        return overview ? overview->points[0] : -99.0f;
    }

    std::unique_ptr<VORLProcessor> processor;
    VoiceHandle loopA;
    VoiceHandle loopB;
};

TEST_F(WaveformOverviewProcessorTest, EachNewSelectionBuildsAtOnce)
{
    EXPECT_FALSE(processor->getWaveformOverview(loopA));

    processor->setWaveformOverviewLoop(loopA);
    processor->updateWaveformOverview();
    const auto first = processor->getWaveformOverview(loopA);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->points[0], 1.0f);
    // The constructor's loop: an 80 s buffer, its window from 10 s to 70 s.
    EXPECT_FLOAT_EQ(first->windowStartFraction, 0.125f);
    EXPECT_FLOAT_EQ(first->windowEndFraction, 0.875f);

    // A, B, A with the clock standing still: each change of selection builds.
    processor->setWaveformOverviewLoop(loopB);
    processor->updateWaveformOverview();
    EXPECT_EQ(firstPoint(loopB), -1.0f);
    EXPECT_FALSE(processor->getWaveformOverview(loopA));
    processor->setWaveformOverviewLoop(loopA);
    processor->updateWaveformOverview();
    EXPECT_EQ(firstPoint(loopA), 1.0f);
}

TEST_F(WaveformOverviewProcessorTest, SameLoopRebuildsAfterAChangeAtMostEveryFiftyMilliseconds)
{
    processor->setWaveformOverviewLoop(loopA);
    processor->updateWaveformOverview();
    ASSERT_EQ(firstPoint(loopA), 1.0f);

    auto* record = processor->findLoop(loopA);
    record->left[0] = -0.5; // nothing counted yet: no build
    processor->updateWaveformOverview();
    EXPECT_EQ(firstPoint(loopA), 1.0f);

    renderSilence(*processor); // the audio callback counts a change
    TestClock::seconds += 0.049;
    processor->updateWaveformOverview();
    EXPECT_EQ(firstPoint(loopA), 1.0f);
    TestClock::seconds += 0.002;
    processor->updateWaveformOverview();
    EXPECT_EQ(firstPoint(loopA), -1.0f);
}

TEST_F(WaveformOverviewProcessorTest, ClearingAnswersNoneAndReselectingBuildsAtOnce)
{
    processor->setWaveformOverviewLoop(loopA);
    processor->updateWaveformOverview();
    ASSERT_TRUE(processor->getWaveformOverview(loopA));

    processor->setWaveformOverviewLoop(std::nullopt);
    EXPECT_FALSE(processor->getWaveformOverview(loopA));
    EXPECT_FALSE(processor->getWaveformOverview(loopB));
    processor->updateWaveformOverview();
    EXPECT_FALSE(processor->getWaveformOverview(loopA));

    // Reselected before any build: the old picture does not come back by itself.
    fill(loopA, -0.125);
    processor->setWaveformOverviewLoop(loopA);
    EXPECT_FALSE(processor->getWaveformOverview(loopA));
    processor->updateWaveformOverview();
    EXPECT_EQ(firstPoint(loopA), -1.0f);
}

TEST_F(WaveformOverviewProcessorTest, RemovedLoopPublishesNothingNew)
{
    processor->setWaveformOverviewLoop(loopB);
    processor->updateWaveformOverview();
    ASSERT_TRUE(processor->removeLoop(loopB));
    renderSilence(*processor);
    TestClock::seconds += 1.0;
    processor->updateWaveformOverview();
    EXPECT_EQ(firstPoint(loopB), -1.0f);
}

// Grid selection on an audio thread, builds and reads on the message thread, host restores on a third thread.
// Meant for ThreadSanitizer; in other builds it checks that nothing hangs or breaks. Every restore waits until
// the message thread has read an overview since the restore before it, and every overview read is of its loop.
std::atomic<double> sharedClockSeconds{1000.0};
double sharedClock()
{
    return sharedClockSeconds.load();
}

// Which loop an overview was built from: loop 1 holds 0.5 and loop 2 -0.25 (restores bring both back), so
// scaled to a peak of 1 the first shows 1 and nothing below 0, the second -1 and nothing above 0; -1 for
// neither.
int loopIndexOf(const WaveformOverview& overview)
{
    const auto [low, high] = std::minmax_element(overview.points.begin(), overview.points.end());
    if (*high == 1.0f && *low >= 0.0f)
        return 0;
    if (*low == -1.0f && *high <= 0.0f)
        return 1;
    return -1;
}

TEST_F(WaveformOverviewProcessorTest, SelectionBuildsAndRestoresOnThreeThreads)
{
    processor->setClock(&sharedClock);
    juce::MemoryBlock state;
    processor->getStateInformation(state);

    constexpr int restores = 6;
    std::atomic<bool> stop{false};
    std::atomic<int> overviewsRead{0};
    int restoresAfterARead = 0; // host thread until joined
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            for (int i = 0; !stop.load(); ++i)
            {
                const auto handles = processor->loopList().getVoiceHandlesSnapshot();
                if (i % 7 == 3)
                    processor->setWaveformOverviewLoop(std::nullopt);
                else if (handles != nullptr && !handles->empty())
                    processor->setWaveformOverviewLoop(
                        (*handles)[static_cast<std::size_t>(i) % handles->size()]);
                buffer.clear();
                runBlock(*processor, buffer);
            }
        });
    std::thread host(
        [&]
        {
            for (int i = 0; i < restores; ++i)
            {
                const int readBefore = overviewsRead.load();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (overviewsRead.load() == readBefore && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                restoresAfterARead += overviewsRead.load() != readBefore;
                processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            }
            stop.store(true);
        });

    int wrongLoop = 0;
    while (!stop.load())
    {
        sharedClockSeconds.store(sharedClockSeconds.load() + 0.06);
        processor->updateWaveformOverview();
        if (const auto handles = processor->loopList().getVoiceHandlesSnapshot())
            for (std::size_t i = 0; i < handles->size(); ++i)
                if (const auto overview = processor->getWaveformOverview((*handles)[i]))
                {
                    wrongLoop += loopIndexOf(*overview) != static_cast<int>(i);
                    overviewsRead.fetch_add(1);
                }
    }
    host.join();
    audio.join();
    EXPECT_EQ(restoresAfterARead, restores);
    EXPECT_EQ(wrongLoop, 0) << "overviews read in all: " << overviewsRead.load();
}
} // namespace
