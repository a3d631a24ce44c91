/*
 * Offers completions from two sources: the names living in the Lua state and the local aliases
 * written in the source text. A request is cut down to the prefix before the cursor and split at
 * its last separator. The part before it is tried as a global table and then, if that yields
 * nothing, as a local alias whose target is tried instead; otherwise the whole prefix is matched
 * against the globals. Names are read with raw access inside a protected call, and the text is
 * scanned by hand in one forward pass for each alias form.
 */
#include "LuaCompletion.h"

#include "LuaRuntime.h"

#include <algorithm>
#include <optional>

#include "lauxlib.h"
#include "lua.h"

namespace quon
{
namespace
{
// Compares ranges directly instead of using isalpha, so the answer does not depend on the locale
// and bytes above 127 are plainly not letters.
bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Separators belong to the prefix, so "string.fo" is taken as one piece and split later by
// complete.
bool isPrefixByte(char c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '.' || c == ':';
}

// The white space of the patterns' \s in the "C" locale.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isIdentifierStart(char c)
{
    return isAsciiLetter(c) || c == '_';
}

bool isIdentifierByte(char c)
{
    return isIdentifierStart(c) || isAsciiDigit(c);
}

// Returns text.size() when only white space is left, so callers must check the range before
// reading a byte.
std::size_t skipSpaces(std::string_view text, std::size_t at)
{
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return at;
}

// An identifier at `at`: its end, or nothing.
std::optional<std::size_t> identifierEnd(std::string_view text, std::size_t at)
{
    if (at >= text.size() || !isIdentifierStart(text[at]))
        return std::nullopt;
    while (at < text.size() && isIdentifierByte(text[at]))
        ++at;
    return at;
}

// Both views point into the scanned text and are good only as long as it is. For "local s =
// string.format" the alias is "s" and the target "string"; end lies past "format" in the member
// form and past "string" in the plain form.
struct AliasMatch
{
    std::string_view alias;
    std::string_view target;
    std::size_t end = 0;
};

enum class AliasForm
{
    member, // local x = y.z
    plain,  // local x = y
};

// The pattern "\s*local\s+(id)\s*=\s*(id)" (followed by "\s*[:.]\s*id" for the member form) at `begin`.
// leadingEnd tells where the leading white space ended, matched or not.
std::optional<AliasMatch> matchAliasAt(std::string_view text, std::size_t begin, AliasForm form,
                                       std::size_t& leadingEnd)
{
    std::size_t at = skipSpaces(text, begin);
    leadingEnd = at;
    constexpr std::string_view keyword = "local";
    // After a final line feed, at may equal text.size(); substr accepts that position and gives an
    // empty view, which fails the comparison.
    if (text.substr(at, keyword.size()) != keyword)
        return std::nullopt;
    at += keyword.size();
    const std::size_t afterKeyword = skipSpaces(text, at);
    // At least one white space is required, so "localx = y" is not taken for a declaration.
    if (afterKeyword == at)
        return std::nullopt;
    const auto aliasEnd = identifierEnd(text, afterKeyword);
    if (!aliasEnd)
        return std::nullopt;
    at = skipSpaces(text, *aliasEnd);
    // A list such as "local a, b = c, d" stops here at the comma and gives no alias.
    if (at >= text.size() || text[at] != '=')
        return std::nullopt;
    const std::size_t targetStart = skipSpaces(text, at + 1);
    const auto targetEnd = identifierEnd(text, targetStart);
    // The right side must begin with an identifier, so "local n = 5" gives no match.
    if (!targetEnd)
        return std::nullopt;
    AliasMatch match{text.substr(afterKeyword, *aliasEnd - afterKeyword),
                     text.substr(targetStart, *targetEnd - targetStart), *targetEnd};
    // The plain form does not look at what follows the target, so it also matches "local x = y.z"
    // with target y. Callers run the member form first and let its result stand.
    if (form == AliasForm::member)
    {
        at = skipSpaces(text, *targetEnd);
        if (at >= text.size() || (text[at] != '.' && text[at] != ':'))
            return std::nullopt;
        const auto memberEnd = identifierEnd(text, skipSpaces(text, at + 1));
        if (!memberEnd)
            return std::nullopt;
        match.end = *memberEnd;
    }
    return match;
}

// Every match in order, as an iterated search would find them: the first attempt at the very start, then one
// after each line feed at or past the end of the previous match.
template <typename OnMatch> void forEachAliasMatch(std::string_view text, AliasForm form, OnMatch&& onMatch)
{
    // Where the search for the next line feed starts, not where the next attempt begins.
    std::size_t searchFrom = 0;
    bool first = true;
    for (;;)
    {
        std::size_t begin = 0;
        if (first)
        {
            first = false;
        }
        else
        {
            // An attempt needs a line feed first, so a second declaration on the line where a
            // match ended is not found. Since searchFrom does not fall behind begin, each round
            // takes a later line feed and the loop ends.
            const auto lineFeed = text.find('\n', searchFrom);
            if (lineFeed == std::string_view::npos)
                return;
            begin = lineFeed + 1;
        }
        std::size_t leadingEnd = begin;
        if (auto match = matchAliasAt(text, begin, form, leadingEnd))
        {
            searchFrom = match->end;
            onMatch(*match);
        }
        else
        {
            // Every line feed up to leadingEnd leads through the same white space to the same failure.
            searchFrom = std::max(begin, leadingEnd);
        }
    }
}

const char* kindOf(int luaType)
{
    switch (luaType)
    {
    case LUA_TTABLE: return "module";
    case LUA_TFUNCTION: return "function";
    default: return "variable";
    }
}

// What collect lends to collectNames through a light userdata. The pointers refer to locals and
// arguments of the caller, which outlive the protected call.
struct CollectCall
{
    const std::string* tableName; // null: the globals themselves
    const std::string* prefix;
    int limit;
    std::vector<CompletionItem>* items;
};

// Raw reads only: a metatable on the globals or on the table cannot run code here.
int collectNames(lua_State* L)
{
    auto& call = *static_cast<CollectCall*>(lua_touserdata(L, 1));
    lua_pushglobaltable(L);
    if (call.tableName != nullptr)
    {
        lua_pushlstring(L, call.tableName->data(), call.tableName->size());
        // The name is one key of the globals, not a path: for "a.b" the key "a.b" itself is looked
        // up, and nested tables are not walked.
        if (lua_rawget(L, -2) != LUA_TTABLE)
            return 0;
    }
    // An absolute index, because the key and value pushed by lua_next change what a relative one
    // would mean.
    const int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table) != 0)
    {
        // Tested before lua_tolstring, which would turn a number key into a string in place and
        // confuse the next lua_next.
        if (lua_type(L, -2) == LUA_TSTRING)
        {
            std::size_t length = 0;
            const char* key = lua_tolstring(L, -2, &length);
            const std::string_view name(key, length);
            if (name.substr(0, call.prefix->size()) == *call.prefix)
            {
                call.items->push_back({std::string(name), kindOf(lua_type(L, -1)), {}, {}});
                // Stops in the table's own order, which Lua does not define. When more names match
                // than the limit allows, which of them are kept is therefore open; sorting comes
                // only afterwards.
                if (static_cast<int>(call.items->size()) >= call.limit)
                    return 0;
            }
        }
        // Drops the value and leaves the key, from which lua_next goes on.
        lua_pop(L, 1);
    }
    return 0;
}
} // namespace

CompletionCursor locateCompletionCursor(std::string_view code, int line, int column)
{
    CompletionCursor place;
    if (line < 1 || column < 1)
        return place;
    for (int i = 1; i < line; ++i)
    {
        const auto lineFeed = code.find('\n', place.lineStart);
        // A line number beyond the text stays on the last line instead of failing.
        if (lineFeed == std::string_view::npos)
            break;
        place.lineStart = lineFeed + 1;
    }
    auto lineEnd = code.find('\n', place.lineStart);
    if (lineEnd == std::string_view::npos)
        lineEnd = code.size();
    place.cursor = place.lineStart +
                   std::min<std::size_t>(static_cast<std::size_t>(column) - 1, lineEnd - place.lineStart);
    place.valid = true;
    return place;
}

std::string extractCompletionPrefix(std::string_view code, int line, int column)
{
    const auto place = locateCompletionCursor(code, line, column);
    if (!place.valid)
        return {};
    std::size_t start = place.cursor;
    // Stopping at lineStart keeps a name at the end of the previous line out of the prefix.
    while (start > place.lineStart && isPrefixByte(code[start - 1]))
        --start;
    return std::string(code.substr(start, place.cursor - start));
}

std::unordered_map<std::string, std::string> scanLocalAliases(std::string_view code)
{
    std::unordered_map<std::string, std::string> aliases;
    // Plain assignment lets a later member-form line replace an earlier one.
    forEachAliasMatch(code, AliasForm::member,
                      [&](const AliasMatch& match) { aliases[std::string(match.alias)] = match.target; });
    // try_emplace keeps what is there, be it a member-form entry or an earlier plain one.
    forEachAliasMatch(code, AliasForm::plain,
                      [&](const AliasMatch& match)
                      { aliases.try_emplace(std::string(match.alias), std::string(match.target)); });
    return aliases;
}

std::optional<std::string> findLocalAlias(std::string_view code, std::string_view alias)
{
    std::optional<std::string_view> target;
    // Overwrites on each hit, so that the last member-form line wins as in the map.
    forEachAliasMatch(code, AliasForm::member,
                      [&](const AliasMatch& match)
                      {
                          if (match.alias == alias)
                              target = match.target;
                      });
    // The second pass runs only when no member-form line named the alias, and its own test for an
    // empty target makes the first hit stay.
    if (!target)
        forEachAliasMatch(code, AliasForm::plain,
                          [&](const AliasMatch& match)
                          {
                              if (!target && match.alias == alias)
                                  target = match.target;
                          });
    if (!target)
        return std::nullopt;
    return std::string(*target);
}

namespace
{
std::vector<CompletionItem> collect(lua_State* L, const std::string* tableName, const std::string& prefix,
                                    int maxItems)
{
    std::vector<CompletionItem> items;
    if (L == nullptr)
        return items;
    // A limit of zero or less is raised to 1, since the limit is tested only after an item has
    // been added.
    CollectCall call{tableName, &prefix, std::max(1, maxItems), &items};
    const int top = lua_gettop(L);
    // Neither push allocates, so a memory error cannot be raised before lua_pcall is there to
    // catch it.
    lua_pushcfunction(L, collectNames);
    lua_pushlightuserdata(L, &call);
    // Only running out of memory can fail here; what was collected so far is kept.
    lua_pcall(L, 1, 0, 0);
    // On failure lua_pcall leaves an error value behind; resetting the top drops it and hands the
    // stack back as it was.
    lua_settop(L, top);
    std::sort(items.begin(), items.end(),
              [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
    return items;
}
} // namespace

std::vector<CompletionItem> LuaRuntime::completeGlobals(const std::string& prefix, int maxItems)
{
    return collect(state, nullptr, prefix, maxItems);
}

std::vector<CompletionItem> LuaRuntime::completeMembers(const std::string& name,
                                                        const std::string& memberPrefix, int maxItems)
{
    return collect(state, &name, memberPrefix, maxItems);
}

std::vector<CompletionItem> LuaRuntime::complete(const CompletionRequest& request)
{
    const int limit = std::max(1, request.maxItems);
    const auto prefix = extractCompletionPrefix(request.code, request.line, request.column);
    const auto separator = prefix.find_last_of(".:");
    // A separator at position 0, as in ".foo", has no base name to look up and goes to the
    // globals.
    if (separator != std::string::npos && separator > 0)
    {
        const auto base = prefix.substr(0, separator);
        const auto member = prefix.substr(separator + 1);
        // A global table with matching members wins over a local alias of the same name. With
        // "string." the member part is empty and matches each string key, up to the limit.
        auto items = completeMembers(base, member, limit);
        if (!items.empty())
            return items;
        const auto place = locateCompletionCursor(request.code, request.line, request.column);
        // Only text before the cursor is scanned, so a declaration further down has no effect.
        if (const auto target = findLocalAlias(std::string_view(request.code).substr(0, place.cursor), base))
            return completeMembers(*target, member, limit);
    }
    // Also reached when a base has neither matching members nor an alias; the prefix then still
    // contains its separator, so only a global name spelled with it can match.
    return completeGlobals(prefix, limit);
}
} // namespace quon
