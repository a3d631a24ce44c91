// The live-coding runtime on a real processor: a websocket client in a child process runs Lua through the
// runtime server while this (the message) thread dispatches the host calls' bodies.
#include "processor/VORLProcessor.h"
#include "processor/JuceRuntimeHostApi.h"
#include "quon/QuonRuntimeHost.h"
#include "quon/runtime/LuaRuntime.h"
#include "state/EditorGlobalValues.h"
#include "tests/processor/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto messageLoopBound = 60s;

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    return out + "'";
}

// The client as a child process whose output lines are collected on a thread of their own.
class ClientProcess
{
  public:
    ClientProcess(const std::string& mode, int port, const std::vector<std::string>& chunks)
    {
        std::string command = "/usr/bin/python3";
        for (const auto& word : {quoted(VORL_RUNTIME_CLIENT_SCRIPT), mode, std::to_string(port)})
            command.append(1, ' ').append(word);
        for (const auto& chunk : chunks)
            command.append(1, ' ').append(quoted(chunk));
        reader = std::thread(
            [this, command]
            {
                if (auto* pipe = ::popen(command.c_str(), "r"))
                {
                    char line[65536];
                    while (std::fgets(line, sizeof line, pipe) != nullptr)
                    {
                        std::string text(line);
                        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                            text.pop_back();
                        const std::lock_guard<std::mutex> hold(mutex);
                        lines.push_back(text);
                    }
                    ::pclose(pipe);
                }
                finished = true;
            });
    }

    ~ClientProcess()
    {
        if (reader.joinable())
            reader.join();
    }

    std::vector<std::string> output() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return lines;
    }

    bool hasLine(const std::string& wanted) const
    {
        const auto all = output();
        return std::find(all.begin(), all.end(), wanted) != all.end();
    }

    bool isFinished() const { return finished; }

    // Dispatches messages on this thread until done() holds; false when the bound passed first.
    template <typename Done> static bool dispatchUntil(Done done)
    {
        const auto deadline = Clock::now() + messageLoopBound;
        while (!done())
        {
            if (Clock::now() > deadline)
                return false;
            if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
                std::this_thread::sleep_for(1ms); // an idle message loop
        }
        return true;
    }

    // Runs the chunks to the end while the message loop runs; one JSON line per chunk.
    static std::vector<std::string> run(int port, const std::vector<std::string>& chunks)
    {
        ClientProcess client("run", port, chunks);
        EXPECT_TRUE(dispatchUntil([&] { return client.isFinished(); }));
        return client.output();
    }

  private:
    std::thread reader;
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<bool> finished{false};
};

std::string consoleLine(const std::vector<std::string>& texts)
{
    std::string json = "{\"console\": [";
    for (std::size_t i = 0; i < texts.size(); ++i)
        json += (i > 0 ? ", \"" : "\"") + texts[i] + "\"";
    return json + "], \"errors\": []}";
}

class RuntimeOnProcessor : public testing::Test
{
  protected:
    void SetUp() override
    {
        ::setenv("VORL_QUON_RUNTIME_IN_PLUGIN", "1", 1);
        ::setenv("VORL_QUON_RUNTIME_PORT_SEARCH_COUNT", "256", 1);
        processor = vorl::test::makeProcessor(juce::AudioProcessor::wrapperType_VST3);
        const auto url = processor->getRuntimeWebUiUrl().toStdString();
        ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
        port = std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
    }

    void TearDown() override
    {
        processor.reset();
        ::unsetenv("VORL_QUON_RUNTIME_IN_PLUGIN");
        ::unsetenv("VORL_QUON_RUNTIME_PORT_SEARCH_COUNT");
    }

    vorl::VoiceHandle loop(std::size_t index) const { return processor->getVoiceHandles().at(index); }

    // The loop's first seconds hold a steady tone, so that what it plays can be heard.
    void fillWithTone(vorl::VoiceHandle handle, double seconds)
    {
        const auto frames = static_cast<std::uint32_t>(seconds * processor->getEngineSampleRate());
        std::vector<double> tone(frames);
        for (std::uint32_t i = 0; i < frames; ++i)
            tone[i] = 0.5 * std::sin(2.0 * M_PI * 441.0 * i / processor->getEngineSampleRate());
        const vorl::LoopAudioSource source{tone.data(), tone.data(), frames, 0.0};
        const VORLProcessor::StructuralChange change(*processor);
        ASSERT_EQ(processor->getEngine().loadLoopAudio(handle, source), vorl::EngineStatus::ok);
    }

    float peakOfBlocks(int blocks)
    {
        float peak = 0.0f;
        for (int i = 0; i < blocks; ++i)
        {
            juce::AudioBuffer<float> buffer(2, 512);
            buffer.clear();
            vorl::test::runBlock(*processor, buffer);
            peak = buffer.getMagnitude(0, buffer.getNumSamples());
        }
        return peak; // of the last block
    }

    std::unique_ptr<VORLProcessor> processor;
    int port = 0;
};

TEST_F(RuntimeOnProcessor, NumbersLoopsAndDrivesThemThroughTheLoopApi)
{
    ASSERT_EQ(processor->getVoiceHandles().size(), 1u);
    EXPECT_EQ(ClientProcess::run(port, {"local l = o.list() print(#l, l[1])"}),
              std::vector<std::string>{consoleLine({"1\\t1"})});

    // A loop made elsewhere gets the next number at the next call.
    ASSERT_TRUE(processor->addLoop().has_value());
    fillWithTone(loop(0), 20.0);
    const auto output = ClientProcess::run(
        port, {"local l = o.list() print(#l, l[1], l[2])", "print(o.play(1, true))",
               "local id = o.create{seconds = 4} print(id, o.get(id).seconds)", "print(o.set{in_db = -6})"});
    ASSERT_EQ(output.size(), 4u);
    EXPECT_EQ(output[0], consoleLine({"2\\t1\\t2"}));
    EXPECT_EQ(output[1], consoleLine({"true"}));
    EXPECT_EQ(output[2], consoleLine({"3\\t4.0"}));

    ASSERT_EQ(processor->getVoiceHandles().size(), 3u);
    EXPECT_GT(peakOfBlocks(4), 0.05f) << "loop 1 plays its tone";
    EXPECT_TRUE(processor->getEngine().getLoopState(loop(0)).isPlaying);
    const auto window = processor->getEngine().getLoopWindowSeconds(loop(2));
    EXPECT_NEAR(window.end - window.start, 4.0, 1e-6) << output[2];

    // Only the named global value changes.
    const auto global = processor->getGlobalSettings();
    EXPECT_EQ(global.inputDb, -6.0);
    EXPECT_EQ(global.dryDb, -6.0);
    EXPECT_EQ(global.wetDb, -6.0);
    EXPECT_EQ(global.reverbInputLowpassHz, 15000.0);
    EXPECT_EQ(global.reverbDampingHz, 6000.0);

    // Far below the floor: stored as -160, heard as silence.
    EXPECT_EQ(ClientProcess::run(port, {"print(o.set(1, {db = -200}), o.get(1).db)"}),
              std::vector<std::string>{consoleLine({"true\\t-160.0"})});
    EXPECT_EQ(processor->getLoopControls(loop(0))->parameters.volumeDb, -160.0);
    EXPECT_EQ(peakOfBlocks(16), 0.0f);

    // A loop removed elsewhere leaves the list, and its number is never handed out again.
    ASSERT_TRUE(processor->removeLoop(loop(1)));
    EXPECT_EQ(ClientProcess::run(port, {"local l = o.list() print(#l, l[1], l[2])", "print(o.get(2))",
                                        "print(o.create{seconds = 1})"}),
              (std::vector<std::string>{consoleLine({"2\\t1\\t3"}), consoleLine({"nil\\tinvalid loop_id"}),
                                        consoleLine({"4"})}));
}

TEST_F(RuntimeOnProcessor, LoopSettingsChangeOnlyWhatTheCallNames)
{
    // Values the editor gave the loop survive a call that names others.
    vorl::LoopValueChange editorValues;
    editorValues.loop = loop(0);
    editorValues.set(vorl::ParameterKind::pan, -0.5);
    editorValues.set(vorl::ParameterKind::fadeTime, 0.3);
    processor->submitLoopValueChange(editorValues);
    EXPECT_EQ(ClientProcess::run(port, {"print(o.set(1, {rate = 0.5}), o.get(1).pan)"}),
              std::vector<std::string>{consoleLine({"true\\t-0.5"})});
    const auto settings = processor->getLoopControls(loop(0));
    EXPECT_EQ(settings->parameters.pan, -0.5);
    EXPECT_EQ(settings->parameters.fadeTimeSeconds, 0.3);
    EXPECT_EQ(settings->parameters.playbackRate, 0.5);
    EXPECT_EQ(processor->getPublishedLoopControls(loop(0))->parameters.playbackRate, 0.5);
}

// Destruction must not wait for Lua code, nor for a host call waiting on this thread.
TEST_F(RuntimeOnProcessor, UnloadsPromptlyWhateverTheLuaDoes)
{
    for (const std::string code :
         {"print('started') while true do end",
          "local n = 0 function metro.event.tick() o.get(1) n = n + 1 "
          "if n == 5 then print('started') end end metro.start(1, 0.01, -1, 1)",
          // Backtracking patterns: seconds inside one call of the string library.
          "print('started') string.find(string.rep('a', 150), '.-.-.-.-b')",
          "print('started') string.match(string.rep('a', 150), '.-.-.-.-b')",
          "print('started') string.gsub(string.rep('a', 150), '.-.-.-.-b', '')",
          "print('started') for m in string.gmatch(string.rep('a', 150), '.-.-.-.-b') do end"})
    {
        if (processor == nullptr)
            SetUp();
        ClientProcess client("hold", port, {code});
        ASSERT_TRUE(
            ClientProcess::dispatchUntil([&] { return client.hasLine("started") || client.isFinished(); }))
            << code;
        ASSERT_TRUE(client.hasLine("started")) << code;

        const auto start = Clock::now();
        processor.reset();
        EXPECT_LT(Clock::now() - start, 2s) << code;
        EXPECT_TRUE(ClientProcess::dispatchUntil([&] { return client.isFinished(); }));
    }
}
} // namespace

namespace
{
double advancingSeconds()
{
    static double seconds = 1000.0;
    return seconds += 1.0; // every reading is a publication later
}

// The runtime's settings road: while the host runs audio the audio thread applies the request at its next
// block (the settings are its own); while no audio runs the request applies at once.
TEST(RuntimeSettingsRoad, WaitsForTheNextBlockWhileAudioRunsAndAppliesAtOnceOtherwise)
{
    auto processor = vorl::test::makeProcessor();
    processor->setClock(&advancingSeconds);
    const auto loop = processor->getVoiceHandles().at(0);
    processor->prepareToPlay(48000.0, 512);

    vorl::GlobalControlUpdate input;
    input.inputDb = -12.0;
    processor->requestGlobalSettings(input);
    vorl::LoopValueChange pan;
    pan.loop = loop;
    pan.origin = vorl::ChangeOrigin::runtime;
    pan.set(vorl::ParameterKind::pan, 0.25);
    vorl::LfoCellPatch period;
    period.period = 4.0;
    pan.editLfo(vorl::ParameterKind::pan, period);
    ASSERT_TRUE(processor->submitLoopValueChange(pan));
    EXPECT_EQ(processor->getGlobalSettings().inputDb, -6.0);
    EXPECT_EQ(processor->getLoopControls(loop)->parameters.pan, 0.0);

    vorl::test::renderSilence(*processor);
    EXPECT_EQ(processor->getGlobalSettings().inputDb, -12.0);
    EXPECT_EQ(processor->getGlobalSettings().dryDb, -6.0);
    EXPECT_EQ(processor->getLoopControls(loop)->parameters.pan, 0.25);
    vorl::test::renderSilence(*processor);
    const auto controls = processor->getPublishedLoopControls(loop);
    ASSERT_TRUE(controls.has_value());
    EXPECT_EQ(controls->parameters.pan, 0.25);
    EXPECT_EQ(controls->lfos[vorl::kindIndex(vorl::ParameterKind::pan)].period, 4.0);
    EXPECT_TRUE(controls->lfos[vorl::kindIndex(vorl::ParameterKind::pan)].initialized);
    EXPECT_EQ(processor->getEngine().getLoopState(loop).panTarget, 0.25);

    processor->releaseResources();
    input.inputDb = -3.0;
    processor->requestGlobalSettings(input);
    EXPECT_EQ(processor->getGlobalSettings().inputDb, -3.0);
}

// While audio runs the runtime's values wait for the next block, yet o.get answers what the runtime asked for
// at once; values from elsewhere (here the host's lane of the active loop) reach o.get once the processor has
// published them, a block later. Each block here publishes (the clock moves a second at every reading).
TEST_F(RuntimeOnProcessor, LoopValuesReadBackAsAskedAndAsChangedElsewhere)
{
    processor->setClock(&advancingSeconds);
    processor->prepareToPlay(48000.0, 512);
    vorl::test::renderSilence(*processor);

    // No block runs while these chunks run.
    EXPECT_EQ(
        ClientProcess::run(port, {"l = o.create{seconds = 3, pan = 0.25, db = -6, rate = 0.5, rv_send = 0.2, "
                                  "pan_lfo_period = 4} local g = o.get(l) "
                                  "print(g.seconds, g.pan, g.db, g.rate, g.rv_send, g.pan_lfo_period)",
                                  "print(o.set(l, {seconds = 2, pan = -0.5, fade = 0.1})) local g = o.get(l) "
                                  "print(g.seconds, g.pan, g.fade, g.db)"}),
        (std::vector<std::string>{consoleLine({"3.0\\t0.25\\t-6.0\\t0.5\\t0.2\\t4.0"}),
                                  consoleLine({"true", "2.0\\t-0.5\\t0.1\\t-6.0"})}));
    const std::string readBack = "local g = o.get(l) print(g.seconds, g.pan, g.fade, g.pan_lfo_period)";
    EXPECT_EQ(ClientProcess::run(port, {readBack}),
              std::vector<std::string>{consoleLine({"2.0\\t-0.5\\t0.1\\t4.0"})});

    // Once the blocks have taken them, the processor holds the same values.
    ASSERT_EQ(processor->getVoiceHandles().size(), 2u);
    vorl::test::renderSilence(*processor);
    vorl::test::renderSilence(*processor);
    EXPECT_EQ(processor->getLoopControls(loop(1))->parameters.pan, -0.5);
    EXPECT_EQ(ClientProcess::run(port, {readBack}),
              std::vector<std::string>{consoleLine({"2.0\\t-0.5\\t0.1\\t4.0"})});

    // The host's pan lane of the active loop: the first block learns where the lanes stand.
    processor->requestActiveLoop(loop(1));
    vorl::test::renderSilence(*processor);
    processor->setParameterValue(0, 0.75);
    vorl::test::renderSilence(*processor);
    vorl::test::renderSilence(*processor);
    EXPECT_EQ(ClientProcess::run(port, {"print(string.format('%.4f', o.get(l).pan))"}),
              std::vector<std::string>{consoleLine({"0.7500"})});

    // A copy made before a block has taken the source's change holds the values the runtime reads.
    EXPECT_EQ(ClientProcess::run(port, {"o.set(l, {pan = 0.1, fade = 0.3}) c = o.duplicate(l) "
                                        "local g = o.get(c) print(g.pan, g.fade)"}),
              std::vector<std::string>{consoleLine({"0.1\\t0.3"})});
    vorl::test::renderSilence(*processor);
    vorl::test::renderSilence(*processor);
    ASSERT_EQ(processor->getVoiceHandles().size(), 3u);
    EXPECT_EQ(processor->getLoopControls(loop(2))->parameters.pan, 0.1);
    EXPECT_EQ(processor->getLoopControls(loop(2))->parameters.fadeTimeSeconds, 0.3);
}

// A wall clock that moves only with the blocks, so that "one publication interval" is counted in blocks.
double blockClockSeconds = 5000.0;
double blockClock()
{
    return blockClockSeconds;
}
constexpr int clockedBlockFrames = 512;
constexpr double clockedBlockSeconds = clockedBlockFrames / 48000.0;

// Silent blocks for the seconds given, the block clock moving with them.
void renderOnBlockClock(VORLProcessor& processor, double seconds)
{
    for (double rendered = 0.0; rendered < seconds; rendered += clockedBlockSeconds)
    {
        blockClockSeconds += clockedBlockSeconds;
        vorl::test::renderSilence(processor, clockedBlockFrames);
    }
}

// A loop with nothing recorded cannot grow past its window: a longer length is reduced to it at the next block.
// One publication interval after the change every reader holds the window the loop plays: Lua's o.get (its pos
// measured against that length), the store the editor's footer reads, and the saved state.
TEST_F(RuntimeOnProcessor, ALengthTheLoopCannotHoldReadsBackAsTheWindowInForce)
{
    processor->setClock(&blockClock);
    processor->prepareToPlay(48000.0, clockedBlockFrames);
    const auto render = [this](double seconds) { renderOnBlockClock(*processor, seconds); };
    render(0.1);

    const struct
    {
        std::vector<std::string> chunks; // in turn, a block or more apart; they leave the loop in l
        double heldSeconds;
    } cases[] = {
        {{"l = o.create{seconds = 4} o.play(l, true)", "o.set(l, {seconds = 6})"}, 4.0},
        {{"l = o.create{seconds = 4} o.play(l, true)", "o.set(l, {seconds = 3})", "o.set(l, {seconds = 5})"},
         3.0},
        {{"l = o.create{seconds = 70} o.play(l, true)"}, VORLProcessor::newLoopLengthSeconds},
    };
    for (const auto& c : cases)
    {
        for (const auto& chunk : c.chunks)
        {
            render(0.25); // the loop plays on
            ClientProcess::run(port, {chunk});
        }
        // The block that takes the change, and one publication interval.
        render(clockedBlockSeconds + vorl::LoopValueStore::publishIntervalSeconds);

        const auto made = processor->getVoiceHandles().back();
        const auto window = processor->getEngine().getLoopWindowSeconds(made);
        ASSERT_NEAR(window.end - window.start, c.heldSeconds, 1e-6) << c.chunks.back();
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.6f\\t0.000000", c.heldSeconds);
        EXPECT_EQ(
            ClientProcess::run(port, {"local g = o.get(l) print(string.format('%.6f', g.seconds), "
                                      "string.format('%.6f', math.abs(g.pos / g.seconds - g.pos_norm)))"}),
            std::vector<std::string>{consoleLine({expected})})
            << c.chunks.back();
        EXPECT_NEAR(processor->getNewestLoopControls(made, {})->parameters.loopLengthSeconds, c.heldSeconds,
                    1e-6)
            << c.chunks.back();
    }

    // The saved state holds each loop's window, and so does a processor that restores it.
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    auto restored = vorl::test::makeProcessor();
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto loops = restored->getVoiceHandles();
    ASSERT_EQ(loops.size(), 1 + std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const auto window = restored->getEngine().getLoopWindowSeconds(loops[i + 1]);
        EXPECT_NEAR(window.end - window.start, cases[i].heldSeconds, 1e-6) << cases[i].chunks.back();
        EXPECT_NEAR(restored->getLoopControls(loops[i + 1])->parameters.loopLengthSeconds,
                    cases[i].heldSeconds, 1e-6)
            << cases[i].chunks.back();
    }
}

// Counts the edits and gestures the plug-in sends the host, from any thread.
struct HostEditCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++edits; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++edits; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++edits; }

    std::atomic<int> edits{0};
};

// The host's lanes act on the active loop, but they are the host's: a Lua length reduced to what the loop holds
// moves neither lane and sends the host nothing, while the engine and the saved state hold the reduced window.
TEST_F(RuntimeOnProcessor, ALengthTheLoopCannotHoldLeavesTheHostLanesAlone)
{
    const int startLane = *vorl::hostParameterIndexForKind(vorl::ParameterKind::loopStart);
    const int lengthLane = *vorl::hostParameterIndexForKind(vorl::ParameterKind::loopLength);
    processor->setClock(&blockClock);
    processor->prepareToPlay(48000.0, clockedBlockFrames);
    const auto render = [this](double seconds) { renderOnBlockClock(*processor, seconds); };
    render(0.1);
    ClientProcess::run(port, {"l = o.create{seconds = 4} o.play(l, true)"});
    render(0.25);
    processor->requestActiveLoop(processor->getVoiceHandles().back());
    render(0.25);
    const auto startLaneBefore = processor->getParameterValue(startLane);
    const auto lengthLaneBefore = processor->getParameterValue(lengthLane);

    HostEditCounter host;
    processor->addListener(&host);
    ClientProcess::run(port, {"o.set(l, {seconds = 6})"});
    // The block that takes the change, one publication interval, then some real time on the message thread.
    render(clockedBlockSeconds + vorl::LoopValueStore::publishIntervalSeconds);
    const auto turnEnds = Clock::now() + 200ms;
    ClientProcess::dispatchUntil([&] { return Clock::now() > turnEnds; });
    processor->removeListener(&host);

    const auto window = processor->getEngine().getLoopWindowSeconds(processor->getVoiceHandles().back());
    ASSERT_NEAR(window.end - window.start, 4.0, 1e-6);
    EXPECT_EQ(host.edits.load(), 0);
    EXPECT_EQ(processor->getParameterValue(lengthLane), lengthLaneBefore);
    EXPECT_EQ(processor->getParameterValue(startLane), startLaneBefore);

    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    auto restored = vorl::test::makeProcessor();
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto restoredWindow =
        restored->getEngine().getLoopWindowSeconds(restored->getVoiceHandles().back());
    EXPECT_NEAR(restoredWindow.end - restoredWindow.start, 4.0, 1e-6);
}
} // namespace

namespace
{
// The hop to the message thread: a call waiting there is released by the gate, and its body, reaching the
// message thread after the host interface is gone, does nothing.
TEST(HostInterfaceHop, ACancelledCallAnswersAtOnceAndItsLateBodyDoesNothing)
{
    auto processor = vorl::test::makeProcessor();
    auto gate = std::make_shared<quon::HostCallGate>();
    auto api = std::make_unique<JuceRuntimeHostApi>(*processor, gate);

    quon::LoopListResult listed;
    std::atomic<bool> answered{false};
    std::thread first(
        [&]
        {
            listed = api->listLoops();
            answered = true;
        });
    ASSERT_TRUE(ClientProcess::dispatchUntil([&] { return answered.load(); }));
    first.join();
    EXPECT_EQ(listed.loop_ids, std::vector<std::int32_t>{1});

    quon::LoopIdResult created;
    std::thread waiting([&] { created = api->createLoop({}); });
    const auto deadline = Clock::now() + messageLoopBound;
    while (gate->waitingCalls() == 0 && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(gate->waitingCalls(), 1);
    gate->cancel();
    waiting.join();
    EXPECT_FALSE(created.ok);
    EXPECT_EQ(created.error, "engine_unavailable");

    api.reset();
    while (juce::detail::dispatchNextMessageOnSystemQueue(true))
    {
    }
    EXPECT_EQ(processor->getVoiceHandles().size(), 1u);
}
} // namespace

namespace
{
std::atomic<double> heldClockSeconds{1000.0};
double heldClock()
{
    return heldClockSeconds.load();
}

// Where a global value changes while Lua does not look: the editor (a block naming what it changed), a preset
// (the whole block the editor hands over when it applies one) or a restore of a saved state.
enum class GlobalRoad
{
    editor,
    preset,
    restore,
};

// Lua answers the global values in force whichever road set them: with the host suspended (prepared, no
// blocks) while the change still waits, and with blocks of 64 or 512 frames after the block that took it (the
// clock standing still, so that the block publishes nothing). A script that writes back what it read then keeps
// the change.
TEST(RuntimeGlobalReads, AnswerTheValuesInForceWhicheverRoadSetThem)
{
    juce::MemoryBlock saved;
    {
        auto original = vorl::test::makeProcessor();
        vorl::GlobalControlUpdate changed;
        changed.reverbDampingHz = 3000.0;
        changed.dryDb = -3.0;
        original->requestGlobalSettings(changed); // no audio: at once
        original->getStateInformation(saved);
    }

    for (const auto road : {GlobalRoad::editor, GlobalRoad::preset, GlobalRoad::restore})
        for (const int blockFrames : {0, 64, 512})
        {
            SCOPED_TRACE(std::to_string(static_cast<int>(road)) + " blocks " + std::to_string(blockFrames));
            heldClockSeconds = 1000.0;
            auto processor = vorl::test::makeProcessor();
            processor->setClock(&heldClock);
            processor->prepareToPlay(48000.0, blockFrames > 0 ? blockFrames : 512);
            // A block that publishes a change starts the publication interval the change below falls into.
            vorl::GlobalControlUpdate wet;
            wet.wetDb = -9.0;
            processor->requestGlobalSettings(wet);
            if (blockFrames > 0)
                vorl::test::renderSilence(*processor, blockFrames);

            std::vector<std::string> printed;
            quon::LuaRuntime lua(
                std::make_unique<JuceRuntimeHostApi>(*processor, std::make_shared<quon::HostCallGate>()));
            lua.setOutputSink([&](const std::string&, const std::string& text) { printed.push_back(text); });
            ASSERT_TRUE(lua.runSegment("print(o.get().rv_damp)", "before").ok);

            if (road == GlobalRoad::restore)
            {
                processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
            }
            else
            {
                vorl::EditorGlobalValues editor;
                editor.reverbDampingHz = 3000.0;
                editor.dryDb = -3.0;
                vorl::GlobalControls block;
                block.overrides = vorl::makeGlobalControlUpdate(editor);
                if (road == GlobalRoad::editor)
                {
                    block.overrides = {};
                    block.overrides.dryDb = -3.0;
                    block.overrides.reverbDampingHz = 3000.0;
                }
                processor->requestGlobalControls(block);
            }
            if (blockFrames > 0)
                vorl::test::renderSilence(*processor, blockFrames);

            const auto run =
                lua.runSegment("local g = o.get() print(g.rv_damp, g.dry_db) o.set(o.get())", "back");
            EXPECT_TRUE(run.ok) << run.error;
            EXPECT_EQ(printed, (std::vector<std::string>{"6000.0", "3000.0\t-3.0"}));

            heldClockSeconds = 2000.0;
            vorl::test::renderSilence(*processor, 512);
            vorl::test::renderSilence(*processor, 512);
            EXPECT_EQ(processor->getGlobalSettings().reverbDampingHz, 3000.0);
            EXPECT_EQ(processor->getGlobalSettings().dryDb, -3.0);

            // The runtime's own change reads back at once and after it is published, over the older ones.
            printed.clear();
            ASSERT_TRUE(lua.runSegment("o.set{rv_damp = 4000}", "own").ok);
            if (blockFrames > 0)
                vorl::test::renderSilence(*processor, blockFrames);
            ASSERT_TRUE(lua.runSegment("print(o.get().rv_damp, o.get().dry_db)", "taken").ok);
            heldClockSeconds = 3000.0;
            vorl::test::renderSilence(*processor, 512);
            ASSERT_TRUE(lua.runSegment("print(o.get().rv_damp, o.get().dry_db)", "published").ok);
            // Once published, the runtime's change gives way to a later one from another road.
            vorl::GlobalControls later;
            later.overrides.reverbDampingHz = 5000.0;
            processor->requestGlobalControls(later);
            heldClockSeconds = 4000.0;
            vorl::test::renderSilence(*processor, 512);
            ASSERT_TRUE(lua.runSegment("print(o.get().rv_damp, o.get().dry_db)", "later").ok);
            EXPECT_EQ(printed, (std::vector<std::string>{"4000.0\t-3.0", "4000.0\t-3.0", "5000.0\t-3.0"}));
        }
}
} // namespace
