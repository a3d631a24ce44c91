// The zip layer past 4 GiB: a sparse file of 4 GiB + 4 KiB needs zip64 sizes; unzip and Python's zipfile
// read the archive back and check every CRC.

#include "state/ZipArchive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Gives the command's exit code, or -1 when the shell did not exit normally, so a killed tool
// cannot pass for a 0.
int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(ZipLarge, EntriesPastFourGibibytesGetZip64AndReadBack)
{
    const auto folder = fs::temp_directory_path() / ("vorl-zip-large-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto big = folder / "big.bin";
    const auto small = folder / "small.txt";
    const auto archive = folder / "large.zip";
    // 4294967296 + 4096 = 4294971392 bytes, past the 4294967295 that a plain 32-bit zip size field
    // can hold.
    const std::uintmax_t bigSize = (4ull << 30) + 4096;
    {
        // resize_file needs an existing file, so one byte is written first; the temporary stream
        // closes at the end of this statement, before the resize.
        std::ofstream(big, std::ios::binary).put('\0');
        fs::resize_file(big, bigSize); // sparse: no disk blocks for the zeros
        std::ofstream(small) << "after the large entry\n";
    }

    vorl::ZipWriter writer;
    ASSERT_TRUE(writer.open(archive.string()));
    ASSERT_TRUE(writer.addFile("loops/000.wav", big.string()));
    ASSERT_TRUE(writer.addFile("manifest.json", small.string()));
    ASSERT_TRUE(writer.close());

    EXPECT_EQ(run("unzip -tqq '" + archive.string() + "'"), 0);
    // A failed assert ends Python with a nonzero exit code, which is all run() reports. testzip()
    // returns the name of the first bad entry, or None when every CRC matches. The doubled
    // backslash leaves \n for Python to turn into the newline.
    const std::string python = "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                               "i = z.getinfo('loops/000.wav'); assert i.file_size == " +
                               std::to_string(bigSize) +
                               "; assert z.testzip() is None; "
                               "assert z.read('manifest.json') == b'after the large entry\\n'\" '" +
                               archive.string() + "'";
    EXPECT_EQ(run(python), 0);

    vorl::ZipReader reader;
    ASSERT_TRUE(reader.open(archive.string()));
    EXPECT_EQ(reader.entrySize("loops/000.wav"), static_cast<std::int64_t>(bigSize));
    // The budget of 1 << 20 is 1048576 bytes, far below the entry's size, so this expects a
    // refusal; the same budget easily holds the manifest.
    EXPECT_EQ(reader.read("loops/000.wav", 1 << 20).status, vorl::ZipEntryRead::Status::overBudget);
    const auto manifest = reader.read("manifest.json", 1 << 20);
    ASSERT_EQ(manifest.status, vorl::ZipEntryRead::Status::ok);
    EXPECT_EQ(std::string(manifest.bytes.begin(), manifest.bytes.end()), "after the large entry\n");
    fs::remove_all(folder);
}
