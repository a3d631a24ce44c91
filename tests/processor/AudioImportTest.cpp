// Audio files made by sox import into a loop: placement between two ten-second pads that continue it, the
// window, the handle, the formats; bad files are refused with their sentence and lose nothing.
#include "AudioFileFixtures.h"
#include "AudioHarness.h"
#include "UniqueFolder.h"
#include "processor/AudioFileImport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// These tests write audio files into a temporary folder, import each into loop one of a freshly
// prepared processor, and compare the loop's stored samples and window with sox's own decoding or
// with the samples written. An import may replace the loop's handle, so each test goes on with the
// handle in the result. The refusals share one table, which normally runs in a second copy of this
// program under an address-space limit. That copy is started with this process's environment, read
// from environ, plus one marker variable.
extern char** environ;

namespace
{
using vorl::VoiceHandle;
using namespace vorl::test;

// Imported audio starts at this index of the loop's buffer, with a pad of the same length after
// it. A file of n frames gives n + 960000: five seconds are 240000 frames, so 1200000 in all, or
// 25 s.
constexpr std::size_t padFrames = 480000; // ten seconds at the engine's 48 kHz

// Each test or table run owns one of these, and its files are made in that folder. Names must
// differ within it unless a file is meant to be replaced, since the same name gives the same path.
class ImportFolder
{
  public:
    juce::File file(const char* name) const { return temporary.folder.getChildFile(name); }

    // A file made by sox from a synthesised signal: the arguments after the output name describe it.
    juce::File made(const char* name, const juce::StringArray& format, const juce::StringArray& signal) const
    {
        // With -n sox reads no input, so the signal comes from the synth effect alone. The order
        // matters to sox: format options must stand before the output name they apply to, and
        // effects after it.
        juce::StringArray arguments{"-n"};
        arguments.addArray(format);
        arguments.add(file(name).getFullPathName());
        arguments.addArray(signal);
        // A failed expectation does not end the function, so the path is returned even when sox
        // failed, and the test is already marked as failed.
        EXPECT_TRUE(sox(arguments)) << name;
        return file(name);
    }

    TemporaryFolder temporary{"vorl-import-test"};
};

// Covers the half-open range from begin to end. An empty range divides zero by one and answers 0
// instead of not-a-number.
double rmsOf(const std::vector<double>& samples, std::size_t begin, std::size_t end)
{
    double sum = 0.0;
    for (auto i = begin; i < end; ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(end - begin, 1)));
}

// Frames lie one after another with their channels side by side: with two channels, channel 1 of
// frame 3 is sample 7. The channel count must not be zero, and an incomplete last frame is left
// out by the integer division.
double rmsOfChannel(const std::vector<float>& interleaved, int channels, int channel)
{
    double sum = 0.0;
    std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double v =
            interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(frames, 1)));
}

// The gtest ASSERT macros return without a value and so cannot be used in a function that answers
// a handle. A missing loop is recorded as a failure and a default handle keeps the caller running.
VoiceHandle loopOne(VORLProcessor& processor)
{
    const auto loop = processor.findLoopByNumber(1);
    EXPECT_TRUE(loop.has_value());
    return loop.value_or(VoiceHandle{});
}

TEST(AudioImportTest, FiveSecondWavBecomesLoopOneBetweenTwoPads)
{
    ImportFolder files;
    const auto wav = files.made("five.wav", {"-r", "48000", "-c", "2", "-b", "16"},
                                {"synth", "5", "sine", "440", "sine", "660", "gain", "-3"});
    // The reference is decoded from the written file, not derived from the synth settings, so
    // whatever sox did when rounding to 16 bits is the same on both sides of the comparison.
    const auto reference = soxSamples(wav);
    ASSERT_EQ(reference.size(), 2u * 240000u);

    auto processor = makePreparedProcessor();
    // Kept from before the import, to show afterwards that the old handle no longer finds a loop
    // while number 1 belongs to the new one.
    const auto before = loopOne(*processor);
    const auto result = processor->audioImporter().importFile(wav, before);
    ASSERT_TRUE(result.imported()) << result.error;
    const auto imported = *result.loop;
    EXPECT_FALSE(processor->isSuspended());

    EXPECT_FALSE(vorl::sameVoiceHandle(imported, before))
        << "an 80 s buffer cannot hold 25 s: the loop is new";
    EXPECT_EQ(processor->getLoopNumber(imported), 1);
    EXPECT_EQ(processor->findLoop(before), nullptr);
    const auto* record = processor->findLoop(imported);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->left.size(), 1200000u);
    ASSERT_EQ(record->right.size(), 1200000u);
    EXPECT_NEAR(processor->getEngine().getLoopState(imported).capacitySeconds, 25.0, 1e-9);

    // The window is read after blocks have run, here and in the other tests. The pair is start and
    // end, not start and length: 480000 + 240000 = 720000.
    renderSilence(*processor);
    EXPECT_EQ(windowFrames(*processor, imported), (std::pair<long long, long long>{480000, 720000}));

    // Exact equality is fair here because 16-bit samples fit a float and a double without
    // rounding. Mismatches are counted so that a broken import reports one number instead of
    // hundreds of thousands of failures.
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < 240000; ++i)
        mismatches += record->left[padFrames + i] != static_cast<double>(reference[2 * i]) ||
                      record->right[padFrames + i] != static_cast<double>(reference[2 * i + 1]);
    EXPECT_EQ(mismatches, 0u);
    // The pads continue the loop: before its start its end, after its end its start, over their ten seconds.
    std::size_t padMismatches = 0;
    for (std::size_t i = 0; i < padFrames; ++i)
    {
        // i counts outwards from both edges of the audio. At i = 0 frame 479999 must equal frame
        // 719999, the loop's last. At i = 240000 the shift grows to two lengths, so frame 239999
        // is compared with 719999 again, while frame 960000 on the other side must equal 480000.
        // This index hides the handle of the same name.
        const std::size_t before = padFrames - 1 - i;
        const std::size_t after = padFrames + 240000 + i;
        padMismatches += record->left[before] != record->left[before + 240000 * (i / 240000 + 1)] ||
                         record->right[before] != record->right[before + 240000 * (i / 240000 + 1)] ||
                         record->left[after] != record->left[padFrames + i % 240000] ||
                         record->right[after] != record->right[padFrames + i % 240000];
    }
    EXPECT_EQ(padMismatches, 0u);
}

struct FormatCase
{
    const char* name;
    juce::StringArray format;
    bool exact; // lossless: every sample as sox decodes it; lossy: the level of each side
};

TEST(AudioImportTest, EachReadableFormatLandsInTheLoop)
{
    ImportFolder files;
    // Sox picks the file type from the extension. All five names share the stem "tone", so their
    // reference files share one path too; that works because each reference is read into memory
    // before the next case overwrites it.
    const std::vector<FormatCase> cases{
        {"tone.aiff", {"-r", "48000", "-c", "2", "-b", "16"}, true},
        {"tone-float.wav", {"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"}, true},
        {"tone.flac", {"-r", "48000", "-c", "2", "-b", "24"}, true},
        {"tone.ogg", {"-r", "48000", "-c", "2"}, false},
        {"tone.mp3", {"-r", "48000", "-c", "2"}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file =
            files.made(c.name, c.format, {"synth", "2", "sine", "440", "sine", "880", "gain", "-6"});
        const auto reference = soxSamples(file);
        ASSERT_FALSE(reference.empty());

        auto processor = makePreparedProcessor();
        const auto result = processor->audioImporter().importFile(file, loopOne(*processor));
        ASSERT_TRUE(result.imported()) << result.error;
        const auto imported = *result.loop;
        const auto* record = processor->findLoop(imported);
        ASSERT_NE(record, nullptr);
        const auto frames = record->left.size() - 2 * padFrames;
        if (c.exact)
        {
            ASSERT_EQ(frames * 2, reference.size());
            double worst = 0.0;
            for (std::size_t i = 0; i < frames; ++i)
                worst = std::max({worst, std::abs(record->left[padFrames + i] - reference[2 * i]),
                                  std::abs(record->right[padFrames + i] - reference[2 * i + 1])});
            // One step of 24-bit audio is 2^-23, about 1.19e-7, so this bound leaves no room for a
            // sample that is off by even one step.
            EXPECT_LE(worst, 1e-7);
        }
        else
        {
            // Lossy formats need not keep the exact length or sample values. The length may differ
            // by 0.1 s (4800 frames of about 96000) and the level of each side by 0.5 dB, about 6
            // % in amplitude.
            EXPECT_NEAR(static_cast<double>(frames), reference.size() / 2.0, 4800.0);
            const auto end = padFrames + frames;
            EXPECT_NEAR(20.0 * std::log10(rmsOf(record->left, padFrames, end)),
                        20.0 * std::log10(rmsOfChannel(reference, 2, 0)), 0.5);
            EXPECT_NEAR(20.0 * std::log10(rmsOf(record->right, padFrames, end)),
                        20.0 * std::log10(rmsOfChannel(reference, 2, 1)), 0.5);
        }
    }
}

TEST(AudioImportTest, MonoFileFeedsBothSides)
{
    ImportFolder files;
    const auto file =
        files.made("mono.wav", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "1", "pinknoise"});
    auto processor = makePreparedProcessor();
    const auto result = processor->audioImporter().importFile(file, loopOne(*processor));
    ASSERT_TRUE(result.imported());
    const auto imported = *result.loop;
    const auto* record = processor->findLoop(imported);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->left.size(), 48000u + 2 * padFrames);
    // Compares the whole buffers, pads included. Two silent sides would be equal as well, which is
    // why the level is checked next.
    EXPECT_TRUE(record->left == record->right);
    EXPECT_GT(rmsOf(record->left, padFrames, padFrames + 48000), 0.01);
}

TEST(AudioImportTest, NinetySixKilohertzToneSoundsAtItsPitch)
{
    ImportFolder files;
    const auto file =
        files.made("tone96.wav", {"-r", "96000", "-c", "2", "-b", "16"}, {"synth", "2", "sine", "1000"});
    auto processor = makePreparedProcessor();
    const auto result = processor->audioImporter().importFile(file, loopOne(*processor));
    ASSERT_TRUE(result.imported());
    const auto imported = *result.loop;
    // Counted in engine frames from the file's sample count: 192000 frames, a 4 s window.
    EXPECT_EQ(processor->findLoop(imported)->left.size(), 192000u + 2 * padFrames);
    // The buffer keeps one engine frame per file frame, with no resampling. Two seconds at 96 kHz
    // therefore fill 192000 frames, which would last 4 s at 48 kHz, and the right pitch depends on
    // playback running through them at twice the speed.
    renderSilence(*processor);
    EXPECT_EQ(windowFrames(*processor, imported), (std::pair<long long, long long>{480000, 672000}));

    processor->getEngine().applyTransportAction(imported, vorl::TransportAction::Play);
    juce::AudioBuffer<float> buffer(2, 480);
    std::vector<float> output;
    for (int block = 0; block < 100; ++block)
    {
        buffer.clear();
        runBlock(*processor, buffer);
        output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 480);
    }
    // Rising zero crossings over the last half second.
    int crossings = 0;
    // The 100 blocks give 48000 frames, one second, and only the second half is counted, away from
    // the start of playback. 1000 Hz crosses upwards about 500 times in it, doubled to 1000; the
    // tolerance of 6 allows 497 to 503. Played at half speed, the tone would give about 250.
    for (std::size_t i = output.size() - 24000; i < output.size(); ++i)
        crossings += output[i - 1] < 0.0f && output[i] >= 0.0f;
    EXPECT_NEAR(crossings * 2.0, 1000.0, 6.0);
}

TEST(AudioImportTest, EqualPaddedLengthKeepsTheLoopAndItsPlayState)
{
    ImportFolder files;
    const auto first =
        files.made("first.wav", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "3", "sine", "300"});
    // Same length as the first file, so both need 144000 + 960000 = 1104000 frames and the handle
    // can stay. Pitch and level differ, so the sample check at the end can tell the new audio from
    // the old.
    const auto second = files.made("second.wav", {"-r", "48000", "-c", "2", "-b", "16"},
                                   {"synth", "3", "sine", "500", "gain", "-12"});
    auto processor = makePreparedProcessor();
    const auto firstImport = processor->audioImporter().importFile(first, loopOne(*processor));
    ASSERT_TRUE(firstImport.imported());
    const auto loop = *firstImport.loop;
    EXPECT_FALSE(processor->getEngine().getLoopState(loop).isPlaying);

    processor->getEngine().applyTransportAction(loop, vorl::TransportAction::Play);
    renderSilence(*processor);
    ASSERT_TRUE(processor->getEngine().getLoopState(loop).isPlaying);

    const auto again = processor->audioImporter().importFile(second, loop);
    ASSERT_TRUE(again.imported()) << again.error;
    EXPECT_TRUE(vorl::sameVoiceHandle(*again.loop, loop));
    renderSilence(*processor);
    EXPECT_TRUE(processor->getEngine().getLoopState(loop).isPlaying);
    const auto reference = soxSamples(second);
    const auto* record = processor->findLoop(loop);
    ASSERT_NE(record, nullptr);
    // Sample 2000 of the interleaved reference is the left side of frame 1000.
    EXPECT_EQ(record->left[padFrames + 1000], static_cast<double>(reference[2000]));
}

TEST(AudioImportTest, SamplesThatAreNotNumbersBecomeSilence)
{
    ImportFolder files;
    std::vector<float> samples(2 * 4800, 0.25f);
    // Sample 20 is the left side of frame 10, and sample 23 below is the right side of frame 11.
    // The checks at the end look at both sides of these frames, since only the bad sample may
    // become zero and its neighbour must keep 0.25.
    samples[2 * 10] = std::numeric_limits<float>::quiet_NaN();
    samples[2 * 11 + 1] = std::numeric_limits<float>::infinity();
    const auto bytes = wavBytes(3, 2, 48000, 32, static_cast<std::uint32_t>(samples.size() * sizeof(float)),
                                samples.data(), samples.size() * sizeof(float));
    const auto file = files.file("nan.wav");
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));

    auto processor = makePreparedProcessor();
    const auto result = processor->audioImporter().importFile(file, loopOne(*processor));
    ASSERT_TRUE(result.imported());
    const auto imported = *result.loop;
    const auto* record = processor->findLoop(imported);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->left[padFrames + 10], 0.0);
    EXPECT_EQ(record->right[padFrames + 11], 0.0);
    EXPECT_EQ(record->right[padFrames + 10], 0.25);
    EXPECT_EQ(record->left[padFrames + 11], 0.25);
}

// Noise of the given length at 48 kHz, the same on both sides, written as a float WAV; answers its samples.
std::vector<double> writeNoise(const juce::File& file, double seconds, int seed)
{
    juce::Random random(seed);
    const auto frames = static_cast<std::size_t>(seconds * 48000.0);
    std::vector<float> interleaved(2 * frames);
    std::vector<double> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        // The difference is computed in float and only then widened, so the cast back to float
        // below loses nothing and the returned samples equal those in the file. Values lie between
        // -0.5 and 0.5.
        samples[i] = random.nextFloat() - 0.5f;
        interleaved[2 * i] = interleaved[2 * i + 1] = static_cast<float>(samples[i]);
    }
    const auto bytes =
        wavBytes(3, 2, 48000, 32, static_cast<std::uint32_t>(interleaved.size() * sizeof(float)),
                 interleaved.data(), interleaved.size() * sizeof(float));
    EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    return samples;
}

// 1.5 s and 3.5 s: ten seconds modulo their length is the half second Play started at; then a second file over
// the first, which keeps the loop.
TEST(AudioImportTest, PlayStartsAtTheWindowsStart)
{
    ImportFolder files;
    struct Import
    {
        const char* name;
        double seconds;
        bool keepsTheLoop;
    };
    // The handle changes whenever the padded length does: 1.5 s needs 1032000 frames and 3.5 s
    // needs 1128000. Only the last import meets a loop that already has its length.
    const Import imports[]{{"one-and-a-half.wav", 1.5, false},
                           {"three-and-a-half.wav", 3.5, false},
                           {"again-one-and-a-half.wav", 1.5, false},
                           {"over-it.wav", 1.5, true}};
    auto processor = makePreparedProcessor();
    auto loop = loopOne(*processor);
    int seed = 1;
    for (const auto& import : imports)
    {
        SCOPED_TRACE(import.name);
        // A new seed for each import gives different noise, so audio left over from the previous
        // file would not correlate with these samples.
        const auto samples = writeNoise(files.file(import.name), import.seconds, seed++);
        const auto result = processor->audioImporter().importFile(files.file(import.name), loop);
        ASSERT_TRUE(result.imported()) << result.error;
        const auto imported = *result.loop;
        EXPECT_EQ(vorl::sameVoiceHandle(imported, loop), import.keepsTheLoop);
        loop = imported;
        // The buffer's first frame lies ten seconds before the window. As 10.5 s is a whole number
        // of repeats of both lengths (7 of 1.5 s, 3 of 3.5 s), that frame holds the audio from 0.5
        // s into the loop, and playing from there would answer 24000 instead of 0.
        EXPECT_EQ(playStartFrame(*processor, loop, samples), 0);
        processor->getEngine().applyTransportAction(loop, vorl::TransportAction::Stop);
    }
}

//==========================================================================================================
// Bad files

struct BadFile
{
    const char* what;
    // Called only when its row is reached, so a failure while making the file is reported under
    // that row's trace.
    std::function<juce::File(const ImportFolder&)> make;
    const char* sentence;
    std::uint64_t memoryBudget = 0; // 0: the default
};

juce::File writeBytes(const ImportFolder& files, const char* name, const juce::MemoryBlock& bytes)
{
    const auto file = files.file(name);
    EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    return file;
}

// Five seconds of stereo audio whose file ends after 100000 bytes.
juce::File cutShort(const ImportFolder& files, const char* name)
{
    // The prefix keeps the whole file apart from the cut one, and the name's extension stays last
    // so that sox still chooses WAV or AIFF from it.
    const auto whole = files.made((juce::String("whole-") + name).toRawUTF8(),
                                  {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "5", "sine", "440"});
    juce::MemoryBlock bytes;
    whole.loadFileAsData(bytes);
    // The whole file holds 240000 frames of 4 bytes, 960000 bytes. Its header is left untouched
    // and still declares them all, while only about a tenth remains.
    bytes.setSize(100000);
    return writeBytes(files, name, bytes);
}

// First imports a good file, so that there is something to lose, then tries each bad file on that
// same loop. After each refusal the handle, number, samples and window must be as they were. Being
// a plain function, it can run in this process or in the limited child.
void refuseEveryBadFile()
{
    ImportFolder files;
    const std::vector<BadFile> table{
        {"no samples",
         [](const ImportFolder& f)
         { return writeBytes(f, "empty.wav", wavBytes(1, 2, 48000, 16, 0, nullptr, 0)); },
         vorl::importLengthText},
        {"text named .wav",
         [](const ImportFolder& f)
         {
             const auto file = f.file("notes.wav");
             file.replaceWithText("These are not the samples you are looking for.\n");
             return file;
         },
         vorl::importUnreadableText},
        {"zero channels",
         [](const ImportFolder& f)
         {
             const std::vector<char> data(400, 0);
             return writeBytes(f, "nochannels.wav", wavBytes(1, 0, 48000, 16, 400, data.data(), data.size()));
         },
         vorl::importUnreadableText},
        {"CAF",
         [](const ImportFolder& f) {
             return f.made("tone.caf", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "1", "sine", "440"});
         },
         vorl::importUnreadableText},
        // The framework's WAV reader drops a data chunk longer than the file, leaving no samples: the header
        // promised audio the file does not hold.
        {"cut-short WAV", [](const ImportFolder& f) { return cutShort(f, "cut.wav"); },
         vorl::importDecodeText},
        {"data size 0xFFFFFFF0 in 200 bytes",
         [](const ImportFolder& f)
         {
             // 156 bytes of data after the 44-byte header make a file of 200 bytes.
             const std::vector<char> data(156, 1);
             return writeBytes(f, "huge.wav",
                               wavBytes(1, 2, 48000, 16, 0xFFFFFFF0u, data.data(), data.size()));
         },
         vorl::importDecodeText},
        // 0xFFFFFFF0 frames of 8-bit mono that the file does hold (sparse on disk): past 2^31 - 1 frames.
        {"WAV of 2^32 - 16 frames",
         [](const ImportFolder& f)
         {
             // Only the header is written. Truncating to a larger size then extends the file with
             // a hole that reads as zeros, so the declared length is really there without
             // gigabytes being written.
             const auto file =
                 writeBytes(f, "too-long.wav", wavBytes(1, 1, 48000, 8, 0xFFFFFFF0u, nullptr, 0));
             EXPECT_EQ(::truncate(file.getFullPathName().toRawUTF8(), 44 + 0xFFFFFFF0ll), 0);
             return file;
         },
         vorl::importLengthText},
        // Its AIFF reader trusts the declared frame count and would fill the rest with silence.
        {"cut-short AIFF", [](const ImportFolder& f) { return cutShort(f, "cut.aiff"); },
         vorl::importDecodeText},
        {"AIFF claiming 0x1FFFFFF0 frames in a second of audio",
         [](const ImportFolder& f)
         {
             const auto whole =
                 f.made("short.aiff", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "1", "sine", "440"});
             juce::MemoryBlock bytes;
             whole.loadFileAsData(bytes);
             auto* begin = static_cast<unsigned char*>(bytes.getData());
             const unsigned char id[] = {'S', 'S', 'N', 'D'};
             auto* ssnd = std::search(begin, begin + bytes.getSize(), id, id + 4);
             EXPECT_LT(ssnd + 8, begin + bytes.getSize());
             // The four bytes after the chunk's name are its size, highest byte first. 0x7FFFFFF0
             // bytes have room for slightly more than 0x1FFFFFF0 frames of 4 bytes, so the common
             // chunk's count is the smaller one.
             ssnd[4] = 0x7F, ssnd[5] = 0xFF, ssnd[6] = 0xFF, ssnd[7] = 0xF0;
             // The reader takes the smaller of the two counts: the common chunk lies as well.
             const unsigned char commId[] = {'C', 'O', 'M', 'M'};
             // The frame count lies ten bytes into the chunk: four for the name, four for the size
             // and two for the channel count.
             auto* frames = std::search(begin, begin + bytes.getSize(), commId, commId + 4) + 10;
             frames[0] = 0x1F, frames[1] = 0xFF, frames[2] = 0xFF, frames[3] = 0xF0;
             return writeBytes(f, "lying.aiff", bytes);
         },
         vorl::importDecodeText},
        {"five minutes under a 64 MB budget",
         [](const ImportFolder& f) {
             // As 16-bit mono the file takes about 29 MB, less than the budget. The loop needs two
             // sides of doubles, 16 bytes for each of 14400000 frames or about 230 MB before the
             // pads, so a check on file size alone would let it through.
             return f.made("long.wav", {"-r", "48000", "-c", "1", "-b", "16"},
                           {"synth", "300", "sine", "440"});
         },
         vorl::importMemoryText, 64u * 1024u * 1024u},
    };

    auto processor = makePreparedProcessor();
    const auto good =
        files.made("good.wav", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "1", "pinknoise"});
    const auto goodImport = processor->audioImporter().importFile(good, loopOne(*processor));
    ASSERT_TRUE(goodImport.imported());
    const auto loop = *goodImport.loop;
    renderSilence(*processor);
    // Both sides are copied, not referenced, so the comparison after each refusal is against the
    // state before any bad file.
    const auto left = processor->findLoop(loop)->left;
    const auto right = processor->findLoop(loop)->right;
    const auto window = windowFrames(*processor, loop);

    for (const auto& bad : table)
    {
        SCOPED_TRACE(bad.what);
        const auto file = bad.make(files);
        // Set for every row: a row without its own budget passes 0 and so returns to the default.
        processor->audioImporter().setMemoryBudget(bad.memoryBudget);
        const auto result = processor->audioImporter().importFile(file, loop);
        EXPECT_FALSE(result.imported());
        EXPECT_EQ(result.error.toStdString(), bad.sentence);
        EXPECT_FALSE(processor->isSuspended());
        const auto* record = processor->findLoop(loop);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->loopNumber, 1);
        EXPECT_TRUE(record->left == left && record->right == right);
        renderSilence(*processor);
        EXPECT_EQ(windowFrames(*processor, loop), window);
    }
    processor->audioImporter().setMemoryBudget(0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// These sanitizers reserve huge ranges of address space for their own bookkeeping, so a program
// built with them could not run under the child's limit. The table then runs in the test's own
// process.
constexpr bool sanitizerReservesAddressSpace = true;
#else
constexpr bool sanitizerReservesAddressSpace = false;
#endif

// Present only in the environment given to the child. Without it the child's test skips itself, so
// an ordinary run of all tests does not repeat the table without the limit.
constexpr const char* childVariable = "VORL_IMPORT_BAD_FILES_CHILD";

// Runs this test program again in a child whose address space is limited, with only the given tests; answers
// its exit status and output.
int runSelfWithAddressLimit(const std::string& filter, rlim_t limitBytes, std::string& output)
{
    const auto executable =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string filterArgument = "--gtest_filter=" + filter;
    // execve takes arrays of char pointers that end in a null pointer. These point into the
    // strings above, which must therefore stay alive and unchanged until the call.
    std::vector<char*> arguments{const_cast<char*>(executable.c_str()), filterArgument.data(), nullptr};
    std::string marker = std::string(childVariable) + "=1";
    // Built before the fork, so the child allocates nothing between fork and execve. In a program
    // with several threads, another thread might hold the allocator's lock at the moment of the
    // fork.
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.push_back(*entry);
    environment.push_back(marker.data());
    environment.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(pipeEnds[1], 1);
        ::dup2(pipeEnds[1], 2);
        ::close(pipeEnds[0]);
        // Set in the child only, and kept across execve, so this process stays unlimited. Exit
        // codes 126 and 127 tell a failed limit from a failed start, and _exit leaves without
        // running the exit handlers or flushing the output buffers copied from the parent.
        const rlimit limit{limitBytes, limitBytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(126);
        ::execve(arguments[0], arguments.data(), environment.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    char chunk[4096];
    // Reading ends when no write end of the pipe is open, which is why the parent closes its own
    // first. The output is drained before waiting for the child, which would otherwise block on a
    // full pipe and never exit.
    for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    // Answers -1 when the fork failed, the wait failed or the child was ended by a signal, so a
    // crash is never mistaken for an exit status.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(AudioImportBadFilesTest, EachRefusedWithItsSentenceLosingNothing)
{
    if (sanitizerReservesAddressSpace)
    {
        refuseEveryBadFile();
        return;
    }
    // A few gigabytes: a check that let a lying header through would fail to allocate, not exhaust the machine.
    std::string output;
    // The filter names only the child's suite, so the child cannot start this test again. The
    // shift is done in rlim_t because 4 << 30 does not fit an int.
    const int status = runSelfWithAddressLimit("AudioImportBadFilesChild.*", rlim_t{4} << 30, output);
    EXPECT_EQ(status, 0) << output;
    // Exit status 0 is not proof enough: a filter that matches nothing, or a skipped test, also
    // ends with 0. The summary line shows that one test really ran and passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(AudioImportBadFilesChild, Table)
{
    if (std::getenv(childVariable) == nullptr)
        GTEST_SKIP() << "runs in the child of AudioImportBadFilesTest";
    refuseEveryBadFile();
}
} // namespace
