/*
 * Tests code completion in three steps: cutting the word before the cursor out of the text,
 * resolving a local alias to the name it stands for, and listing matching names from the running
 * Lua state. Globals are first created by running a script in the harness, then complete is asked
 * about separate text that is never run. The alias scanner is checked against two regular
 * expressions that define the expected result.
 */
#include "LuaCompletion.h"
#include "RuntimeHarness.h"
#include "lua.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <regex>

namespace
{
using Labels = std::vector<std::string>;

// Joins label and kind, as in "play:function", so one comparison covers names, kinds and order.
Labels labelsOf(const std::vector<quon::CompletionItem>& items)
{
    Labels labels;
    for (const auto& item : items)
        labels.push_back(item.label + ":" + item.kind);
    return labels;
}

// Line and column count from 1, and the column is the one after the last typed byte: "o.pl" ends
// at column 5.
quon::CompletionRequest request(std::string code, int line, int column, int maxItems = 64)
{
    quon::CompletionRequest r;
    r.code = std::move(code);
    r.line = line;
    r.column = column;
    r.maxItems = maxItems;
    return r;
}

TEST(Completion, PrefixBeforeTheCursor)
{
    struct Case
    {
        const char* code;
        int line;
        int column;
        const char* prefix;
    };
    // In the case with the accented letter, the quoted text takes four bytes, two of them for the
    // letter, so the word starts at byte 10 and the cursor stands at 14. Lines or columns below 1
    // give an empty prefix, while values too large are held at the end.
    const Case cases[] = {
        {"o.pl", 1, 5, "o.pl"},
        {"x = o:pl", 1, 9, "o:pl"},
        {"a\nb.c\nd", 2, 4, "b.c"},
        {"abc", 1, 99, "abc"},    // past the line's end: held at the end
        {"abc\r\nde", 1, 99, ""}, // a carriage return stays on its line
        {"abc\r\nde", 1, 4, "abc"},
        {"a\nbc", 9, 3, "bc"},                    // past the last line: the last line
        {"s = \"\xc3\xa9\" o.cr", 1, 14, "o.cr"}, // columns count bytes
        {"\xc3\xa9o.cr", 1, 7, "o.cr"},           // a non-ASCII byte ends the word
        {"abc", 0, 2, ""},
        {"abc", 1, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quon::extractCompletionPrefix(c.code, c.line, c.column), c.prefix) << c.code;
}

TEST(Completion, AnswersFromTheLiveState)
{
    RuntimeHarness h;
    ASSERT_TRUE(h.run("zeta = 1 zap = {} function zoo() end").ok);
    struct Case
    {
        std::string code;
        int line;
        int column;
        int maxItems;
        Labels labels;
    };
    const std::string blankLines(1 << 20, '\n');
    // An alias of a member counts as an alias of its base: after "local q = o.play", q.cr offers
    // what o.cr would. The case with 1 << 20 newlines puts the alias about a million lines above
    // the cursor, and it must still be found.
    const Case cases[] = {
        {"o.pl", 1, 5, 64, {"play:function"}},
        {"local p = o\np.cr", 2, 5, 64, {"create:function"}},
        {"local q = o.play\nq.cr", 2, 5, 64, {"create:function"}},
        {"local p = o" + blankLines + "p.cr", (1 << 20) + 1, 5, 64, {"create:function"}},
        {"z", 1, 2, 64, {"zap:module", "zeta:variable", "zoo:function"}},
        {"a.\nlocal a = o", 1, 3, 64, {}}, // an alias below the cursor does not count
        {"zeta.x", 1, 7, 64, {}},          // a base that is not a table
        {"o.j", 1, 99, 64, {"jump:function", "jumpn:function"}},
        {"z", 1, 2, 0, {}},
    };
    for (const auto& c : cases)
    {
        const auto items = h.runtime->complete(request(c.code, c.line, c.column, c.maxItems));
        if (c.maxItems == 0)
            EXPECT_EQ(items.size(), 1u) << "maxItems below 1 counts as 1";
        else
            EXPECT_EQ(labelsOf(items), c.labels) << c.code.substr(0, 40);
    }

    const auto colon = h.runtime->complete(request("o:", 1, 3, 64));
    EXPECT_EQ(colon.size(), 12u);
    const auto three = h.runtime->complete(request("o.", 1, 3, 3));
    ASSERT_EQ(three.size(), 3u);
    EXPECT_TRUE(std::is_sorted(three.begin(), three.end(),
                               [](const auto& a, const auto& b) { return a.label < b.label; }));
    // A value left on the Lua stack would pile up with each request.
    EXPECT_EQ(lua_gettop(h.runtime->getState()), 0);
}

// A metatable on the globals is never run: completion reads raw.
TEST(Completion, MetatablesOnTheGlobalsDoNotRun)
{
    RuntimeHarness h;
    // Setting zz to nil leaves the key absent, so a lookup that honours metatables would call
    // __index and raise the error.
    ASSERT_TRUE(h.run("zz = nil setmetatable(_G, {__index = function() error('x') end})").ok);
    EXPECT_TRUE(h.runtime->complete(request("zz.a", 1, 5)).empty());
    EXPECT_EQ(labelsOf(h.runtime->complete(request("o.pl", 1, 5))), Labels{"play:function"});
    ASSERT_TRUE(h.run("setmetatable(o, {__pairs = function() error('y') end})").ok);
    EXPECT_EQ(labelsOf(h.runtime->complete(request("o.pl", 1, 5))), Labels{"play:function"});
    EXPECT_TRUE(h.errors.empty());
}

// Member declarations are read first and the last one wins: "local a = b.c" followed by "local a =
// d.e" gives d. Plain ones only fill names still absent, and there the first wins: "local a = b"
// followed by "local a = c" gives b. A scanner change has to keep both orders.
std::map<std::string, std::string> aliasesByRegex(const std::string& code)
{
    static const std::regex member(
        R"((?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*)\s*[:.]\s*[A-Za-z_][A-Za-z0-9_]*)");
    static const std::regex plain(
        R"((?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*))");
    std::map<std::string, std::string> aliases;
    for (std::sregex_iterator it(code.begin(), code.end(), member), end; it != end; ++it)
        aliases[(*it)[1]] = (*it)[2];
    for (std::sregex_iterator it(code.begin(), code.end(), plain), end; it != end; ++it)
        aliases.try_emplace((*it)[1], (*it)[2]);
    return aliases;
}

std::map<std::string, std::string> aliasesByScanner(const std::string& code)
{
    const auto found = quon::scanLocalAliases(code);
    return {found.begin(), found.end()};
}

// The scanner finds what the two patterns find, over short texts made of the pieces that matter.
TEST(Completion, AliasScanMatchesThePatterns)
{
    const std::vector<std::string> examples = {
        "local p = o",
        "local q = o.play\nq.",
        "local a = b\nlocal a = c",
        "local a = b.c\nlocal a = d.e",
        "  local\tx\n=\ny\n.\nz",
        "xlocal a = b",
        "\n\n local a=b:c",
        "local a = 5",
        "local a = b.5",
        "local a =",
        "locala = b",
        "local a = b local c = d",
    };
    for (const auto& code : examples)
        EXPECT_EQ(aliasesByScanner(code), aliasesByRegex(code)) << code;

    const std::vector<std::string> pieces = {"local", " ", "\n", "\t", "a", "b",
                                             "_c1",   "=", ".",  ":",  "x", "5"};
    // The fixed seed makes a failing text come back on every run. Up to 14 pieces leave room for
    // two declarations: five pieces each, joined by a newline.
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i)
    {
        std::string code;
        const int count = 1 + static_cast<int>(random() % 14);
        for (int p = 0; p < count; ++p)
            code += pieces[random() % pieces.size()];
        const auto expected = aliasesByRegex(code);
        ASSERT_EQ(aliasesByScanner(code), expected) << code;
        for (const char* alias : {"a", "b", "_c1", "x"})
        {
            // The lookup of a single name must agree with the full scan, including for names that
            // have no alias.
            const auto found = expected.find(alias);
            ASSERT_EQ(quon::findLocalAlias(code, alias),
                      found == expected.end() ? std::nullopt : std::optional<std::string>(found->second))
                << code << " / " << alias;
        }
    }
}
} // namespace
