// After a warm-up, neither the audio thread (page keys, pattern recording and playback) nor the grid thread
// (keys queued, LED frames rendered) allocates or frees. No grid is connected here: the test's own thread
// plays the grid thread, so no controller renders frames beside it.

#include "AudioHarness.h"

#include "../../engine/realtime/HeapUseCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorl::test
{
namespace
{
std::atomic<double> clockSeconds{1000.0};

double atomicClock()
{
    return clockSeconds.load();
}

struct Key
{
    int x;
    int y;
    bool pressed;
};

// One pass over every page and both pattern rows of tile 0 (no grid width is known, so every key is tile 0's).
const Key script[] = {
    {0, 4, true}, {0, 4, false},                               // start recording
    {1, 7, true}, {4, 2, true},  {1, 7, false}, {4, 2, false}, // notes
    {0, 1, true}, {0, 1, false}, {4, 0, true},  {4, 0, false},
    {1, 0, true}, {7, 7, true},  {7, 7, false}, {1, 0, false}, // slices
    {0, 4, true}, {0, 4, false},                               // stop recording
    {0, 5, true}, {0, 5, false},                               // play the pattern
    {0, 2, true}, {0, 2, false}, {4, 7, true},  {4, 7, false},
    {1, 2, true}, {7, 2, true},  {7, 2, false}, {1, 2, false}, // pan and level
    {0, 3, true}, {0, 3, false}, {4, 4, true},  {4, 4, false},
    {1, 0, true}, {7, 0, true},  {7, 0, false}, {1, 0, false}, // rate
    {0, 0, true}, {0, 0, false},                               // back to the notes
    {3, 2, true}, {3, 2, false},
};

TEST(GridHeapUse, PagesPatternsAndLedFramesAllocateNothingAfterWarmUp)
{
    auto processor = makeProcessor();
    processor->setClock(&atomicClock);
    processor->prepareToPlay(48000.0, 512);
    ASSERT_TRUE(processor->addLoop());
    juce::AudioBuffer<float> buffer(2, 512);
    std::vector<float> levels(16 * 16);

    const auto blocks = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            runBlock(*processor, buffer);
            clockSeconds.store(clockSeconds.load() + 512.0 / 48000.0);
        }
    };
    // Warm-up: every path once, a frame of every page.
    for (const auto& key : script)
    {
        processor->queueGridInput(key.x, key.y, key.pressed);
        blocks(1);
        processor->gridHost().renderGridLedFrame(16, 16, levels);
    }

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> frames{0};
    heapuse::resetCounts();
    std::thread gridThread(
        [&]
        {
            const heapuse::CountingScope counting;
            for (std::size_t i = 0; !stop.load(); ++i)
            {
                const auto& key = script[i % std::size(script)];
                processor->queueGridInput(key.x, key.y, key.pressed);
                processor->gridHost().renderGridLedFrame(16, 16, levels);
                frames.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });

    {
        const heapuse::CountingScope counting;
        blocks(600);
    }
    stop = true;
    gridThread.join();
    const auto counts = heapuse::counted();
    EXPECT_GT(frames.load(), 10u);
    EXPECT_EQ(counts.allocations, 0u) << "audio and grid threads together";
    EXPECT_EQ(counts.frees, 0u);
}
} // namespace
} // namespace vorl::test
