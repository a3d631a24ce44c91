// The editor's frame: one full paint at its design size into an image, with and without loops. The ring
// budget: 16 loops of 60 s playing, spread over the field, trails steady, under 2 ms a frame on one core in the
// smile theme (two fills a ring) and the dark theme. Also the 60 Hz tick: the ring snapshots and the editor's
// timer (read-back, transport lights). Message thread only, as the editor's own paints.
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
constexpr int loopCount = 16;
constexpr int framesPerTick = 400; // 1/120 s at 48 kHz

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

// Sixteen playing loops at their own pan and volume, with the trails grown to their steady size.
struct SixteenLoops
{
    VORLProcessor processor;
    std::unique_ptr<VORLEditor> editor;
    juce::AudioBuffer<float> buffer{2, framesPerTick};
    juce::MidiBuffer midi;

    explicit SixteenLoops(vorl::EditorTheme theme)
    {
        while (processor.getVoiceHandles().size() < loopCount)
            if (!processor.addLoop())
                break;
        const auto loops = processor.getVoiceHandles();
        for (std::size_t i = 0; i < loops.size(); ++i)
        {
            auto controls = processor.getPublishedLoopControls(loops[i]).value_or(vorl::LoopControls{});
            controls.parameters.pan = -0.9 + 1.8 * static_cast<double>(i % 4) / 3.0;
            controls.parameters.volumeDb = 9.0 - 6.0 * static_cast<double>(i / 4);
            controls.parameters.loopLengthSeconds = 60.0;
            controls.parameters.playbackRate = 1.0 + 0.25 * static_cast<double>(i % 3); // visible trails
            processor.requestLoopControls(loops[i], controls);
            processor.getEngine().applyTransportAction(loops[i], vorl::TransportAction::Play);
        }
        editor = std::make_unique<VORLEditor>(processor);
        editor->setTheme(theme, false);
        editor->setSize(840, 760);
        for (int i = 0; i < 360; ++i) // 3 s: every trail at its steady count
            frame();
    }

    void tick()
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
        editor->getLoopManager().reconcileLoopViews();
        editor->timerCallback();
    }

    void frame()
    {
        tick();
        for (const auto& view : editor->getLoopManager().getLoopViews())
            view->advanceAnimation();
    }
};

void PaintSixteenLoops(benchmark::State& state)
{
    SixteenLoops scene(static_cast<vorl::EditorTheme>(state.range(0)));
    juce::Image image(juce::Image::ARGB, 840, 760, true);
    std::size_t particles = 0;
    for (const auto& view : scene.editor->getLoopManager().getLoopViews())
        particles += view->getMainTrail().getParticles().size();
    for (auto _ : state)
    {
        state.PauseTiming();
        scene.tick();
        state.ResumeTiming();
        for (const auto& view : scene.editor->getLoopManager().getLoopViews())
            view->advanceAnimation();
        juce::Graphics g(image);
        scene.editor->paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(420, 380));
    }
    state.counters["loops"] = static_cast<double>(scene.editor->getLoopManager().getLoopViews().size());
    state.counters["particles"] = static_cast<double>(particles);
}
BENCHMARK(PaintSixteenLoops)
    ->ArgName("theme")
    ->Arg(static_cast<int>(vorl::EditorTheme::smile))
    ->Arg(static_cast<int>(vorl::EditorTheme::dark))
    ->Unit(benchmark::kMicrosecond);

// The 60 Hz tick without the audio block: snapshots of 16 loops and the editor's timer.
void TickSixteenLoops(benchmark::State& state)
{
    SixteenLoops scene(vorl::EditorTheme::smile);
    for (auto _ : state)
    {
        state.PauseTiming();
        scene.buffer.clear();
        scene.processor.processBlock(scene.buffer, scene.midi);
        state.ResumeTiming();
        scene.editor->getLoopManager().reconcileLoopViews();
        scene.editor->timerCallback();
    }
}
BENCHMARK(TickSixteenLoops)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
