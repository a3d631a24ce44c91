// One full paint of the editor at its design size into an image: the floor under which the ring views'
// drawing budget must fit. Message thread only, as the editor's own paints.
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
void PaintEditor(benchmark::State& state)
{
    VORLProcessor processor;
    VORLEditor editor(processor);
    editor.setSize(840, 760);
    juce::Image image(juce::Image::ARGB, 840, 760, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(420, 380));
    }
}
BENCHMARK(PaintEditor)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
