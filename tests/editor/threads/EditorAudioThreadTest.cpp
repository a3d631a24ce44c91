// The editor on the message thread while another thread runs the audio callback with 16 loops: ticks, ring
// drags, transport buttons and pushes meet the audio thread only through published snapshots, lock-free
// engine queries and the pending-controls spin lock; and beside host restores on a third thread. Built for
// ThreadSanitizer too.
#include "../../processor/AudioThreadWatch.h"
#include "editor/VORLEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace vorl;

TEST(EditorAudioThread, TicksDragsAndPushesBesideProcessBlock)
{
    auto processor = test::makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    // Short loops: a new loop's full-length buffers would make the set-up most of the run.
    while (processor->getVoiceHandles().size() < 16)
    {
        const VORLProcessor::StructuralChange change(*processor);
        ASSERT_TRUE(processor->loopList().createLoop(96000, 2.0, 0.0, std::nullopt).loop.has_value());
        processor->publishControlStateNow();
    }
    for (const auto loop : processor->getVoiceHandles())
        processor->getEngine().applyTransportAction(loop, TransportAction::Play);
    VORLEditor editor(*processor);
    editor.setSize(840, 760);

    const test::AudioThreadWatch audio(*processor, 256);

    const auto loops = processor->getVoiceHandles();
    for (int i = 0; i < 40; ++i)
    {
        editor.getLoopManager().reconcileLoopViews();
        editor.timerCallback();
        editor.setSelectedLoopPanAndVolume(std::sin(i * 0.1), -6.0 + 3.0 * std::cos(i * 0.1));
        if (i % 15 == 0)
            editor.tapeFastForward();
        if (i % 25 == 0)
            editor.tapePlay();
        editor.getEditorGlobalValues().wetDb = -6.0 + 0.01 * i;
        editor.pushGlobalControls();
        if (i % 10 == 0)
            editor.getLoopManager().selectLoop(loops[static_cast<std::size_t>(i / 10) % loops.size()]);
        if (i % 10 != 5)
            continue; // a paint now and then: the ring views read only what the ticks stored
        for (const auto& view : editor.getLoopManager().getLoopViews())
            view->advanceAnimation();
        juce::Image image(juce::Image::ARGB, 840, 760, true);
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
    }
    EXPECT_EQ(editor.getLoopManager().getLoopViews().size(), 16u);
}

// The host may restore its state on a thread of its own while the window ticks and paints: every restore
// replaces the loop list, which the ticks read for the selected loop's values, number and input slots.
TEST(EditorAudioThread, TicksAndPaintsBesideHostRestores)
{
    auto processor = test::makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    while (processor->getVoiceHandles().size() < 4)
    {
        const VORLProcessor::StructuralChange change(*processor);
        ASSERT_TRUE(processor->loopList().createLoop(96000, 2.0, 0.0, std::nullopt).loop.has_value());
        processor->publishControlStateNow();
    }
    // The restored active loop is the one the editor follows, so each restore hands it a new handle.
    processor->requestActiveLoop(processor->getVoiceHandles().back());
    test::renderSilence(*processor);
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);

    VORLEditor editor(*processor);
    editor.setSize(840, 760);
    editor.selectLoop(processor->getVoiceHandles().front());

    const test::AudioThreadWatch audio(*processor, 256);
    std::atomic<bool> restoresDone{false};
    std::thread host(
        [&]
        {
            for (int i = 0; i < 3; ++i)
                processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
            restoresDone = true;
        });

    int ticks = 0;
    while (!restoresDone.load() || ticks < 20)
    {
        editor.timerCallback();
        editor.getLoopManager().reconcileLoopViews();
        if (++ticks % 5 != 0)
            continue;
        juce::Image image(juce::Image::ARGB, 840, 760, true);
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
    }
    host.join();
    editor.timerCallback();
    editor.getLoopManager().reconcileLoopViews();
    EXPECT_EQ(editor.getLoopManager().getLoopViews().size(), 4u);
    EXPECT_TRUE(editor.getSelectedLoop().has_value()) << "the editor follows the restored active loop";
}
} // namespace
