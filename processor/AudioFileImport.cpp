/*
 * Checks an audio file against its stream and the machine's memory, then decodes it into padded
 * stereo double buffers. The length check, pad size and peak estimate are separate steps that need
 * only an opened reader or the engine's rate, so they can run before decodePadded allocates. The
 * decode reads float chunks into a scratch, widens them between two silent pads, and has the loop
 * continued into those pads at the end. Failures come back as values: running out of memory is
 * told apart from an unreadable stream.
 */
#include "processor/AudioFileImport.h"

#include "engine/LoopContinuation.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vorl
{
namespace
{
// Decoding goes through a small float scratch a chunk at a time, so the whole file never sits in memory twice.
constexpr int decodeChunkFrames = 65536;

bool isUncompressed(const juce::AudioFormatReader& reader)
{
    const auto& name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}

// A reader with no channels also counts as mono here; decodePadded turns it away itself.
int decodedChannelCount(const juce::AudioFormatReader& reader)
{
    return reader.numChannels >= 2 ? 2 : 1;
}

// The framework's WAV reader stops at the first chunk that claims more bytes than follow it (a file cut short,
// a length field of nonsense) and then reports no samples at all, as for an empty file: find such a chunk.
bool wavChunkOutrunsStream(juce::InputStream& input)
{
    constexpr juce::int64 riffHeaderBytes = 12;
    constexpr juce::int64 chunkHeaderBytes = 8;
    const auto total = input.getTotalLength();
    const auto resumeAt = input.getPosition();
    bool outruns = false;
    // Each step advances at least the eight header bytes, so the walk ends. For example, a chunk
    // at byte 36 of a 44-byte file has its body at 44; declaring 100 bytes there outruns the 0
    // left.
    for (juce::int64 at = riffHeaderBytes; total >= 0 && at + chunkHeaderBytes <= total;)
    {
        if (!input.setPosition(at + 4))
            break;
        // Widened through the unsigned type, so a size of 2^31 or more stays a large positive
        // number instead of turning negative and passing the test.
        const auto declared = static_cast<juce::int64>(static_cast<std::uint32_t>(input.readInt()));
        const auto body = at + chunkHeaderBytes;
        if (declared > total - body)
        {
            outruns = true;
            break;
        }
        // RIFF chunks are padded to an even size: one declaring 5 bytes takes up 6.
        at = body + declared + (declared & 1);
    }
    // The reader still reads from this stream, so it gets its position back.
    input.setPosition(resumeAt);
    return outruns;
}
} // namespace

void registerImportFormats(juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
}

std::uint32_t importPadFrames(double engineSampleRate)
{
    // At 48000 Hz this gives 480000 frames.
    return static_cast<std::uint32_t>(
        std::max<long long>(1, std::llround(engineSampleRate * importPadSeconds)));
}

std::uint64_t defaultImportMemoryBudgetBytes()
{
    // A negative size is raised to zero first, as the unsigned cast would make it enormous.
    const auto megabytes =
        static_cast<std::uint64_t>(std::max(juce::SystemStats::getMemorySizeInMegabytes(), 0));
    return megabytes * 1024u * 1024u / 2u;
}

bool declaredLengthFitsStream(const juce::AudioFormatReader& reader)
{
    if (!isUncompressed(reader))
        return true;
    if (reader.input == nullptr || reader.lengthInSamples < 0)
        return false;
    if (reader.lengthInSamples == 0 && reader.getFormatName() == "WAV file")
        return !wavChunkOutrunsStream(*reader.input);
    const auto streamBytes = reader.input->getTotalLength();
    if (streamBytes < 0)
        return false;
    // Bits are rounded up to whole bytes: 24-bit stereo takes 2 x 3 = 6 bytes a frame.
    const auto frameBytes =
        static_cast<std::uint64_t>(reader.numChannels) * ((reader.bitsPerSample + 7u) / 8u);
    const auto declared = static_cast<std::uint64_t>(reader.lengthInSamples);
    // Dividing first keeps the product below from overflowing on a huge declared length.
    if (frameBytes != 0 && declared > static_cast<std::uint64_t>(streamBytes) / frameBytes)
        return false;
    return declared * frameBytes <= static_cast<std::uint64_t>(streamBytes);
}

std::uint64_t importPeakBytes(const juce::AudioFormatReader& reader, std::uint64_t paddedFrames,
                              bool recreatesLoop)
{
    const std::uint64_t scratch =
        static_cast<std::uint64_t>(decodedChannelCount(reader)) * decodeChunkFrames * sizeof(float);
    // Two buffers even for mono, which fills both sides: 1,440,000 padded frames take 23,040,000
    // bytes, and twice that when the loop is recreated.
    const std::uint64_t padded = 2u * paddedFrames * sizeof(double);
    return scratch + padded + (recreatesLoop ? padded : 0u);
}

DecodeResult decodePadded(juce::AudioFormatReader& reader, std::uint32_t lengthFrames,
                          std::uint32_t padFrames)
{
    DecodeResult result;
    if (reader.numChannels == 0 || lengthFrames == 0)
        return result;

    const int channels = decodedChannelCount(reader);
    PaddedAudio audio;
    std::vector<float> scratchLeft;
    std::vector<float> scratchRight;
    try
    {
        // The sum is 32-bit, so the caller must keep it below 2^32, or the buffers would be
        // shorter than the writes below. 48000 frames with pads of 480000 give 1,008,000, the
        // audio starting at frame 480000.
        audio.frames = lengthFrames + 2u * padFrames;
        audio.left.assign(audio.frames, 0.0);
        audio.right.assign(audio.frames, 0.0);
        scratchLeft.resize(decodeChunkFrames);
        scratchRight.resize(channels == 2 ? decodeChunkFrames : 0);
    }
    catch (const std::bad_alloc&)
    {
        result.failure = DecodeFailure::outOfMemory;
        return result;
    }

    float* const destinations[2] = {scratchLeft.data(), channels == 2 ? scratchRight.data() : nullptr};
    for (std::uint32_t done = 0; done < lengthFrames;)
    {
        // 100000 frames are read as 65536, then 34464.
        const int chunk = static_cast<int>(std::min<std::uint32_t>(decodeChunkFrames, lengthFrames - done));
        // A failed read drops what was decoded so far; the result keeps its default failure,
        // unreadable.
        if (!reader.read(destinations, channels, static_cast<juce::int64>(done), chunk))
            return result;
        const float* right = channels == 2 ? scratchRight.data() : scratchLeft.data();
        double* leftOut = audio.left.data() + padFrames + done;
        double* rightOut = audio.right.data() + padFrames + done;
        for (int i = 0; i < chunk; ++i)
        {
            leftOut[i] = std::isfinite(scratchLeft[static_cast<std::size_t>(i)])
                             ? static_cast<double>(scratchLeft[static_cast<std::size_t>(i)])
                             : 0.0;
            rightOut[i] = std::isfinite(right[i]) ? static_cast<double>(right[i]) : 0.0;
        }
        done += static_cast<std::uint32_t>(chunk);
    }
    // Runs once all the audio is in place, since the pads, silent until now, are filled from it.
    continueLoopPastItsEdges(audio.left.data(), audio.right.data(), audio.frames, padFrames,
                             padFrames + lengthFrames);
    result.audio = std::move(audio);
    return result;
}
} // namespace vorl
