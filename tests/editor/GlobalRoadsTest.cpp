// The editor's footer and Lua's o.set (the runtime's host interface, as a script reaches it) change two
// global values a moment apart: each road sends only the value it changed, so both changes hold whatever the
// moment, at small and large blocks and before the first block, during a drag too, and the editor shows both.
#include "EditorTestFixture.h"

#include "processor/JuceRuntimeHostApi.h"

#include <functional>
#include <memory>

namespace
{
using namespace vorl;
using vorl::editortest::EditorTest;

constexpr int wetKind = static_cast<int>(ParameterKind::wetLevel);

class GlobalRoadsTest : public EditorTest
{
  protected:
    int frames = 512;
    std::unique_ptr<JuceRuntimeHostApi> lua;

    // hostRate 0: the host has not prepared the processor yet.
    void openWithLua(int blockFrames, double hostRate)
    {
        frames = blockFrames;
        open(0, EditorTheme::dark, hostRate);
        lua = std::make_unique<JuceRuntimeHostApi>(*processor, std::make_shared<quon::HostCallGate>());
    }

    void TearDown() override
    {
        lua.reset();
        EditorTest::TearDown();
    }

    // o.set{dry = dB}: the engine at once, the settings at the next block (at once without audio).
    void setDryFromLua(double dB)
    {
        quon::EnginePropertyPatch patch;
        patch(ParameterKind::dryLevel) = dB;
        ASSERT_TRUE(lua->setEngineProperties(patch).ok);
    }

    void block()
    {
        test::renderSilence(*processor, frames);
        test::TestClock::seconds += frames / 48000.0;
    }

    // Audio in blocks of `frames` for the given time, the editor's tick every 1/60 s among them; each tick
    // first runs `beforeTick` with the tick's number.
    void play(double seconds, const std::function<void(int)>& beforeTick = {})
    {
        const double blockSeconds = frames / 48000.0;
        double nextTick = 0.0;
        int ticks = 0;
        for (double t = 0.0; t < seconds; t += blockSeconds)
        {
            for (; nextTick <= t; nextTick += 1.0 / 60.0)
            {
                if (beforeTick)
                    beforeTick(ticks);
                ++ticks;
                tick();
            }
            block();
        }
    }

    void selectGlobalKind(int kind)
    {
        editor->clearLoopSelection();
        for (int i = 0; i < 19 && editor->getSelectedParameterKind() != kind; ++i)
            editor->selectNextGlobalParameter(1);
        ASSERT_EQ(editor->getSelectedParameterKind(), kind);
    }

    // Where the dry level stands on every side: the settings, the engine and the editor's footer.
    void expectDryEverywhere(double dB, const char* what)
    {
        EXPECT_EQ(processor->getGlobalSettings().dryDb, dB) << what;
        EXPECT_EQ(processor->getEngine().getDryLevelDb().value, dB) << what;
        EXPECT_EQ(editor->getEditorGlobalValues().dryDb, dB) << what;
    }
};

// Lua's dry, then within a publication interval the editor's edit of wet (a typed value, its LFO switched
// on): the edit carries wet alone.
TEST_F(GlobalRoadsTest, AnEditorEditOfOneGlobalKeepsLuasChangeOfAnother)
{
    struct Case
    {
        const char* what;
        int frames;
        bool firstBlockAfter; // the host prepares and runs its first block after both changes
    };
    for (const Case c : {Case{"64-frame blocks", 64, false}, Case{"512-frame blocks", 512, false},
                         Case{"before the first block", 512, true}})
        for (const bool lfo : {false, true})
        {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(lfo ? "wet's LFO on" : "wet typed");
            openWithLua(c.frames, c.firstBlockAfter ? 0.0 : 48000.0);
            selectGlobalKind(wetKind);
            if (!c.firstBlockAfter)
                play(0.2);
            tick();

            setDryFromLua(-3.0);
            if (!c.firstBlockAfter)
                block(); // Lua's value is in force; the editor has not read it yet
            if (lfo)
                editor->toggleSelectedParameterLfo();
            else
                editor->setParameterFromText(wetKind, -10.0);
            if (c.firstBlockAfter)
                processor->prepareToPlay(48000.0, 512);
            play(0.3);

            expectDryEverywhere(-3.0, c.what);
            if (lfo)
            {
                EXPECT_TRUE(
                    processor->getPublishedGlobalControls().lfos[kindIndex(ParameterKind::wetLevel)].enabled);
                EXPECT_TRUE(editor->lfoCellOf(wetKind).enabled);
            }
            else
            {
                EXPECT_EQ(processor->getGlobalSettings().wetDb, -10.0);
                EXPECT_EQ(processor->getEngine().getWetLevelDb().value, -10.0);
                EXPECT_EQ(editor->getEditorGlobalValues().wetDb, -10.0);
            }
            // The block a save writes holds every value, as it did when the editor sent its whole copy.
            EXPECT_EQ(processor->getPublishedGlobalControls().overrides,
                      everyValueOf(processor->getGlobalSettings()));
            TearDown();
        }
}

// A footer drag of wet sends at every step; Lua changes dry once, at one of 70 moments of the drag (every
// 3 ms, across several ticks and publications). Every one of those changes holds and shows.
TEST_F(GlobalRoadsTest, ALuaChangeAtAnyMomentOfAFooterDragHolds)
{
    for (const int blockFrames : {64, 512})
    {
        SCOPED_TRACE(blockFrames);
        openWithLua(blockFrames, 48000.0);
        selectGlobalKind(wetKind);
        play(0.2);
        int lost = 0, unseen = 0;
        for (int moment = 0; moment < 70; ++moment)
        {
            const double dry = -20.0 + 0.1 * moment;
            const double wetBefore = processor->getGlobalSettings().wetDb;
            bool sent = false;
            const int luaTick = moment * 3 / 17; // the tick before which the change is made
            play(0.25,
                 [&](int tickNumber)
                 {
                     if (!sent && tickNumber == luaTick)
                     {
                         // Lua's call lands between blocks: the part of the tick the moment falls in.
                         const int blocksIn = (moment * 3 % 17) * 48 / frames;
                         for (int i = 0; i < blocksIn; ++i)
                             block();
                         setDryFromLua(dry);
                         sent = true;
                     }
                     editor->setParameterFromDragFraction(0.2 + 0.01 * tickNumber + 0.001 * moment);
                 });
            // Made 100 ms before the drag's end or earlier, the change shows in the footer while it drags.
            unseen += moment * 3 <= 150 && editor->getEditorGlobalValues().dryDb != dry;
            editor->endBackgroundDrag();
            play(0.15);
            lost += processor->getGlobalSettings().dryDb != dry ||
                    processor->getEngine().getDryLevelDb().value != dry;
            EXPECT_EQ(editor->getEditorGlobalValues().dryDb, processor->getGlobalSettings().dryDb);
            EXPECT_NE(processor->getGlobalSettings().wetDb, wetBefore) << "the drag moved wet";
            EXPECT_EQ(editor->getEditorGlobalValues().wetDb, processor->getGlobalSettings().wetDb);
        }
        EXPECT_EQ(lost, 0) << "Lua's changes lost, of 70";
        EXPECT_EQ(unseen, 0) << "of the 51 made 100 ms before the drag's end";
        TearDown();
    }
}

// Both roads change the dry level, one after the other, before the same block: the later change holds in the
// settings, the engine and the footer, whichever road made it, at small and large blocks and before the first.
TEST_F(GlobalRoadsTest, TheLaterOfTwoRoadsChangesOfOneGlobalHolds)
{
    constexpr int dryKind = static_cast<int>(ParameterKind::dryLevel);
    struct Case
    {
        const char* what;
        int frames;
        bool firstBlockAfter;
    };
    for (const Case c : {Case{"512-frame blocks", 512, false}, Case{"4,096-frame blocks", 4096, false},
                         Case{"before the first block", 512, true}})
        for (const bool editorLast : {true, false})
        {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(editorLast ? "Lua, then the editor" : "the editor, then Lua");
            openWithLua(c.frames, c.firstBlockAfter ? 0.0 : 48000.0);
            selectGlobalKind(dryKind);
            if (!c.firstBlockAfter)
                play(0.2);
            tick();

            if (editorLast)
            {
                setDryFromLua(-3.0);
                editor->setParameterFromText(dryKind, -10.0);
            }
            else
            {
                editor->setParameterFromText(dryKind, -10.0);
                setDryFromLua(-3.0);
            }
            if (c.firstBlockAfter)
                processor->prepareToPlay(48000.0, c.frames);
            play(0.3);

            expectDryEverywhere(editorLast ? -10.0 : -3.0, c.what);
            TearDown();
        }
}
} // namespace
