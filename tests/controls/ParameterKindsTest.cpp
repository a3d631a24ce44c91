/*
 * Checks how parameters are addressed by number and how a plain double becomes a stored setting.
 * Host indexes are first turned into kinds, and a kind then selects the field, the conversion and
 * the clamping used by writeParameterKindValue. That function writes into VoiceParameters and
 * reports window changes through two bool references, while writeModulatedKindValue writes into
 * LoopControls, which carries its own change flags. Both also take the table that says which loop
 * feeds each input slot.
 */
#include "controls/ParameterTable.h"

#include <gtest/gtest.h>

#include <optional>

namespace vorl
{
namespace
{
constexpr InputSlotSources noSources{};

TEST(ParameterKinds, HostIndexesMapOntoKinds)
{
    struct Case
    {
        std::uint8_t index;
        std::optional<std::size_t> kind;
    };
    // Host order and kind order differ: host index 2 is kind 5 and host index 5 is kind 2. Index
    // 47 is the first with no kind, and the empty braces stand for an empty optional.
    const Case cases[] = {
        {0, 0},  {1, 1},  {2, 5},   {3, 4},   {5, 2},   {6, 8},    {7, 6},
        {22, 7}, {23, 9}, {24, 24}, {46, 46}, {47, {}}, {255, {}},
    };
    for (const auto& c : cases)
    {
        const auto kind = parameterKindOfHostParameter(c.index);
        EXPECT_EQ(kind ? std::optional<std::size_t>(kindIndex(*kind)) : std::nullopt, c.kind)
            << "index " << int(c.index);
    }
}

TEST(ParameterKinds, OnlyContinuousKindsAreModulatable)
{
    for (std::size_t kind : {9u, 24u, 25u, 26u, 27u, 47u, 48u, 49u, 62u, 63u, 64u, 66u})
        EXPECT_FALSE(isModulatableKind(kindAt(kind))) << kind;
    for (std::size_t kind : {0u, 8u, 10u, 12u, 23u, 28u, 46u, 50u, 51u, 61u, 65u})
        EXPECT_TRUE(isModulatableKind(kindAt(kind))) << kind;
}

TEST(ParameterKinds, ConvertedWritesFollowTheHostParameterUnits)
{
    struct Case
    {
        std::size_t kind;
        double value;
        double VoiceParameters::*field;
        double expected;
    };
    // Kind 12 takes a note number and stores hertz, so 36, two octaves below 60, gives 261.6255653
    // / 4 = 65.4063913. Kind 46 is clamped to 0 to 100, and the gains pass through unchanged.
    const Case cases[] = {
        {12, 36.0, &VoiceParameters::tapeBassFrequency, 65.40639132514966},
        {12, 60.0, &VoiceParameters::tapeBassFrequency, 261.6255653005986},
        {12, 24.0, &VoiceParameters::tapeBassFrequency, 32.70319566257483},
        {46, 140.0, &VoiceParameters::inputLivePercent, 100.0},
        {46, -3.0, &VoiceParameters::inputLivePercent, 0.0},
        {2, 0.25, &VoiceParameters::bufferKeepGain, 0.25},
        {3, 0.75, &VoiceParameters::inputWriteGain, 0.75},
    };
    for (const auto& c : cases)
    {
        VoiceParameters p;
        bool length = false, start = false;
        writeParameterKindValue(p, kindAt(c.kind), c.value, noSources, length, start);
        EXPECT_DOUBLE_EQ(p.*(c.field), c.expected) << "kind " << c.kind << " value " << c.value;
        // Only the loop start and length kinds may raise these flags; other writes must leave both
        // as the caller set them.
        EXPECT_FALSE(length || start);
    }
}

TEST(ParameterKinds, ModesRoundHalvesToEven)
{
    struct Case
    {
        std::size_t kind;
        double value;
        std::int32_t VoiceParameters::*field;
        std::int32_t expected;
    };
    // A tie goes to the even neighbour, so 2.5 becomes 2 but 3.5 becomes 4. Rounding halves upward
    // would break the 2.5 and 0.5 rows.
    const Case cases[] = {
        {9, 2.5, &VoiceParameters::tapeStopMode, 2},       {9, 3.5, &VoiceParameters::tapeStopMode, 4},
        {25, 16.6, &VoiceParameters::midiChannelMode, 17}, {26, 0.5, &VoiceParameters::noteMode, 0},
        {27, 1.0, &VoiceParameters::recordMode, 1},
    };
    for (const auto& c : cases)
    {
        VoiceParameters p;
        bool length = false, start = false;
        writeParameterKindValue(p, kindAt(c.kind), c.value, noSources, length, start);
        EXPECT_EQ(p.*(c.field), c.expected) << "kind " << c.kind << " value " << c.value;
    }

    // A switch uses a threshold instead of rounding: 0.5 turns kind 24 on, although the same 0.5
    // gives mode 0 for kind 26. Reusing p proves that 0.49 clears a switch that was already on.
    VoiceParameters p;
    bool length = false, start = false;
    writeParameterKindValue(p, kindAt(24), 0.5, noSources, length, start);
    EXPECT_TRUE(p.dawSyncEnabled);
    writeParameterKindValue(p, kindAt(24), 0.49, noSources, length, start);
    EXPECT_FALSE(p.dawSyncEnabled);
}

TEST(ParameterKinds, WindowWritesReportWhichEdgeMoved)
{
    VoiceParameters p;
    bool length = false, start = false;
    writeParameterKindValue(p, kindAt(5), 12.0, noSources, length, start);
    EXPECT_TRUE(start);
    EXPECT_FALSE(length);
    writeParameterKindValue(p, kindAt(4), 3.5, noSources, length, start);
    EXPECT_TRUE(length);
    EXPECT_DOUBLE_EQ(p.loopStartSeconds, 12.0);
    EXPECT_DOUBLE_EQ(p.loopLengthSeconds, 3.5);

    LoopControls controls;
    bool l2 = false, s2 = false;
    writeModulatedKindValue(controls, kindAt(4), 2.0, noSources, l2, s2);
    EXPECT_TRUE(controls.loopLengthChanged);
    EXPECT_FALSE(controls.loopStartChanged);
}

TEST(ParameterKinds, InputSlotsWriteTheSourceLoopsPercentOrNothing)
{
    // Entries are loop numbers counted from 1, and the zero left by the braces means no loop. Kind
    // 29 is slot 2, which reads loop 4 and so lands at array position 3.
    InputSlotSources sources{};
    sources[0] = 1; // slot 1: loop 1
    sources[1] = 4; // slot 2: loop 4; slot 3 has no loop
    VoiceParameters p;
    bool length = false, start = false;
    writeParameterKindValue(p, kindAt(28), 150.0, sources, length, start);
    writeParameterKindValue(p, kindAt(29), 40.0, sources, length, start);
    writeParameterKindValue(p, kindAt(30), 70.0, sources, length, start);

    // Comparing the whole struct also proves that slot 3 wrote nowhere, and that 150 was clamped
    // to 100.
    VoiceParameters expected;
    expected.loopInputPercentByLoopNumber[0] = 100.0;
    expected.loopInputPercentByLoopNumber[3] = 40.0;
    EXPECT_EQ(p, expected);
}

TEST(ParameterKinds, ModulatedWritesIgnoreSwitchesAndModes)
{
    LoopControls controls;
    bool length = false, start = false;
    writeModulatedKindValue(controls, kindAt(9), 3.0, noSources, length, start);
    writeModulatedKindValue(controls, kindAt(25), 5.0, noSources, length, start);
    // Kind 50 counts as modulatable, unlike 9 and 25, but it must still leave LoopControls
    // untouched.
    writeModulatedKindValue(controls, kindAt(50), -20.0, noSources, length, start);
    EXPECT_EQ(controls, LoopControls{});
}
} // namespace
} // namespace vorl
