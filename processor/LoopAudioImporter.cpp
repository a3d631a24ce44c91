/*
 * Loads an audio file, or the embedded flute sample, into a loop that exists already, in two
 * phases joined by importFrom. decode runs while audio goes on: it judges the file, turns it into
 * padded samples and allocates new loop buffers if the padded length differs from the loop's, all
 * gathered in a DecodedImport. install then suspends audio, exchanges the buffers where needed,
 * loads the samples and sets values, window, play head and transport, in that order. Exchanging
 * buffers gives the loop a new handle, so callers must go on with the handle in the result, not
 * the one they passed.
 */
#include "processor/LoopAudioImporter.h"

#include "processor/AudioFileImport.h"
#include "resources/EmbeddedAssets.h"
#include "state/FirstRunMarker.h"

#include <algorithm>
#include <new>

namespace vorl
{
namespace
{
// Counted from the buffer's first frame, so the leading pad is included: the window runs from 15
// to 25 seconds of the padded loop.
constexpr double fluteWindowStartSeconds = 15.0;
constexpr double fluteWindowLengthSeconds = 10.0;
constexpr std::uint64_t paddedFrameLimit = 0x100000000ull; // a loop's frames are counted in 32 bits
constexpr const char* loopGoneText = "Selected loop is no longer active";
constexpr const char* recreateFailedText = "Failed to recreate loop buffer for imported audio";

// Ties the suspension to a scope, so that each early return in install resumes audio as well. The
// host must outlive it.
class ImportSuspension
{
  public:
    explicit ImportSuspension(LoopImportHost& host) : host(host) { host.beginStructuralChange(); }
    ~ImportSuspension() { host.endStructuralChange(); }
    ImportSuspension(const ImportSuspension&) = delete;
    ImportSuspension& operator=(const ImportSuspension&) = delete;

  private:
    LoopImportHost& host;
};

LoopImportResult importFailure(const juce::String& text)
{
    return {std::nullopt, text};
}

// The shorter channel counts, so a frame index below the result is valid in both.
std::size_t loopFrames(const LoopRecord& record)
{
    return std::min(record.left.size(), record.right.size());
}
} // namespace

LoopImportResult LoopAudioImporter::importFile(const juce::File& file, VoiceHandle loop,
                                               const std::optional<VoiceParameters>& values)
{
    juce::AudioFormatManager formats;
    registerImportFormats(formats);
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return importFailure(importUnreadableText);
    return importFrom(*reader, loop, values);
}

LoopImportResult LoopAudioImporter::importFrom(juce::AudioFormatReader& reader, VoiceHandle loop,
                                               const std::optional<VoiceParameters>& values)
{
    auto outcome = decode(reader, loop);
    if (!outcome.decoded)
        return importFailure(outcome.error);
    return install(*outcome.decoded, loop, values);
}

// Changes nothing in the loop or the engine, so a failure at each step here needs no undoing. The
// checks go from cheap to costly, and the large allocations come last.
LoopAudioImporter::DecodeOutcome LoopAudioImporter::decode(juce::AudioFormatReader& reader, VoiceHandle loop)
{
    const auto failed = [](const juce::String& text) { return DecodeOutcome{std::nullopt, text}; };
    if (!host.isEngineReady())
        return failed("Engine loop is not ready");
    const auto* record = host.findLoop(loop);
    if (record == nullptr)
        return failed(loopGoneText);
    DecodedImport decoded;
    decoded.loopNumber = record->loopNumber;
    // Read now because install may destroy the loop, and its transport state with it. A failed
    // query counts as not playing.
    const auto before = engine.getLoopState(loop);
    decoded.wasPlaying = before.status == EngineStatus::ok && before.isPlaying;

    // Before anything large is allocated, and before the length is judged: a header may claim far more audio
    // than the file holds.
    if (!declaredLengthFitsStream(reader))
        return failed(importDecodeText);
    const auto length = reader.lengthInSamples;
    if (length < 1 || length > longestImportFrames)
        return failed(importLengthText);
    if (reader.numChannels == 0)
        return failed(importDecodeText);

    decoded.engineRate = host.loopCreationSampleRate();
    const auto pad = importPadFrames(decoded.engineRate);
    // Summed in 64 bits so that the sum cannot wrap before the limit is checked. With 1,000 frames
    // of audio and a pad of 100, the loop needs 1,200 frames.
    const auto paddedFrames = static_cast<std::uint64_t>(length) + 2u * static_cast<std::uint64_t>(pad);
    if (paddedFrames >= paddedFrameLimit)
        return failed(importTooLongText);
    // Buffers are kept only at exactly the padded length: for 1,200 padded frames, a loop of 1,200
    // keeps its own, and one of 1,199 or 1,201 gets new ones.
    const bool recreates = loopFrames(*record) != paddedFrames;

    // Read once, so a budget set from another thread meanwhile affects the next import, not this
    // check.
    auto budget = memoryBudget.load(std::memory_order_relaxed);
    if (budget == 0)
        budget = defaultImportMemoryBudgetBytes();
    // recreates counts here because the new buffers are held beside the decoded samples until
    // install is done with them.
    if (importPeakBytes(reader, paddedFrames, recreates) > budget)
        return failed(importMemoryText);

    // The cast loses nothing: the padded length, which is larger, was found to be below 2^32.
    auto padded = decodePadded(reader, static_cast<std::uint32_t>(length), pad);
    if (!padded.audio)
        return failed(padded.failure == DecodeFailure::outOfMemory ? importMemoryText : importDecodeText);
    try
    {
        // Made here, with audio still running, so that a failed allocation leaves the loop as it
        // is. They start as silence, and loadLoopAudio brings the samples in later.
        if (recreates)
            decoded.newBuffers = LoopBuffers{std::vector<double>(padded.audio->frames, 0.0),
                                             std::vector<double>(padded.audio->frames, 0.0)};
    }
    catch (const std::bad_alloc&)
    {
        return failed(importMemoryText);
    }
    decoded.left = std::move(padded.audio->left);
    decoded.right = std::move(padded.audio->right);
    decoded.frames = padded.audio->frames;
    decoded.padFrames = pad;
    decoded.audioFrames = length;
    decoded.fileRate = reader.sampleRate;
    return {std::move(decoded), {}};
}

// Takes decode's result by reference and moves the new buffers out of it, so a DecodedImport
// serves one install only.
LoopImportResult LoopAudioImporter::install(DecodedImport& decoded, VoiceHandle loop,
                                            const std::optional<VoiceParameters>& values)
{
    // Failures publish the control state too, since the loop may already have been taken away or
    // made again by then. This happens while audio is still suspended, as suspended is destroyed
    // after the return value is made.
    const auto failed = [this](const juce::String& text)
    {
        host.publishControlStateNow();
        return importFailure(text);
    };
    const ImportSuspension suspended(host);
    // A host's state restore may have replaced the loop while the file was decoded.
    const auto* record = host.findLoop(loop);
    if (record == nullptr)
        return failed(loopGoneText);
    const bool recreates = decoded.newBuffers.has_value();
    // The loop's size is compared again, as it may have changed since decode. If decode found
    // 1,200 frames and made no buffers, but the loop now has 900, true differs from false and the
    // import ends before touching the loop. New buffers that are no longer needed end it likewise.
    if ((loopFrames(*record) != decoded.frames) != recreates)
        return failed(recreateFailedText);

    VoiceHandle target = loop;
    if (recreates)
    {
        // The old loop goes first and the new one takes over its number. From here on the handle
        // in loop is dead, and only target may be used.
        if (!host.takeLoopAway(loop))
            return failed("Failed to resize target loop");
        // The buffers exist already, so nothing here can run out of memory and lose the loop.
        const auto created = host.createLoopOverImport(
            std::move(decoded.newBuffers->left), std::move(decoded.newBuffers->right),
            static_cast<double>(decoded.audioFrames) / decoded.engineRate, decoded.loopNumber);
        if (!created)
            return failed(recreateFailedText);
        target = *created;
    }

    // The pads go in as part of the audio; the window set below is what keeps them out of the
    // played range.
    const auto status = engine.loadLoopAudio(
        target, LoopAudioSource{decoded.left.data(), decoded.right.data(), decoded.frames, decoded.fileRate});
    if (status == EngineStatus::ok)
    {
        // leaveWindow keeps the window in these values from being applied, as the file's own
        // window follows.
        if (values)
            door.pushLoopValues(target, *values, LoopWindowMode::leaveWindow);
        // A loop's seconds count at the rate its audio was recorded at, here the file's.
        const double windowStartSeconds = static_cast<double>(decoded.padFrames) / decoded.fileRate;
        // With a pad of 4,800 frames and 480,000 frames of audio at 48,000 Hz, the window starts
        // at 0.1 seconds and is 10 seconds long.
        door.pushWindow(target,
                        {windowStartSeconds, static_cast<double>(decoded.audioFrames) / decoded.fileRate},
                        LoopWindowMode::setStartAndLength);
        // Loading left the play head on the buffer's first frame, outside the window, which would wrap it in
        // at ten seconds modulo the window's length: Play starts where the window starts.
        engine.setPlaybackPositionSeconds(target, windowStartSeconds);
        // Comes after the values are pushed, because the block is made from the values in force.
        host.restartLoopValueBlock(target);
        // Play comes last, once window and play head are in place, so the loop resumes on the new
        // audio's first frame.
        if (decoded.wasPlaying)
            engine.applyTransportAction(target, TransportAction::Play);
        host.refreshInputRouting();
    }
    if (status != EngineStatus::ok)
        return failed("Engine rejected imported audio (status code " +
                      juce::String(static_cast<int>(status)) + ")");
    host.publishControlStateNow();
    return {target, {}};
}

// The marker is written only after both the import and the window succeed, so each earlier exit
// leaves the next start to try again.
void LoopAudioImporter::importFirstRunSample(std::optional<VoiceHandle> firstLoop)
{
    if (readFirstRunBootstrapMarker())
    {
        juce::Logger::writeToLog("[VORL] First-run embedded flute import skipped (already completed).");
        return;
    }
    int size = 0;
    const char* bytes = getEmbeddedAssetByFileName("flute.wav", size);
    if (bytes == nullptr || size <= 0)
    {
        juce::Logger::writeToLog("[VORL] First-run embedded flute import missing binary resource: flute.wav");
        return;
    }

    juce::AudioFormatManager formats;
    registerImportFormats(formats);
    // The stream reads the embedded bytes in place (false: no copy), and the reader owns the
    // stream.
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
        std::make_unique<juce::MemoryInputStream>(bytes, static_cast<std::size_t>(size), false)));
    if (reader == nullptr)
    {
        juce::Logger::writeToLog("[VORL] First-run embedded flute import failed: unreadable embedded audio.");
        return;
    }
    // With no loop to fill, this ends without a log line or a marker.
    if (!firstLoop)
        return;

    const auto result = importFrom(*reader, *firstLoop);
    if (!result.imported())
    {
        juce::Logger::writeToLog("[VORL] First-run embedded flute import failed: " + result.error);
        return;
    }
    // The import may have made the loop again, so firstLoop may be stale here.
    const auto loaded = *result.loop;
    // Replaces the window over the whole file that the import has just set.
    const auto windowSet = door.pushWindow(loaded, {fluteWindowStartSeconds, fluteWindowLengthSeconds},
                                           LoopWindowMode::setStartAndLength);
    if (!windowSet.ok())
    {
        juce::Logger::writeToLog(
            "[VORL] First-run embedded flute import loaded, but loop window set failed: " +
            juce::String(windowSet.describe()));
        return;
    }
    // As after any import, Play starts where the window starts.
    engine.setPlaybackPositionSeconds(loaded, fluteWindowStartSeconds);
    juce::Logger::writeToLog("[VORL] First-run embedded flute import loaded.");
    if (!writeFirstRunBootstrapMarker())
        juce::Logger::writeToLog(
            "[VORL] First-run embedded flute import loaded but marker write failed; will retry next launch.");
}
} // namespace vorl
