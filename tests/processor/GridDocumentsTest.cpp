/*
 * Feeds JSON documents to the processor's grid readers and compares what its writers give back as
 * one-line text. The readers mend or drop bad entries, so a document is judged by what survives in
 * the written form. Loops 2 to 4 are created before each test because tile assignments are kept
 * only for loops that exist; patterns have no such tie, as the one under 5 shows.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace vorl::test
{
namespace
{
juce::var parse(const char* json)
{
    return juce::JSON::parse(juce::String(json));
}

// Leaves out all spacing, so that expected strings can be compared whole. The order of the keys
// counts too.
std::string oneLine(const juce::var& value)
{
    return juce::JSON::toString(value, juce::JSON::FormatOptions{}.withSpacing(juce::JSON::Spacing::none))
        .toStdString();
}

class GridDocumentsTest : public ::testing::Test
{
  protected:
    std::unique_ptr<VORLProcessor> processor = makeProcessor();

    void SetUp() override
    {
        for (const int number : {2, 3, 4})
            processor->loopList().createLoop(4800, std::nullopt, std::nullopt, number);
    }
};

TEST_F(GridDocumentsTest, TileAssignmentsKeepWholePositiveNumbersOfExistingLoops)
{
    struct Case
    {
        const char* document;
        const char* read;
    };
    // Fractions are cut off, so 2.7 becomes loop 2, while strings, booleans, zero and negative
    // numbers are dropped. The 9 goes because there is no such loop.
    const Case cases[] = {
        {R"({"1": 2.7})", R"({"1":2})"},
        {R"({"1": "2"})", "{}"},
        {R"({"1": true})", "{}"},
        {R"({"-1": 3})", "{}"},
        {R"({"x": 3})", R"({"0":3})"}, // a name without a leading number reads 0
        {R"({"5": 9, "6": 4})", R"({"6":4})"},
        {R"({"2": 0, "3": -4})", "{}"},
        {"[1, 2]", "{}"},
        {"12", "{}"},
    };
    for (const auto& c : cases)
    {
        // One processor serves the whole table, so a read also has to replace what the case before
        // it left: the second case expects {} although the first stored an assignment.
        processor->readGridTileAssignmentsJson(parse(c.document));
        EXPECT_EQ(oneLine(processor->writeGridTileAssignmentsJson()), c.read) << c.document;
    }
}

TEST_F(GridDocumentsTest, AssignmentsOfRemovedLoopsArePruned)
{
    processor->readGridTileAssignmentsJson(parse(R"({"0": 2, "1": 3})"));
    processor->removeLoop(processor->findLoopByNumber(2).value());
    EXPECT_EQ(oneLine(processor->writeGridTileAssignmentsJson()), R"({"1":3})");
}

TEST_F(GridDocumentsTest, PatternsRoundTripSortedWithTheirDurations)
{
    // Pattern 3 mixes two usable events, out of order, with three that are dropped: a negative
    // time, a time given as a string and a bare number. Pattern 6 has no events and -2 is no valid
    // key, so neither is written.
    processor->readGridPatternsJson(parse(R"({
        "3": {"durationSeconds": 1.5, "events": [
            {"timeSeconds": 0.5, "type": 1, "midiNote": 60, "normalizedA": 0, "normalizedB": 0},
            {"timeSeconds": 0.25, "type": 9, "midiNote": 300, "normalizedA": 0.5, "normalizedB": 0.75},
            {"timeSeconds": -1, "type": 0, "midiNote": 1},
            {"timeSeconds": "0.1", "type": 0, "midiNote": 2},
            7]},
        "4": {"durationSeconds": 0.1, "events": [{"timeSeconds": 2.0, "type": 0, "midiNote": 64}]},
        "5": {"durationSeconds": 0, "events": [{"timeSeconds": 0, "type": 2}]},
        "6": {"durationSeconds": 3, "events": []},
        "-2": {"durationSeconds": 3, "events": [{"timeSeconds": 0}]}
    })"));

    // Events come back sorted by time, with type 9 limited to 3 and note 300 to 127. A duration
    // shorter than its last event is raised to it, 0.1 to 2.0, and a duration of 0 becomes 0.001.
    // Missing notes and values are written as 0.
    const auto written = processor->writeGridPatternsJson();
    EXPECT_EQ(oneLine(written),
              R"({"3":{"durationSeconds":1.5,"events":[)"
              R"({"timeSeconds":0.25,"type":3,"midiNote":127,"normalizedA":0.5,"normalizedB":0.75},)"
              R"({"timeSeconds":0.5,"type":1,"midiNote":60,"normalizedA":0.0,"normalizedB":0.0}]},)"
              R"("4":{"durationSeconds":2.0,"events":[)"
              R"({"timeSeconds":2.0,"type":0,"midiNote":64,"normalizedA":0.0,"normalizedB":0.0}]},)"
              R"("5":{"durationSeconds":0.001,"events":[)"
              R"({"timeSeconds":0.0,"type":2,"midiNote":0,"normalizedA":0.0,"normalizedB":0.0}]}})");

    // The written form is already mended, so reading it and writing it again must change nothing.
    processor->readGridPatternsJson(written);
    EXPECT_EQ(oneLine(processor->writeGridPatternsJson()), oneLine(written));
}

TEST_F(GridDocumentsTest, ANonObjectLeavesNoPatterns)
{
    processor->readGridPatternsJson(parse(R"({"1": {"events": [{"timeSeconds": 0}]}})"));
    // A void value is no object, and reading it empties the patterns where it might have kept the
    // earlier ones.
    processor->readGridPatternsJson(juce::var());
    EXPECT_EQ(oneLine(processor->writeGridPatternsJson()), "{}");
}
} // namespace
} // namespace vorl::test
