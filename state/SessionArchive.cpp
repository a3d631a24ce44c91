/*
 * Saves the live loops and the global state as a zip of WAV and JSON entries listed by a manifest,
 * and rebuilds the loops from such a zip. Writing exports one loop after another into a temporary
 * folder, joins its engine metadata with its ui object, adds both files to the zip and builds the
 * archive at close. Reading has two halves: prepareRead decodes the entries into finished buffers
 * while the live loops stay as they are, and applyRead then swaps them in during one structural
 * hand-over. Entries that fail in either half are kept as position and suffix, and become the
 * result's error lines.
 */
#include "state/SessionArchive.h"

#include "controls/ControlClamps.h"
#include "state/JsonReading.h"
#include "state/LoopDocumentValues.h"
#include "state/LoopPlacement.h"
#include "state/MemoryBudget.h"
#include "state/SessionDocuments.h"
#include "state/SettingsFiles.h"
#include "state/ZipArchive.h"
#include "engine/DefaultSampleRate.h"
#include "engine/LoopExport.h"
#include "engine/WrapReach.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorl
{
namespace
{
constexpr int maxSessionDecimalPlaces = 15;
// prepareRead accepts 1 and 2, so raising this without widening that check gives archives that it
// refuses as unsupported.
constexpr int schemaVersionWritten = 2;
constexpr const char* manifestName = "manifest.json";
constexpr const char* globalStateName = "session_global.json";
// A manifest entry's region, in frames of the loop's WAV file.
constexpr const char* regionStartKey = "regionStartFrame";
constexpr const char* regionEndKey = "regionEndFrame";
constexpr const char* temporaryFolderExtension = ".vorl_session_archive_tmp";
// The largest signed 32-bit value: a frame count that passes this limit goes through the casts to
// std::uint32_t in decodeAudio unchanged.
constexpr std::int64_t longestWavFrames = 2147483647;
// Counts the loops that were decoded, not the manifest's entries: an entry that failed leaves its
// place to a later one.
constexpr std::size_t mostDecodedEntries = maxLoopCount;
// A decoded loop is held as the two double buffers the new loop takes over.
constexpr std::uint64_t retainedBytesPerFrame = 2 * sizeof(double);
constexpr double maxSessionPercent = 100.0;
// The loops' files take a small part of a write's time; compressing them into the zip takes the rest.
constexpr double loopFilesShareOfWrite = 0.2;

juce::String oneLineJson(const juce::var& value)
{
    return juce::JSON::toString(value, true, maxSessionDecimalPlaces);
}

// Position 7 gives "007" and 123 gives "123". Padding never shortens, so position 1000 would give
// "1000" and names stay distinct.
juce::String entryNumber(int position)
{
    return juce::String(position).paddedLeft('0', 3);
}

// Deleted with everything in it when the write ends, whichever way.
class TemporaryArchiveFolder
{
  public:
    // Only picks a name that no file or folder has yet, drawing again on a clash; write creates
    // the folder itself and reports when that fails.
    TemporaryArchiveFolder()
    {
        const auto base = juce::File::getSpecialLocation(juce::File::tempDirectory);
        do
            folder = base.getChildFile("temp_" +
                                       juce::String::toHexString(juce::Random::getSystemRandom().nextInt()) +
                                       temporaryFolderExtension);
        while (folder.exists());
    }
    ~TemporaryArchiveFolder() { folder.deleteRecursively(); }
    // A copy would delete the same folder when it went out of scope, while the first object was
    // still using it.
    TemporaryArchiveFolder(const TemporaryArchiveFolder&) = delete;
    TemporaryArchiveFolder& operator=(const TemporaryArchiveFolder&) = delete;

    juce::File folder;
};

// Always answers false, so that a caller can set the reason and leave in one return statement. A
// null errorOut drops the message.
bool fail(juce::String* errorOut, const juce::String& message)
{
    if (errorOut != nullptr)
        *errorOut = message;
    return false;
}

// A caller's ui object is copied before it is changed; -inf volumes become the finite floor, which reads back
// as silence.
juce::var prepareUiForWriting(const juce::var& supplied)
{
    auto ui = supplied.clone();
    const auto volume = ui.getProperty("volumeDb", {});
    // JSON has no number for infinity, which is why the value must be replaced before the ui
    // object is turned into text. Other volumes pass through as they are.
    if (volume.isDouble() && std::isinf(static_cast<double>(volume)) && static_cast<double>(volume) < 0.0)
        ui.getDynamicObject()->setProperty("volumeDb", minVolumeDb);
    return ui;
}

juce::var percentsToJson(const std::array<double, maxLoopCount>& percents)
{
    juce::Array<juce::var> values;
    for (const double percent : percents)
        values.add(percent);
    return values;
}

//==================================================================================================
// Reading

using DecodedLoop = SessionArchiveDecodedLoop;

// The length is passed along because the bytes carry no terminating zero. An entry without bytes
// gives an empty string, which the callers of the manifest and loop documents report as a missing
// entry.
juce::String readText(const ZipEntryRead& read)
{
    return juce::String::fromUTF8(read.bytes.data(), static_cast<int>(read.bytes.size()));
}

// The value already in place is handed on as the fallback, so what the caller put there beforehand
// serves as the default for this key.
void readUiNumber(const juce::var& ui, const char* key, double& value)
{
    value = getNumberProperty(ui, key, value);
}

// A value that is not a number leaves the mode alone; a number is truncated and then clamped. With
// highest 3, 2.9 gives 2, 7 gives 3 and -1 gives 0.
void readUiMode(const juce::var& ui, const char* key, std::int32_t& value, int highest)
{
    const auto v = ui.getProperty(key, {});
    if (isJsonNumber(v))
        value = std::clamp(truncateToInt(static_cast<double>(v)), 0, highest);
}

// The values a loop ui state gives the processor over without's.
VoiceParameters parametersFromUi(const juce::var& ui, const VoiceParameters& without)
{
    // Starting from a full copy of the defaults means that a key missing from an older or partial
    // ui object needs no handling of its own.
    VoiceParameters p = without;
    readUiNumber(ui, "pan", p.pan);
    // An explicit null stands for silence, while a missing key keeps the default volume.
    // getProperty answers void in both cases, so hasProperty has to tell them apart.
    if (ui.hasProperty("volumeDb") && ui.getProperty("volumeDb", {}).isVoid())
        p.volumeDb = -std::numeric_limits<double>::infinity();
    else
        readUiNumber(ui, "volumeDb", p.volumeDb);
    readUiNumber(ui, "inputWriteGain", p.inputWriteGain);
    readUiNumber(ui, "bufferKeepGain", p.bufferKeepGain);
    readUiNumber(ui, "bufferKeepFilterCutoffHz", p.bufferKeepFilterCutoffHz);
    // Runs whether or not the key was present, so a default taken from without is held to the same
    // range.
    p.bufferKeepFilterCutoffHz = clampKeepFilterHz(p.bufferKeepFilterCutoffHz);
    readUiNumber(ui, "loopStartSeconds", p.loopStartSeconds);
    readUiNumber(ui, "loopLengthSeconds", p.loopLengthSeconds);
    readUiNumber(ui, "playbackRate", p.playbackRate);
    readUiNumber(ui, "fadeTimeSeconds", p.fadeTimeSeconds);
    readUiNumber(ui, "sendBus1", p.sendBus1);
    readUiNumber(ui, "tapeBias", p.tapeBias);
    readUiNumber(ui, "tapePregain", p.tapePregain);
    readUiNumber(ui, "tapeBassFrequencyHz", p.tapeBassFrequency);
    readUiNumber(ui, "tapeBassBoostDb", p.tapeBassBoost);
    readUiNumber(ui, "tapeBassQ", p.tapeBassQ);
    readUiMode(ui, "tapeStopMode", p.tapeStopMode, 3);
    readUiNumber(ui, "postLowpassHz", p.postLowpassFrequencyHz);
    readUiNumber(ui, "postLowpassQ", p.postLowpassQ);
    readUiNumber(ui, "postHighpassHz", p.postHighpassFrequencyHz);
    readUiNumber(ui, "postHighpassQ", p.postHighpassQ);
    readUiNumber(ui, "noteAttackSeconds", p.noteAttackSeconds);
    readUiNumber(ui, "noteDecaySeconds", p.noteDecaySeconds);
    readUiNumber(ui, "noteSustainLevel", p.noteSustainLevel);
    readUiNumber(ui, "noteReleaseSeconds", p.noteReleaseSeconds);
    readUiNumber(ui, "noteStartPercent", p.noteStartPercent);
    readUiNumber(ui, "resetEverySeconds", p.resetEverySeconds);
    readUiNumber(ui, "resetToPercent", p.resetToPercent);
    readUiMode(ui, "midiChannelMode", p.midiChannelMode, 17);
    readUiMode(ui, "noteMode", p.noteMode, 1);
    readUiMode(ui, "recordMode", p.recordMode, 1);
    readUiNumber(ui, "inputLivePercent", p.inputLivePercent);
    p.inputLivePercent = std::clamp(p.inputLivePercent, 0.0, maxSessionPercent);
    if (const auto daw = ui.getProperty("dawSyncEnabled", {}); daw.isBool())
        p.dawSyncEnabled = static_cast<bool>(daw);
    // Elements are matched by position. A shorter array leaves the remaining percents at their
    // defaults, elements past maxLoopCount are ignored, and one that is not a number keeps its
    // default: [50, "x", 250] sets the first to 50, leaves the second and sets the third to 100.
    if (const auto* inputs = ui.getProperty("loopInputPercentByLoopNumber", {}).getArray())
    {
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(inputs->size()), maxLoopCount);
        for (std::size_t k = 0; k < count; ++k)
            if (const auto& element = inputs->getReference(static_cast<int>(k)); isJsonNumber(element))
                p.loopInputPercentByLoopNumber[k] =
                    std::clamp(static_cast<double>(element), 0.0, maxSessionPercent);
    }
    return p;
}

// A window that does not fit the loop's buffer would be refused whole; it is moved inside instead.
void fitWindowIntoCapacity(VoiceParameters& p, double capacitySeconds)
{
    // Written as a negation so that a NaN capacity leaves here too, as zero and negative ones do.
    if (!(capacitySeconds > 0.0))
        return;
    // The length is settled first because the room for the start depends on it. With a capacity of
    // 10 s, a window of 4 s starting at 8 s keeps its length and moves to 6 s; one of 15 s is cut
    // to 10 s and starts at 0.
    const double length = std::min(clampLoopLengthSeconds(p.loopLengthSeconds), capacitySeconds);
    // std::clamp would hand a NaN start straight through, so a start that is not finite becomes 0
    // first.
    const double start = std::isfinite(p.loopStartSeconds) ? p.loopStartSeconds : 0.0;
    p.loopLengthSeconds = length;
    p.loopStartSeconds = std::clamp(start, 0.0, std::max(capacitySeconds - length, 0.0));
}

// What a saved rate no device runs at gives: the WAV file's own rate, which the writer gave the metadata too,
// where a device runs at it.
std::uint32_t rateInPlaceOfSaved(double fileRate)
{
    // The range is tested before the cast because converting a double outside the target's range
    // is undefined. A NaN fails both comparisons and ends at the default rate. A file rate of
    // 44100.4 is rounded and tried as 44100.
    const double hz = std::round(fileRate);
    if (hz >= 0.0 && hz <= 4294967295.0 && isDeviceSampleRate(static_cast<std::uint32_t>(hz)))
        return static_cast<std::uint32_t>(hz);
    return static_cast<std::uint32_t>(defaultSampleRateHz);
}

// Answers nothing for a value that is not a number or lies outside 1 to maxLoopCount. decode
// relies on that to move on from the ui's number to the manifest entry's.
std::optional<int> validLoopNumber(const juce::var& value)
{
    if (!isJsonNumber(value))
        return std::nullopt;
    const int number = truncateToInt(static_cast<double>(value));
    if (number < 1 || number > static_cast<int>(maxLoopCount))
        return std::nullopt;
    return number;
}

// The caller must make sure that four bytes follow at. The cast through unsigned char keeps a byte
// of 0x80 or more from being sign-extended over the higher bits. The bytes 10 27 00 00 (hex) give
// 0x2710, which is 10000.
std::uint32_t littleEndian32(const std::vector<char>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// A RIFF WAV whose data chunk claims more bytes than follow it: the framework's reader would pad the missing
// samples with silence (or give up on the length) instead of failing.
bool wavDataClaimsMoreThanPresent(const std::vector<char>& bytes)
{
    constexpr std::size_t firstChunk = 12;
    constexpr std::size_t chunkHeader = 8;
    // Anything that is not RIFF with a WAVE tag is not judged here and answers false; decodeAudio
    // goes on to open it with the registered formats.
    if (bytes.size() < firstChunk || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    for (std::size_t at = firstChunk; at + chunkHeader <= bytes.size();)
    {
        const auto size = static_cast<std::uint64_t>(littleEndian32(bytes, at + 4));
        const auto body = static_cast<std::uint64_t>(at + chunkHeader);
        // The sum is made in 64 bits, since a claimed size near 4 GiB would wrap in 32. In an
        // entry of 1000 bytes whose data chunk's body starts at 44, a claim of 956 ends exactly at
        // 1000 and passes, while 957 is refused.
        if (std::memcmp(bytes.data() + at, "data", 4) == 0)
            return body + size > bytes.size();
        // RIFF chunks are padded to an even length, so a chunk of 25 bytes is followed by one pad
        // byte and the walk moves 26 past its header. Capping at the entry's size ends the loop
        // when a chunk claims to run past it; otherwise each turn advances by at least the
        // header's 8 bytes.
        at = static_cast<std::size_t>(std::min<std::uint64_t>(body + size + (size & 1), bytes.size()));
    }
    return false;
}

// One instance serves a whole archive, because the scratch memory and the running total of
// committed bytes carry over from entry to entry. A new decoder for each entry would grant each of
// them the full budget. The owner and the zip reader are held by reference and must outlive it.
class EntryDecoder
{
  public:
    EntryDecoder(LoopListOwner& loopOwner, const ZipReader& zipReader, std::uint64_t budgetBytes)
        : owner(loopOwner), zip(zipReader), budget(budgetBytes)
    {
        formats.registerBasicFormats();
    }

    // Fills out, or answers the suffix of the entry's error line.
    juce::String decode(const juce::var& entry, int position, DecodedLoop& out)
    {
        if (!entry.isObject())
            return "]: invalid manifest entry";
        const auto wavValue = entry.getProperty("wavPath", {});
        const auto jsonValue = entry.getProperty("jsonPath", {});
        const auto wavPath = wavValue.isString() ? wavValue.toString() : juce::String();
        const auto jsonPath = jsonValue.isString() ? jsonValue.toString() : juce::String();
        if (wavPath.isEmpty() || jsonPath.isEmpty())
            return "]: missing wavPath/jsonPath";

        auto wav = zip.read(wavPath.toStdString(), remaining(), std::move(scratch));
        // The entry's memory serves the next entry: a load asks the system for it once.
        const KeepForNextEntry keep{scratch, wav.bytes};
        if (wav.status == ZipEntryRead::Status::missing)
            return "]: missing wav entry";
        if (wav.status != ZipEntryRead::Status::ok)
            return "]: unreadable wav data";

        const auto json = zip.read(jsonPath.toStdString(), remaining());
        if (json.status == ZipEntryRead::Status::missing)
            return "]: missing json entry";
        if (json.status != ZipEntryRead::Status::ok)
            return "]: invalid loop json";
        const auto jsonText = readText(json);
        if (jsonText.isEmpty())
            return "]: missing json entry";
        const auto document = parseJsonText(jsonText);
        if (!document.isObject())
            return "]: invalid loop json";

        const auto engine = document.getProperty("engine", {});
        const auto ui = document.getProperty("ui", {});
        if (!engine.isObject())
            return "]: missing engine metadata";
        auto& placement = out.placement;
        // These five fields are required, and the first one that cannot be read ends the entry.
        // The placement may then be half filled, which does no harm because prepareRead drops the
        // loop whenever a suffix comes back.
        if (!varToUint32(engine.getProperty("loopStartFrame", {}), placement.windowStart) ||
            !varToUint32(engine.getProperty("loopEndFrame", {}), placement.windowEnd) ||
            !varToUint32(engine.getProperty("recordedStartFrame", {}), placement.recordedStart) ||
            !varToUint32(engine.getProperty("recordedEndFrame", {}), placement.recordedEnd) ||
            !varToUint32(engine.getProperty("sampleRateHz", {}), placement.sampleRate))
            return "]: invalid engine metadata fields";
        // The source rate is optional: without the field the loop's own rate stands for it. A
        // field that is there but cannot be read still refuses the entry.
        const auto source = engine.getProperty("sourceSampleRateHz", {});
        placement.sourceSampleRate = placement.sampleRate;
        if (!source.isVoid() && !varToUint32(source, placement.sourceSampleRate))
            return "]: invalid sourceSampleRateHz";
        // A region that is not whole loads as an archive without one: the recorded range stands for it.
        std::uint32_t regionStart = 0;
        std::uint32_t regionEnd = 0;
        if (varToUint32(entry.getProperty(regionStartKey, {}), regionStart) &&
            varToUint32(entry.getProperty(regionEndKey, {}), regionEnd) && regionStart < regionEnd)
        {
            placement.regionStart = regionStart;
            placement.regionEnd = regionEnd;
        }

        // decodeAudio replaces out.placement with the fitted one, so the values as saved are
        // copied first; describeLeftOutFields needs them to tell what was changed.
        const auto saved = placement;
        std::uint32_t fallbackRateHz = 0;
        if (const auto failure = decodeAudio(wav.bytes, out, fallbackRateHz); failure.isNotEmpty())
            return failure;

        out.position = position;
        if (ui.isObject())
        {
            out.ui = ui;
            out.loopNumber = validLoopNumber(ui.getProperty("loopNumber", {}));
        }
        // The ui's number wins over the manifest entry's. When neither is valid the number stays
        // empty, is logged as 0, and is passed on empty to createLoopOverBuffers.
        if (!out.loopNumber)
            out.loopNumber = validLoopNumber(entry.getProperty("loopNumber", {}));
        // Taken from the filled buffer, so this and the ui values below must come after
        // decodeAudio has succeeded.
        const auto frames = static_cast<std::uint32_t>(out.left.size());
        auto leftOut = describeLeftOutFields(saved, frames, fallbackRateHz);
        if (ui.isObject())
            for (auto& line : readUiValues(ui, position == 0, frames, out))
                leftOut.push_back(std::move(line));
        // Values that were left out are only logged; the entry still counts as decoded.
        for (const auto& line : leftOut)
            juce::Logger::writeToLog("[session_archive] loop[" + juce::String(position) +
                                     "] number=" + juce::String(out.loopNumber.value_or(0)) + ": " + line);
        return {};
    }

  private:
    // The subtraction is unsigned, so without the comparison a total beyond the budget would wrap
    // to a huge allowance instead of giving 0.
    std::uint64_t remaining() const { return budget > committed ? budget - committed : 0; }

    // Works through its destructor so that the memory comes back on each early return of decode as
    // well. It has to be declared after the read result whose bytes it refers to, so that it is
    // destroyed before that result.
    struct KeepForNextEntry
    {
        std::vector<char>& scratch;
        std::vector<char>& bytes;
        ~KeepForNextEntry() { scratch = std::move(bytes); }
    };

    // The window and rate a ui without them gives are the metadata's window and a new loop's rate; a ui's
    // value no loop can have is left out for those.
    static std::vector<std::string> readUiValues(const juce::var& ui, bool first, std::uint32_t frames,
                                                 DecodedLoop& out)
    {
        // The placement must already be fitted to the audio, as decodeAudio leaves it. With a
        // source rate of 48000, a window from frame 48000 to 144000 gives a start of 1 s and a
        // length of 2 s. The rate is a double, so the divisions keep their fractions.
        const auto& placed = out.placement;
        const double rate = placed.sourceSampleRate; // the loop's seconds are at its source's rate
        VoiceParameters without;
        // Only the archive's entry at position 0 gets mode 1 when its ui names none; the others
        // get 0. A mode in the ui overrides either.
        without.midiChannelMode = first ? 1 : 0;
        without.loopStartSeconds = placed.windowStart / rate;
        without.loopLengthSeconds = (placed.windowEnd - placed.windowStart) / rate;
        out.values = parametersFromUi(ui, without);
        return leaveOutUnfitLoopValues(out.values, without, {frames, rate});
    }

    // Fills out's audio and fits its placement (fallbackRateHz: what a rate no device runs at gives).
    juce::String decodeAudio(const std::vector<char>& bytes, DecodedLoop& out, std::uint32_t& fallbackRateHz)
    {
        const auto byteCount = static_cast<std::uint64_t>(bytes.size());
        if (wavDataClaimsMoreThanPresent(bytes))
            return "]: failed to decode wav";
        // The false tells the stream not to copy the bytes, so the reader works directly on the
        // caller's vector, which must stay unchanged until the reader is gone.
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
            std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), false)));
        if (reader == nullptr)
            return "]: unreadable wav data";
        const auto frames = reader->lengthInSamples;
        if (frames < 1 || frames > longestWavFrames)
            return "]: wav length out of range";
        // Plain PCM readers trust the header's data size and pad with silence: the samples it claims must be
        // in the entry.
        const auto format = reader->getFormatName();
        // Compressed formats are left out of this check because they can rightly hold more samples
        // than their bytes would suggest.
        if (format == "WAV file" || format == "AIFF file")
        {
            // 1000 frames of 16-bit stereo claim 1000 * 2 * 2 = 4000 bytes, so an entry of 3000
            // bytes is refused. Sample widths below 8 bits are counted as one byte.
            const auto claimed = static_cast<std::uint64_t>(frames) * reader->numChannels *
                                 std::max<std::uint64_t>(reader->bitsPerSample / 8, 1);
            if (claimed > byteCount)
                return "]: failed to decode wav";
        }
        // Of a file with more than two channels, only the first two are read.
        const auto channels = static_cast<int>(std::clamp<unsigned int>(reader->numChannels, 1, 2));
        const auto frameCount = static_cast<std::uint64_t>(frames);
        // The peak while this entry is decoded: its bytes, its samples as floats and the two
        // double buffers. One minute of 16-bit stereo at 48000 Hz is 2,880,000 frames: about 11.5
        // MB of entry, 23.0 MB of floats and 46.1 MB of doubles, 80.6 MB together.
        const auto needed = byteCount + frameCount * (static_cast<std::uint64_t>(channels) * sizeof(float)) +
                            frameCount * retainedBytesPerFrame;
        if (needed > remaining())
        {
            juce::Logger::writeToLog("[session_archive] loop audio of " + juce::String(frames) +
                                     " frames is beyond the memory budget");
            return "]: failed to allocate loop";
        }
        try
        {
            // The new loop's own buffers, made and filled now, so that the hand-over neither allocates nor
            // passes over the audio. A sample that is not finite would play for good: it arrives as silence.
            // Outside its recorded range and the reach of a wrap past it a loaded loop is silent, so only those
            // frames are filled, a piece at a time, so that no second copy of the whole audio is made.
            if (!owner.makeSilentLoopBuffers(static_cast<std::uint32_t>(frames), out.left, out.right))
                return "]: failed to decode wav";
            fallbackRateHz = rateInPlaceOfSaved(reader->sampleRate);
            // The placement is fitted to the real frame count before any audio is read, because
            // the range to fill is worked out from the fitted recorded range and source rate.
            out.placement =
                fitRates(fitPlacement(out.placement, static_cast<std::uint32_t>(frames)), fallbackRateHz);
            const auto& kept = out.placement;
            const auto finiteOrSilence = [](float sample) { return std::isfinite(sample) ? sample : 0.0; };
            constexpr int pieceFrames = 65536;
            juce::AudioBuffer<float> piece(channels, pieceFrames);
            const auto filled = loadedAudioAround(kept.recordedStart, kept.recordedEnd,
                                                  static_cast<std::uint32_t>(frames), kept.sourceSampleRate);
            // The last piece is shorter: a range of 150000 frames is read as 65536, 65536 and
            // 18928. An empty range skips the loop and leaves the buffers silent.
            for (std::uint32_t at = filled.start; at < filled.end;)
            {
                const int count = static_cast<int>(std::min<std::uint32_t>(pieceFrames, filled.end - at));
                if (!reader->read(&piece, 0, count, at, true, channels > 1))
                {
                    // Both buffers are given up on a failed read, so that a partly filled loop
                    // holds no memory and cannot be taken for a whole one.
                    out.left = {};
                    out.right = {};
                    return "]: failed to decode wav";
                }
                const float* left = piece.getReadPointer(0);
                // A mono file has no second channel to point at, so its one channel fills both
                // sides of the loop.
                const float* right = piece.getReadPointer(channels > 1 ? 1 : 0);
                std::transform(left, left + count, out.left.begin() + at, finiteOrSilence);
                std::transform(right, right + count, out.right.begin() + at, finiteOrSilence);
                at += static_cast<std::uint32_t>(count);
            }
        }
        catch (const std::bad_alloc&)
        {
            // Running out of memory fails this one entry; prepareRead notes the suffix and goes on
            // to the next.
            out.left = {};
            out.right = {};
            return "]: failed to decode wav";
        }
        // Counted only once the loop is complete, and only for what stays: the entry's bytes and
        // the float piece do not outlast the decoding. In the one-minute example 46.1 MB of the
        // 80.6 MB remain charged.
        committed += frameCount * retainedBytesPerFrame;
        return {};
    }

    LoopListOwner& owner;
    const ZipReader& zip;
    const std::uint64_t budget;
    std::vector<char> scratch;
    std::uint64_t committed = 0;
    juce::AudioFormatManager formats;
};

// The suffixes begin with the closing bracket because the position is put in here: position 3 with
// "]: missing wav entry" gives "loop[3]: missing wav entry".
juce::String errorLine(int position, const juce::String& suffix)
{
    return "loop[" + juce::String(position) + suffix;
}

// Audio suspended: the loop from its decoded audio, then its ui values and transport. Answers the error
// suffix, or empty with the new handle.
juce::String loadDecodedLoop(LoopListOwner& owner, DecodedLoop& decoded, VoiceHandle& handle,
                             juce::var& loopUiStates)
{
    juce::String failure;
    const auto created = owner.createLoopOverBuffers(std::move(decoded.left), std::move(decoded.right),
                                                     decoded.placement, decoded.loopNumber, &failure);
    // The owner's failure text tells two cases apart by its opening words, so changing those words
    // there would turn a rejected dump into a reported allocation failure here.
    if (!created)
        return failure.startsWith("engine.loadLoopDump") ? "]: engine rejected dump"
                                                         : "]: failed to allocate loop";
    handle = *created;

    // Without a ui object the loop stays as it was created: no values or transport are applied and
    // no entry is added to loopUiStates. It still counts as loaded, since the handle is already
    // set.
    const auto& ui = decoded.ui;
    if (!ui.isObject())
        return {};
    auto parameters = decoded.values;
    // The capacity is asked of the loop just created, so this can only follow its creation, and it
    // must come before the values are restored.
    fitWindowIntoCapacity(parameters, owner.getEngine().getLoopState(handle).capacitySeconds);
    owner.restoreLoopValues(handle, parameters);

    const auto recording = ui.getProperty("isRecording", {});
    const auto playing = ui.getProperty("isPlaying", {});
    // Recording takes precedence over playing. A flag that is missing or not a bool counts as
    // false, so a ui with neither leaves the loop stopped.
    if (recording.isBool() && static_cast<bool>(recording))
    {
        owner.startRecording(handle);
    }
    else
    {
        owner.stopRecording(handle);
        const bool play = playing.isBool() && static_cast<bool>(playing);
        owner.getEngine().applyTransportAction(handle, play ? TransportAction::Play : TransportAction::Stop);
    }

    auto copy = ui.clone();
    auto* object = copy.getDynamicObject();
    // The number the owner really gave the loop replaces the saved one, which may have been absent
    // or may differ. If the owner knows none, the position counted from 1 stands in.
    object->setProperty("loopNumber", owner.lookupLoopNumber(handle).value_or(decoded.position + 1));
    // The editor pushes what it reads here back to the loop: the window and rate the loop opened with.
    object->setProperty("loopStartSeconds", parameters.loopStartSeconds);
    object->setProperty("loopLengthSeconds", parameters.loopLengthSeconds);
    object->setProperty("playbackRate", parameters.playbackRate);
    // Filled in only where the saved ui has none; a saved value stays in the copy as it was
    // written.
    if (!object->hasProperty("inputLivePercent"))
        object->setProperty("inputLivePercent", parameters.inputLivePercent);
    if (!object->hasProperty("loopInputPercentByLoopNumber"))
        object->setProperty("loopInputPercentByLoopNumber",
                            percentsToJson(parameters.loopInputPercentByLoopNumber));
    // Keyed by the new handle's key as decimal text, the same form in which write looks up a
    // loop's ui object in its request.
    loopUiStates.getDynamicObject()->setProperty(
        juce::String(static_cast<juce::int64>(voiceHandleKey(handle))), copy);
    return {};
}
} // namespace

//==================================================================================================

void SessionArchiveSteps::reportDone(double done) const
{
    // The callback is optional. Clamping keeps a share just past 1 from rounding, or a stray value
    // from below, out of the caller's progress display.
    if (report)
        report(std::clamp(done, 0.0, 1.0));
}

// Ends at the first failure with the reason in errorOut. Unlike a read, which passes over broken
// entries, one loop that cannot be exported fails the whole archive.
bool SessionArchive::write(LoopListOwner& owner, const juce::File& archiveFile,
                           const SessionArchiveWriteRequest& request, juce::String* errorOut,
                           const SessionArchiveSteps& steps)
{
    if (!owner.isEngineReady())
        return fail(errorOut, "Engine loop is not ready");
    const auto parent = archiveFile.getParentDirectory();
    if ((!parent.isDirectory() && !parent.createDirectory().wasOk()) ||
        !archiveFile.getFileName().endsWithIgnoreCase(".zip"))
        return fail(errorOut, "Invalid archive path");

    ZipWriter zip;
    // Taken once: the loop count, the file names and the selected index all refer to positions in
    // this list.
    const auto handles = owner.getVoiceHandles();
    const auto date = juce::Time::getCurrentTime().formatted("%Y-%m-%d");

    TemporaryArchiveFolder temporary;
    const auto& folder = temporary.folder;
    folder.deleteFile();
    if (!folder.createDirectory().wasOk())
        return fail(errorOut, "Failed to create temporary archive directory");
    const auto loopsFolder = folder.getChildFile("loops");
    if (!loopsFolder.createDirectory().wasOk())
        return fail(errorOut, "Failed to create temporary loop directory");
    if (!zip.open(archiveFile.getFullPathName().toStdString()))
        return fail(errorOut, "Failed to write zip archive");

    // The var shares ownership of the object from here on, and the raw pointer stays valid as long
    // as the var does. Properties set later through the pointer therefore still reach the
    // manifest's text.
    auto* manifest = new juce::DynamicObject();
    const juce::var manifestValue(manifest);
    manifest->setProperty("schemaVersion", schemaVersionWritten);
    manifest->setProperty("createdLocalDate", date);
    manifest->setProperty("loopCount", static_cast<int>(handles.size()));
    manifest->setProperty("globalStatePath", globalStateName);
    juce::Array<juce::var> manifestLoops;
    // Stays -1 when no handle matches the requested key; applyRead then selects the first loop
    // that loaded.
    int selectedLoopIndex = -1;

    for (std::size_t index = 0; index < handles.size(); ++index)
    {
        if (steps.shouldStop())
            return fail(errorOut, SessionArchive::writeStoppedMessage);
        const auto handle = handles[index];
        const int p = static_cast<int>(index);
        const auto nnn = entryNumber(p);
        const auto wavFile = loopsFolder.getChildFile(nnn + ".wav");
        const auto jsonFile = loopsFolder.getChildFile(nnn + ".json");

        // One loop's copy at a time: a session's loops together can be gigabytes.
        int loopNumber = p + 1;
        EngineStatus status = EngineStatus::ok;
        std::uint32_t regionStart = 0;
        std::uint32_t regionEnd = 0;
        {
            const auto copy = owner.copyLoopForExport(handle);
            status = copy.status;
            // A copy without a number of its own falls back to the position counted from 1, set
            // above.
            if (copy.loopNumber > 0)
                loopNumber = copy.loopNumber;
            regionStart = copy.regionStart;
            regionEnd = copy.regionEnd;
            // The export runs only on a good copy and writes into the same status, so a single
            // check after the block covers both steps.
            if (status == EngineStatus::ok)
                status = writeLoopExport(wavFile.getFullPathName().toStdString(),
                                         jsonFile.getFullPathName().toStdString(), copy.left, copy.right,
                                         copy.placement.frames, copy.placement.sampleRateHz,
                                         copy.placement.sourceSampleRateHz);
        }
        if (status != EngineStatus::ok)
            return fail(errorOut, "Failed to export loop snapshot (status code " +
                                      juce::String(static_cast<int>(status)) + ")");
        // The export has just written its metadata to jsonFile. It is read back to become the
        // "engine" part, and the same file is overwritten below with the joined document, so this
        // must happen first.
        const auto metadata = parseJsonText(jsonFile.loadFileAsString());
        if (!metadata.isObject())
            return fail(errorOut, "Failed to parse exported loop metadata JSON");

        const auto key = juce::String(static_cast<juce::int64>(voiceHandleKey(handle)));
        const auto supplied =
            request.loopUiStates.isObject() ? request.loopUiStates.getProperty(key, {}) : juce::var();
        juce::var ui;
        if (supplied.isObject())
        {
            ui = prepareUiForWriting(supplied);
        }
        else
        {
            // A loop the caller supplied no ui object for is described from the engine's state. If
            // the window cannot be read, its start is taken as 0.
            const auto window = owner.getEngine().getLoopWindowSeconds(handle);
            const double windowStart = window.status == EngineStatus::ok ? window.start : 0.0;
            ui = buildLoopUiStateFromEngine(owner.getEngine().getLoopState(handle), windowStart, p == 0,
                                            loopNumber);
        }
        auto* uiObject = ui.getDynamicObject();
        uiObject->setProperty("loopNumber", loopNumber);
        const auto controls = owner.getLoopControls(handle);
        // From here the ui object is only completed: percents that the caller supplied are kept,
        // and missing ones come from the loop's controls. Without controls the live input is
        // written as 100 and the loop inputs as zeros.
        if (!uiObject->hasProperty("inputLivePercent"))
            uiObject->setProperty("inputLivePercent",
                                  controls ? controls->parameters.inputLivePercent : 100.0);
        if (!uiObject->hasProperty("loopInputPercentByLoopNumber"))
            uiObject->setProperty("loopInputPercentByLoopNumber",
                                  percentsToJson(controls ? controls->parameters.loopInputPercentByLoopNumber
                                                          : std::array<double, maxLoopCount>{}));

        auto* loopDocument = new juce::DynamicObject();
        const juce::var loopDocumentValue(loopDocument);
        loopDocument->setProperty("engine", metadata);
        loopDocument->setProperty("ui", ui);
        if (!writeSettingsFile(jsonFile, oneLineJson(loopDocumentValue)))
            return fail(errorOut, "Failed to write loop archive JSON");

        const auto wavEntry = "loops/" + nnn + ".wav";
        const auto jsonEntry = "loops/" + nnn + ".json";
        if (!zip.addFile(wavEntry.toStdString(), wavFile.getFullPathName().toStdString()) ||
            !zip.addFile(jsonEntry.toStdString(), jsonFile.getFullPathName().toStdString()))
            return fail(errorOut, "Failed to write zip archive");

        auto* manifestLoop = new juce::DynamicObject();
        manifestLoop->setProperty("index", p);
        manifestLoop->setProperty("loopNumber", loopNumber);
        manifestLoop->setProperty("wavPath", wavEntry);
        manifestLoop->setProperty("jsonPath", jsonEntry);
        // The loop's export has no field for its region; a reader that does not know these passes over them.
        if (regionStart < regionEnd)
        {
            // Stored as 64-bit integers because a frame above 2147483647 would not fit the var's
            // 32-bit signed int.
            manifestLoop->setProperty(regionStartKey, static_cast<juce::int64>(regionStart));
            manifestLoop->setProperty(regionEndKey, static_cast<juce::int64>(regionEnd));
        }
        manifestLoops.add(juce::var(manifestLoop));
        if (voiceHandleKey(handle) == request.selectedLoopKey)
            selectedLoopIndex = p;
        if (steps.loopWritten)
            steps.loopWritten(p);
        // With four loops, finishing the second reports 0.2 * 2 / 4 = 0.1.
        steps.reportDone(loopFilesShareOfWrite * (p + 1) / static_cast<double>(handles.size()));
    }
    manifest->setProperty("selectedLoopIndex", selectedLoopIndex);
    manifest->setProperty("loops", manifestLoops);

    // Without a global state an empty object is written, so the path named in the manifest always
    // leads to an entry.
    const auto globalDocument =
        request.globalState.isObject() ? request.globalState : juce::var(new juce::DynamicObject());
    const auto globalFile = folder.getChildFile(globalStateName);
    const auto manifestFile = folder.getChildFile(manifestName);
    if (!writeSettingsFile(globalFile, oneLineJson(globalDocument)) ||
        !writeSettingsFile(manifestFile, oneLineJson(manifestValue)))
        return fail(errorOut, "Failed to write archive manifest");
    if (!zip.addFile(globalStateName, globalFile.getFullPathName().toStdString()) ||
        !zip.addFile(manifestName, manifestFile.getFullPathName().toStdString()))
        return fail(errorOut, "Failed to write zip archive");

    // libzip builds the archive in a temporary file beside the target and renames it over the target only
    // when every entry was written.
    const auto compressed = [&steps](double done)
    { steps.reportDone(loopFilesShareOfWrite + (1.0 - loopFilesShareOfWrite) * done); };
    const auto stop = [&steps] { return steps.shouldStop(); };
    // Half of the compression reports 0.2 + 0.8 * 0.5 = 0.6. The stop question is asked once more
    // after a failure, only to choose between the stopped message and the general one.
    if (!zip.close(compressed, stop))
        return fail(errorOut,
                    steps.shouldStop() ? SessionArchive::writeStoppedMessage : "Failed to write zip archive");
    steps.reportDone(1.0);
    return true;
}

// Leaves the live loops alone whatever the outcome. On false, prepared.result.errorText holds the
// reason; on true, prepared may still carry failures of single entries for applyRead to report.
bool SessionArchive::prepareRead(LoopListOwner& owner, const juce::File& archiveFile,
                                 SessionArchivePreparedLoad& prepared, const SessionArchiveSteps& steps)
{
    prepared = SessionArchivePreparedLoad{};
    auto& result = prepared.result;
    const auto refuse = [&result](const juce::String& message)
    {
        result.errorText = message;
        return false;
    };
    if (!owner.isEngineReady())
        return refuse("Engine loop is not ready");
    if (!archiveFile.existsAsFile())
        return refuse("Archive file does not exist");

    const std::uint64_t budget = getMemoryBudgetBytes();
    ZipReader zip;
    // A file that cannot be opened as a zip gets the same message as one without a manifest.
    if (!zip.open(archiveFile.getFullPathName().toStdString()))
        return refuse("Missing manifest.json");
    const auto manifestRead = zip.read(manifestName, budget);
    if (manifestRead.status == ZipEntryRead::Status::missing)
        return refuse("Missing manifest.json");
    if (manifestRead.status != ZipEntryRead::Status::ok)
        return refuse("Invalid manifest.json");
    const auto manifestText = readText(manifestRead);
    if (manifestText.isEmpty())
        return refuse("Missing manifest.json");
    const auto manifest = parseJsonText(manifestText);
    if (!manifest.isObject())
        return refuse("Invalid manifest.json");

    std::uint32_t schemaVersion = 0;
    if (!varToUint32(manifest.getProperty("schemaVersion", {}), schemaVersion))
        return refuse("Manifest schemaVersion is missing or invalid");
    if (schemaVersion != 1 && schemaVersion != 2)
        return refuse("Unsupported manifest schema version");
    const auto* entries = manifest.getProperty("loops", {}).getArray();
    if (entries == nullptr)
        return refuse("Manifest loops array is missing");

    const auto globalPathValue = manifest.getProperty("globalStatePath", {});
    const auto globalPath =
        globalPathValue.isString() ? globalPathValue.toString() : juce::String(globalStateName);
    // The global state is optional: if its entry is missing, unreadable or not an object, this
    // empty object stands and the load goes on.
    result.globalState = juce::var(new juce::DynamicObject());
    if (const auto globalRead = zip.read(globalPath.toStdString(), budget);
        globalRead.status == ZipEntryRead::Status::ok)
        if (const auto parsed = parseJsonText(readText(globalRead)); parsed.isObject())
            result.globalState = parsed;
    result.loopUiStates = juce::var(new juce::DynamicObject());
    // Kept as read and judged in applyRead, because only then is it known which positions hold a
    // loop.
    prepared.selectedLoopIndex = manifest.getProperty("selectedLoopIndex", {});

    // Every entry is decoded while audio runs, so that a broken archive costs nothing that plays.
    const int n = entries->size();
    // Includes entries that will fail: applyRead sizes its table of handles by this number and
    // indexes it by manifest position.
    result.manifestLoopCount = n;
    auto& decoded = prepared.loops;
    auto& failures = prepared.failures;
    {
        EntryDecoder decoder(owner, zip, budget);
        for (int i = 0; i < n; ++i)
        {
            // Stopping refuses the whole load, even when some entries are already decoded.
            if (steps.shouldStop())
                return refuse(SessionArchive::readStoppedMessage);
            if (decoded.size() >= mostDecodedEntries)
            {
                failures.emplace_back(i, "]: failed to allocate loop");
                continue;
            }
            DecodedLoop loop;
            const auto failure = decoder.decode(entries->getReference(i), i, loop);
            if (failure.isNotEmpty())
                failures.emplace_back(i, failure);
            else
                decoded.push_back(std::move(loop));
            steps.reportDone((i + 1) / static_cast<double>(n));
        }
    }
    // Refusing when no entry decoded keeps the live loops from being cleared for nothing. A
    // manifest with an empty loops array passes and leads to an empty set of loops.
    if (n > 0 && decoded.empty())
    {
        for (const auto& [position, suffix] : failures)
            result.errors.add(errorLine(position, suffix));
        return refuse("No loop of the archive could be read");
    }
    steps.reportDone(1.0);
    return true;
}

// Takes over what prepareRead filled: the buffers move into the new loops, so prepared can be
// applied once. True means that the hand-over took place, even if some loops failed in it; those
// are named in result.errors.
bool SessionArchive::applyRead(LoopListOwner& owner, SessionArchivePreparedLoad&& prepared,
                               SessionArchiveLoadResult& result)
{
    result = std::move(prepared.result);
    // A refused preparation ends here with its own message, before any live loop is touched.
    if (result.errorText.isNotEmpty())
        return false;
    if (!owner.isEngineReady())
    {
        result.errorText = "Engine loop is not ready";
        return false;
    }
    const int n = result.manifestLoopCount;
    auto& failures = prepared.failures;
    std::vector<std::optional<VoiceHandle>> loadedHandles(static_cast<std::size_t>(n));
    owner.runStructuralHandOver(
        [&]
        {
            // The old loops go first, so that the new ones are created in an empty list. From here
            // there is no way back to them, which is why the decoding had to be finished earlier.
            owner.clearAllLoops();
            for (auto& loop : prepared.loops)
            {
                VoiceHandle handle = invalidVoiceHandle;
                const auto failure = loadDecodedLoop(owner, loop, handle, result.loopUiStates);
                if (failure.isNotEmpty())
                {
                    // One loop the engine does not take is noted and the others still load. Its
                    // place in loadedHandles stays empty.
                    failures.emplace_back(loop.position, failure);
                    continue;
                }
                loadedHandles[static_cast<std::size_t>(loop.position)] = handle;
                ++result.loadedLoopCount;
            }
            // Done once after the last loop rather than for each, and still inside the hand-over.
            owner.publishControlStateNow();
            owner.refreshInputRouting();
        });
    prepared.loops.clear();

    // Decoding failures come first in the list and hand-over failures are appended, so 1, 4 and
    // then 2 must be sorted to 1, 2, 4. A position appears once at most, because an entry that
    // failed to decode never reaches the hand-over.
    std::sort(failures.begin(), failures.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [position, suffix] : failures)
        result.errors.add(errorLine(position, suffix));

    const auto& selected = prepared.selectedLoopIndex;
    if (isJsonNumber(selected))
    {
        const int s = truncateToInt(static_cast<double>(selected));
        // The saved selection counts only if it lies inside the manifest and that very loop was
        // loaded; -1 or a failed loop falls through to the search below.
        if (s >= 0 && s < n && loadedHandles[static_cast<std::size_t>(s)])
            result.selectedLoop = loadedHandles[static_cast<std::size_t>(s)];
    }
    // Takes the first loaded loop in manifest order. With none loaded the selection stays empty.
    if (!result.selectedLoop)
        for (const auto& handle : loadedHandles)
            if (handle)
            {
                result.selectedLoop = handle;
                break;
            }
    return true;
}

// Runs both halves in one go for a caller that needs no progress or stopping. When the preparation
// refuses, its result is still handed over, so that the reason and error lines reach the caller.
bool SessionArchive::read(LoopListOwner& owner, const juce::File& archiveFile,
                          SessionArchiveLoadResult& result)
{
    SessionArchivePreparedLoad prepared;
    if (!SessionArchive::prepareRead(owner, archiveFile, prepared))
    {
        result = std::move(prepared.result);
        return false;
    }
    return SessionArchive::applyRead(owner, std::move(prepared), result);
}
} // namespace vorl
