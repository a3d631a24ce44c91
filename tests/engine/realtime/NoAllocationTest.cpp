// The audio thread never touches the heap: everything it calls into the engine, block after block, runs with
// the counting allocator switched on and must leave the counts at zero.
#include "HeapUseCounter.h"
#include "engine/LooperEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using vorl::EngineEventKind;
using vorl::EngineStatus;
using vorl::TransportAction;

constexpr double sampleRateHz = 48000.0;
constexpr std::uint32_t loopCount = 16;
constexpr std::uint32_t maxBlockFrames = 512;
constexpr std::uint32_t capacityFrames = 9600; // 0.2 s a loop keeps the fixture small
constexpr double windowSeconds = 0.15;
// Three seconds: 1125 blocks of 128 frames, or 966 blocks of the Split pattern, enough for the
// rarest action below (one block in 97) to come round several times.
constexpr std::uint64_t renderedFrames = 3 * 48000;

TEST(HeapUseCounterTest, CountsOnlyTheThreadThatAskedForIt)
{
    heapuse::resetCounts();
    std::atomic<bool> mainThreadCounting{false};
    std::thread other(
        [&]
        {
            // Holds the other thread back until the main thread is counting, so its allocation
            // falls inside the scope and would show up if the flag were shared.
            while (!mainThreadCounting.load())
                std::this_thread::yield();
            delete new std::array<double, 8>;
        });
    {
        heapuse::CountingScope counting;
        mainThreadCounting.store(true);
        // Calling the operator directly and keeping the pointer volatile stops the compiler from
        // dropping an otherwise pointless allocation.
        void* volatile counted = ::operator new(64);
        ::operator delete(counted);
        // Joined inside the scope, so the other thread's new and delete are over before counting
        // ends.
        other.join();
    }
    // Made after the scope has closed: a count of 2 would mean its destructor left the flag on.
    void* volatile uncounted = ::operator new(64);
    ::operator delete(uncounted);
    const heapuse::Counts counts = heapuse::counted();
    EXPECT_EQ(counts.allocations, 1u);
    EXPECT_EQ(counts.frees, 1u);
}

// Sixteen loops over small caller buffers with every stage on (tape, post filters, rates other than 1, feeds
// from the previous loop, reverb sends, FVerb and shimmer), and an audio callback that drives them the way the
// processor does: transport, windows, jumps, notes, parameter patches, rates, clears, loops destroyed and
// created again, levels and event draining, all from the thread that renders.
class AudioThreadScene
{
  public:
    explicit AudioThreadScene(const std::vector<std::uint32_t>& blockPattern) : blockPattern(blockPattern)
    {
        // All the setup here may allocate, since the test builds the scene before it starts to
        // count.
        EXPECT_EQ(engine->prepare({sampleRateHz, loopCount, maxBlockFrames}), EngineStatus::ok);
        for (std::uint32_t i = 0; i < maxBlockFrames; ++i)
        {
            // A sawtooth with a period of 64 frames, 750 Hz at this sample rate, running from -0.3
            // up to about 0.29; the right channel is its inverse.
            inputLeft[i] = 0.3 * ((i % 64) / 32.0 - 1.0);
            inputRight[i] = -inputLeft[i];
        }
        count(engine->setReverbShimmerPercent(80.0));
        count(engine->setWetLevelDb(-3.0));
        count(engine->setDryLevelDb(-12.0));
        for (std::uint32_t loop = 0; loop < loopCount; ++loop)
            handles[loop] = create(loop);
        // A second pass, because feedFromNeighbours needs the handles of the loops on both sides
        // to exist.
        for (std::uint32_t loop = 0; loop < loopCount; ++loop)
            feedFromNeighbours(loop);
    }

    void renderAll()
    {
        std::uint64_t frames = 0;
        // Ends at the first block that reaches renderedFrames, so the Split pattern runs a little
        // over, to 144210 frames. Pattern entries must stay within 1 to maxBlockFrames, the size
        // of the block buffers.
        for (std::uint32_t block = 0; frames < renderedFrames; ++block)
        {
            const std::uint32_t n = blockPattern[block % blockPattern.size()];
            audioCallback(block, n);
            frames += n;
        }
    }

    std::uint32_t failures() const { return failedCalls; }
    std::uint64_t eventsOf(EngineEventKind kind) const { return eventCounts[static_cast<std::size_t>(kind)]; }

  private:
    // Runs both in the constructor and in the counted callback, so it must not allocate itself:
    // the sample memory comes from the vectors in buffers, sized beforehand. A loop number may be
    // created again only after its old loop is destroyed, as both use the same buffers.
    vorl::VoiceHandle create(std::uint32_t loop)
    {
        vorl::LoopCreateRequest request;
        request.left = buffers[loop].left.data();
        request.right = buffers[loop].right.data();
        request.capacityFrames = capacityFrames;
        request.startSeconds = 0.01 * (loop % 4);
        request.lengthSeconds = windowSeconds - 0.02 * (loop % 3);
        request.inputGainLeft = 1.0;
        request.inputGainRight = 1.0;
        request.recordKeepGain = 0.9;
        request.keepFilterHz = 4000.0;
        request.note.resetEverySeconds = 0.5;
        request.tapeStopMode = 3;
        const vorl::VoiceHandleResult created = engine->createLoop(request);
        count(created.status);
        const vorl::VoiceHandle handle = created.handle;
        count(engine->setPlaybackRate(handle, rateOf(loop, 0)));
        count(engine->setTapePregain(handle, 1.5));
        count(engine->setTapeBias(handle, 0.3));
        count(engine->setTapeBassBoostDb(handle, 6.0));
        count(engine->setPostHighpassHz(handle, 60.0));
        count(engine->setPostLowpassHz(handle, 9000.0));
        count(engine->setReverbSend(handle, 0.3));
        return handle;
    }

    // Forwards, backwards, interpolated and whole-frame rates side by side, changing as blocks go by.
    static double rateOf(std::uint32_t loop, std::uint32_t block)
    {
        constexpr std::array<double, 4> rates{1.37, -0.8, 1.0, 2.5};
        // The integer division moves on only at multiples of 101, the blocks at which
        // audioCallback sets all rates again. Loop 2 starts at index 2, rate 1.0, and from block
        // 101 has index 3, rate 2.5.
        return rates[(loop + block / 101) % rates.size()];
    }

    void feedFromNeighbours(std::uint32_t loop)
    {
        // The loops form a ring: loop 0 has (0 + 15) % 16 = 15 before it, and loop 15 has loop 0
        // after it. Both links are set because a loop created again has a new handle, which
        // neither neighbour's link names yet.
        const std::uint32_t previous = (loop + loopCount - 1) % loopCount;
        const std::uint32_t next = (loop + 1) % loopCount;
        count(engine->setLoopFeedGain(handles[previous], handles[loop], 0.25, 0.25));
        count(engine->setLoopFeedGain(handles[loop], handles[next], 0.25, 0.25));
    }

    // Values vary with the block but stay in fixed ranges: input gain 0.5 to 0.95, keep gain 0.7
    // to 0.88, pan -0.5 to 0.4, volume -6 to 0 dB. Block 6, the first to use it, gives 0.8, 0.82,
    // 0.1 and 0 dB.
    vorl::LoopParameterPatch patchFor(std::uint32_t block) const
    {
        vorl::LoopParameterPatch patch;
        patch.inputGainLeft = 0.5 + 0.05 * (block % 10);
        patch.recordKeepGain = 0.7 + 0.02 * (block % 10);
        patch.pan = -0.5 + 0.1 * (block % 10);
        patch.panRampSeconds = 0.05;
        patch.volumeDb = -6.0 + (block % 7);
        patch.volumeRampSeconds = 0.05;
        // The note part has to be constructed before the next lines write through it.
        patch.note.emplace();
        patch.note->noteMode = static_cast<std::uint8_t>(block % 2);
        patch.note->attackSeconds = 0.01;
        return patch;
    }

    // Only adds to a number, so a refused call can be noted while counting is on; a failing test
    // assertion there would build messages on the heap. The test checks the total afterwards.
    void count(EngineStatus status)
    {
        if (status != EngineStatus::ok)
            ++failedCalls;
    }

    // Every call the processor's audio callback makes into the engine; which loop gets what rotates with
    // the block number so that changes land while loops record, finish, fade and wrap.
    void audioCallback(std::uint32_t block, std::uint32_t n)
    {
        // The divisors below are odd and so share no factor with 16, which makes successive hits
        // of one action land on different loops: block % 37 == 5 gives blocks 5, 42 and 79, that
        // is loops 5, 10 and 15.
        const std::uint32_t loop = block % loopCount;
        const vorl::VoiceHandle handle = handles[loop];
        if (block == 0)
            for (const vorl::VoiceHandle& each : handles)
                count(engine->applyTransportAction(each, TransportAction::PlayAndRecord));
        if (block % 37 == 5)
            count(engine->applyTransportAction(handle, TransportAction::ToggleRecord));
        if (block % 41 == 7)
            count(engine->applyTransportAction(handle, TransportAction::TogglePlay));
        // Starts up to 0.02 s and lengths of 0.08 to 0.14 s end by 0.16 s, within the capacity.
        if (block % 23 == 3)
            count(engine->setLoopWindowSeconds(handle, 0.005 * (block % 5), 0.08 + 0.01 * (block % 7)));
        if (block % 29 == 11)
            count(engine->setPlaybackPositionFraction(handle, 0.1 * (block % 10)));
        // At most 0.078 s, below the shortest window length of 0.08 s.
        if (block % 31 == 13)
            count(engine->setPlaybackPositionSeconds(handle, 0.002 * (block % 40)));
        if (block % 11 == 2)
        {
            // The handle is kept because the note is released seven blocks later, when the
            // rotation has reached another loop: a note from block 2 ends at block 9.
            heldNote = {handle, static_cast<std::uint8_t>(48 + block % 24)};
            count(engine->noteOn(heldNote.handle, heldNote.note, 100));
        }
        // The loop may be gone by now: block 244 plays a note on loop 4 and then destroys that
        // loop, so at block 251 a noteOff would name a dead handle and count as a failure.
        if (block % 11 == 9 && engine->getLoopState(heldNote.handle).status == EngineStatus::ok)
            count(engine->noteOff(heldNote.handle, heldNote.note));
        if (block % 53 == 17)
            count(engine->clearLoop(handle));
        if (block % 97 == 50)
        {
            count(engine->destroyLoop(handle));
            // From here on the local handle is stale; later steps go through handles[loop] to
            // reach the new loop.
            handles[loop] = create(loop);
            feedFromNeighbours(loop);
            count(engine->applyTransportAction(handles[loop], TransportAction::PlayAndRecord));
        }
        if (block % 13 == 6)
            count(engine->applyLoopParameters(handles[loop], patchFor(block)));
        if (block % 101 == 0)
            for (std::uint32_t each = 0; each < loopCount; ++each)
                count(engine->setPlaybackRate(handles[each], rateOf(each, block)));
        if (block % 19 == 4)
        {
            count(engine->setWetLevelDb(-3.0 - (block % 6)));
            count(engine->setReverbShimmerPercent(40.0 + block % 100));
            count(engine->setReverbSend(handles[loop], 0.1 * (block % 8)));
        }

        // Comes after the changes above, so the block is rendered with them already made.
        count(engine->processBlock(
            {inputLeft.data(), inputRight.data(), outputLeft.data(), outputRight.data(), n}));
        drain();
    }

    // Takes up to 256 events after each block into a fixed array, so collecting them needs no
    // heap. The kind is used directly as an index, so its value must stay below the size of
    // eventCounts.
    void drain()
    {
        const vorl::EngineCountResult drained = engine->drainEvents(events.data(), events.size());
        count(drained.status);
        for (std::uint64_t i = 0; i < drained.count; ++i)
            ++eventCounts[static_cast<std::size_t>(events[i].kind)];
    }

    struct LoopBuffers
    {
        // The engine is given raw pointers into these vectors, so they must not be resized while a
        // loop uses them.
        std::vector<double> left = std::vector<double>(capacityFrames);
        std::vector<double> right = std::vector<double>(capacityFrames);
    };

    struct HeldNote
    {
        vorl::VoiceHandle handle{};
        std::uint8_t note = 0;
    };

    std::vector<std::uint32_t> blockPattern;
    HeldNote heldNote;
    std::unique_ptr<vorl::LooperEngine> engine = std::make_unique<vorl::LooperEngine>();
    std::array<LoopBuffers, loopCount> buffers;
    std::array<vorl::VoiceHandle, loopCount> handles{};
    std::array<double, maxBlockFrames> inputLeft{}, inputRight{}, outputLeft{}, outputRight{};
    std::array<vorl::EngineEvent, 256> events{};
    std::array<std::uint64_t, 6> eventCounts{};
    std::uint32_t failedCalls = 0;
};

struct BlockPattern
{
    const char* name;
    std::vector<std::uint32_t> frames;
};

class NoAllocationTest : public ::testing::TestWithParam<BlockPattern>
{
};

TEST_P(NoAllocationTest, AudioThreadLeavesTheHeapAlone)
{
    // Built before counting starts and destroyed after the counts are read, so the scene's own
    // vectors and engine object do not appear in them.
    AudioThreadScene scene(GetParam().frames);
    heapuse::resetCounts();
    {
        heapuse::CountingScope counting;
        scene.renderAll();
    }
    // Read once the scope has closed, so whatever the assertions allocate is not counted.
    const heapuse::Counts counts = heapuse::counted();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);

    // The scene did what it is there for: every call was accepted and the loops recorded, wrapped and moved.
    EXPECT_EQ(scene.failures(), 0u);
    // Without these checks a scene in which the engine did nothing would also pass with zero
    // allocations.
    for (const EngineEventKind kind :
         {EngineEventKind::LoopWrapped, EngineEventKind::LoopWindowApplied, EngineEventKind::RecordStopping,
          EngineEventKind::RecordFinished, EngineEventKind::TransportChanged})
        EXPECT_GT(scene.eventsOf(kind), 0u) << "no event of kind " << static_cast<int>(kind);
}

// Sub-blocks of any length happen when the processor splits a block at MIDI events and threshold crossings.
INSTANTIATE_TEST_SUITE_P(BlockSizes, NoAllocationTest,
                         ::testing::Values(BlockPattern{"Fixed128", {128}},
                                           BlockPattern{"Split", {128, 1, 512, 37, 64, 3, 300}}),
                         [](const ::testing::TestParamInfo<BlockPattern>& info) { return info.param.name; });
} // namespace
