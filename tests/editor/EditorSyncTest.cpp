// What the editor hands to the processor and what it reads back: others' changes show within a tick, the
// editor's own edits are never undone by an older publication.
#include "EditorTestFixture.h"

#include "controls/ParameterLfo.h"

#include <cmath>

namespace
{
using namespace vorl;
using vorl::editortest::EditorClock;
using vorl::editortest::EditorTest;

// Counts the host gestures of the two parameters a ring drag moves.
class GestureCounter : public juce::AudioProcessorParameter::Listener
{
  public:
    explicit GestureCounter(juce::AudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter))
                if (withId->paramID == "loop_pan" || withId->paramID == "loop_volume_db")
                {
                    withId->addListener(this);
                    watched.push_back(withId);
                }
    }
    ~GestureCounter() override
    {
        for (auto* parameter : watched)
            parameter->removeListener(this);
    }
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int index, bool starting) override
    {
        (starting ? begins : ends)[index == watched.front()->getParameterIndex() ? 0 : 1] += 1;
    }

    std::array<int, 2> begins{}, ends{}; // pan, volume
    std::vector<juce::AudioProcessorParameterWithID*> watched;
};

using EditorSyncTest = EditorTest;

TEST_F(EditorSyncTest, AnActiveLoopSetElsewhereIsFollowedInOneTick)
{
    open(1);
    runBlocks();
    tick();
    const auto first = loops()[0], second = loops()[1];
    ASSERT_TRUE(sameVoiceHandle(*editor->getLoadedLoop(), first));

    // The grid or the runtime asks; the audio thread publishes; the editor follows at its next tick.
    processor->requestActiveLoop(second);
    runBlocks(0.05);
    tick();
    EXPECT_TRUE(sameVoiceHandle(*editor->getLoadedLoop(), second));
    EXPECT_TRUE(sameVoiceHandle(*manager().getSelectedLoop(), second));
    runBlocks(0.05);
    tick();
    EXPECT_TRUE(sameVoiceHandle(*processor->getPublishedActiveLoop(), second));

    processor->requestActiveLoop(first);
    runBlocks(0.05);
    tick();
    EXPECT_TRUE(sameVoiceHandle(*editor->getLoadedLoop(), first)) << "the editor is not waiting for itself";
}

TEST_F(EditorSyncTest, ARuntimeGlobalChangeShowsInOneTickButNotATinyOne)
{
    open();
    runBlocks();
    tick();
    GlobalControls fromRuntime = processor->getPublishedGlobalControls();
    fromRuntime.overrides.wetDb = -2.5;
    processor->requestGlobalControls(fromRuntime);
    runBlocks(0.05);
    tick();
    EXPECT_EQ(editor->getEditorGlobalValues().wetDb, -2.5);

    fromRuntime.overrides.wetDb = -2.5 + 1e-7;
    processor->requestGlobalControls(fromRuntime);
    runBlocks(0.05);
    tick();
    EXPECT_EQ(editor->getEditorGlobalValues().wetDb, -2.5);
}

TEST_F(EditorSyncTest, EditsStayWhileNoPublicationShowsThem)
{
    open();
    runBlocks();
    tick();
    // No blocks at all: a standalone app without an audio device, or a host that stops calling.
    editor->getEditorGlobalValues().wetDb = -3.0;
    editor->pushGlobalControls();
    editor->setSelectedLoopPanAndVolume(0.25, -9.0);
    for (int i = 0; i < 100; ++i)
        tick();
    EXPECT_EQ(editor->getEditorGlobalValues().wetDb, -3.0);
    EXPECT_EQ(editor->getEditFields().parameters.pan, 0.25);
    EXPECT_EQ(editor->getEditFields().parameters.volumeDb, -9.0);

    runBlocks(0.1);
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_EQ(editor->getEditorGlobalValues().wetDb, -3.0);
    EXPECT_EQ(processor->getGlobalSettings().wetDb, -3.0);
    EXPECT_NEAR(editor->getEditFields().parameters.volumeDb, -9.0, 1e-9);
    EXPECT_NEAR(processor->getLoopControls(loops().front())->parameters.volumeDb, -9.0, 1e-9);

    // Once the edit is shown, a change from elsewhere is taken again.
    GlobalControls fromRuntime = processor->getPublishedGlobalControls();
    fromRuntime.overrides.wetDb = -12.0;
    processor->requestGlobalControls(fromRuntime);
    runBlocks(0.05);
    tick();
    EXPECT_EQ(editor->getEditorGlobalValues().wetDb, -12.0);
}

TEST_F(EditorSyncTest, ADragIsOneGestureAndARunningVolumeLfoRestartsFromTheDraggedLevel)
{
    open();
    runBlocks();
    tick();
    const auto loop = loops().front();
    LoopValueChange running;
    running.loop = loop;
    running.editLfo(ParameterKind::volume, {10.0, -3.0, 3.0, true, 0.0});
    processor->submitLoopValueChange(running);
    const GestureCounter gestures(*processor);
    ASSERT_EQ(gestures.watched.size(), 2u);

    for (int step = 0; step < 5; ++step)
    {
        editor->setSelectedLoopPanAndVolume(0.1 * step, -1.0 - step);
        EXPECT_FALSE(editor->lfoCellOf(1).enabled) << "paused while the hand holds it";
        tick();
        runBlocks(0.02);
    }
    EXPECT_EQ(gestures.begins, (std::array<int, 2>{1, 1}));
    EXPECT_EQ(gestures.ends, (std::array<int, 2>{0, 0}));
    const double lastMove = EditorClock::seconds - 1.0 / 60.0; // the loop's last tick came after it
    EditorClock::seconds = lastMove + 0.19 - 1.0 / 60.0;
    tick();
    EXPECT_EQ(gestures.ends, (std::array<int, 2>{0, 0})) << "0.2 s after the last move, not before";
    EditorClock::seconds = lastMove + 0.201 - 1.0 / 60.0;
    tick();
    EXPECT_EQ(gestures.ends, (std::array<int, 2>{1, 1}));

    const auto newest = editor->getLoopValues().newestOf(loop);
    ASSERT_TRUE(newest.has_value());
    const auto& cell = newest->lfos[1];
    EXPECT_TRUE(cell.enabled);
    EXPECT_LE(cell.min, -5.0);
    EXPECT_NEAR(evaluateLfo(cell, EditorClock::seconds), -5.0, 1e-6);
    // The pan LFO was off and stays off.
    EXPECT_FALSE(newest->lfos[0].enabled);
}

TEST_F(EditorSyncTest, ALoopRemovedElsewhereLeavesTheMapsAndEndsItsGesture)
{
    open(1);
    runBlocks();
    tick();
    const auto second = loops()[1];
    manager().selectLoop(second);
    tick();
    const GestureCounter gestures(*processor);
    editor->setSelectedLoopPanAndVolume(0.5, 0.0);
    ASSERT_TRUE(editor->hasPanVolumeGesture(second));
    ASSERT_TRUE(editor->getLoopValues().newestOf(second).has_value());

    ASSERT_TRUE(processor->removeLoop(second)); // as the grid's two-second hold does
    tick();
    EXPECT_FALSE(manager().getSelectedLoop().has_value());
    EXPECT_FALSE(editor->hasPanVolumeGesture(second));
    EXPECT_FALSE(editor->getLoopValues().newestOf(second).has_value());
    EXPECT_EQ(gestures.begins, gestures.ends);
}

TEST_F(EditorSyncTest, SelectingALoopTheFirstTimeBuildsItsRecordFromTheProcessor)
{
    open(1);
    runBlocks();
    tick();
    const auto second = loops()[1];
    auto controls = *processor->getPublishedLoopControls(second);
    controls.parameters.sendBus1 = 0.4;
    processor->requestLoopControls(second, controls);
    runBlocks(0.05);
    tick();
    manager().selectLoop(second);
    EXPECT_NEAR(editor->getParameterValue(8), 0.4, 1e-12);
    EXPECT_FALSE(editor->getEditFields().loopLengthChanged);
}
// The editor keeps no copy of a loop's values: another entrance's change of any kind shows within a tick, and
// an edit names only its own kind, so it cannot put back a value that changed elsewhere meanwhile.
TEST_F(EditorSyncTest, AnEditSendsOnlyItsKindAndOthersChangesShowInOneTick)
{
    open();
    runBlocks();
    tick();
    const auto loop = loops().front();
    LoopValueChange fromRuntime;
    fromRuntime.loop = loop;
    fromRuntime.origin = ChangeOrigin::runtime;
    fromRuntime.set(ParameterKind::reverbSend, 0.4);
    processor->submitLoopValueChange(fromRuntime);
    runBlocks(0.05);
    tick();
    EXPECT_NEAR(editor->getParameterValue(static_cast<int>(ParameterKind::reverbSend)), 0.4, 1e-12);

    fromRuntime.values = {};
    fromRuntime.valueCount = 0;
    fromRuntime.set(ParameterKind::pan, -0.5);
    processor->submitLoopValueChange(fromRuntime); // waits for the next block
    editor->setParameterFromText(static_cast<int>(ParameterKind::tapeBias), 0.25);
    runBlocks(0.05);
    tick();
    const auto values = processor->getLoopControls(loop);
    ASSERT_TRUE(values.has_value());
    EXPECT_NEAR(values->parameters.tapeBias, 0.25, 1e-12);
    EXPECT_NEAR(values->parameters.pan, -0.5, 1e-12) << "the editor's edit left pan alone";
    EXPECT_NEAR(values->parameters.sendBus1, 0.4, 1e-12);
    EXPECT_NEAR(editor->getEditFields().parameters.pan, -0.5, 1e-12);
}
} // namespace
