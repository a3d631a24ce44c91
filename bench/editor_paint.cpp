// The editor's frame: one full paint at its design size into an image, with and without loops; the same with
// the big footer waveform and the parameter grid or the key help shown. The ring budget: 16 loops of 60 s
// playing, spread over the field, trails steady, under 2 ms a frame on one core in the smile theme (two fills a
// ring) and the dark theme. Also the 60 Hz tick: the ring snapshots and the editor's timer (read-back, transport
// lights). Message thread only, as the editor's own paints. It needs a display (scripts/bench.sh runs Xvfb).
// Where the ring frame goes and what was tried: ring-paint-profile.md.
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>

namespace
{
constexpr int loopCount = 16;
constexpr int framesPerTick = 400; // 1/120 s at 48 kHz

void paintLoop(benchmark::State& state, VORLEditor& editor)
{
    juce::Image image(juce::Image::ARGB, 840, 760, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(420, 380));
    }
}

void PaintEditor(benchmark::State& state)
{
    VORLProcessor processor;
    VORLEditor editor(processor);
    editor.setSize(840, 760);
    paintLoop(state, editor);
}
BENCHMARK(PaintEditor)->Unit(benchmark::kMicrosecond);

// The window on the desktop with focus and a loop with audio selected, its waveform expanded. The grid and the
// key help never show together (Ctrl over the help shows no grid), so each has its own run; pictures:0 paints
// them without the kept pictures of their unchanging parts, for comparison.
void openWithExpandedWaveform(VORLProcessor& processor, VORLEditor& editor)
{
    processor.prepareToPlay(48000.0, 512);
    editor.setSize(840, 760);
    editor.addToDesktop(0);
    editor.setVisible(true);
    editor.toFront(true);
    editor.grabKeyboardFocus();
    if (const auto loops = processor.getVoiceHandles(); !loops.empty())
    {
        editor.selectLoop(loops.front());
        processor.updateWaveformOverview();
    }
    editor.setFooterWaveformExpanded(true);
}

void PaintEditorWithGrid(benchmark::State& state)
{
    VORLProcessor processor;
    VORLEditor editor(processor);
    editor.cacheOverlayPictures = state.range(0) != 0;
    openWithExpandedWaveform(processor, editor);
    editor.isCtrlDownNow = [] { return true; };
    editor.updateParameterGridVisibility();
    editor.updateParameterGridHover({190.0f, 150.0f});
    state.counters["grid"] = editor.isParameterGridVisible() ? 1.0 : 0.0;
    paintLoop(state, editor);
}
BENCHMARK(PaintEditorWithGrid)->ArgName("pictures")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void PaintEditorWithHelp(benchmark::State& state)
{
    VORLProcessor processor;
    VORLEditor editor(processor);
    editor.cacheOverlayPictures = state.range(0) != 0;
    openWithExpandedWaveform(processor, editor);
    editor.showKeybindingsOverlay();
    for (int tick = 0; tick < 20; ++tick)
        editor.timerCallback();
    state.counters["help"] = editor.getHelpOverlayAlpha();
    paintLoop(state, editor);
}
BENCHMARK(PaintEditorWithHelp)->ArgName("pictures")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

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
        editor->setTheme(theme, VORLEditor::ThemeChoice::forThisWindow);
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
    // A bare X server has no window-manager atoms, which the framework only looks up when it makes a window; a
    // client interns them first (bench.sh runs the server with -noreset so that they outlive that client).
    if (std::getenv("DISPLAY") != nullptr)
    {
        [[maybe_unused]] const int interned = std::system(
            "/usr/bin/python3 -c \"import ctypes; x = ctypes.cdll.LoadLibrary('libX11.so.6'); "
            "x.XOpenDisplay.restype = ctypes.c_void_p; d = ctypes.c_void_p(x.XOpenDisplay(None)); "
            "[x.XInternAtom(d, n, 0) for n in (b'WM_PROTOCOLS', b'WM_TAKE_FOCUS', b'WM_DELETE_WINDOW', "
            "b'_NET_WM_PING', b'WM_CHANGE_STATE', b'WM_STATE', b'_NET_WM_WINDOW_TYPE', "
            "b'_NET_WM_STATE')]; x.XCloseDisplay(d)\"");
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
