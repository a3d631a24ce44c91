#pragma once

// Decoding an audio file for a loop: the size checks made before anything large is allocated, and the decode
// into the padded double buffers a loop takes. Message thread; audio keeps running meanwhile.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vorl
{
inline constexpr const char* importUnreadableText = "Unsupported or unreadable audio file";
inline constexpr const char* importLengthText = "Audio file length is out of supported range";
inline constexpr const char* importDecodeText = "Failed to decode audio file";
inline constexpr const char* importTooLongText = "Imported audio is too long for padded allocation";
inline constexpr const char* importMemoryText = "Not enough memory to import audio file";

inline constexpr double importPadSeconds = 10.0;
inline constexpr std::int64_t longestImportFrames = 2147483647;

// The framework's basic formats: WAV, AIFF, FLAC, Ogg Vorbis and MP3 (no platform reader on Linux).
void registerImportFormats(juce::AudioFormatManager& formats);

// The pad each side of imported audio, counted in the file's frames (the loop holds them unresampled): as many
// frames as ten seconds at the engine's rate, at least one. That is the longest fade's travel at rate 1, which the
// engine counts in frames at its own rate; at the file's rate the pad lasts 10 x engine rate / file rate seconds.
std::uint32_t importPadFrames(double engineSampleRate);

// Half the machine's physical memory: what one import may hold at its peak.
std::uint64_t defaultImportMemoryBudgetBytes();

// Uncompressed formats declare their length in a header that their readers trust, filling whatever the file
// lacks with silence: the declared frames must fit in the bytes the stream holds, and a WAV file the reader
// found no samples in must not hold a chunk longer than the file. Compressed formats pass.
bool declaredLengthFitsStream(const juce::AudioFormatReader& reader);

// Bytes an import holds at its peak: the decoded channels, the padded doubles and, when the loop is recreated,
// its new buffers. In 64 bits, which cannot overflow for lengths below 2^32.
std::uint64_t importPeakBytes(const juce::AudioFormatReader& reader, std::uint64_t paddedFrames,
                              bool recreatesLoop);

struct PaddedAudio
{
    std::vector<double> left;
    std::vector<double> right;
    std::uint32_t frames = 0; // audio plus both pads
};

enum class DecodeFailure
{
    unreadable,
    outOfMemory,
};

struct DecodeResult
{
    std::optional<PaddedAudio> audio;
    DecodeFailure failure = DecodeFailure::unreadable;
};

// Decodes the reader's whole stream (lengthFrames frames) into two buffers of lengthFrames + 2 x pad frames,
// the audio from frame pad on and the pads continuing it, so that a head fading out past either edge of the
// audio reads the loop, not silence. A mono file feeds both sides; channels past the second are ignored;
// samples that are not finite become silence.
DecodeResult decodePadded(juce::AudioFormatReader& reader, std::uint32_t lengthFrames,
                          std::uint32_t padFrames);
} // namespace vorl
