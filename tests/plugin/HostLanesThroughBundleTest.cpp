// The host's start and length lanes as a host meets them: the built VST3 bundle in the framework's VST3 hosting,
// its audio on a thread of its own paced to real time, and this thread dispatching the message queue meanwhile.
// What moves the active loop's window from inside (an LFO, a region too short for the length asked) sends the
// host no edit, and the host's own values stay on its lanes; a lane the host moves while no block runs applies
// once blocks run, and the host replaying what a restore showed on its lanes moves nothing.

#include "../state/chunk/ChunkBytes.h"
#include "PluginHosting.h"
#include "state/StateChunk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <compare>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // the framework's own, on Linux
}

namespace vorl::test
{
namespace
{
constexpr double lanesRate = 48000.0;
constexpr int lanesBlockFrames = 512;
constexpr std::uint32_t regionFrames = 4 * 48000; // the loop's recorded region, 4 s
constexpr double lanesRunSeconds = 3.0;

// The hosted lanes by the names the bundle gives them, with their ranges in seconds.
struct HostedLane
{
    const char* name;
    float lowest, highest;
};
constexpr HostedLane startLane{"Start", 0.0f, 60.0f};
constexpr HostedLane lengthLane{"Length", 0.005f, 60.0f};

juce::AudioProcessorParameter* hostedParameter(juce::AudioPluginInstance& plugin, const HostedLane& lane)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(100) == lane.name)
            return parameter;
    return nullptr;
}

float toNormalised(const HostedLane& lane, double seconds)
{
    return static_cast<float>((seconds - lane.lowest) / (lane.highest - lane.lowest));
}

double toSeconds(const HostedLane& lane, float normalised)
{
    return lane.lowest + static_cast<double>(normalised) * (lane.highest - lane.lowest);
}

// Stands in for the host: counts the edits and gestures the plug-in sends on any of its parameters, from
// whichever thread they come.
class HostedLaneEdits : public juce::AudioProcessorParameter::Listener
{
  public:
    explicit HostedLaneEdits(juce::AudioPluginInstance& plugin) : parameters(plugin.getParameters())
    {
        for (auto* parameter : parameters)
            parameter->addListener(this);
    }
    ~HostedLaneEdits() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener(this);
    }
    HostedLaneEdits(const HostedLaneEdits&) = delete;
    HostedLaneEdits& operator=(const HostedLaneEdits&) = delete;

    void parameterValueChanged(int, float) override { ++edits; }
    void parameterGestureChanged(int, bool) override { ++gestures; }

    std::atomic<int> edits{0};
    std::atomic<int> gestures{0};

  private:
    juce::Array<juce::AudioProcessorParameter*> parameters;
};

// A project reopened: loop 1 active and playing a tone at 48 kHz in the window given (frames), with the loop's
// fields of the document given.
juce::MemoryBlock toneLoopBlob(const std::string& loopFields, std::uint32_t frames, std::uint32_t windowStart,
                               std::uint32_t windowEnd)
{
    constexpr std::uint32_t rate = 48000;
    const auto document =
        R"({"schemaVersion":5,"activeLoopNumber":1,"loops":[{"loopNumber":1)" + loopFields + "}]}";
    ChunkBytes b;
    b.header(4).text(document).text("{}").text("{}").u32(1);
    b.u32(frames).u32(rate).u32(rate).u32(windowStart).u32(windowEnd).u32(0).u32(frames);
    b.u32(1).u8(1);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const auto sample =
            static_cast<float>(0.25 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate));
        b.f32({sample, sample});
    }
    return hostBlobFor(b.bytes);
}

// 4 s of the tone, its window 1-3 s, with the LFO cells given.
juce::MemoryBlock windowLoopBlob(const std::string& lfoCells)
{
    return toneLoopBlob(R"(,"loopStartSeconds":1,"loopLengthSeconds":2,"lfos":[)" + lfoCells + "]",
                        regionFrames, 48000, 3 * 48000);
}

// The hosted instance's save; no loop in it when it cannot be read.
StateChunk savedChunk(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock blob;
    plugin.getStateInformation(blob);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
    juce::MemoryBlock component;
    StateChunk chunk;
    if (xml == nullptr || !component.fromBase64Encoding(xml->getChildElementAllSubText("IComponent", {})) ||
        vorl::decodeStateChunk(component.getData(), component.getSize(), chunk) != StateChunkError::none)
        return {};
    return chunk;
}

// The active loop as the hosted instance saves it: the start and length it holds (an LFO's values among them), and
// the frames of its window.
struct SavedWindowLoop
{
    double startSeconds = -1.0;
    double lengthSeconds = -1.0;
    std::uint32_t windowFrames = 0;

    auto operator<=>(const SavedWindowLoop&) const = default;
};

SavedWindowLoop savedWindowLoop(juce::AudioPluginInstance& plugin)
{
    const auto chunk = savedChunk(plugin);
    if (chunk.snapshots.empty())
        return {};
    const auto loop = juce::JSON::parse(juce::String(chunk.stateJson))["loops"][0];
    return {static_cast<double>(loop["loopStartSeconds"]), static_cast<double>(loop["loopLengthSeconds"]),
            chunk.snapshots[0].loopEndFrame - chunk.snapshots[0].loopStartFrame};
}

struct HostedWindowLoop
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    explicit HostedWindowLoop(const std::string& lfoCells)
    {
        juce::String error;
        plugin = loadVst3Plugin(builtVst3Bundle(), lanesRate, lanesBlockFrames, error);
        EXPECT_NE(plugin, nullptr) << error;
        if (plugin == nullptr)
            return;
        plugin->prepareToPlay(lanesRate, lanesBlockFrames);
        const auto blob = windowLoopBlob(lfoCells);
        plugin->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    }

    // Blocks of silence on an audio thread, each at its time in real time, with `beforeBlock` on that thread
    // before each; this thread, the host's message thread, dispatches meanwhile and calls `meanwhile` about every
    // `meanwhileEverySeconds`. Real time gives the plug-in's timers and wall-clock LFOs their turns; nothing is
    // judged by it.
    void play(double seconds, const std::function<void()>& beforeBlock,
              const std::function<void()>& meanwhile = {}, double meanwhileEverySeconds = 0.5)
    {
        using Clock = std::chrono::steady_clock;
        const auto blocks = static_cast<int>(seconds * lanesRate / lanesBlockFrames);
        const auto blockTime = std::chrono::duration<double>(lanesBlockFrames / lanesRate);
        std::atomic<bool> done{false};
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> block(2, lanesBlockFrames);
                juce::MidiBuffer midi;
                const auto start = Clock::now();
                for (int k = 0; k < blocks; ++k)
                {
                    beforeBlock();
                    block.clear();
                    plugin->processBlock(block, midi);
                    std::this_thread::sleep_until(
                        start + std::chrono::duration_cast<Clock::duration>(blockTime * (k + 1)));
                }
                done = true;
            });
        auto nextMeanwhile = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(meanwhileEverySeconds));
        while (!done)
        {
            if (meanwhile && Clock::now() >= nextMeanwhile)
            {
                meanwhile();
                nextMeanwhile += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(meanwhileEverySeconds));
            }
            if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        audio.join();
        while (juce::detail::dispatchNextMessageOnSystemQueue(true))
        {
        }
    }

    // The restore's own notifications and first pushes, before the host starts counting.
    void settle()
    {
        play(0.2, [] {});
    }
};

// An LFO on the active loop's start or length, restored with the project, moves the window for 3 s: the host
// hears of no edit and no gesture, and its lanes keep the restored window.
TEST(HostLanesThroughBundle, AnLfoOnTheActiveLoopsWindowSendsTheHostNoEdit)
{
    const struct
    {
        const char* what;
        std::string lfoCells;
    } cases[] = {
        {"start", R"({"index":5,"enabled":true,"initialized":true,"min":0.5,"max":1.5,"period":1})"},
        {"length, past what the region holds",
         R"({"index":4,"enabled":true,"initialized":true,"min":1,"max":6,"period":1})"},
    };
    for (const auto& c : cases)
    {
        HostedWindowLoop loop(c.lfoCells);
        ASSERT_NE(loop.plugin, nullptr);
        auto* start = hostedParameter(*loop.plugin, startLane);
        auto* length = hostedParameter(*loop.plugin, lengthLane);
        ASSERT_NE(start, nullptr);
        ASSERT_NE(length, nullptr);
        loop.settle();
        const auto startBefore = start->getValue();
        const auto lengthBefore = length->getValue();
        EXPECT_NEAR(toSeconds(startLane, startBefore), 1.0, 1e-3) << c.what << ": the restored start";
        EXPECT_NEAR(toSeconds(lengthLane, lengthBefore), 2.0, 1e-3) << c.what << ": the restored length";

        std::set<SavedWindowLoop> saves;
        HostedLaneEdits host(*loop.plugin);
        loop.play(
            lanesRunSeconds, [] {}, [&] { saves.insert(savedWindowLoop(*loop.plugin)); }, 0.4);
        const int edits = host.edits, gestures = host.gestures;
        EXPECT_GE(saves.size(), 2u) << c.what << ": the LFO moves the window, as the instance saves it";
        EXPECT_EQ(edits, 0) << c.what << ": edits sent to the host";
        EXPECT_EQ(gestures, 0) << c.what << ": gesture begins and ends sent to the host";
        EXPECT_EQ(start->getValue(), startBefore)
            << c.what << ": the start lane at " << toSeconds(startLane, start->getValue()) << " s";
        EXPECT_EQ(length->getValue(), lengthBefore)
            << c.what << ": the length lane at " << toSeconds(lengthLane, length->getValue()) << " s";
    }
}

// The host's automation writes 7 s on the length lane before every block, as a host in Read mode does, which the
// 4 s region cannot hold: no edit comes back, the lane holds the host's value at every block, and the loop plays
// the whole region.
TEST(HostLanesThroughBundle, AnAutomatedLengthTheRegionCannotHoldStaysOnTheLane)
{
    HostedWindowLoop loop("");
    ASSERT_NE(loop.plugin, nullptr);
    auto* length = hostedParameter(*loop.plugin, lengthLane);
    ASSERT_NE(length, nullptr);
    loop.settle();

    const auto automated = toNormalised(lengthLane, 7.0);
    HostedLaneEdits host(*loop.plugin);
    int blocksOffTheLane = 0;
    float lastOffTheLane = automated;
    bool written = false;
    loop.play(lanesRunSeconds,
              [&]
              {
                  // What the lane held since the last block, then the automation's value again.
                  const auto held = length->getValue();
                  if (written && held != automated)
                  {
                      ++blocksOffTheLane;
                      lastOffTheLane = held;
                  }
                  length->setValue(automated);
                  written = true;
              });
    const int edits = host.edits, gestures = host.gestures;
    EXPECT_EQ(edits, 0) << "edits sent to the host";
    EXPECT_EQ(gestures, 0) << "gesture begins and ends sent to the host";
    EXPECT_EQ(blocksOffTheLane, 0) << "blocks that found the lane moved off the host's value, last to "
                                   << toSeconds(lengthLane, lastOffTheLane) << " s";
    EXPECT_EQ(length->getValue(), automated)
        << "the lane at the end, at " << toSeconds(lengthLane, length->getValue()) << " s";
    const auto saved = savedWindowLoop(*loop.plugin);
    EXPECT_NEAR(saved.lengthSeconds, 4.0, 1e-6) << "the loop plays the whole region";
    EXPECT_EQ(saved.windowFrames, regionFrames);
}

constexpr HostedLane panLane{"Pan", -1.0f, 1.0f};
constexpr int hostedLoopLaneCount = 47;
constexpr HostedLane rateLane{"Rate", -4.0f, 4.0f};

// A second of the tone, the window all of it, with the loop values the document gives (none: the defaults, pan 0
// and rate 1).
juce::MemoryBlock activeToneLoopBlob(const std::string& loopValues = {})
{
    return toneLoopBlob(loopValues, 48000, 0, 48000);
}

// The active loop's pan and rate as the hosted instance saves them.
struct SavedPanAndRate
{
    double pan = -9.0;
    double rate = -9.0;
};

SavedPanAndRate savedPanAndRate(juce::AudioPluginInstance& plugin)
{
    const auto chunk = savedChunk(plugin);
    if (chunk.snapshots.empty())
        return {};
    const auto loop = juce::JSON::parse(juce::String(chunk.stateJson))["loops"][0];
    return {static_cast<double>(loop["pan"]), static_cast<double>(loop["playbackRate"])};
}

// A quarter of a second of silent blocks on this thread, the host's message thread dispatching after each.
void playQuarterSecond(juce::AudioPluginInstance& plugin, double sampleRate, int blockFrames)
{
    juce::AudioBuffer<float> block(2, blockFrames);
    juce::MidiBuffer midi;
    for (int done = 0; done < static_cast<int>(sampleRate / 4); done += blockFrames)
    {
        block.clear();
        plugin.processBlock(block, midi);
        while (juce::detail::dispatchNextMessageOnSystemQueue(true))
        {
        }
    }
}

// A host's way with a project it reopens: the instance made at the host's rate, the state set, then the host's
// lane moves as the case makes them, then processing prepared and blocks.
struct ReopenedToneLoop
{
    double sampleRate;
    int blockFrames;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioProcessorParameter* pan = nullptr;
    juce::AudioProcessorParameter* rate = nullptr;

    ReopenedToneLoop(double hostRate, int frames, const std::string& loopValues = {})
        : sampleRate(hostRate), blockFrames(frames)
    {
        juce::String error;
        plugin = loadVst3Plugin(builtVst3Bundle(), sampleRate, blockFrames, error);
        EXPECT_NE(plugin, nullptr) << error;
        if (plugin == nullptr)
            return;
        const auto blob = activeToneLoopBlob(loopValues);
        plugin->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        pan = hostedParameter(*plugin, panLane);
        rate = hostedParameter(*plugin, rateLane);
        EXPECT_NE(pan, nullptr);
        EXPECT_NE(rate, nullptr);
    }

    bool loaded() const { return plugin != nullptr && pan != nullptr && rate != nullptr; }

    void prepareAndPlay(double rateToPrepare)
    {
        plugin->prepareToPlay(rateToPrepare, blockFrames);
        playQuarterSecond(*plugin, rateToPrepare, blockFrames);
    }

    void expectPlays(double expectedPan, double expectedRate, const std::string& what)
    {
        EXPECT_NEAR(toSeconds(panLane, pan->getValue()), expectedPan, 1e-3) << what << ": the pan lane";
        EXPECT_NEAR(toSeconds(rateLane, rate->getValue()), expectedRate, 1e-3) << what << ": the rate lane";
        const auto saved = savedPanAndRate(*plugin);
        EXPECT_NEAR(saved.pan, expectedPan, 1e-3) << what << ": the loop's pan, as saved";
        EXPECT_NEAR(saved.rate, expectedRate, 1e-3) << what << ": the loop's rate, as saved";
    }
};

// The host sets pan 0.5 and rate 0.5 on the reopened project's lanes before it prepares processing: the loop,
// at pan 0 and rate 1 in the project, plays what the lanes show.
TEST(HostLanesThroughBundle, ALaneTheHostMovedBeforeTheFirstBlockApplies)
{
    const struct
    {
        double sampleRate;
        int blockFrames;
    } cases[] = {{44100.0, 64}, {44100.0, 512}, {48000.0, 512}};
    for (const auto& c : cases)
    {
        const auto what = std::to_string(static_cast<int>(c.sampleRate)) + " Hz, " +
                          std::to_string(c.blockFrames) + "-frame blocks";
        ReopenedToneLoop loop(c.sampleRate, c.blockFrames);
        ASSERT_TRUE(loop.loaded()) << what;
        loop.pan->setValue(toNormalised(panLane, 0.5));
        loop.rate->setValue(toNormalised(rateLane, 0.5));
        loop.prepareAndPlay(c.sampleRate);
        loop.expectPlays(0.5, 0.5, what);
    }
}

// The reopened project's loop at pan -0.5 and rate 2: the host writes every lane back with the value it holds,
// before it prepares processing and again once blocks run; nothing moves, and its next move applies.
TEST(HostLanesThroughBundle, ARestoreThenTheHostReplayingTheRestoredValuesMovesNothing)
{
    const struct
    {
        double sampleRate;
        int blockFrames;
    } cases[] = {{44100.0, 512}, {48000.0, 64}};
    for (const auto& c : cases)
    {
        const auto what = std::to_string(static_cast<int>(c.sampleRate)) + " Hz, " +
                          std::to_string(c.blockFrames) + "-frame blocks";
        ReopenedToneLoop loop(c.sampleRate, c.blockFrames, R"(,"pan":-0.5,"playbackRate":2)");
        ASSERT_TRUE(loop.loaded()) << what;
        // The loop's lanes come first; the bypass and the framework's MIDI controller stand-ins follow them.
        const auto replay = [&]
        {
            const auto parameters = loop.plugin->getParameters();
            for (int lane = 0; lane < hostedLoopLaneCount; ++lane)
                parameters[lane]->setValue(parameters[lane]->getValue());
        };
        replay();
        loop.prepareAndPlay(c.sampleRate);
        replay();
        playQuarterSecond(*loop.plugin, c.sampleRate, c.blockFrames);
        loop.expectPlays(-0.5, 2.0, what);

        loop.pan->setValue(toNormalised(panLane, 0.25));
        playQuarterSecond(*loop.plugin, c.sampleRate, c.blockFrames);
        loop.expectPlays(0.25, 2.0, what + ", then the host's pan");
    }
}

// Blocks ran; the host releases processing, moves pan and rate, and prepares again at another rate: the loop
// plays what the lanes show.
TEST(HostLanesThroughBundle, ALaneTheHostMovedWhileReleasedAppliesOnceBlocksRun)
{
    ReopenedToneLoop loop(48000.0, 512);
    ASSERT_TRUE(loop.loaded());
    loop.prepareAndPlay(48000.0);
    loop.plugin->releaseResources();
    loop.pan->setValue(toNormalised(panLane, 0.5));
    loop.rate->setValue(toNormalised(rateLane, 0.5));
    loop.prepareAndPlay(44100.0);
    loop.expectPlays(0.5, 0.5, "prepared again at 44.1 kHz");
}
} // namespace
} // namespace vorl::test
