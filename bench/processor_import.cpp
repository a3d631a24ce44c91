// How long an audio-file import holds the audio thread off: a one-minute stereo file into a loop that
// has to be recreated for it. Decoding runs before the suspension; only the buffer exchange counts here.
#include "processor/VORLProcessor.h"

#include "AudioThreadWatch.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double importBenchRate = 48000.0;

// Builds the WAV file in memory, so the benchmark touches no disk: 60 s at 48 kHz gives 2,880,000
// frames of 4 bytes each, about 11.5 MB.
juce::MemoryBlock stereoWav(double seconds)
{
    const int frames = static_cast<int>(seconds * importBenchRate);
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // A different sine step on each side keeps the two channels distinct, at half of full
        // scale.
        audio.setSample(0, i, static_cast<float>(0.5 * std::sin(0.05 * i)));
        audio.setSample(1, i, static_cast<float>(0.5 * std::sin(0.07 * i)));
    }
    juce::MemoryBlock bytes;
    {
        // The inner scope destroys the writer, and with it the stream, before the return: that
        // completes the WAV header and the contents of bytes.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
        auto writer = wav.createWriterFor(stream, juce::AudioFormatWriterOptions{}
                                                      .withSampleRate(importBenchRate)
                                                      .withNumChannels(2)
                                                      .withBitsPerSample(16));
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
    }
    return bytes;
}

void BM_ImportSuspendedStretch(benchmark::State& state)
{
    // Two lengths in turn, so that every import recreates the loop.
    const juce::MemoryBlock files[2] = {stereoWav(60.0), stereoWav(61.0)};
    auto processor = std::make_unique<VORLProcessor>();
    processor->prepareToPlay(importBenchRate, 64);
    // Declared after the processor it observes, so it is destroyed first.
    vorl::bench::HeldOffWatch watch(*processor);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    int turn = 0;
    for (auto _ : state)
    {
        const auto& file = files[turn++ % 2];
        // The stream reads the block in place without copying, so files has to outlive the reader.
        std::unique_ptr<juce::AudioFormatReader> reader(
            formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(file, false)));
        // Looked up on every turn, because the previous import recreated the loop.
        const auto loop = processor->findLoopByNumber(1);
        if (reader == nullptr || !loop)
        {
            state.SkipWithError("no reader or no loop one");
            break;
        }
        const auto result = processor->audioImporter().importFrom(*reader, *loop);
        if (!result.imported())
        {
            state.SkipWithError(("import failed: " + result.error).toRawUTF8());
            break;
        }
        // Manual time is in seconds; only the longest wait is reported, not the import's whole
        // duration.
        state.SetIterationTime(watch.takeLongest());
    }
}
// The fixed count gives five imports of each length; otherwise short manual times would call for
// many more.
BENCHMARK(BM_ImportSuspendedStretch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
