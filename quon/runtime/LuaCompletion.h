#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quon
{
// Where the cursor (line and byte column, both from 1) falls in the code: the start of its line and the
// cursor itself, a column past the line's end held at the end. Only line feeds end lines. valid is false for
// a line or column below 1.
struct CompletionCursor
{
    bool valid = false;
    std::size_t lineStart = 0;
    std::size_t cursor = 0;
};

CompletionCursor locateCompletionCursor(std::string_view code, int line, int column);

// The letters, digits, "_", "." and ":" (ASCII only) just before the cursor, on its line.
std::string extractCompletionPrefix(std::string_view code, int line, int column);

// alias -> target for the lines `local x = y.z` / `local x = y:z` (last one wins) and then `local x = y`
// (first one wins, never over a member-form entry). A line starts at the very beginning or after a line feed;
// white space, line feeds included, may come between the words. A linear scan: no regular-expression engine,
// whose recursion a long run of blank lines would take past the end of the stack.
std::unordered_map<std::string, std::string> scanLocalAliases(std::string_view code);

// The target scanLocalAliases would give for one alias, without building the whole map.
std::optional<std::string> findLocalAlias(std::string_view code, std::string_view alias);
} // namespace quon
