// One full paint of the editor at its design size into an image: the floor under which the ring views'
// drawing budget must fit, then the same with the big footer waveform and the parameter grid or the key help
// shown. Message thread only, as the editor's own paints. It needs a display (scripts/bench.sh runs Xvfb).
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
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
// key help never show together (Ctrl over the help shows no grid), so each has its own run.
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
    openWithExpandedWaveform(processor, editor);
    editor.isCtrlDownNow = [] { return true; };
    editor.updateParameterGridVisibility();
    editor.updateParameterGridHover({190.0f, 150.0f});
    state.counters["grid"] = editor.isParameterGridVisible() ? 1.0 : 0.0;
    paintLoop(state, editor);
}
BENCHMARK(PaintEditorWithGrid)->Unit(benchmark::kMicrosecond);

void PaintEditorWithHelp(benchmark::State& state)
{
    VORLProcessor processor;
    VORLEditor editor(processor);
    openWithExpandedWaveform(processor, editor);
    editor.showKeybindingsOverlay();
    for (int tick = 0; tick < 20; ++tick)
        editor.timerCallback();
    state.counters["help"] = editor.getHelpOverlayAlpha();
    paintLoop(state, editor);
}
BENCHMARK(PaintEditorWithHelp)->Unit(benchmark::kMicrosecond);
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
