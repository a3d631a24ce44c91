// Grid dispatch selects the overview loop on the audio thread, and the callback counts changes there: neither
// may touch the heap, while the message thread builds and publishes overviews beside them.
#include "../../engine/realtime/HeapUseCounter.h"
#include "processor/WaveformOverview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
TEST(OverviewSelectionNoAllocationTest, AudioThreadSideNeverAllocates)
{
    vorl::WaveformOverviewKeeper keeper;
    const std::vector<double> left(4800, 0.25);
    std::atomic<bool> stop{false};
    std::thread messageThread(
        [&]
        {
            double now = 0.0;
            while (!stop.load())
            {
                now += 0.06;
                if (const auto due = keeper.takeDue(now))
                {
                    keeper.tryPublish(
                        vorl::makeWaveformOverview(left.data(), left.size(), 48000.0, std::nullopt), *due);
                    keeper.noteBuilt(*due, now);
                }
                keeper.get(7);
            }
        });

    heapuse::resetCounts();
    {
        heapuse::CountingScope counting;
        for (int i = 0; i < 200000; ++i)
        {
            keeper.select(i % 5 == 0 ? vorl::WaveformOverviewKeeper::noLoop : 7 + i % 3);
            keeper.noteAudioChanged();
        }
    }
    stop.store(true);
    messageThread.join();
    EXPECT_EQ(heapuse::counted().allocations, 0u);
    EXPECT_EQ(heapuse::counted().frees, 0u);
}
} // namespace
