/*
 * Drives a looper engine block by block and checks what reaches its output and its loops' memory.
 * The loops record into sample vectors owned by the tests, so results are read straight from those
 * vectors once rendering is done. Most checks compare two runs: one engine takes the plain route
 * to a result, another reaches it through feeds, waiting or slot reuse, and the two memories must
 * match. Loops are created, loaded, routed and started before the block that should show the
 * effect, because commands and sound move on when a block is rendered.
 */
#include "TestSignals.h"
#include "engine/LooperEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using vorl::EngineStatus;
using vorl::LooperEngine;

constexpr double inputTestRate = 48000.0;
constexpr std::uint32_t inputTestMaxBlock = 256;
const double inputTestInfinity = std::numeric_limits<double>::infinity();
const double inputTestNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(EngineInput, NonFiniteInputEntersAsSilenceAndLeavesNothingBehind)
{
    auto engine = std::make_unique<LooperEngine>();
    ASSERT_EQ(engine->prepare({inputTestRate, 2, inputTestMaxBlock}), EngineStatus::ok);
    // At 0 dB the dry input passes to the output at unity gain, so the output shows what the
    // engine made of each input sample.
    ASSERT_EQ(engine->setDryLevelDb(0.0), EngineStatus::ok);

    std::vector<double> left(64, 0.5), right(64, -0.5), outLeft(64), outRight(64);
    left[3] = inputTestNaN;
    left[10] = inputTestInfinity;
    right[10] = -inputTestInfinity;
    // 24 dB is a gain of about 15.85, so this sample would become about 1.6e309, past the largest
    // double of about 1.8e308. It shows that the finiteness check has to cover the value after the
    // gain, not just the raw input.
    right[20] = 1e308; // finite, but not after +24 dB of input level
    ASSERT_EQ(engine->setInputLevelDb(24.0), EngineStatus::ok);
    ASSERT_EQ(engine->processBlock({left.data(), right.data(), outLeft.data(), outRight.data(), 64}),
              EngineStatus::ok);
    EXPECT_EQ(outLeft[3], 0.0);
    EXPECT_EQ(outLeft[10], 0.0);
    EXPECT_EQ(outRight[10], 0.0);
    EXPECT_EQ(outRight[20], 0.0);
    // The frame right after the NaN must carry its normal value, 0.5 * 15.85 or about 7.92.
    // Silencing the rest of the block, or letting the NaN linger in a running state, would fail
    // here.
    EXPECT_NEAR(outLeft[4], 0.5 * vorl::dbToGain(24.0), 1e-12);

    // A second, finite block exposes anything kept from the first. A NaN held in a filter or
    // smoother would spoil these frames too, since arithmetic on NaN gives NaN.
    const std::vector<double> clean(64, 0.25);
    ASSERT_EQ(engine->processBlock({clean.data(), clean.data(), outLeft.data(), outRight.data(), 64}),
              EngineStatus::ok);
    for (std::uint32_t k = 0; k < 64; ++k)
        ASSERT_NEAR(outLeft[k], 0.25 * vorl::dbToGain(24.0), 1e-12) << k;
}

namespace
{
// The loop is eight blocks of 256 frames long, so a test picks by its block count whether a
// recording stays within one pass or wraps.
constexpr std::uint32_t inputLoopFrames = 2048;
constexpr std::uint32_t inputBlockFrames = 256;

// Buffers for one loop, zeroed at the start. The engine gets raw pointers into both vectors, so
// they must not be resized while a loop uses them.
struct LoopMemory
{
    std::vector<double> left = std::vector<double>(inputLoopFrames),
                        right = std::vector<double>(inputLoopFrames);

    // The window covers the full capacity: 2048 / 48000 is about 0.0427 s. A gain of 0.0 keeps the
    // engine's input out of the loop, which leaves loaded audio or a feed as the source of its
    // sound.
    vorl::LoopCreateRequest request(double inputGain)
    {
        vorl::LoopCreateRequest created;
        created.left = left.data();
        created.right = right.data();
        created.capacityFrames = inputLoopFrames;
        created.lengthSeconds = inputLoopFrames / inputTestRate;
        created.inputGainLeft = inputGain;
        created.inputGainRight = inputGain;
        return created;
    }

    // Joins the left channel and then the right into 4096 samples, so one comparison covers both
    // channels.
    std::vector<double> both() const
    {
        std::vector<double> samples(left);
        samples.insert(samples.end(), right.begin(), right.end());
        return samples;
    }
};

// Uses EXPECT rather than ASSERT because a fatal googletest assertion returns without a value and
// does not compile in a function that returns one.
std::unique_ptr<LooperEngine> preparedEngine(std::uint32_t slots = 2)
{
    auto engine = std::make_unique<LooperEngine>();
    EXPECT_EQ(engine->prepare({inputTestRate, slots, inputBlockFrames}), EngineStatus::ok);
    return engine;
}

// A loop taking the input at the given gain; with a seed, noise is loaded into it first.
vorl::VoiceHandle startLoop(LooperEngine& engine, LoopMemory& memory, double inputGain,
                            vorl::TransportAction action, std::uint32_t noiseSeed = 0)
{
    const auto created = engine.createLoop(memory.request(inputGain));
    EXPECT_EQ(created.status, EngineStatus::ok);
    if (noiseSeed != 0)
    {
        // The channels get neighbouring seeds, 5 and 6 for a source, so that swapped or merged
        // channels would change the result. Loading comes before the transport action, so the
        // first rendered block already plays the noise.
        const auto left = vorl::test::noise(inputLoopFrames, noiseSeed);
        const auto right = vorl::test::noise(inputLoopFrames, noiseSeed + 1);
        EXPECT_EQ(engine.loadLoopAudio(created.handle, {left.data(), right.data(), inputLoopFrames, 0.0}),
                  EngineStatus::ok);
    }
    EXPECT_EQ(engine.applyTransportAction(created.handle, action), EngineStatus::ok);
    return created.handle;
}

// The fixed seed gives each engine the same source material, which makes runs in separate engines
// comparable.
vorl::VoiceHandle startSource(LooperEngine& engine, LoopMemory& memory)
{
    return startLoop(engine, memory, 0.0, vorl::TransportAction::Play, 5);
}

// No seed is passed, so the loop starts from zeroed memory and whatever is found there later was
// recorded.
vorl::VoiceHandle startRecorder(LooperEngine& engine, LoopMemory& memory, double inputGain)
{
    return startLoop(engine, memory, inputGain, vorl::TransportAction::PlayAndRecord);
}

// Renders blocks of an input that may change from block to block; returns each block's left and right output.
std::vector<std::vector<double>> renderBlocks(LooperEngine& engine, int blocks,
                                              const std::vector<std::vector<double>>* inputs = nullptr)
{
    // A block is one vector of 512 samples, left in the first 256 and right in the rest, for input
    // and output alike. The inputs need at least as many entries as there are blocks, since the
    // index is not checked. The output vector is reused because push_back stores a copy.
    std::vector<std::vector<double>> heard;
    const std::vector<double> silence(2 * inputBlockFrames);
    std::vector<double> out(2 * inputBlockFrames);
    for (int b = 0; b < blocks; ++b)
    {
        const std::vector<double>& in = inputs ? (*inputs)[b] : silence;
        EXPECT_EQ(engine.processBlock({in.data(), in.data() + inputBlockFrames, out.data(),
                                       out.data() + inputBlockFrames, inputBlockFrames}),
                  EngineStatus::ok);
        heard.push_back(out);
    }
    return heard;
}
} // namespace

// A loop fed by another records that loop's output one block late, whichever of the two renders first: it
// records exactly what a loop recording the source's output, delayed by one block, from the input records.
TEST(EngineInput, FedLoopRecordsItsSourceOneBlockLateWhateverTheRenderOrder)
{
    // Twelve blocks are 3072 frames, one and a half passes of the 2048-frame loop, so the
    // comparison also covers recording over material from the first pass.
    constexpr int blocks = 12;
    auto soloEngine = preparedEngine();
    LoopMemory soloSource;
    startSource(*soloEngine, soloSource);
    auto sourceOutput = renderBlocks(*soloEngine, blocks);
    // The reference gets silence in block 0 and the source's block n in block n + 1. The list now
    // has 13 entries, and the last one goes unused.
    sourceOutput.insert(sourceOutput.begin(), std::vector<double>(2 * inputBlockFrames)); // one block late
    auto referenceEngine = preparedEngine();
    LoopMemory reference;
    startRecorder(*referenceEngine, reference, 1.0);
    renderBlocks(*referenceEngine, blocks, &sourceOutput);

    // Loops take slots in the order of their creation, so swapping the two starts swaps which one
    // sits in the lower slot.
    for (const bool sourceRendersFirst : {true, false})
    {
        SCOPED_TRACE(sourceRendersFirst ? "source in the lower slot" : "source in the higher slot");
        auto engine = preparedEngine();
        LoopMemory source, fed;
        vorl::VoiceHandle sourceLoop, fedLoop;
        if (sourceRendersFirst)
        {
            sourceLoop = startSource(*engine, source);
            fedLoop = startRecorder(*engine, fed, 0.0);
        }
        else
        {
            fedLoop = startRecorder(*engine, fed, 0.0);
            sourceLoop = startSource(*engine, source);
        }
        ASSERT_EQ(engine->setLoopFeedGain(sourceLoop, fedLoop, 1.0, 1.0), EngineStatus::ok);
        renderBlocks(*engine, blocks);
        EXPECT_TRUE(vorl::test::sameBits(fed.both(), reference.both()));
    }
    EXPECT_FALSE(vorl::test::sameBits(reference.both(), LoopMemory().both())); // something was recorded
}

// A stopped loop renders silence without reading its input, so the engine may leave that input unbuilt; a
// record request taken at the start of a block must still get that block's input. The loop records what a
// loop asked to record before its first block records, whatever input it sat through while stopped.
TEST(EngineInput, StoppedLoopAskedToRecordTakesTheInputOfItsFirstBlock)
{
    constexpr int blocks = 4;
    std::vector<std::vector<double>> inputs;
    // Each block has its own seed, 40 to 43, so a block that is missed, repeated or taken late
    // shows up as different content.
    for (int b = 0; b < blocks; ++b)
        inputs.push_back(vorl::test::noise(2 * inputBlockFrames, 40 + b));
    auto referenceEngine = preparedEngine();
    LoopMemory reference;
    startRecorder(*referenceEngine, reference, 1.0);
    renderBlocks(*referenceEngine, blocks, &inputs);

    auto engine = preparedEngine();
    LoopMemory waiting;
    const auto created = engine->createLoop(waiting.request(1.0));
    ASSERT_EQ(created.status, EngineStatus::ok);
    // This noise, from another seed, plays while the loop is stopped. Any of it in the recording
    // breaks the match with the reference.
    const std::vector<std::vector<double>> ignored(3, vorl::test::noise(2 * inputBlockFrames, 77));
    renderBlocks(*engine, 3, &ignored);
    ASSERT_EQ(engine->applyTransportAction(created.handle, vorl::TransportAction::PlayAndRecord),
              EngineStatus::ok);
    renderBlocks(*engine, blocks, &inputs);

    EXPECT_TRUE(vorl::test::sameBits(waiting.both(), reference.both()));
    EXPECT_FALSE(vorl::test::sameBits(reference.both(), LoopMemory().both())); // something was recorded
}

// A loop is destroyed while routed both ways and a new, silent loop takes its slot: the routes are gone, and
// a route set at once from the new loop passes on nothing of the old loop's last block.
TEST(EngineInput, NewLoopInADestroyedLoopsSlotStartsUnrouted)
{
    constexpr auto overdub = vorl::TransportAction::PlayAndRecord;
    auto engine = preparedEngine(3);
    LoopMemory gone, partner, successor, listener;
    // The old loop takes slot 0 and its partner slot 1. After the destroy, the successor gets slot
    // 0 back and the listener takes slot 2, hence three slots.
    const auto goneLoop = startSource(*engine, gone);
    const auto partnerLoop = startLoop(*engine, partner, 0.0, overdub, 23);
    ASSERT_EQ(engine->setLoopFeedGain(goneLoop, partnerLoop, 1.0, 1.0), EngineStatus::ok);
    ASSERT_EQ(engine->setLoopFeedGain(partnerLoop, goneLoop, 1.0, 1.0), EngineStatus::ok);
    renderBlocks(*engine, 2);

    ASSERT_EQ(engine->destroyLoop(goneLoop), EngineStatus::ok);
    // The successor records with zero input gain and empty memory, so sound could reach it only
    // over a route left behind by the old loop. The partner keeps playing to make such a route
    // audible.
    const auto successorLoop = startRecorder(*engine, successor, 0.0);
    ASSERT_EQ(successorLoop.index, goneLoop.index);
    const auto listenerLoop = startRecorder(*engine, listener, 0.0);
    // The listener hears nothing but the successor's slot. If the old loop's last output were
    // still held for that slot, the first block after this call would record it.
    ASSERT_EQ(engine->setLoopFeedGain(successorLoop, listenerLoop, 1.0, 1.0), EngineStatus::ok);
    renderBlocks(*engine, 4);

    EXPECT_TRUE(vorl::test::sameBits(successor.both(), LoopMemory().both()));
    EXPECT_TRUE(vorl::test::sameBits(listener.both(), LoopMemory().both()));
}

// Covers the three ways audio enters a loop here: recording from the input, loading samples and
// loading a dump.
TEST(EngineInput, NonFiniteAudioNeverReachesALoop)
{
    auto engine = preparedEngine(3);
    LoopMemory recorded, loaded, restored;
    startRecorder(*engine, recorded, 1.0);
    auto input = vorl::test::noise(2 * inputBlockFrames, 9);
    input[7] = inputTestNaN;
    // The right channel starts at index 256, so this hits frame 9 on the right, while index 7 is
    // on the left.
    input[inputBlockFrames + 9] = -inputTestInfinity;
    const std::vector<std::vector<double>> inputs(4, input);
    renderBlocks(*engine, 4, &inputs);

    auto samples = vorl::test::noise(inputLoopFrames, 3);
    samples[100] = inputTestInfinity;
    samples[200] = inputTestNaN;
    const auto created = engine->createLoop(loaded.request(0.0));
    ASSERT_EQ(created.status, EngineStatus::ok);
    ASSERT_EQ(engine->loadLoopAudio(created.handle, {samples.data(), samples.data(), inputLoopFrames, 0.0}),
              EngineStatus::ok);
    const auto restoredLoop = engine->createLoop(restored.request(0.0));
    ASSERT_EQ(restoredLoop.status, EngineStatus::ok);
    const vorl::LoopAudioDump dump{
        samples.data(), samples.data(), inputLoopFrames, 0, inputLoopFrames, 0, inputLoopFrames, 48000, 0};
    ASSERT_EQ(engine->loadLoopDump(restoredLoop.handle, dump), EngineStatus::ok);

    for (const LoopMemory* memory : {&recorded, &loaded, &restored})
    {
        for (const double sample : memory->both())
            ASSERT_TRUE(std::isfinite(sample));
    }
    // Both loads must swap a bad sample for exactly zero and leave its neighbour as it was. No
    // block is rendered after the loads, so they write the memory at once. Both channels were
    // loaded from the same array, so one check on each side is enough.
    for (const LoopMemory* memory : {&loaded, &restored})
    {
        EXPECT_EQ(memory->left[100], 0.0);
        EXPECT_EQ(memory->right[200], 0.0);
        EXPECT_EQ(memory->left[101], samples[101]);
    }
}
