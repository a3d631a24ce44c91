// What the engine reports written into a loop's buffers, for copies made beside audio: every frame a block
// changed lies in a reported range, and the ranges stay few and near the writes.
#include "LoopEngineFixture.h"
#include "engine/WrittenFrames.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using vorl::WrittenFrames;

bool covers(const WrittenFrames& written, std::uint32_t frame)
{
    if (written.isEverything())
        return true;
    for (std::uint32_t i = 0; i < written.rangeCount(); ++i)
        if (frame >= written.range(i).start && frame < written.range(i).end)
            return true;
    return false;
}

std::uint64_t coveredFrames(const WrittenFrames& written)
{
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < written.rangeCount(); ++i)
        total += written.range(i).end - written.range(i).start;
    return total;
}

TEST(WrittenFrames, RunsJoinAndPlacesApartStaySeparateUntilThereAreTooMany)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint32_t> frames;
        bool everything;
        std::uint32_t ranges;
        std::uint64_t covered;
    };
    const auto run = [](std::uint32_t from, std::uint32_t to, std::uint32_t step = 1)
    {
        std::vector<std::uint32_t> frames;
        for (std::uint32_t f = from; f < to; f += step)
            frames.push_back(f);
        return frames;
    };
    const auto join = [](std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"one forward run", run(100, 200), false, 1, 100},
        {"a run at rate 4, every fourth frame", run(100, 200, 4), false, 1, 97},
        {"a backward run", {300, 299, 298, 297}, false, 1, 4},
        {"a run over the window's end and on from its start", join(run(900, 1000), run(0, 50)), false, 2,
         150},
        {"the head beside a tail far away, in turns", {10, 5000, 11, 5001, 12, 5002}, false, 2, 6},
        {"five places apart", {0, 1000, 2000, 3000, 4000}, true, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WrittenFrames written;
        for (const auto frame : c.frames)
            written.note(frame);
        EXPECT_EQ(written.isEverything(), c.everything);
        EXPECT_EQ(written.rangeCount(), c.ranges);
        EXPECT_EQ(coveredFrames(written), c.covered);
        for (const auto frame : c.frames)
            EXPECT_TRUE(covers(written, frame)) << frame;
    }
}

class EngineWrittenFrames : public LoopEngineFixture
{
  protected:
    // Renders one block of a constant input and answers which frames of loop 0's buffers it changed.
    std::vector<std::uint32_t> changedByOneBlock(double input)
    {
        const auto before = buffersOf(0).left;
        render(1, input);
        std::vector<std::uint32_t> changed;
        for (std::uint32_t i = 0; i < capacityFrames; ++i)
            if (buffersOf(0).left[i] != before[i])
                changed.push_back(i);
        return changed;
    }
};

TEST_F(EngineWrittenFrames, EveryFrameABlockRecordsLiesInAReportedRangeNearTheHead)
{
    const auto loop = createLoop(0, 1000);
    ASSERT_EQ(engine->setLoopInputGain(loop, 1.0, 1.0), vorl::EngineStatus::ok);
    ASSERT_EQ(engine->applyTransportAction(loop, vorl::TransportAction::PlayAndRecord),
              vorl::EngineStatus::ok);
    render(2, 0.25);
    engine->takeWrittenFrames(loop);
    for (int block = 0; block < 8; ++block) // four times round the window
    {
        SCOPED_TRACE(block);
        const auto changed = changedByOneBlock(0.25 + 0.01 * block);
        ASSERT_FALSE(changed.empty());
        const auto written = engine->takeWrittenFrames(loop);
        ASSERT_FALSE(written.isEverything());
        EXPECT_LE(coveredFrames(written), 2 * blockFrames);
        for (const auto frame : changed)
            ASSERT_TRUE(covers(written, frame)) << frame;
        EXPECT_EQ(engine->takeWrittenFrames(loop).rangeCount(), 0u) << "taken";
    }
}

TEST_F(EngineWrittenFrames, AClearAndAGrowingWindowCountAsWritten)
{
    const auto loop = createLoop(0, 1000);
    render(1);
    engine->takeWrittenFrames(loop);

    ASSERT_EQ(engine->setLoopWindowSeconds(loop, 0.0, seconds(3000)), vorl::EngineStatus::ok);
    render(1);
    const auto grown = engine->takeWrittenFrames(loop);
    EXPECT_TRUE(grown.isEverything() || (covers(grown, 1000) && covers(grown, 2999)));

    ASSERT_EQ(engine->clearLoop(loop), vorl::EngineStatus::ok);
    render(1);
    EXPECT_TRUE(engine->takeWrittenFrames(loop).isEverything());

    EXPECT_TRUE(engine->takeWrittenFrames(vorl::invalidVoiceHandle).isEverything()) << "no loop: all unknown";
}
} // namespace
