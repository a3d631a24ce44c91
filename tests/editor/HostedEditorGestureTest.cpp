// The built VST3 as a host meets it: its editor on the desktop inside the framework's VST3 hosting, and drags
// on the loop's ring made by the X server's test input (xdotool), as a hand would make them.
#include "PluginHosting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // the framework's own, on Linux
}

namespace
{
// Host gestures and their end times on the hosted loop pan and volume.
class HostedGestureLog : public juce::AudioProcessorParameter::Listener
{
  public:
    explicit HostedGestureLog(juce::AudioPluginInstance& plugin)
    {
        // A VST3 host knows parameters by number and name; the bundle names them "Pan" and "Volume".
        for (auto* parameter : plugin.getParameters())
        {
            const auto name = parameter->getName(100);
            if (name == "Pan" || name == "Volume")
            {
                parameter->addListener(this);
                (name == "Pan" ? watched[0] : watched[1]) = parameter;
            }
        }
    }
    ~HostedGestureLog() override
    {
        for (auto* parameter : watched)
            if (parameter != nullptr)
                parameter->removeListener(this);
    }
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int index, bool starting) override
    {
        const auto slot = index == watched[0]->getParameterIndex() ? 0 : 1;
        (starting ? begins : ends)[static_cast<size_t>(slot)] += 1;
        if (!starting)
            lastEndMs = juce::Time::getMillisecondCounterHiRes();
    }

    std::array<juce::AudioProcessorParameter*, 2> watched{}; // pan, volume
    std::array<int, 2> begins{}, ends{};
    double lastEndMs = 0.0;
};

// A folder for the test's own settings, gone with the test.
struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
    const juce::File folder = juce::File::createTempFile("settings");
};

std::string run(const juce::String& command)
{
    std::string out;
    if (auto* pipe = ::popen(command.toRawUTF8(), "r"))
    {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr)
            out += buffer.data();
        if (::pclose(pipe) != 0)
            out = "<failed>";
    }
    return out;
}

bool xdotool(const juce::String& arguments)
{
    return run("/usr/bin/xdotool " + arguments + " 2>&1") != "<failed>";
}

// The plug-in's X connection is served through this process's message loop (the host's run loop), so the
// loop runs while waiting for what the X server delivers.
template <typename Done> bool dispatchUntil(Done done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

TEST(HostedEditorGestureTest, EachDragInTheBundlesEditorIsOneGesturePairOnPanAndVolume)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X server (the test runs under xvfb-run)";
    if (::access("/usr/bin/xdotool", X_OK) != 0 || ::access("/usr/bin/xwininfo", X_OK) != 0)
        GTEST_SKIP() << "needs xdotool and xwininfo (packages xdotool, x11-utils)";

    // Settings of its own: a first start, whatever this user's are, which shows the keybindings panel over the
    // field; and closing it is then written where the test can see it.
    const ScratchFolder settings;
    ASSERT_TRUE(settings.folder.isDirectory());
    ::setenv("VORL_SETTINGS_DIR", settings.folder.getFullPathName().toRawUTF8(), 1);
    const auto helpClosed = [&]
    {
        for (const auto& file : settings.folder.findChildFiles(juce::File::findFiles, false))
            if (file.loadFileAsString().contains("\"show_help_on_startup\": false"))
                return true;
        return false;
    };

    juce::String error;
    auto plugin = vorl::test::loadVst3Plugin(vorl::test::builtVst3Bundle(), 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    HostedGestureLog gestures(*plugin);
    // A host runs the audio while its user drags: a block of silence per turn of the message loop.
    juce::AudioBuffer<float> block(
        std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    const auto pump = [&]
    {
        block.clear();
        plugin->processBlock(block, midi);
        dispatchUntil([] { return false; }, 10);
    };
    ASSERT_NE(gestures.watched[0], nullptr);
    ASSERT_NE(gestures.watched[1], nullptr);

    juce::Component host; // the host's own window: declared first, so it outlives the plug-in's view
    std::unique_ptr<juce::AudioProcessorEditor> view(plugin->createEditorAndMakeActive());
    ASSERT_NE(view, nullptr);
    ASSERT_GT(view->getWidth(), 0);
    host.setBounds(view->getLocalBounds());
    host.addAndMakeVisible(*view);
    host.addToDesktop(0);
    host.setVisible(true);
    host.toFront(false);
    ASSERT_NE(host.getPeer(), nullptr);
    const auto hostWindow = juce::String(static_cast<juce::int64>(
        reinterpret_cast<juce::pointer_sized_uint>(host.getPeer()->getNativeHandle())));
    ASSERT_TRUE(dispatchUntil(
        [&] { return run("/usr/bin/xwininfo -id " + hostWindow).find("IsViewable") != std::string::npos; },
        3000))
        << "the host window never mapped";
    // The plug-in's own window, the innermost in the host's (the hosting puts one of its own between).
    juce::String pluginWindow;
    ASSERT_TRUE(dispatchUntil(
        [&]
        {
            auto tree = juce::StringArray::fromLines(run("/usr/bin/xwininfo -tree -id " + hostWindow));
            tree.trim();
            tree.removeEmptyStrings();
            const auto last = tree[tree.size() - 1];
            if (!last.startsWith("0x"))
                return false;
            pluginWindow = juce::String(last.upToFirstOccurrenceOf(" ", false, false).getHexValue64());
            return pluginWindow != hostWindow &&
                   run("/usr/bin/xwininfo -id " + pluginWindow).find("IsViewable") != std::string::npos;
        },
        3000))
        << run("/usr/bin/xwininfo -tree -id " + hostWindow);
    // Positions are in the design's 840 x 760, scaled to the view (the editor's scale follows the screen), in
    // the host window, which the plug-in's view fills from its corner.
    const auto at = [&](int x, int y)
    {
        return "mousemove --window " + hostWindow + " " + juce::String(x * view->getWidth() / 840) + " " +
               juce::String(y * view->getHeight() / 760);
    };
    // One xdotool run for the whole drag: a run per move would leave gaps as long as starting a process, which
    // on a busy machine pass the gesture's 0.2 s and split one drag into several. The moves reach the plug-in
    // at the next dispatch, so the last one is handled after the run returns.
    const auto drag = [&](juce::Point<int> from, juce::Point<int> to)
    {
        juce::String moves = at(from.x, from.y) + " mousedown 1";
        for (int step = 1; step <= 10; ++step)
        {
            const auto p = from + (to - from) * step / 10;
            moves << " " << at(p.x, p.y);
        }
        EXPECT_TRUE(xdotool(moves + " mouseup 1"));
        const double lastMoveMs = juce::Time::getMillisecondCounterHiRes();
        pump();
        return lastMoveMs;
    };

    // A click beside the keybindings panel closes it, as a user's first click would. The plug-in's window takes
    // input a moment after it maps: the click is repeated until it lands, slower than a double click.
    ASSERT_TRUE(xdotool(at(40, 380)));
    for (int attempt = 0; attempt < 10 && !helpClosed(); ++attempt)
    {
        ASSERT_TRUE(xdotool("click 1"));
        dispatchUntil(helpClosed, 600);
    }
    ASSERT_TRUE(helpClosed()) << "the keybindings panel did not close";
    pump();

    const auto startPan = gestures.watched[0]->getValue(), startVolume = gestures.watched[1]->getValue();
    // The one loop sits at pan 0 and 0 dB, the field's centre; up and right is pan 0.5 and +6 dB.
    const auto firstMove = drag({420, 380}, {630, 190});
    ASSERT_TRUE(dispatchUntil(
        [&] {
            return gestures.ends == std::array<int, 2>{1, 1};
        },
        3000))
        << "begins " << gestures.begins[0] << "," << gestures.begins[1] << " ends " << gestures.ends[0] << ","
        << gestures.ends[1];
    EXPECT_EQ(gestures.begins, (std::array<int, 2>{1, 1}));
    EXPECT_GE(gestures.lastEndMs - firstMove, 200.0) << "the gesture ends 0.2 s after the last move";
    const auto draggedPan = gestures.watched[0]->getValue(), draggedVolume = gestures.watched[1]->getValue();
    EXPECT_GT(draggedPan, startPan + 0.1f);
    EXPECT_GT(draggedVolume, startVolume + 0.01f);

    // A second drag brings it back: a second pair, and the values come back to where they were.
    const auto secondMove = drag({630, 190}, {420, 380});
    ASSERT_TRUE(dispatchUntil(
        [&] {
            return gestures.ends == std::array<int, 2>{2, 2};
        },
        3000))
        << "begins " << gestures.begins[0] << "," << gestures.begins[1] << " ends " << gestures.ends[0] << ","
        << gestures.ends[1];
    EXPECT_EQ(gestures.begins, (std::array<int, 2>{2, 2}));
    EXPECT_GE(gestures.lastEndMs - secondMove, 200.0);
    EXPECT_NEAR(gestures.watched[0]->getValue(), startPan, 0.01f);
    EXPECT_NEAR(gestures.watched[1]->getValue(), startVolume, 0.01f);

    // The plug-in's view leaves its window while the host's window still exists.
    view.reset();
    pump();
    host.removeFromDesktop();
    pump();
    plugin.reset();
}
} // namespace
