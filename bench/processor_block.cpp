// The whole audio callback with sixteen loops recording and playing at 48 kHz, against the engine alone doing
// the same work: what the processor adds on top of the engine.
#include "processor/VORLProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>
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

void BM_WholeProcessBlock(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const auto processor = sixteenRecordingLoops(frames);
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        fillSine(buffer.getWritePointer(0), buffer.getWritePointer(1), frames);
        const juce::ScopedLock lock(processor->getCallbackLock());
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportRealTime(state, frames);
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
