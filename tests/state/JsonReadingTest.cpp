/*
 * Checks the JSON reader's limits and its number rules. Texts go through parseJsonText, which must
 * refuse deep nesting before the framework's recursive parser sees it, yet agree with that parser
 * on ordinary input. Parsed values then go through getNumberProperty and readJsonDouble, which
 * fall back to the caller's default for anything but a JSON number. The conversions to int and the
 * state document's own refusal of deep input are covered as well.
 */
#include "state/JsonReading.h"
#include "state/StateDocument.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace vorl;

namespace
{
// Wraps inner in depth pairs of brackets, so nested(2) is [[1]].
std::string nested(int depth, const std::string& inner = "1")
{
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}
} // namespace

TEST(JsonReading, NestingBeyondTheLimitIsRefusedWithoutRecursing)
{
    juce::var parsed;
    EXPECT_TRUE(parseJsonText(nested(maxJsonNestingDepth), parsed).wasOk());
    EXPECT_TRUE(parsed.isArray());

    // parsed still holds the array from the call above, so this also shows that a failure resets
    // the output to void.
    EXPECT_TRUE(parseJsonText(nested(maxJsonNestingDepth + 1), parsed).failed());
    EXPECT_TRUE(parsed.isVoid());

    // Deep enough to overflow the stack of the framework's parser; unterminated as well as closed.
    const std::string hostile(2'000'000, '[');
    EXPECT_TRUE(parseJsonText(hostile).isVoid());
    std::string objects;
    for (int i = 0; i < 500'000; ++i)
        objects += R"({"a":)";
    EXPECT_TRUE(parseJsonText(objects).isVoid());
}

TEST(JsonReading, BracketsInsideStringsDoNotCountAsNesting)
{
    const std::string brackets(1000, '[');
    // The brackets sit in a double-quoted string, a single-quoted one, and one with escapes. In
    // the last, the escaped quote must not end the string, while the quote after the escaped
    // backslash must.
    const std::string cases[] = {
        R"({"name": ")" + brackets + R"("})",
        R"({"name": 'single )" + brackets + R"('})",
        R"({"name": "quote \" )" + brackets + R"( \\"})",
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE(text.substr(0, 40));
        const auto parsed = parseJsonText(text);
        ASSERT_TRUE(parsed.isObject());
        EXPECT_TRUE(parsed.getProperty("name", {}).toString().contains(brackets));
    }

    // A string does not hide brackets that the parser reads as structure after it.
    EXPECT_TRUE(parseJsonText(R"(["\\", )" + nested(maxJsonNestingDepth) + "]").isVoid());
}

TEST(JsonReading, AgreesWithTheFrameworkOnOrdinaryTexts)
{
    const char* texts[] = {"",
                           "   ",
                           "42",
                           "\"text\"",
                           "[]",
                           "{}",
                           R"({"a": [1, 2.5, {"b": null}]})",
                           "{oops",
                           R"({"a": 1} trailing)"};
    for (const auto* text : texts)
    {
        SCOPED_TRACE(text);
        juce::var ours;
        juce::var theirs;
        // The framework's result is the reference, so no expected values are listed. Both the
        // verdict and the value left in the output must match, for refused texts too.
        EXPECT_EQ(parseJsonText(text, ours).wasOk(), juce::JSON::parse(text, theirs).wasOk());
        EXPECT_EQ(juce::JSON::toString(ours, true), juce::JSON::toString(theirs, true));
    }
}

TEST(JsonReading, OnlyJsonNumbersAreNumbers)
{
    const auto object = parseJsonText(
        R"({"int": 7, "big": 9007199254740993, "real": -2.5, "yes": true, "text": "3", "null": null, "list": [1], "map": {"x": 1}})");
    ASSERT_TRUE(object.isObject());
    // The default of -1 appears nowhere in the object, so getting it back means the property was
    // refused. The "big" value, 2^53 + 1, has no exact double; the text and the literal here round
    // to the same neighbour.
    const struct
    {
        const char* key;
        double expected;
    } cases[] = {
        {"int", 7.0},     {"big", 9007199254740993.0},
        {"real", -2.5},   {"yes", -1.0},
        {"text", -1.0},   {"null", -1.0},
        {"list", -1.0},   {"map", -1.0},
        {"absent", -1.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getNumberProperty(object, c.key, -1.0), c.expected) << c.key;

    // An array has no properties; neither has a value that is not an object.
    EXPECT_EQ(getNumberProperty(parseJsonText(R"([{"int": 7}])"), "int", -1.0), -1.0);
    EXPECT_EQ(getNumberProperty(juce::var(5), "int", -1.0), -1.0);
    EXPECT_EQ(getNumberProperty(juce::var(), "int", -1.0), -1.0);

    // The state document reads its numbers through the same rule.
    EXPECT_EQ(readJsonDouble(object, "real", 0.0), -2.5);
    // The default differs from the 3 in the text, so a string converted to a number would be
    // noticed.
    EXPECT_EQ(readJsonDouble(object, "text", 4.0), 4.0);
}

TEST(JsonReading, ConversionsToIntSaturate)
{
    constexpr int most = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    const double infinity = std::numeric_limits<double>::infinity();
    // Halves round away from zero, so -0.5 becomes -1, while truncation gives 0. Values beyond the
    // int range, infinities included, stop at its ends, and NaN becomes 0.
    const struct
    {
        double value;
        int rounded;
        int truncated;
    } cases[] = {
        {2.5, 3, 2},
        {-0.5, -1, 0},
        {-2.5, -3, -2},
        {0.49, 0, 0},
        {1e300, most, most},
        {-1e300, least, least},
        {infinity, most, most},
        {-infinity, least, least},
        {2147483647.4, most, most},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(roundHalfAwayToInt(c.value), c.rounded) << c.value;
        EXPECT_EQ(truncateToInt(c.value), c.truncated) << c.value;
    }
}

TEST(JsonReading, StateDocumentRefusesHostileNesting)
{
    // The depth comes after a valid schema version, inside "loops", so the refusal cannot be put
    // down to the document's start.
    const StateDocumentBase base{};
    const std::string deep = R"({"schemaVersion": 5, "loops": )" + std::string(1'000'000, '[');
    EXPECT_FALSE(readStateDocument(juce::String(deep), base).has_value());
}
