/*
 * Checks the stereo WAV writer, the JSON metadata writer and the function that runs both. Each
 * test writes into its own temporary directory and reads the result back as raw bytes or through
 * outside programs, so a mistake shared by a writer and a matching reader could not hide. Failure
 * cases check the returned status and, where nothing should have been written, that no file
 * appeared. The tests rely on soxi, on python3 with scipy and on the /dev/full device.
 */
#include "engine/LoopExport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vorl::EngineStatus;
using vorl::LoopExportFrames;

namespace
{
// The read-back tools: sox's soxi for the header, Debian's python3 with scipy for the samples (sox clips
// floats beyond +-1 on input) and python3's json module for the metadata.
constexpr const char* systemPython = "/usr/bin/python3";

struct ToolResult
{
    int exitCode = -1;
    std::string output;
};

ToolResult runTool(const std::string& command)
{
    ToolResult result;
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    size_t got = 0;
    // Reads to end of file before closing, so the tool can finish writing. If the tool is missing
    // the output is simply empty, and the comparisons in the tests fail on that.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, got);
    result.exitCode = ::pclose(pipe);
    return result;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// key -> value text, as python's json module reads them; floats are tagged so integers and floats stay apart.
std::map<std::string, std::string> readJsonWithPython(const fs::path& path)
{
    // The script travels through the shell inside double quotes, so it must stay free of
    // characters the shell expands there, such as the dollar sign.
    const ToolResult r =
        runTool(std::string(systemPython) +
                " -c \"import json,sys\n"
                "for k,v in json.load(open(sys.argv[1])).items(): print(k, type(v).__name__, repr(v))\" " +
                path.string());
    std::map<std::string, std::string> members;
    std::istringstream lines(r.output);
    std::string key, type, value;
    // Splits on whitespace, which works because keys and numeric values contain none. A line
    // "loopEndSeconds float 2.0" becomes the entry "float 2.0" under that key. If python fails,
    // the map is empty and a later at() throws, which GoogleTest reports as a failure.
    while (lines >> key >> type >> value)
        members[key] = type + " " + value;
    return members;
}

class LoopExport : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs apart. The directory is removed before it is
        // created because an earlier process with the same id may have left files behind, which
        // would upset the checks that nothing was written.
        dir = fs::temp_directory_path() / ("vorl-export-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }

    fs::path dir;
};

// Runs evenly from the first value to the last, both included. It needs at least two frames,
// because the step divides by frames - 1 and a single frame would give 0/0, a NaN.
std::vector<double> ramp(int frames, double from, double to)
{
    std::vector<double> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[static_cast<size_t>(i)] = from + (to - from) * i / (frames - 1);
    return out;
}
} // namespace

TEST_F(LoopExport, WavHeaderIsTheBare44ByteFloatLayout)
{
    const std::vector<double> left{0.0, 0.5, -1.0}, right{1.0, -0.5, 2.0};
    ASSERT_EQ(vorl::writeStereoFloatWav(path("a.wav"), left, right, 48000.0), EngineStatus::ok);
    const std::string bytes = readFile(path("a.wav"));
    const unsigned char expectedHeader[44] = {
        'R',  'I', 'F', 'F', 60, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
        ' ',  16,  0,   0,   0,  3, 0,   2,   0,   0x80, 0xBB, 0,   0,   0x00, 0xDC,
        0x05, 0,   8,   0,   32, 0, 'd', 'a', 't', 'a',  24,   0,   0,   0,
    };
    // Three frames of two 4-byte floats make 24 bytes after the header, so the file is exactly 68
    // bytes with no trailing data.
    ASSERT_EQ(bytes.size(), 44u + 3u * 8u);
    // The length is passed explicitly because the header contains zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(bytes.substr(0, 44), std::string(reinterpret_cast<const char*>(expectedHeader), 44));
}

TEST_F(LoopExport, WavReadsBackThroughIndependentReaders)
{
    constexpr int frames = 2048;
    // The left ramp goes well beyond +-1 to show that samples are not clipped. The right one
    // starts at 1/3, which has no exact float form, so narrowing from double is exercised as well.
    const std::vector<double> left = ramp(frames, -4.0, 4.0), right = ramp(frames, 1.0 / 3.0, -2.5);
    ASSERT_EQ(vorl::writeStereoFloatWav(path("loop.wav"), left, right, 44100.4), EngineStatus::ok);
    EXPECT_EQ(fs::file_size(path("loop.wav")), 44u + 8u * frames);

    std::string soxi;
    for (const char* field : {"-r", "-c", "-s", "-b", "-e"})
        soxi += runTool(std::string("soxi ") + field + " " + path("loop.wav")).output;
    // Each soxi call prints one line, in the order of the options above: rate, channels, frames,
    // bits and encoding. The rate passed in was 44100.4, so the header holds it rounded.
    EXPECT_EQ(soxi, "44100\n2\n2048\n32\nFloating Point PCM\n");

    const ToolResult samples = runTool(std::string(systemPython) +
                                       " -c \"import sys, scipy.io.wavfile as w\nrate, d = "
                                       "w.read(sys.argv[1])\nprint(rate, d.dtype, *d.shape)\n"
                                       "for l, r in d.tolist(): print(repr(l), repr(r))\" " +
                                       path("loop.wav"));
    std::istringstream in(samples.output);
    std::string rate, type, rows, columns;
    in >> rate >> type >> rows >> columns;
    EXPECT_EQ(rate + " " + type + " " + rows + " " + columns, "44100 float32 2048 2");
    for (size_t i = 0; i < frames; ++i)
    {
        double l = 0.0, r = 0.0;
        ASSERT_TRUE(in >> l >> r) << "frame " << i;
        // Python prints each float32 as a double with enough digits to restore it, so the
        // comparison with the narrowed source can be exact.
        ASSERT_EQ(l, static_cast<float>(left[i])) << "frame " << i;
        ASSERT_EQ(r, static_cast<float>(right[i])) << "frame " << i;
    }
}

TEST_F(LoopExport, MetadataIsPrettyJsonWithCrLfLines)
{
    // A buffer recorded in full with a two-second window at its start.
    const LoopExportFrames frames{0, 96000, 0, 150000};
    ASSERT_EQ(vorl::writeLoopMetadataJson(path("loop.json"), frames, 48000.0, 48000.0), EngineStatus::ok);
    EXPECT_EQ(readFile(path("loop.json")), "{\r\n"
                                           "  \"loopEndFrame\": 96000,\r\n"
                                           "  \"loopEndSeconds\": 2.0,\r\n"
                                           "  \"loopStartFrame\": 0,\r\n"
                                           "  \"loopStartSeconds\": 0.0,\r\n"
                                           "  \"postRollFrames\": 54000,\r\n"
                                           "  \"preRollFrames\": 0,\r\n"
                                           "  \"recordedEndFrame\": 150000,\r\n"
                                           "  \"recordedStartFrame\": 0,\r\n"
                                           "  \"sampleRateHz\": 48000,\r\n"
                                           "  \"sourceSampleRateHz\": 48000\r\n"
                                           "}\r\n");
    const std::map<std::string, std::string> parsed = readJsonWithPython(path("loop.json"));
    EXPECT_EQ(parsed.size(), 10u);
    // Whole seconds must keep their ".0", otherwise Python would read them as int and the type tag
    // would differ.
    EXPECT_EQ(parsed.at("loopEndSeconds"), "float 2.0");
    EXPECT_EQ(parsed.at("loopStartSeconds"), "float 0.0");
    EXPECT_EQ(parsed.at("postRollFrames"), "int 54000");
}

TEST_F(LoopExport, RollsCountOnlyRecordedAudioOutsideTheWindow)
{
    struct Case
    {
        LoopExportFrames frames;
        const char* preRoll;
        const char* postRoll;
    };
    // Pre-roll is window start minus recorded start, and post-roll is recorded end minus window
    // end, each zero when the recording does not reach past the window. For window 1000..5000,
    // recording 400..5000 gives 600 and 0, and 0..9000 gives 1000 and 4000. Recording 2000..4000
    // lies wholly inside and gives zero for both.
    const Case cases[] = {
        {{1000, 5000, 1000, 5000}, "int 0", "int 0"},    {{1000, 5000, 2000, 4000}, "int 0", "int 0"},
        {{1000, 5000, 400, 5000}, "int 600", "int 0"},   {{1000, 5000, 1000, 7000}, "int 0", "int 2000"},
        {{1000, 5000, 0, 9000}, "int 1000", "int 4000"},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(vorl::writeLoopMetadataJson(path("roll.json"), c.frames, 48000.0, 48000.0),
                  EngineStatus::ok);
        const std::map<std::string, std::string> parsed = readJsonWithPython(path("roll.json"));
        EXPECT_EQ(parsed.at("preRollFrames"), c.preRoll)
            << c.frames.recordedStart << ".." << c.frames.recordedEnd;
        EXPECT_EQ(parsed.at("postRollFrames"), c.postRoll)
            << c.frames.recordedStart << ".." << c.frames.recordedEnd;
    }
}

TEST_F(LoopExport, FractionalRatesRoundInBothFilesButSecondsUseTheExactRate)
{
    const LoopExportFrames frames{441, 44100, 0, 44100};
    ASSERT_EQ(vorl::writeLoopMetadataJson(path("r.json"), frames, 44100.4, 22050.6), EngineStatus::ok);
    const std::map<std::string, std::string> parsed = readJsonWithPython(path("r.json"));
    // 44100.4 rounds down to 44100 and 22050.6 rounds up to 22051, so plain truncation would fail
    // on the second rate.
    EXPECT_EQ(parsed.at("sampleRateHz"), "int 44100");
    EXPECT_EQ(parsed.at("sourceSampleRateHz"), "int 22051");
    // Skips the six characters of "float ". Exact equality holds only if the file carries enough
    // digits to restore the double, and the quotient must use 44100.4: with the rounded rate it
    // would be 1.0.
    EXPECT_EQ(std::stod(parsed.at("loopEndSeconds").substr(6)), 44100.0 / 44100.4);
    EXPECT_EQ(std::stod(parsed.at("loopStartSeconds").substr(6)), 441.0 / 44100.4);
}

TEST_F(LoopExport, BadArgumentsWriteNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> two{0.1, 0.2}, three{0.1, 0.2, 0.3};
    const std::string missingDir = path("no-such-dir/x");
    struct Case
    {
        std::string path;
        const std::vector<double>* right;
        double rateHz;
        EngineStatus wav;
        EngineStatus json;
    };
    // The row with three right samples against two left ones is an error for the WAV alone, since
    // the metadata writer takes no samples. A missing parent directory counts as a bad argument,
    // unlike a write that fails later, which the full-disk test expects as invalid_state.
    const Case cases[] = {
        {"", &two, 48000.0, EngineStatus::invalid_argument, EngineStatus::invalid_argument},
        {path("x"), &three, 48000.0, EngineStatus::invalid_argument, EngineStatus::ok},
        {path("x"), &two, 0.0, EngineStatus::invalid_argument, EngineStatus::invalid_argument},
        {path("x"), &two, -48000.0, EngineStatus::invalid_argument, EngineStatus::invalid_argument},
        {path("x"), &two, nan, EngineStatus::invalid_argument, EngineStatus::invalid_argument},
        {path("x"), &two, inf, EngineStatus::invalid_argument, EngineStatus::invalid_argument},
        {missingDir, &two, 48000.0, EngineStatus::invalid_argument, EngineStatus::invalid_argument},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(vorl::writeStereoFloatWav(c.path, two, *c.right, c.rateHz), c.wav)
            << c.path << " " << c.rateHz;
        EXPECT_FALSE(fs::exists(path("x"))) << c.path << " " << c.rateHz;
        // That JSON call would succeed and create the file, and the later rows' checks that it
        // does not exist would then fail.
        if (c.json == EngineStatus::ok)
            continue;
        // The bad rate is tried first as the loop's rate and then as the source rate, because each
        // has to be refused on its own.
        EXPECT_EQ(vorl::writeLoopMetadataJson(c.path, {0, 2, 0, 2}, c.rateHz, 48000.0), c.json) << c.rateHz;
        EXPECT_EQ(vorl::writeLoopMetadataJson(c.path, {0, 2, 0, 2}, 48000.0, c.rateHz), c.json) << c.rateHz;
        EXPECT_FALSE(fs::exists(path("x"))) << c.path << " " << c.rateHz;
    }
}

TEST_F(LoopExport, AudioTooLongForRiffSizesIsRefusedBeforeWriting)
{
    // One frame more than 32-bit sizes can describe, mapped but never touched.
    constexpr size_t frames = (size_t{1} << 29);
    const size_t bytes = frames * sizeof(double);
    // Without reserved swap, and with no page ever read, the 4 GiB mapping costs address space
    // only. This depends on the writer checking the length before it looks at any sample.
    void* region = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const std::span<const double> huge(static_cast<const double*>(region), frames);
    EXPECT_EQ(vorl::writeStereoFloatWav(path("huge.wav"), huge, huge, 48000.0),
              EngineStatus::capacity_exceeded);
    EXPECT_FALSE(fs::exists(path("huge.wav")));
    ::munmap(region, bytes);
}

TEST_F(LoopExport, FullDiskIsAFailureAndAFailedWavWritesNoJson)
{
    // One frame stays in the stream's buffer until the close; 2048 frames overflow it while writing.
    for (const int frames : {1, 2048})
    {
        // The ramp needs two frames, so the one-frame case builds two and the span below exposes
        // just the first.
        const std::vector<double> channel = ramp(std::max(frames, 2), -1.0, 1.0);
        const std::span<const double> audio(channel.data(), static_cast<size_t>(frames));
        EXPECT_EQ(vorl::writeStereoFloatWav("/dev/full", audio, audio, 48000.0), EngineStatus::invalid_state)
            << frames;
        // The device opens normally but refuses the data. The WAV is written first and its failure
        // has to stop the export, so no metadata is left describing audio that was not stored.
        EXPECT_EQ(vorl::writeLoopExport("/dev/full", path("loop.json"), audio, audio, {0, 1, 0, 1}, 48000.0,
                                        48000.0),
                  EngineStatus::invalid_state)
            << frames;
        EXPECT_FALSE(fs::exists(path("loop.json"))) << frames;
        // Here the WAV succeeds and the metadata fails, and the export must still report it. This
        // call writes no loop.json, so the check above stays meaningful in the second round.
        EXPECT_EQ(vorl::writeLoopExport(path("loop.wav"), "/dev/full", audio, audio, {0, 1, 0, 1}, 48000.0,
                                        48000.0),
                  EngineStatus::invalid_state)
            << frames;
    }
    EXPECT_EQ(vorl::writeLoopMetadataJson("/dev/full", {0, 1, 0, 1}, 48000.0, 48000.0),
              EngineStatus::invalid_state);
}

TEST_F(LoopExport, ASecondExportReplacesBothFiles)
{
    const std::vector<double> longer = ramp(2048, -1.0, 1.0), shorter = ramp(16, 0.0, 1.0);
    ASSERT_EQ(vorl::writeLoopExport(path("l.wav"), path("l.json"), longer, longer, {0, 2048, 0, 2048},
                                    48000.0, 96000.0),
              EngineStatus::ok);
    ASSERT_EQ(vorl::writeLoopExport(path("l.wav"), path("l.json"), shorter, shorter, {0, 16, 0, 16}, 48000.0,
                                    48000.0),
              EngineStatus::ok);
    // The first export was 44 + 2048 * 8 = 16428 bytes and this one is 172, so a file overwritten
    // without truncation would show in the size.
    EXPECT_EQ(fs::file_size(path("l.wav")), 44u + 16u * 8u);
    const std::map<std::string, std::string> parsed = readJsonWithPython(path("l.json"));
    EXPECT_EQ(parsed.at("loopEndFrame"), "int 16");
    EXPECT_EQ(parsed.at("sourceSampleRateHz"), "int 48000");
}
