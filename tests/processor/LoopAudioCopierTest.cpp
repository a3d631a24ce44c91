// Copies of loops made beside audio: how much a block copies, what it passes over, and what the copier does
// when no block comes or the host bypasses the processor.
#include "AudioThreadWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorl::test
{
namespace
{
// The copier's clock, moved by the test alone.
std::atomic<std::int64_t> copierClockMs{3600 * 1000};
std::chrono::steady_clock::time_point copierClock()
{
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(copierClockMs.load()));
}

// A clock that moves a millisecond on at every look, as if each step of a copy took that long.
std::chrono::steady_clock::time_point slowCopierClock()
{
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(++copierClockMs));
}

// Copies whose steps take time, beside a rendering that takes time too. Each look at the copier's clock after
// the copies' first in a block moves it on by one step's time; the processor's clock, looked at once a block as
// its rendering begins, moves it on by the block's rendering. Both in microseconds.
std::atomic<std::int64_t> steppedClockUs{3600 * 1000 * 1000LL};
std::atomic<std::int64_t> stepUs{0};
std::atomic<std::int64_t> renderingUs{0};
std::atomic<std::int64_t> renderedAtUs{0}; // where the last block's rendering ended: its copies begin
std::atomic<bool> copiesBegan{true};
std::chrono::steady_clock::time_point steppedCopierClock()
{
    if (!copiesBegan.exchange(true))
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(steppedClockUs.load()));
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(steppedClockUs += stepUs.load()));
}
double renderingProcessorClock()
{
    renderedAtUs = steppedClockUs += renderingUs.load();
    copiesBegan = false;
    return static_cast<double>(renderedAtUs.load()) * 1e-6;
}
// A step of 128 KiB of memory traffic where memory moves 5 GB/s.
constexpr std::int64_t stepAt5GBpsUs = 26;

// A tone through the whole of the loop's buffers, known to the engine as the loop's audio.
void toneThroughout(VORLProcessor& processor, VoiceHandle loop)
{
    auto& record = *processor.findLoop(loop);
    for (std::size_t i = 0; i < record.left.size(); ++i)
    {
        record.left[i] = 0.5 * std::sin(0.01 * static_cast<double>(i));
        record.right[i] = -record.left[i];
    }
    placeWrittenAudio(processor, loop);
}

// An export copy made on a thread of its own; copied tells when it is done.
struct ExportOnAThread
{
    std::atomic<bool> copied{false};
    LoopExportCopy saved;
    std::thread thread;

    ExportOnAThread(VORLProcessor& processor, VoiceHandle loop)
        : thread(
              [this, &processor, loop]
              {
                  saved = processor.copyLoopForExport(loop);
                  copied = true;
              })
    {
    }
};

// The test thread holds the copy and renders the blocks between its looks, so every share is counted.
std::size_t blocksUntilMatching(VORLProcessor& processor, VoiceHandle loop, const LoopCopyTarget& target)
{
    auto& copier = processor.loopAudioCopier();
    const StructuralChanges::ListHold hold(processor.structuralChanges());
    const auto copy = copier.start(loop, target);
    EXPECT_NE(copy, nullptr);
    std::size_t blocks = 0;
    while (copy != nullptr && !copier.takeBackIfMatching(*copy) && blocks < 10000)
    {
        renderSilence(processor, 64);
        ++blocks;
    }
    return blocks;
}

// A copy's target: two double buffers, or float pairs as a saved chunk holds them (at an odd byte address).
struct CopyTarget
{
    bool floatPairs = false;
    std::vector<double> left, right;
    std::vector<std::uint8_t> bytes;

    CopyTarget(bool pairs, std::size_t frames) : floatPairs(pairs)
    {
        if (pairs)
            bytes.assign(8 * frames + 1, 0);
        else
            left.assign(frames, 0.0), right.assign(frames, 0.0);
    }
    LoopCopyTarget target()
    {
        if (floatPairs)
            return {nullptr, nullptr, bytes.data() + 1};
        return {left.data(), right.data(), nullptr};
    }
    std::pair<double, double> frame(std::size_t i) const
    {
        if (!floatPairs)
            return {left[i], right[i]};
        float pair[2];
        std::memcpy(pair, bytes.data() + 1 + 8 * i, sizeof(pair));
        return {pair[0], pair[1]};
    }
};

TEST(LoopAudioCopier, ABlockCopiesAShareOfBytesAndPassesOverFramesKnownSilent)
{
    for (const bool floatPairs : {false, true})
    {
        SCOPED_TRACE(floatPairs ? "float pairs" : "doubles");
        const auto processor = makePreparedProcessor(64);
        processor->loopAudioCopier().setClock(&copierClock); // no block runs out of time: bytes alone count
        const auto whole = processor->getVoiceHandles().front();
        toneThroughout(*processor, whole);
        const auto& wholeRecord = *processor->findLoop(whole);
        const std::size_t frames = wholeRecord.left.size();
        ASSERT_EQ(frames, 3840000u) << "80 s";

        // Megabytes a block, not a fixed number of frames a block frame: some sixty blocks of 64 frames for
        // an 80 s loop (a quarter of a second), where 256 frames a block frame took 235.
        CopyTarget copied(floatPairs, frames);
        EXPECT_LE(blocksUntilMatching(*processor, whole, copied.target()), 64u);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < frames; ++i)
        {
            const auto [l, r] = copied.frame(i);
            const double expectedLeft =
                floatPairs ? static_cast<float>(wholeRecord.left[i]) : wholeRecord.left[i];
            const double expectedRight =
                floatPairs ? static_cast<float>(wholeRecord.right[i]) : wholeRecord.right[i];
            differing += l != expectedLeft || r != expectedRight;
        }
        EXPECT_EQ(differing, 0u);

        // A second loop holds a second of audio; frames past it hold what no write put there (the engine
        // knows them silent). The copy passes over them: they stay zero in the target.
        const auto shortLoop = processor->addLoop().value();
        std::vector<double> tone(48000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.25 * std::sin(0.02 * static_cast<double>(i));
        ASSERT_EQ(processor->getEngine().loadLoopAudio(shortLoop, {tone.data(), tone.data(), 48000, 48000.0}),
                  EngineStatus::ok);
        renderSilence(*processor);
        auto& shortRecord = *processor->findLoop(shortLoop);
        std::fill(shortRecord.left.begin() + 100000, shortRecord.left.begin() + 100100, 0.75);
        CopyTarget shortCopy(floatPairs, shortRecord.left.size());
        EXPECT_LE(blocksUntilMatching(*processor, shortLoop, shortCopy.target()), 2u);
        EXPECT_EQ(shortCopy.frame(100050).first, 0.0) << "a frame known silent was copied";
        EXPECT_EQ(shortCopy.frame(1000).first, floatPairs ? static_cast<float>(tone[1000]) : tone[1000]);
    }
}

// A tone-free fill of the whole of the loop's buffers, quick to make, known to the engine as the loop's audio.
void rampThroughout(VORLProcessor& processor, VoiceHandle loop)
{
    auto& record = *processor.findLoop(loop);
    for (std::size_t i = 0; i < record.left.size(); ++i)
    {
        record.left[i] = static_cast<double>(i % 997) / 997.0 - 0.5;
        record.right[i] = -record.left[i];
    }
    placeWrittenAudio(processor, loop);
}

std::size_t framesWritten(const CopyTarget& target, std::size_t from, std::size_t to)
{
    std::size_t written = 0;
    for (std::size_t i = from; i < to; ++i)
        written += target.frame(i).first != 0.0f;
    return written;
}

// Target frames whose bytes differ from the loop's buffers as float pairs.
std::size_t framesDiffering(const CopyTarget& target, const LoopRecord& record)
{
    std::size_t differing = 0;
    for (std::size_t i = 0; i < record.left.size(); ++i)
    {
        const float pair[2] = {static_cast<float>(record.left[i]), static_cast<float>(record.right[i])};
        differing += std::memcmp(target.bytes.data() + 1 + sizeof(pair) * i, pair, sizeof(pair)) != 0;
    }
    return differing;
}

// How the copies of several loops start and end.
enum class CopiesTaken
{
    // The first copy has come to match alone (as the copy of a save's short take does) and goes on taking its
    // loop's writes again; the other copies start then, and each is taken back as soon as it matches, the first
    // one's last.
    firstMatchingAloneThenLast,
    // As a host's save takes them (VORLProcessor::copyListedLoopsAudio): all start at once, and each is taken
    // back once it matches and every copy before it in the list has been.
    inListOrder,
};

// Copies of several loops at one step a block, beside loops that record (the first one at least). No copy may
// keep the block's one step from the others.
//
// The bound: copies take the block's first step by turns, so each of n copies has a step within n blocks. A step
// holds framesPerStep frames; a copy of a recording loop spends up to n blocks' writes of them taking those again,
// and copies on with the rest. So frames / (framesPerStep - n * blockFrames) steps, rounded up and one more for
// the first turn, n blocks apart, bound every copy (a copy of a loop that does not record needs fewer); and a few
// blocks to spare. Each copy is checked byte for byte as it is taken back. A recording loop that jumps writes a
// block's frames a block too, but in many places apart.
void copiesTakeTurnsAtOneStepABlock(VORLProcessor& processor, const std::vector<VoiceHandle>& loops,
                                    std::size_t recordingLoops, CopiesTaken taken, bool firstLoopJumps,
                                    int blockFrames, const std::function<void()>& renderBlock,
                                    LoopAudioCopier::Clock clock, VORLProcessor::ClockFunction processorClock)
{
    auto& copier = processor.loopAudioCopier();
    const StructuralChanges::ListHold hold(processor.structuralChanges());
    const std::size_t frames = processor.findLoop(loops.front())->left.size();
    const std::size_t loopCount = loops.size();
    std::vector<CopyTarget> targets;
    targets.reserve(loopCount);
    std::vector<std::unique_ptr<LoopAudioCopier::Copy>> copies;
    const auto startCopy = [&](VoiceHandle loop)
    {
        targets.emplace_back(true, frames);
        copies.push_back(copier.start(loop, targets.back().target()));
        return copies.back() != nullptr;
    };
    copier.setClock(clock);
    processor.setClock(processorClock);

    constexpr std::size_t framesPerStep = 128 * 1024 / 24;
    ASSERT_TRUE(startCopy(loops.front()));
    std::size_t blocksRecorded = 0;
    if (taken == CopiesTaken::firstMatchingAloneThenLast)
    {
        // The first copy alone, until its last frame is copied: from then on it matches after every block.
        const auto& firstRecord = *processor.findLoop(loops.front());
        const auto lastFrameCopied = [&] {
            return targets.front().frame(frames - 1).second ==
                   static_cast<float>(firstRecord.right[frames - 1]);
        };
        const std::size_t mostBlocksAlone =
            frames / (framesPerStep - static_cast<std::size_t>(blockFrames)) + 8;
        for (; blocksRecorded < mostBlocksAlone && !lastFrameCopied(); ++blocksRecorded)
            renderBlock();
        ASSERT_TRUE(lastFrameCopied())
            << "the first copy alone did not match in " << mostBlocksAlone << " blocks";
    }
    for (std::size_t i = 1; i < loopCount; ++i)
        ASSERT_TRUE(startCopy(loops[i])) << "copy " << i;

    const std::size_t aheadInATurn = framesPerStep - loopCount * static_cast<std::size_t>(blockFrames);
    const std::size_t mostBlocks = loopCount * ((frames + aheadInATurn - 1) / aheadInATurn + 1) + 8;
    std::vector<bool> takenBack(loopCount, false);
    std::size_t takenBackCount = 0;
    std::size_t blocks = 0;
    while (takenBackCount < loopCount && blocks < mostBlocks)
    {
        renderBlock();
        ++blocks;
        ++blocksRecorded;
        for (std::size_t i = 0; i < loopCount; ++i)
        {
            const bool inTurn = taken == CopiesTaken::inListOrder ? i == takenBackCount
                                                                  : i != 0 || takenBackCount == loopCount - 1;
            if (takenBack[i] || !inTurn || !copier.takeBackIfMatching(*copies[i]))
                continue;
            takenBack[i] = true;
            ++takenBackCount;
            EXPECT_EQ(framesDiffering(targets[i], *processor.findLoop(loops[i])), 0u) << "copy " << i;
        }
    }
    std::string waiting;
    for (std::size_t i = 0; i < loopCount; ++i)
        if (!takenBack[i])
            waiting += " " + std::to_string(i);
    EXPECT_EQ(takenBackCount, loopCount)
        << "within " << mostBlocks << " blocks; copies never matched:" << waiting;
    // Each recording loop overdubbed its tone all along, a block's frames a block (looked at every 61st frame);
    // one that jumps, in places apart: a place for every four blocks at least (a jump every block or two, some
    // landing on places written before).
    constexpr std::size_t stride = 61;
    for (std::size_t i = 0; i < recordingLoops; ++i)
    {
        const auto& record = *processor.findLoop(loops[i]);
        EXPECT_TRUE(processor.getEngine().getLoopState(loops[i]).isRecording) << "loop " << i;
        if (i == 0 && firstLoopJumps)
        {
            std::size_t places = 0;
            bool inPlace = false;
            for (std::size_t frame = 0; frame < frames; ++frame)
            {
                const bool overdubbed =
                    record.left[frame] != 0.5 * std::sin(0.01 * static_cast<double>(frame));
                places += overdubbed && !inPlace;
                inPlace = overdubbed;
            }
            EXPECT_GE(4 * places, blocksRecorded) << "the jumping loop overdubbed " << places << " places";
            continue;
        }
        std::size_t overdubbed = 0;
        for (std::size_t frame = 0; frame < frames; frame += stride)
            overdubbed += record.left[frame] != 0.5 * std::sin(0.01 * static_cast<double>(frame));
        EXPECT_GE((overdubbed + 1) * stride, blocksRecorded * static_cast<std::size_t>(blockFrames))
            << "loop " << i;
    }
}

// A block copies while its time lasts, not only while its share of bytes does: memory that moves slowly (at
// times half as fast on the build machine) must not take a block past its share of the period. The time counts
// from the block's start (a fifth of the period), but a long rendering still leaves the copies a tenth of it,
// so that a save ends. Copies that match keep the same time: one whose loop's audio is placed anew starts
// again, and what a grown window brings waits for later blocks, the copy no longer matching until they have
// taken it again. A loop that records beside a copy writes a block's frames behind it: each block, allowed one
// step after a long rendering, still moves the copy on by a step less those frames, so a save ends.
TEST(LoopAudioCopier, ABlockStopsCopyingWhenItsTimeIsUp)
{
    enum class Copying
    {
        fromTheStart,
        againAfterMatching,
        afterTheWindowGrows, // from 1 s, in two loops whose copies match, as a save's do
        besideARecording, // the loop overdubs a sine throughout, on the stepped clock until the copy matches
        // The first loop's copy has come to match beside its recording, then the other loops' copies start
        besideAMatchingCopyOfARecording,
        whileEveryLoopRecords, // as above, and every loop records
        // Every loop records, the first one's head cut to another place of its window (as a slice key does)
        // after one block and after two in turn; the copies start and are taken back as a save's are
        besideAnOverdubThatJumps,
    };
    struct Case
    {
        const char* name;
        int blockFrames;
        Copying copying;
        LoopAudioCopier::Clock clock;
        VORLProcessor::ClockFunction processorClock;
        std::int64_t renderingUs;
        std::int64_t stepUs;
        std::size_t leastSteps;
        std::size_t mostSteps;
        double grownWindowSeconds;
        std::size_t loopCount = 1;
    };
    const Case cases[] = {
        {"each step takes a millisecond", 64, Copying::fromTheStart, &slowCopierClock, nullptr, 0, 0, 1, 1,
         0.0},
        {"a matching copy starts again, each step a millisecond", 64, Copying::againAfterMatching,
         &slowCopierClock, nullptr, 0, 0, 1, 1, 0.0},
        // A fifth of 85 ms from the block's start: 17 steps, and the looks before the first.
        {"a matching copy starts again in a long block, each step a millisecond", 4096,
         Copying::againAfterMatching, &slowCopierClock, nullptr, 0, 0, 1, 17, 0.0},
        // The rendering took 0.35 ms, past the short block's time for copies; a tenth of its 1.33 ms is left,
        // five steps of 26 us, and the block takes them all.
        {"the block's rendering took all of its time for copies", 64, Copying::fromTheStart,
         &steppedCopierClock, &renderingProcessorClock, 350, stepAt5GBpsUs, 5, 5, 0.0},
        {"a matching copy's window grows to 2.5 s, each step a millisecond", 64, Copying::afterTheWindowGrows,
         &slowCopierClock, nullptr, 0, 0, 1, 1, 2.5},
        {"a matching copy's window grows to 80 s in a long block, each step a millisecond", 4096,
         Copying::afterTheWindowGrows, &slowCopierClock, nullptr, 0, 0, 1, 17, 80.0},
        // A tenth of the period is left after the rendering, room for one step alone.
        {"a loop records beside the copy, one step of 80 us after 400 us of rendering", 64,
         Copying::besideARecording, &steppedCopierClock, &renderingProcessorClock, 400, 80, 1, 1, 0.0},
        {"a loop records beside the copy, one step of 120 us after 900 us of rendering", 64,
         Copying::besideARecording, &steppedCopierClock, &renderingProcessorClock, 900, 120, 1, 1, 0.0},
        {"a loop records beside the copy in blocks of 128, one step of 150 us after 1.5 ms of rendering", 128,
         Copying::besideARecording, &steppedCopierClock, &renderingProcessorClock, 1500, 150, 1, 1, 0.0},
        // One step a block, as above, for copies that take turns.
        {"2 loops, the first records and its copy matches, one step a block", 64,
         Copying::besideAMatchingCopyOfARecording, &steppedCopierClock, &renderingProcessorClock, 400, 80, 1,
         1, 0.0, 2},
        {"16 loops, the first records and its copy matches, one step a block", 64,
         Copying::besideAMatchingCopyOfARecording, &steppedCopierClock, &renderingProcessorClock, 400, 80, 1,
         1, 0.0, 16},
        {"2 loops record, the first one's copy matches, one step a block", 64, Copying::whileEveryLoopRecords,
         &steppedCopierClock, &renderingProcessorClock, 400, 80, 1, 1, 0.0, 2},
        {"16 loops record, the first one's copy matches, one step a block", 64,
         Copying::whileEveryLoopRecords, &steppedCopierClock, &renderingProcessorClock, 400, 80, 1, 1, 0.0,
         16},
        {"a save of 16 loops that record, the first with a jump every block or two, one step a block", 64,
         Copying::besideAnOverdubThatJumps, &steppedCopierClock, &renderingProcessorClock, 400, 80, 1, 1, 0.0,
         16},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto processor = makePreparedProcessor(c.blockFrames);
        std::vector<VoiceHandle> loops{processor->getVoiceHandles().front()};
        if (c.copying == Copying::afterTheWindowGrows)
            loops.push_back(processor->addLoop().value());
        while (loops.size() < c.loopCount)
            loops.push_back(processor->addLoop().value());
        for (const auto loop : loops)
        {
            toneThroughout(*processor, loop);
            if (c.copying == Copying::afterTheWindowGrows)
            {
                ASSERT_EQ(processor->getEngine().setLoopWindowSeconds(loop, 0.0, 1.0), EngineStatus::ok);
            }
        }
        renderSilence(*processor, c.blockFrames);
        const std::size_t frames = processor->findLoop(loops.front())->left.size();
        const bool jumping = c.copying == Copying::besideAnOverdubThatJumps;
        const bool takingTurns = c.copying == Copying::besideAMatchingCopyOfARecording ||
                                 c.copying == Copying::whileEveryLoopRecords || jumping;
        const bool recording = c.copying == Copying::besideARecording || takingTurns;
        juce::MidiBuffer midi;
        long long inputFrame = 0;
        std::uint32_t jumpSeed = 12345;
        const auto renderBlock = [&]
        {
            if (!recording)
                return renderSilence(*processor, c.blockFrames);
            // Places spread over the whole window.
            if (jumping && inputFrame / c.blockFrames % 3 != 2)
            {
                jumpSeed = jumpSeed * 1664525u + 1013904223u;
                ASSERT_EQ(processor->getEngine().setPlaybackPositionInWindow(loops.front(),
                                                                             jumpSeed / 4294967296.0),
                          EngineStatus::ok);
            }
            auto input = sineBlock(c.blockFrames, inputFrame, 1234.5);
            runBlock(*processor, input, midi);
            inputFrame += c.blockFrames;
        };
        const std::size_t recordingLoops =
            c.copying == Copying::whileEveryLoopRecords || jumping ? loops.size() : 1;
        if (recording)
        {
            for (std::size_t i = 0; i < recordingLoops; ++i)
                ASSERT_EQ(
                    processor->getEngine().applyTransportAction(loops[i], TransportAction::PlayAndRecord),
                    EngineStatus::ok);
            renderBlock();
            for (std::size_t i = 0; i < recordingLoops; ++i)
                ASSERT_TRUE(processor->getEngine().getLoopState(loops[i]).isRecording) << "loop " << i;
        }
        if (takingTurns)
        {
            renderingUs = c.renderingUs;
            stepUs = c.stepUs;
            copiesTakeTurnsAtOneStepABlock(*processor, loops, recordingLoops,
                                           jumping ? CopiesTaken::inListOrder
                                                   : CopiesTaken::firstMatchingAloneThenLast,
                                           jumping, c.blockFrames, renderBlock, c.clock, c.processorClock);
            processor->setClock(nullptr);
            processor->loopAudioCopier().setClock(&copierClock);
            continue;
        }

        auto& copier = processor->loopAudioCopier();
        copier.setClock(&copierClock);
        const StructuralChanges::ListHold hold(processor->structuralChanges());
        std::vector<CopyTarget> targets;
        std::vector<std::unique_ptr<LoopAudioCopier::Copy>> copies;
        targets.reserve(loops.size());
        for (const auto loop : loops)
        {
            targets.emplace_back(true, frames);
            copies.push_back(copier.start(loop, targets.back().target()));
            ASSERT_NE(copies.back(), nullptr);
        }
        // The frames the measured block may write, zero before it.
        std::size_t from = 0;
        std::size_t to = frames;
        if (c.copying != Copying::fromTheStart && !recording)
        {
            // Twice the blocks an 80 s loop takes to match at 64 frames; they go on matching.
            for (int block = 0; block < 128; ++block)
                renderSilence(*processor, c.blockFrames);
            for (const auto& target : targets)
                ASSERT_EQ(framesWritten(target, 0, frames), frames - 1) << "the tone is 0 at frame 0 alone";
            // With nothing written, a block looks at the clock for its start alone.
            const auto before = copierClockMs.load();
            copier.setClock(&slowCopierClock);
            renderSilence(*processor, c.blockFrames);
            copier.setClock(&copierClock);
            EXPECT_EQ(copierClockMs.load() - before, 1);
        }
        if (c.copying == Copying::againAfterMatching)
        {
            std::fill(targets.front().bytes.begin(), targets.front().bytes.end(), std::uint8_t{0});
            // Placed anew, as a load does: the copy starts again.
            placeWrittenAudio(*processor, loops.front());
        }
        if (c.copying == Copying::afterTheWindowGrows)
        {
            from = 48000;
            to = static_cast<std::size_t>(c.grownWindowSeconds * 48000);
            for (std::size_t i = 0; i < loops.size(); ++i)
            {
                std::fill(targets[i].bytes.begin() + static_cast<std::ptrdiff_t>(1 + 8 * from),
                          targets[i].bytes.begin() + static_cast<std::ptrdiff_t>(1 + 8 * to),
                          std::uint8_t{0});
                ASSERT_EQ(processor->getEngine().setLoopWindowSeconds(loops[i], 0.0, c.grownWindowSeconds),
                          EngineStatus::ok);
            }
        }
        renderingUs = c.renderingUs;
        stepUs = c.stepUs;
        copier.setClock(c.clock);
        processor->setClock(c.processorClock);
        renderBlock();
        if (!recording)
        {
            processor->setClock(nullptr);
            copier.setClock(&copierClock);
        }
        // Steps of 128 KiB at 24 bytes a frame; the block's share of bytes would have been 2 MiB at 64 frames,
        // 128 MiB at 4,096.
        constexpr std::size_t framesPerStep = 128 * 1024 / 24;
        std::size_t written = 0;
        std::vector<bool> takenBack(loops.size(), false);
        for (std::size_t i = 0; i < loops.size(); ++i)
        {
            takenBack[i] = copier.takeBackIfMatching(*copies[i]);
            EXPECT_FALSE(takenBack[i]) << "copy " << i;
            written += framesWritten(targets[i], from, to);
        }
        EXPECT_GT(written, (c.leastSteps - 1) * framesPerStep);
        EXPECT_LE(written, c.mostSteps * (framesPerStep + 1));
        if (recording)
        {
            // The head records from 60 s on, ahead of the copy for three quarters of it and behind after. At
            // worst every block writes behind it: a step less the block's frames a block, and a few to spare.
            const std::size_t mostBlocks =
                frames / (framesPerStep - static_cast<std::size_t>(c.blockFrames)) + 8;
            std::size_t blocks = 0;
            bool matched = takenBack.front();
            while (!matched && blocks < 3 * mostBlocks)
            {
                renderBlock();
                ++blocks;
                matched = copier.takeBackIfMatching(*copies.front());
            }
            processor->setClock(nullptr);
            copier.setClock(&copierClock);
            EXPECT_TRUE(matched) << "no match in " << blocks << " blocks";
            EXPECT_LE(blocks, mostBlocks);
            const auto& record = *processor->findLoop(loops.front());
            EXPECT_EQ(framesDiffering(targets.front(), record), 0u);
            EXPECT_TRUE(processor->getEngine().getLoopState(loops.front()).isRecording);
            std::size_t overdubbed = 0;
            for (std::size_t i = 0; i < frames; ++i)
                overdubbed += record.left[i] != 0.5 * std::sin(0.01 * static_cast<double>(i));
            EXPECT_GE(overdubbed, blocks * static_cast<std::size_t>(c.blockFrames))
                << "the loop recorded " << overdubbed << " frames in " << blocks << " blocks";
            continue;
        }
        if (c.copying != Copying::afterTheWindowGrows)
            continue;

        // On a clock that stands still, the blocks after take the rest again and the copies match once more.
        for (std::size_t i = 0; i < loops.size(); ++i)
        {
            int blocks = 0;
            while (!takenBack[i] && !copier.takeBackIfMatching(*copies[i]) && blocks < 1000)
            {
                renderSilence(*processor, c.blockFrames);
                ++blocks;
            }
            EXPECT_LT(blocks, 1000) << "copy " << i << " matches no more";
            EXPECT_EQ(framesDiffering(targets[i], *processor->findLoop(loops[i])), 0u) << "copy " << i;
        }
    }
}

// A save of eight full 80 s loops at one block length, blocks whose rendering takes 30 % of their period,
// memory that moves 5 GB/s. A setup that fails ends this block length's run alone; the save's outcome is
// reported.
void saveUnderAHeavyRendering(int blockFrames)
{
    constexpr std::size_t loopCount = 8;
    const auto processor = makePreparedProcessor(blockFrames);
    std::vector<VoiceHandle> loops{processor->getVoiceHandles().front()};
    while (loops.size() < loopCount)
        loops.push_back(processor->addLoop().value());
    for (const auto loop : loops)
        rampThroughout(*processor, loop);
    renderSilence(*processor, blockFrames);

    auto& copier = processor->loopAudioCopier();
    const StructuralChanges::ListHold hold(processor->structuralChanges());
    std::vector<CopyTarget> targets;
    std::vector<std::unique_ptr<LoopAudioCopier::Copy>> copies;
    targets.reserve(loopCount);
    for (const auto loop : loops)
    {
        ASSERT_EQ(processor->findLoop(loop)->left.size(), 3840000u) << "80 s";
        targets.emplace_back(true, processor->findLoop(loop)->left.size());
        copies.push_back(copier.start(loop, targets.back().target()));
        ASSERT_NE(copies.back(), nullptr);
    }

    const double periodUs = 1e6 * blockFrames / 48000.0;
    renderingUs = std::llround(0.3 * periodUs);
    stepUs = stepAt5GBpsUs;
    copier.setClock(&steppedCopierClock);
    processor->setClock(&renderingProcessorClock);
    const int blocksInThreeSeconds = 3 * 48000 / blockFrames;
    int blocks = 0;
    std::int64_t mostAddedUs = 0;
    std::vector<bool> done(loopCount, false);
    std::size_t doneCount = 0;
    while (doneCount < loopCount && blocks < blocksInThreeSeconds)
    {
        renderSilence(*processor, blockFrames);
        ++blocks;
        mostAddedUs = std::max(mostAddedUs, steppedClockUs.load() - renderedAtUs.load());
        for (std::size_t i = 0; i < loopCount; ++i)
            if (!done[i] && copier.takeBackIfMatching(*copies[i]))
            {
                done[i] = true;
                ++doneCount;
            }
    }
    processor->setClock(nullptr);
    copier.setClock(&copierClock);
    EXPECT_EQ(doneCount, loopCount) << "not saved within 3 s of audio (" << blocks << " blocks)";
    EXPECT_LE(static_cast<double>(mostAddedUs), 0.1 * periodUs);
    for (std::size_t i = 0; i < loopCount; ++i)
    {
        if (!done[i])
            continue;
        const auto& record = *processor->findLoop(loops[i]);
        for (const std::size_t frame : {std::size_t{0}, std::size_t{1234567}, record.left.size() - 1})
            EXPECT_EQ(targets[i].frame(frame).second, static_cast<float>(record.right[frame]));
    }
}

// However long blocks take to render, a save ends within a few seconds of audio, and each block's copies stay
// a small part of it. A block that only took one step after a long rendering would take minutes of audio at
// 4,096 frames.
TEST(LoopAudioCopier, UnderAHeavyRenderingASaveEndsSoonAndBlocksCopyATenthOfTheirPeriod)
{
    for (const int blockFrames : {64, 1024, 4096})
    {
        SCOPED_TRACE(blockFrames);
        saveUnderAHeavyRendering(blockFrames);
    }
}

// A save copies its loops side by side: a long block's share goes on to the next loop once one is done, so
// blocks of 4,096 frames save as fast as short ones instead of one loop a block.
TEST(LoopAudioCopier, CopiesSideBySideShareALongBlock)
{
    constexpr int longBlock = 4096;
    const auto processor = makePreparedProcessor(longBlock);
    processor->loopAudioCopier().setClock(&copierClock); // no block runs out of time: bytes alone count
    std::vector<double> tone(10 * 48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25 * std::sin(0.02 * static_cast<double>(i));
    std::vector<VoiceHandle> loops{processor->getVoiceHandles().front()};
    while (loops.size() < 3)
        loops.push_back(processor->addLoop().value());
    for (const auto loop : loops)
        ASSERT_EQ(processor->getEngine().loadLoopAudio(
                      loop, {tone.data(), tone.data(), static_cast<std::uint32_t>(tone.size()), 48000.0}),
                  EngineStatus::ok);
    renderSilence(*processor, longBlock);

    auto& copier = processor->loopAudioCopier();
    const StructuralChanges::ListHold hold(processor->structuralChanges());
    std::vector<CopyTarget> targets;
    std::vector<std::unique_ptr<LoopAudioCopier::Copy>> copies;
    for (const auto loop : loops)
    {
        targets.emplace_back(true, processor->findLoop(loop)->left.size());
        copies.push_back(copier.start(loop, targets.back().target()));
        ASSERT_NE(copies.back(), nullptr);
    }
    // Ten seconds of each, 35 MB of memory traffic in all: one block of 4,096 frames may move 128 MiB.
    renderSilence(*processor, longBlock);
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(copier.takeBackIfMatching(*copies[i])) << "not copied within the block";
        EXPECT_EQ(targets[i].frame(tone.size() - 1).first, static_cast<float>(tone.back()));
    }
}

// A copy into a saved chunk writes only pages made ready: a block stops short of the others, whose first write
// would fault them in on the audio thread (on some systems a large page zeroed, memory compacted). While the
// owner waits, it makes ready the pages the copy stopped at and those of the loop's audio.
TEST(LoopAudioCopier, ABlockWritesOnlyChunkPagesMadeReadyAndTheOwnerReadiesTheRest)
{
    const auto processor = makePreparedProcessor(64);
    const auto loop = processor->getVoiceHandles().front();
    toneThroughout(*processor, loop);
    const auto& record = *processor->findLoop(loop);
    const std::size_t frames = record.left.size();
    constexpr std::size_t bytesPerFrame = 2 * sizeof(float);

    CopyTarget copied(true, frames);
    pages::ReadyPieces chunkPages;
    ASSERT_TRUE(chunkPages.cover(copied.bytes.data(), copied.bytes.size()));
    chunkPages.makeReady(0, 1 + bytesPerFrame * frames / 4);
    auto target = copied.target();
    target.readyPieces = &chunkPages;
    target.readyOffset = 1;

    auto& copier = processor->loopAudioCopier();
    copier.setClock(&copierClock); // no block runs out of time: bytes alone count, however slow the machine
    const StructuralChanges::ListHold hold(processor->structuralChanges());
    const auto copy = copier.start(loop, target);
    ASSERT_NE(copy, nullptr);
    for (int block = 0; block < 200; ++block) // the whole loop's worth of shares, three times over
        renderSilence(*processor, 64);
    EXPECT_FALSE(copier.takeBackIfMatching(*copy));
    const std::size_t readyEnd = chunkPages.readyEnd(1, copied.bytes.size());
    ASSERT_GE(readyEnd, 1 + bytesPerFrame * frames / 4);
    ASSERT_LT(readyEnd, copied.bytes.size());
    EXPECT_TRUE(std::all_of(copied.bytes.begin() + static_cast<std::ptrdiff_t>(readyEnd), copied.bytes.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "a page not made ready was written";
    const std::size_t lastReadyFrame = (readyEnd - 1) / bytesPerFrame - 1;
    EXPECT_EQ(copied.frame(lastReadyFrame).first, static_cast<float>(record.left[lastReadyFrame]));

    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            while (!stop.load())
                renderSilence(*processor, 64);
        });
    const bool finished = copier.finish(*copy);
    stop = true;
    audio.join();
    ASSERT_TRUE(finished);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const auto [l, r] = copied.frame(i);
        differing += l != static_cast<float>(record.left[i]) || r != static_cast<float>(record.right[i]);
    }
    EXPECT_EQ(differing, 0u);
}

// Whether blocks run is told from what the processor knows, at once: audio released, processing suspended,
// or no block for a few of the prepared block's length. With the copier's clock standing still otherwise,
// each save below is made with blocks held off alone.
TEST(LoopAudioCopier, WithNoBlocksRunningACopyGoesOnAtOnce)
{
    const auto processor = makePreparedProcessor(64);
    processor->loopAudioCopier().setClock(&copierClock);
    const auto loop = processor->getVoiceHandles().front();
    toneThroughout(*processor, loop);
    renderSilence(*processor, 64); // the last block came at the clock's time
    const auto& record = *processor->findLoop(loop);

    struct Case
    {
        const char* name;
        std::function<void()> stopBlocks;
        std::function<void()> startBlocks;
    };
    const Case cases[] = {
        {"no block for four blocks' length and a late wake-up's", [] { copierClockMs += 26; }, [] {}},
        {"audio released", [&] { processor->releaseResources(); },
         [&] { processor->prepareToPlay(48000.0, 64); }},
        {"processing suspended", [&] { processor->suspendProcessing(true); },
         [&] { processor->suspendProcessing(false); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        renderSilence(*processor, 64);
        c.stopBlocks();
        const auto copied = processor->copyLoopForExport(loop);
        c.startBlocks();
        ASSERT_EQ(copied.status, EngineStatus::ok);
        EXPECT_TRUE(copied.left == record.left && copied.right == record.right);
    }
}

// Some systems wake the audio thread several milliseconds late now and then while the host plays on: a block
// that late is no stopped host, and the copier holds no block off for it. The copy goes on once blocks have
// stopped for a late wake-up's length longer.
TEST(LoopAudioCopier, ABlockAFewMillisecondsLateIsNoStoppedHost)
{
    const auto processor = makePreparedProcessor(64);
    processor->loopAudioCopier().setClock(&copierClock);
    const auto loop = processor->getVoiceHandles().front();
    toneThroughout(*processor, loop);
    renderSilence(*processor, 64);
    // Four blocks' length (5.3 ms) and a wake-up 5 ms late.
    copierClockMs += 11;

    ExportOnAThread saver(*processor, loop);
    // Held off step by step, the copy of an 80 s loop would be done in a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(saver.copied.load()) << "blocks held off for a late block";
    copierClockMs += 20;
    saver.thread.join();
    ASSERT_EQ(saver.saved.status, EngineStatus::ok);
    const auto& record = *processor->findLoop(loop);
    EXPECT_TRUE(saver.saved.left == record.left && saver.saved.right == record.right);
}

// With no blocks running, the copier holds blocks off a step at a time, and a clear under way is zeroed in
// such steps too: between two of them the callback lock is free while the clear is still under way, not its
// 61 MB zeroed in one hold.
TEST(LoopAudioCopier, WithNoBlocksRunningAClearIsZeroedAStepAtATime)
{
    const auto processor = makePreparedProcessor(64);
    const auto loop = processor->getVoiceHandles().front();
    auto& engine = processor->getEngine();
    auto& callback = processor->getCallbackLock();
    // A look between two steps needs this thread to run while the copier pauses: on a busy machine a clear's
    // fifteen pauses can all pass without it, so the clear is made again a few times until one look comes.
    int looksUnderWayBetweenSteps = 0;
    for (int attempt = 0; attempt < 5 && looksUnderWayBetweenSteps == 0; ++attempt)
    {
        processor->prepareToPlay(48000.0, 64);
        toneThroughout(*processor, loop);
        ASSERT_EQ(engine.clearLoop(loop), EngineStatus::ok);
        renderSilence(*processor, 64); // the clear lands: its buffers are zeroed a share a block from here
        processor->releaseResources();

        ExportOnAThread saver(*processor, loop);
        // Looks at the callback lock as a block would, without waiting for it, and at whether the clear has
        // frames left to zero (published for any thread).
        bool heldByTheCopier = false;
        while (!saver.copied.load())
        {
            const bool free = callback.tryEnter();
            if (free)
                callback.exit();
            heldByTheCopier = heldByTheCopier || !free;
            if (free && heldByTheCopier && engine.getLoopWriteState(loop).writing)
                ++looksUnderWayBetweenSteps;
        }
        saver.thread.join();
        ASSERT_EQ(saver.saved.status, EngineStatus::ok);
        EXPECT_TRUE(
            std::all_of(saver.saved.left.begin(), saver.saved.left.end(), [](double v) { return v == 0.0; }));
    }
    EXPECT_GT(looksUnderWayBetweenSteps, 0) << "the whole clear was zeroed in the first step";
}

// The host's bypass (its wrapper calls processBlockBypassed under the callback lock): the copy and a clear's
// zeroing go on in those blocks as in played ones, so the copier never holds a block off.
TEST(LoopAudioCopier, WhileTheHostBypassesCopiesAndClearsGoOnInItsBlocks)
{
    const auto processor = makePreparedProcessor(64);
    processor->loopAudioCopier().setClock(&copierClock);
    const auto loop = processor->getVoiceHandles().front();
    toneThroughout(*processor, loop);
    ASSERT_EQ(processor->getEngine().clearLoop(loop), EngineStatus::ok);
    renderSilence(*processor, 64);

    std::atomic<bool> stop{false};
    std::atomic<int> blocksHeldOff{0};
    std::atomic<int> blocks{0};
    std::thread host(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 64);
            juce::MidiBuffer midi;
            auto& callback = processor->getCallbackLock();
            while (!stop.load())
            {
                if (!callback.tryEnter())
                {
                    ++blocksHeldOff;
                    callback.enter();
                }
                buffer.clear();
                processor->processBlockBypassed(buffer, midi);
                callback.exit();
                ++blocks;
                std::this_thread::yield();
            }
        });
    const auto saved = processor->copyLoopForExport(loop);
    stop = true;
    host.join();
    ASSERT_EQ(saved.status, EngineStatus::ok);
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(blocksHeldOff.load(), 0);
    EXPECT_TRUE(std::all_of(saved.left.begin(), saved.left.end(), [](double v) { return v == 0.0; }))
        << "the copy holds what the clear left: silence";
}
} // namespace
} // namespace vorl::test
