// Loops created, duplicated and removed from every entrance while another loop plays: the host's audio thread
// renders blocks back to back meanwhile, and not one of them comes out silent.
#include "AudioThreadWatch.h"

#include "processor/JuceRuntimeHostApi.h"
#include "quon/runtime/LoopValueKeys.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace vorl::test
{
namespace
{
struct LoopChange
{
    std::string entrance;
    // Answers whether the change was carried out.
    std::function<bool(VORLProcessor&, VoiceHandle playing, VoiceHandle spare)> run;
};

void PrintTo(const LoopChange& change, std::ostream* out)
{
    *out << change.entrance;
}

class LoopChangeContinuity : public ::testing::TestWithParam<LoopChange>
{
};

TEST_P(LoopChangeContinuity, OutputHasNoGapWhileAnotherLoopPlays)
{
    const auto processor = makePreparedProcessor(64);
    const auto playing = processor->getVoiceHandles().front();
    const auto spare = *processor->addLoop();
    playToneOnLoop(*processor, playing);
    const auto loopsBefore = processor->getVoiceHandles().size();

    AudioThreadWatch watch(*processor);
    ASSERT_TRUE(watch.renderMore(50));
    ASSERT_EQ(watch.silentBlocks(), 0u) << "the loop sounds in every block";

    ASSERT_TRUE(GetParam().run(*processor, playing, spare));
    ASSERT_TRUE(watch.renderMore(50));
    EXPECT_EQ(watch.silentBlocks(), 0u)
        << GetParam().entrance << ": blocks of silence among " << watch.renderedBlocks();
    EXPECT_NE(processor->getVoiceHandles().size(), loopsBefore);
}

bool created(const std::optional<VoiceHandle>& loop)
{
    return loop.has_value();
}

INSTANTIATE_TEST_SUITE_P(
    EveryEntrance, LoopChangeContinuity,
    ::testing::Values(LoopChange{"window", [](VORLProcessor& p, VoiceHandle, VoiceHandle)
                                 { return created(p.addLoop()); }},
                      LoopChange{"runtime",
                                 [](VORLProcessor& p, VoiceHandle, VoiceHandle)
                                 {
                                     // This thread is the message thread, where the interface runs its calls.
                                     JuceRuntimeHostApi api(p, std::make_shared<quon::HostCallGate>());
                                     // o.create{seconds = 4}: every value and ramp at Lua's default.
                                     LoopValueChange values;
                                     for (const auto& key : quon::loopValueKeys())
                                         if (key.field == quon::LoopValueField::value ||
                                             key.field == quon::LoopValueField::slew)
                                             quon::writeLoopValue(
                                                 values, key.kind, key.field,
                                                 quon::defaultLoopValue(key.kind, key.field));
                                     values.set(ParameterKind::loopLength, 4.0);
                                     return api.createLoop(values).ok;
                                 }},
                      LoopChange{"grid",
                                 [](VORLProcessor& p, VoiceHandle, VoiceHandle)
                                 {
                                     // The grid asks on the audio thread; the message thread's timer carries it out.
                                     p.gridHost().requestGridLoopCreation(5);
                                     p.loopList().applyGridLoopRequests();
                                     return p.findLoopByNumber(5).has_value();
                                 }},
                      LoopChange{"duplicate", [](VORLProcessor& p, VoiceHandle playing, VoiceHandle)
                                 { return created(p.duplicateLoop(playing)); }},
                      LoopChange{"remove", [](VORLProcessor& p, VoiceHandle, VoiceHandle spare)
                                 { return p.removeLoop(spare); }}),
    [](const ::testing::TestParamInfo<LoopChange>& info) { return info.param.entrance; });
} // namespace
} // namespace vorl::test
