/*
 * Checks the parameter table against the code that relies on it, so that a row cannot drift from
 * the defaults, host indexes or script keys used elsewhere. Rows below loopParameterKindCount
 * belong to a loop and write through a function pointer, while later rows may name a field of
 * GlobalControlUpdate, which storeGlobalControlUpdate then copies into the settings. The tests
 * walk the rows and compare the outcome with freshly constructed objects or with lists spelled out
 * here, so a deliberate change to a row needs the matching change in this file.
 */
#include "controls/ParameterTable.h"
#include "controls/GlobalControls.h"
#include "controls/LoopValueStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace vorl
{
namespace
{
TEST(ParameterTable, LoopDefaultsAreANewLoopsParameters)
{
    // These fields start away from their defaults so that a row which fails to write its value is
    // noticed. On an untouched object, a missing write would look the same as a correct one.
    VoiceParameters written;
    written.pan = 0.3;
    written.fadeTimeSeconds = 4.0;
    written.tapeStopMode = 2;
    written.dawSyncEnabled = true;
    written.inputLivePercent = 7.0;
    for (std::size_t index = 0; index < loopParameterKindCount; ++index)
    {
        const auto& row = parameterTable()[index];
        // A loop row may have no writer, so the pointer has to be tested before the call.
        if (row.writeLoopValue != nullptr)
            row.writeLoopValue(written, row.defaultValue);
    }
    const VoiceParameters fresh;
    // The default is a note number that is converted to hertz, so the result is compared with a
    // tolerance. The exact fresh value is then copied in, because the struct comparison below
    // allows no rounding difference.
    EXPECT_NEAR(written.tapeBassFrequency, fresh.tapeBassFrequency, 1e-9) << "note 36";
    written.tapeBassFrequency = fresh.tapeBassFrequency;
    EXPECT_EQ(written, fresh);
}

TEST(ParameterTable, GlobalDefaultsAreTheSettingsInForceAtStart)
{
    // The first pass stores every named field one above its default, and the second stores the
    // defaults over it. Ending at a fresh GlobalSettings therefore shows that the defaults were
    // really written.
    GlobalControlUpdate update;
    for (std::size_t index = loopParameterKindCount; index < parameterKindCount; ++index)
        if (const auto& row = parameterTable()[index]; row.globalField != nullptr)
            update.*row.globalField = row.defaultValue + 1.0;
    GlobalSettings moved;
    storeGlobalControlUpdate(moved, update);
    // This stops the test if the first store had no effect, since the final comparison would then
    // pass without proving anything.
    ASSERT_NE(moved, GlobalSettings{}) << "every LFO-driven global kind names its field";

    for (std::size_t index = loopParameterKindCount; index < parameterKindCount; ++index)
        if (const auto& row = parameterTable()[index]; row.globalField != nullptr)
            update.*row.globalField = row.defaultValue;
    storeGlobalControlUpdate(moved, update);
    EXPECT_EQ(moved, GlobalSettings{});
}

TEST(ParameterTable, EveryLoopKindHasOneHostParameterAndBack)
{
    std::set<int> indexes;
    std::set<std::string> ids;
    for (std::size_t index = 0; index < parameterKindCount; ++index)
    {
        const auto kind = kindAt(index);
        const auto& row = parameterRow(kind);
        EXPECT_EQ(row.kind, kind);
        const auto host = hostParameterIndexForKind(kind);
        if (!isLoopKind(kind))
        {
            EXPECT_FALSE(host.has_value()) << index;
            continue;
        }
        // This must be an assertion that ends the test, because the next lines dereference the
        // optional.
        ASSERT_TRUE(host.has_value()) << index;
        EXPECT_EQ(parameterKindOfHostParameter(static_cast<std::uint8_t>(*host)), kind) << index;
        indexes.insert(*host);
        ids.insert(row.host.id);
    }
    // The sets drop duplicates, so a full count means that no two kinds share an index or an id.
    // That many distinct nonnegative indexes with count - 1 as the largest must fill the range
    // from 0 without a gap.
    EXPECT_EQ(indexes.size(), loopParameterKindCount);
    EXPECT_EQ(*indexes.rbegin(), static_cast<int>(loopParameterKindCount) - 1);
    EXPECT_EQ(ids.size(), loopParameterKindCount);

    struct Case
    {
        ParameterKind kind;
        int index;
        const char* id;
        const char* hostName;
        const char* name;
    };
    // These rows pin literal indexes and texts, which the round trip above cannot do: two swapped
    // indexes would still map back correctly. The loop start row shows that the host name and the
    // table name may differ.
    const Case cases[] = {
        {ParameterKind::pan, 0, "loop_pan", "Pan", "Pan"},
        {ParameterKind::loopStart, 2, "loop_start_seconds", "Start", "Loop Start"},
        {ParameterKind::recordKeep, 5, "loop_record_keep", "Record Keep", "Record Keep"},
        {ParameterKind::fadeTime, 22, "loop_fade_time_seconds", "Fade Time", "Fade Time"},
        {ParameterKind::inputSlot15, 42, "loop_input_slot_15", "Input Loop 15", "Input Loop 15"},
        {ParameterKind::inputLive, 46, "loop_input_live", "Input Live", "Input Live"},
    };
    for (const auto& c : cases)
    {
        const auto& row = parameterRow(c.kind);
        EXPECT_EQ(row.host.index, c.index);
        EXPECT_STREQ(row.host.id, c.id);
        EXPECT_STREQ(row.host.name, c.hostName);
        EXPECT_STREQ(row.name, c.name);
    }
}

TEST(ParameterTable, TheEditorOffersNoLfoForTheBassNoteThoughOneIsAccepted)
{
    // Accepting modulation and offering it in the editor are separate questions, and the bass note
    // answers them differently.
    EXPECT_TRUE(isModulatableKind(ParameterKind::bassFrequency));
    EXPECT_FALSE(editorOffersLfo(ParameterKind::bassFrequency));
    EXPECT_TRUE(editorOffersLfo(ParameterKind::pan));
    EXPECT_FALSE(editorOffersLfo(ParameterKind::tapeStop));
}
TEST(ParameterTable, LuaKeysAreTheRuntimesKeysEachOnce)
{
    using K = ParameterKind;
    // The keys scripts already use for o.set and o.get.
    const std::map<K, std::string> values{{K::pan, "pan"},
                                          {K::volume, "db"},
                                          {K::recordKeep, "pre"},
                                          {K::recordNew, "rec"},
                                          {K::loopLength, "seconds"},
                                          {K::rate, "rate"},
                                          {K::fadeTime, "fade"},
                                          {K::reverbSend, "rv_send"},
                                          {K::inputLevel, "in_db"},
                                          {K::dryLevel, "dry_db"},
                                          {K::wetLevel, "wet_db"},
                                          {K::reverbPredelay, "rv_predelay"},
                                          {K::reverbInput, "rv_in"},
                                          {K::reverbInputLowpass, "rv_lpf"},
                                          {K::reverbInputHighpass, "rv_hpf"},
                                          {K::reverbDamping, "rv_damp"},
                                          {K::reverbModFrequency, "rv_mod_freq"},
                                          {K::reverbModDepth, "rv_mod_depth"},
                                          {K::reverbShimmer, "rv_shimmer"}};
    // Adding an entry here also counts against lfoEditCapacity, checked at the end of the test.
    const std::map<K, std::string> lfos{{K::pan, "pan_lfo_"},
                                        {K::volume, "db_lfo_"},
                                        {K::loopLength, "length_lfo_"},
                                        {K::loopStart, "start_lfo_"},
                                        {K::rate, "rate_lfo_"}};
    // Value keys and LFO keys share one set, so a key used once in each role is also caught as a
    // duplicate.
    std::set<std::string> keys;
    for (const auto& row : parameterTable())
    {
        const auto value = values.find(row.kind);
        // Presence is checked in both directions: a row with a key that is not listed fails, and
        // so does a listed kind whose row has none. The expectation does not stop the test, so the
        // condition below still guards against a null key or a missing entry.
        EXPECT_EQ(row.lua.value != nullptr, value != values.end()) << row.name;
        if (row.lua.value != nullptr && value != values.end())
        {
            EXPECT_EQ(row.lua.value, value->second);
            EXPECT_TRUE(keys.insert(row.lua.value).second) << row.lua.value;
        }
        const auto lfo = lfos.find(row.kind);
        EXPECT_EQ(row.lua.lfo != nullptr, lfo != lfos.end()) << row.name;
        if (row.lua.lfo != nullptr && lfo != lfos.end())
        {
            EXPECT_EQ(row.lua.lfo, lfo->second);
            EXPECT_TRUE(keys.insert(row.lua.lfo).second) << row.lua.lfo;
            // An LFO key carries a further rule that value keys do not: its row must be a loop
            // kind and be marked as carrying an LFO.
            EXPECT_TRUE(isLoopKind(row.kind) && row.carriesLfo) << row.name;
        }
    }
    // Lua names every cell it edits in one change, which holds this many.
    EXPECT_LE(lfos.size(), LoopValueChange::lfoEditCapacity);
}
} // namespace
} // namespace vorl
