// The whole audio callback with sixteen loops recording and playing at 48 kHz, against the engine alone doing
// the same work: what the processor adds on top of the engine. The callback also beside a 60 Hz editor on
// another thread (ticks, pushes, a paint): its worst block and 99th percentile should match the run without.
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

// A processor as a host prepares it, with sixteen loops that record the input and play.
std::unique_ptr<VORLProcessor> sixteenRecordingLoops(int blockFrames)
{
    auto processor = std::make_unique<VORLProcessor>();
    processor->prepareToPlay(sampleRate, blockFrames);
    while (processor->getVoiceHandles().size() < 16)
        processor->addLoop();
    for (const auto loop : processor->getVoiceHandles())
        processor->startRecording(loop); // taken at the next block
    return processor;
}

void fillSine(float* left, float* right, int frames)
{
    for (int i = 0; i < frames; ++i)
        left[i] = right[i] =
            static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 441.0 * i / sampleRate));
}

void reportRealTime(benchmark::State& state, int frames)
{
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / sampleRate * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The editor's 60 Hz part on its own thread: what its timer reads (published snapshots, loop states, play
// heads), a pan/volume and a global push through the pending-controls lock, and a paint of what it read.
class EditorAtSixtyHertz
{
  public:
    explicit EditorAtSixtyHertz(VORLProcessor& processor) : editor(processor)
    {
        editor.setSize(840, 760);
        editor.selectLoop(processor.getVoiceHandles().front()); // pan/volume go to a loop
        thread = std::thread([this] { run(); });
    }

    ~EditorAtSixtyHertz()
    {
        stop = true;
        thread.join();
    }

    int getTicks() const { return ticks.load(); }

  private:
    void run()
    {
        juce::Image image(juce::Image::ARGB, 840, 760, true);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; !stop.load(); ++i)
        {
            editor.getLoopManager().reconcileLoopViews();
            editor.timerCallback();
            editor.setSelectedLoopPanAndVolume(std::sin(i * 0.1), -6.0 + 3.0 * std::cos(i * 0.1));
            editor.getEditorGlobalValues().wetDb = -6.0 + 0.01 * (i % 100);
            editor.pushGlobalControls();
            for (const auto& view : editor.getLoopManager().getLoopViews())
                view->advanceAnimation();
            juce::Graphics g(image);
            editor.paintEntireComponent(g, true);
            ticks.fetch_add(1);
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
    }

    VORLEditor editor;
    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    std::thread thread;
};

void wholeProcessBlock(benchmark::State& state, bool withEditor)
{
    const int frames = static_cast<int>(state.range(0));
    const auto processor = sixteenRecordingLoops(frames);
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    std::vector<double> blockMicros;
    blockMicros.reserve(1u << 22);
    std::unique_ptr<EditorAtSixtyHertz> editor;
    if (withEditor)
        editor = std::make_unique<EditorAtSixtyHertz>(*processor);
    for (auto _ : state)
    {
        fillSine(buffer.getWritePointer(0), buffer.getWritePointer(1), frames);
        const auto start = std::chrono::steady_clock::now();
        {
            const juce::ScopedLock lock(processor->getCallbackLock());
            processor->processBlock(buffer, midi);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        if (blockMicros.size() < blockMicros.capacity())
            blockMicros.push_back(std::chrono::duration<double, std::micro>(took).count());
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    if (editor != nullptr)
        state.counters["editor_ticks"] = editor->getTicks();
    editor.reset();
    reportRealTime(state, frames);
    if (blockMicros.empty())
        return;
    const auto p99 = blockMicros.begin() + static_cast<std::ptrdiff_t>(blockMicros.size() * 99 / 100);
    std::nth_element(blockMicros.begin(), p99, blockMicros.end());
    state.counters["p99_us"] = *p99;
    state.counters["worst_us"] = *std::max_element(blockMicros.begin(), blockMicros.end());
}

void BM_WholeProcessBlock(benchmark::State& state)
{
    wholeProcessBlock(state, false);
}

void BM_WholeProcessBlockBesideEditor(benchmark::State& state)
{
    wholeProcessBlock(state, true);
}

void BM_EngineAlone(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const auto processor = sixteenRecordingLoops(frames);
    juce::AudioBuffer<float> start(2, frames);
    juce::MidiBuffer midi;
    processor->processBlock(start, midi); // starts the recordings

    std::vector<float> hostLeft(static_cast<std::size_t>(frames)), hostRight(hostLeft.size());
    std::vector<double> inLeft(hostLeft.size()), inRight(hostLeft.size()), outLeft(hostLeft.size()),
        outRight(hostLeft.size());
    auto& engine = processor->getEngine();
    for (auto _ : state)
    {
        fillSine(hostLeft.data(), hostRight.data(), frames);
        for (int i = 0; i < frames; ++i)
        {
            inLeft[i] = hostLeft[i];
            inRight[i] = hostRight[i];
        }
        engine.processBlock({inLeft.data(), inRight.data(), outLeft.data(), outRight.data(),
                             static_cast<std::uint32_t>(frames)});
        benchmark::DoNotOptimize(outLeft.data());
    }
    reportRealTime(state, frames);
}

BENCHMARK(BM_WholeProcessBlock)->Arg(128)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeProcessBlockBesideEditor)->Arg(128)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineAlone)->Arg(128)->Arg(1024)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
