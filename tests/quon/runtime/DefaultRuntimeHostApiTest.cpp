/*
 * Tests the default host, which keeps tempo, loops and engine values in its own state. Each test
 * makes a fresh host, changes it through calls that report ok or an error text, and reads the
 * result back as a snapshot. Loop options and patches carry only the fields that were set; the
 * others keep their earlier or default values.
 */
#include "DefaultRuntimeHostApi.h"
#include "LoopValueKeys.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
using quon::makeDefaultRuntimeHostApi;
using K = vorl::ParameterKind;
using F = quon::LoopValueField;

TEST(DefaultRuntimeHostApi, TempoStartsAt120AndTakesOnlyPositiveValues)
{
    auto host = makeDefaultRuntimeHostApi();
    EXPECT_TRUE(host->getBpm().ok);
    EXPECT_EQ(host->getBpm().value, 120.0);
    // A refused tempo reports 0 as its value, so callers must look at ok first; the stored tempo
    // stays as it was.
    for (const double refused : {0.0, -1.0, std::nan("")})
    {
        const auto result = host->setBpm(refused);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "bpm must be > 0");
        EXPECT_EQ(result.value, 0.0);
        EXPECT_EQ(host->getBpm().value, 120.0);
    }
    const auto set = host->setBpm(90.0);
    EXPECT_TRUE(set.ok);
    EXPECT_EQ(set.value, 90.0);
    EXPECT_EQ(host->getBpm().value, 90.0);
}

TEST(DefaultRuntimeHostApi, LoopIdsGrowAndAreNeverReused)
{
    auto host = makeDefaultRuntimeHostApi();
    EXPECT_EQ(host->createLoop({}).loop_id, 1);
    EXPECT_EQ(host->createLoop({}).loop_id, 2);
    EXPECT_EQ(host->createLoop({}).loop_id, 3);
    EXPECT_TRUE(host->deleteLoop(2).ok);
    EXPECT_EQ(host->listLoops().loop_ids, (std::vector<std::int32_t>{1, 3}));
    EXPECT_TRUE(host->deleteLoop(1).ok);
    EXPECT_EQ(host->createLoop({}).loop_id, 4);
    // This loop takes id 5, so the duplicate below gets 6: copies draw from the same counter as
    // new loops.
    host->createLoop({});
    const auto copy = host->duplicateLoop(3);
    EXPECT_TRUE(copy.ok);
    EXPECT_EQ(copy.loop_id, 6);
}

TEST(DefaultRuntimeHostApi, UnknownLoopIdIsRefusedByEveryLoopOperation)
{
    auto host = makeDefaultRuntimeHostApi();
    host->createLoop({});
    // Even a refused lookup fills the controls with defaults, and these are not all zero: record
    // keep is 1 and the pan LFO period is 2.
    const auto info = host->getLoop(99);
    EXPECT_FALSE(info.ok);
    EXPECT_EQ(info.error, "invalid loop_id");
    EXPECT_EQ(quon::loopValueOf(info.info.controls, K::recordKeep, F::value), 1.0);
    EXPECT_EQ(quon::loopValueOf(info.info.controls, K::rate, F::lfoMin), 1.0);
    EXPECT_EQ(quon::loopValueOf(info.info.controls, K::pan, F::lfoPeriod), 2.0);
    EXPECT_EQ(host->duplicateLoop(99).error, "invalid loop_id");
    const std::vector<quon::HostStatus> refusals{
        host->deleteLoop(99),         host->clearLoop(99),        host->setLoopProperties(99, {}),
        host->setRecording(99, 1),    host->setPlaying(99, true), host->jump(99, 1.0),
        host->jumpNormalized(99, 0.5)};
    for (const auto& status : refusals)
    {
        EXPECT_FALSE(status.ok);
        EXPECT_EQ(status.error, "invalid loop_id");
    }
    // No refused call may have added or removed a loop.
    EXPECT_EQ(host->listLoops().loop_ids, std::vector<std::int32_t>{1});
}

TEST(DefaultRuntimeHostApi, LoopRecordKeepsWhatItIsGiven)
{
    auto host = makeDefaultRuntimeHostApi();
    vorl::LoopValueChange options;
    options.set(K::loopLength, 8.0);
    options.set(K::recordKeep, 0.5);
    options.set(K::recordNew, 0.25);
    options.set(K::pan, 7.0); // stored unchecked
    const auto id = host->createLoop(options).loop_id;
    auto info = host->getLoop(id).info;
    // Captures info by reference, so after info is reassigned below the same lambda reads the new
    // snapshot.
    const auto value = [&](K kind, F field = F::value)
    { return quon::loopValueOf(info.controls, kind, field); };
    EXPECT_EQ(info.loop_id, id);
    EXPECT_EQ(value(K::loopLength), 8.0);
    EXPECT_EQ(info.alloc_seconds, 8.0);
    EXPECT_FALSE(info.playing);
    EXPECT_EQ(value(K::recordKeep), 0.5);
    EXPECT_EQ(value(K::recordNew), 0.25);
    EXPECT_EQ(value(K::pan), 7.0);

    vorl::LoopValueChange patch;
    patch.set(K::loopLength, 4.0);
    quon::writeLoopValue(patch, K::rate, F::lfoActive, 1.0);
    EXPECT_TRUE(host->setLoopProperties(id, patch).ok);
    info = host->getLoop(id).info;
    EXPECT_EQ(value(K::loopLength), 4.0);
    // The allocation is fixed by the length given at creation: shortening the loop from 8 to 4
    // seconds leaves it at 8.
    EXPECT_EQ(info.alloc_seconds, 8.0);
    EXPECT_EQ(value(K::rate, F::lfoActive), 1.0);
    EXPECT_EQ(value(K::recordKeep), 0.5);
}

TEST(DefaultRuntimeHostApi, JumpsWrapIntoTheLoopWindow)
{
    struct Case
    {
        double loopSeconds;
        bool normalized;
        double target;
        double pos;
        double posNorm;
    };
    // A jump in seconds wraps into the loop: 10 in an 8 second loop lands on 2, and -2 on 6. With
    // length zero there is nothing to wrap by, so 3.5 stays and the normalized position is 0. A
    // normalized jump is not wrapped: 1.5 times 8 gives 12, and with length zero the position is 0
    // while 0.5 is kept.
    const Case cases[] = {
        {8.0, false, 10.0, 2.0, 0.25}, {8.0, false, -2.0, 6.0, 0.75}, {0.0, false, 3.5, 3.5, 0.0},
        {8.0, true, 1.5, 12.0, 1.5},   {0.0, true, 0.5, 0.0, 0.5},
    };
    for (const auto& c : cases)
    {
        auto host = makeDefaultRuntimeHostApi();
        vorl::LoopValueChange options;
        options.set(K::loopLength, c.loopSeconds);
        const auto id = host->createLoop(options).loop_id;
        EXPECT_TRUE((c.normalized ? host->jumpNormalized(id, c.target) : host->jump(id, c.target)).ok);
        const auto info = host->getLoop(id).info;
        EXPECT_DOUBLE_EQ(info.pos, c.pos) << c.loopSeconds << " " << c.target;
        EXPECT_DOUBLE_EQ(info.pos_norm, c.posNorm) << c.loopSeconds << " " << c.target;
    }
}

TEST(DefaultRuntimeHostApi, DuplicateCopiesStateAndEnginePatchAppliesPresentFields)
{
    auto host = makeDefaultRuntimeHostApi();
    vorl::LoopValueChange options;
    options.set(K::loopLength, 8.0);
    const auto id = host->createLoop(options).loop_id;
    host->setPlaying(id, true);
    host->jump(id, 3.0);
    // The copy takes over the playing flag and position as they are at this moment, under an id of
    // its own.
    const auto copy = host->getLoop(host->duplicateLoop(id).loop_id).info;
    EXPECT_TRUE(copy.playing);
    EXPECT_EQ(copy.pos, 3.0);
    EXPECT_NE(copy.loop_id, id);

    quon::EnginePropertyPatch patch;
    // Only this field is present in the patch, so the highpass and the tempo must still read their
    // defaults afterwards.
    patch(K::reverbInputLowpass) = 5000.0;
    EXPECT_TRUE(host->setEngineProperties(patch).ok);
    const auto state = host->getEngineState().state;
    EXPECT_EQ(state.values(K::reverbInputLowpass), 5000.0);
    EXPECT_EQ(state.values(K::reverbInputHighpass), 0.0);
    EXPECT_EQ(state.bpm, 120.0);
}
} // namespace
