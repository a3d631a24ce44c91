// What the engine reports written into a loop's buffers, for copies made beside audio: every frame a block
// changed lies in a reported range, and the ranges stay few and near the writes.
#include "LoopEngineFixture.h"
#include "engine/FrameSpans.h"
#include "engine/WrittenFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
using vorl::WrittenFrames;

// Ranges are half-open: the start frame is inside, the end frame is not. A report of everything
// holds any frame, whatever its ranges say.
bool covers(const WrittenFrames& written, std::uint32_t frame)
{
    if (written.isEverything())
        return true;
    for (std::uint32_t i = 0; i < written.rangeCount(); ++i)
        if (frame >= written.range(i).start && frame < written.range(i).end)
            return true;
    return false;
}

// Sums the lengths of the ranges, including frames that were never noted but lie between joined
// ones. It doesn't look at isEverything(), so the tests check that separately.
std::uint64_t coveredFrames(const WrittenFrames& written)
{
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < written.rangeCount(); ++i)
        total += written.range(i).end - written.range(i).start;
    return total;
}

TEST(WrittenFrames, RunsJoinAndPlacesApartStaySeparateUntilThereAreTooMany)
{
    // frames are noted in the order given, since the order decides what a new frame can join.
    // covered counts the frames inside the ranges, which may be more than the frames noted.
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
    // At rate 4 the run notes 100, 104 and so on up to 196, so its one range is 100 to 197, which
    // is 97 frames. The head and tail in turns grow two ranges of three frames each, so a new
    // frame must be able to join a range other than the one noted last.
    const Case cases[] = {
        {"one forward run", run(100, 200), false, 1, 100},
        {"a run at rate 4, every fourth frame", run(100, 200, 4), false, 1, 97},
        {"a backward run", {300, 299, 298, 297}, false, 1, 4},
        {"a run over the window's end and on from its start", join(run(900, 1000), run(0, 50)), false, 2,
         150},
        {"the head beside a tail far away, in turns", {10, 5000, 11, 5001, 12, 5002}, false, 2, 6},
        {"five places apart", {0, 1000, 2000, 3000, 4000}, false, 5, 5},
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

// Past maxRanges the nearest two ranges join, a new one among them: the joined range holds the frames between
// them too, but every noted frame stays in a range and the buffers never count as written whole. A copy gathers
// the ranges it takes from the engine between its turns (noteRange) the same way.
TEST(WrittenFrames, PastTheMostRangesTheNearestTwoJoinAndNoNotedFrameIsLost)
{
    constexpr std::uint32_t most = WrittenFrames::maxRanges;
    using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // Runs of one frame at 0, apart, 2 * apart and so on. With count equal to most they fill the
    // ranges exactly, so one run more forces a join.
    const auto placesApart = [](std::uint32_t count, std::uint32_t apart)
    {
        Runs runs;
        for (std::uint32_t i = 0; i < count; ++i)
            runs.emplace_back(i * apart, i * apart + 1);
        return runs;
    };
    // A head cut to another place every block: a block's run of 64 frames at each.
    Runs jumps;
    // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same 400 places on each
    // run of the test, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int block = 0; block < 400; ++block)
    {
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t at = seed % 4'000'000;
        jumps.emplace_back(at, at + 64);
    }
    struct Case
    {
        const char* name;
        Runs runs;
        std::uint64_t covered; // 0: not looked at
    };
    const auto withOneMore = [](Runs runs, std::pair<std::uint32_t, std::uint32_t> run)
    {
        runs.push_back(run);
        return runs;
    };
    // Place 7 moves from 7000 to 6200, which makes 6000 and 6200 the closest pair among the kept
    // ranges, closer than the usual 1000.
    auto nearTwoKept = placesApart(most, 1000);
    nearTwoKept[7] = {6200, 6201};
    // In the first case 5300 lies nearer to 5000 than to 6000, so 5000 to 5301 becomes one range
    // of 301 frames beside most - 1 single frames. In the second the new place stays alone and
    // 6000 to 6201 joins, giving 201 frames beside most - 1 single ones.
    const Case cases[] = {
        {"a place more, nearest to a kept one: the two join",
         withOneMore(placesApart(most, 1000), {5300, 5301}), most - 1 + 301},
        {"a place more, far from all: the two kept ones nearest each other join",
         withOneMore(nearTwoKept, {100000, 100001}), most - 1 + 201},
        {"a head cut to another place every block", jumps, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WrittenFrames written;
        WrittenFrames gathered; // taken every fourth run
        WrittenFrames taken;
        for (std::size_t i = 0; i < c.runs.size(); ++i)
        {
            for (auto frame = c.runs[i].first; frame < c.runs[i].second; ++frame)
            {
                written.note(frame);
                taken.note(frame);
            }
            // The last run also triggers a take, whatever its index, or the runs since the last
            // fourth one would never reach gathered.
            if (i % 4 == 3 || i + 1 == c.runs.size())
            {
                for (std::uint32_t r = 0; r < taken.rangeCount(); ++r)
                    gathered.noteRange(taken.range(r).start, taken.range(r).end);
                taken.clear();
            }
        }
        for (const auto* frames : {&written, &gathered})
        {
            EXPECT_FALSE(frames->isEverything());
            // A join frees just one place, so the count stays at the maximum once it is reached
            // instead of dropping further.
            EXPECT_EQ(frames->rangeCount(), std::min<std::size_t>(most, c.runs.size()));
            std::size_t lost = 0;
            // Lost frames are counted and checked once, so a failure gives one number instead of a
            // message for each of up to 25600 frames.
            for (const auto& [start, end] : c.runs)
                for (auto frame = start; frame < end; ++frame)
                    lost += !covers(*frames, frame);
            EXPECT_EQ(lost, 0u);
        }
        // The count is checked for written alone: gathered receives whole ranges in batches, and
        // its joins need not fall in the same places.
        if (c.covered != 0)
        {
            EXPECT_EQ(coveredFrames(written), c.covered);
        }
    }
}

// Sorted by start, so the comparisons don't depend on the order in which the spans are stored.
std::vector<std::pair<std::uint32_t, std::uint32_t>> spansOf(const vorl::FrameSpans& spans)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t i = 0; i < spans.size(); ++i)
        out.emplace_back(spans[i].start, spans[i].end);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FrameSpans, TouchingSpansJoinAndTheClosestJoinWhenThereAreTooMany)
{
    using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case
    {
        const char* name;
        Spans added;
        Spans kept;
    };
    // The span 5 to 25 overlaps both of its neighbours, so three spans must collapse into one. In
    // the case of five, the gaps are 90, 890, 5 and 3980 frames, so 1000 to 1010 and 1015 to 1020
    // join and four spans remain.
    const Case cases[] = {
        {"a run frame by frame", {{10, 11}, {11, 12}, {12, 13}}, {{10, 13}}},
        {"a take and the frames wrapped round to the window's end",
         {{500, 900}, {4792, 4800}},
         {{500, 900}, {4792, 4800}}},
        {"a span that bridges two", {{0, 10}, {20, 30}, {5, 25}}, {{0, 30}}},
        {"five apart: the two closest join",
         {{0, 10}, {100, 110}, {1000, 1010}, {1015, 1020}, {5000, 5010}},
         {{0, 10}, {100, 110}, {1000, 1020}, {5000, 5010}}},
        {"an empty span adds nothing", {{7, 7}}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        vorl::FrameSpans spans;
        for (const auto& [start, end] : c.added)
            spans.add(start, end);
        EXPECT_EQ(spansOf(spans), c.kept);
    }

    // Cutting to 50 to 250 trims the first span at its start and the second at its end; the gap
    // between them stays open.
    vorl::FrameSpans cut;
    cut.add(0, 100);
    cut.add(200, 300);
    cut.keepWithin(50, 250);
    EXPECT_EQ(spansOf(cut), (Spans{{50, 100}, {200, 250}}));
}

class EngineWrittenFrames : public LoopEngineFixture
{
  protected:
    // Renders one block of a constant input and answers which frames of loop 0's buffers it changed.
    std::vector<std::uint32_t> changedByOneBlock(double input)
    {
        // The comparison is by value and on the left channel, so a frame overwritten with the
        // value it already held doesn't count as changed.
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
    // Discards what the start of the take reported, so the first pass of the loop below sees the
    // ranges of its own block alone.
    engine->takeWrittenFrames(loop);
    for (int block = 0; block < 8; ++block) // four times round the window
    {
        SCOPED_TRACE(block);
        // The input rises by 0.01 a block, so going over frames recorded on an earlier round still
        // changes their values and changedByOneBlock can see them.
        const auto changed = changedByOneBlock(0.25 + 0.01 * block);
        ASSERT_FALSE(changed.empty());
        const auto written = engine->takeWrittenFrames(loop);
        ASSERT_FALSE(written.isEverything());
        // Ranges may hold more than the changed frames, but at most two blocks' worth, so a report
        // that is merely very wide fails.
        EXPECT_LE(coveredFrames(written), 2 * blockFrames);
        for (const auto frame : changed)
            ASSERT_TRUE(covers(written, frame)) << frame;
        // Taking also empties the report: a second take with no block between has no ranges.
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
    // The window grew from 1000 to 3000 frames, so the first and last frames it gained, 1000 and
    // 2999, must be reported, unless the engine reports everything.
    EXPECT_TRUE(grown.isEverything() || (covers(grown, 1000) && covers(grown, 2999)));

    ASSERT_EQ(engine->clearLoop(loop), vorl::EngineStatus::ok);
    render(1);
    EXPECT_TRUE(engine->takeWrittenFrames(loop).isEverything());

    EXPECT_TRUE(engine->takeWrittenFrames(vorl::invalidVoiceHandle).isEverything()) << "no loop: all unknown";
}

// The audio extent of a loop made over silent buffers follows what its blocks write, not its window: copies
// pass over the rest, so every frame that holds audio must lie in it, whatever the rate.
TEST_F(EngineWrittenFrames, EveryFrameATakeWroteLiesInTheAudioExtentAndTheWindowAloneAddsNothing)
{
    for (const double rate : {1.0, 2.5, -1.0})
    {
        SCOPED_TRACE(rate);
        // Each rate starts from a fresh engine. The old one is replaced before the buffers its
        // loop was made over are cleared, and SetUp is called by hand because gtest runs it once
        // per test, not once per rate.
        engine = std::make_unique<vorl::LooperEngine>();
        loopBuffers.clear();
        SetUp();
        auto made = request(1000, 3000);
        made.contents = vorl::LoopBufferContents::silent;
        const auto created = engine->createLoop(made);
        ASSERT_EQ(created.status, vorl::EngineStatus::ok);
        const auto loop = created.handle;
        const auto& buffers = *loopBuffers.back();
        render(1);
        EXPECT_TRUE(engine->getLoopAudioExtent(loop).spans.empty()) << "a window holds no audio by itself";

        ASSERT_EQ(engine->setPlaybackRate(loop, rate), vorl::EngineStatus::ok);
        ASSERT_EQ(engine->setLoopInputGain(loop, 1.0, 1.0), vorl::EngineStatus::ok);
        ASSERT_EQ(engine->applyTransportAction(loop, vorl::TransportAction::PlayAndRecord),
                  vorl::EngineStatus::ok);
        render(3, 0.25);
        ASSERT_EQ(engine->applyTransportAction(loop, vorl::TransportAction::StopRecording),
                  vorl::EngineStatus::ok);
        // Blocks rendered after the stop come before the extent is read, so anything still written
        // as recording ends is checked too.
        render(4);

        const auto extent = engine->getLoopAudioExtent(loop);
        ASSERT_EQ(extent.status, vorl::EngineStatus::ok);
        std::uint64_t extentFrames = 0;
        for (std::uint32_t i = 0; i < extent.spans.size(); ++i)
            extentFrames += extent.spans[i].end - extent.spans[i].start;
        // Without this bound an extent that simply named the whole buffer would pass the check
        // below.
        EXPECT_LT(extentFrames, 3000u) << "less than the window";
        std::uint32_t sounding = 0;
        // Scans the full capacity and not just the window, so audio written outside the window
        // must lie in the extent as well. A frame counts as sounding when either channel is
        // non-zero.
        for (std::uint32_t frame = 0; frame < capacityFrames; ++frame)
        {
            if (buffers.left[frame] == 0.0 && buffers.right[frame] == 0.0)
                continue;
            ++sounding;
            bool inside = false;
            for (std::uint32_t i = 0; i < extent.spans.size(); ++i)
                inside = inside || (frame >= extent.spans[i].start && frame < extent.spans[i].end);
            ASSERT_TRUE(inside) << frame;
        }
        // Guards against an empty pass: had the take written nothing, the loop above would have
        // checked no frame.
        EXPECT_GT(sounding, 0u);
    }
}
} // namespace
