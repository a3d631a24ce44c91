/*
 * Tests that the table of embedded Lua files can be searched by exact, case-sensitive name and
 * that each text ends in a zero byte not counted in its size.
 */
#include "QuonEmbeddedLua.h"

#include <gtest/gtest.h>
#include <string_view>

namespace
{
TEST(EmbeddedFiles, LookupFindsEachFileByItsExactName)
{
    ASSERT_EQ(quon::embedded::embeddedFileCount, 6u);
    for (const auto& file : quon::embedded::embeddedFiles)
    {
        const auto* found = quon::embedded::findEmbeddedFile(file.name);
        // Compares addresses: the lookup must return the table's own entry, not another one with
        // equal content.
        ASSERT_EQ(found, &file) << file.name;
        EXPECT_GT(file.size, 0u);
        EXPECT_EQ(file.data[file.size], '\0');
        EXPECT_EQ(std::string_view(file.data).size(), file.size) << "no zero byte inside a Lua text";
    }
    EXPECT_EQ(quon::embedded::findEmbeddedFile("core/util.lua")->size,
              std::string_view(quon::embedded::findEmbeddedFile("core/util.lua")->data).size());
    for (const char* missing : {"", "util.lua", "core/util.lu", "core/util.luaa", "CORE/util.lua"})
        EXPECT_EQ(quon::embedded::findEmbeddedFile(missing), nullptr) << missing;
}
} // namespace
