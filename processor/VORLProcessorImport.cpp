// Audio-file import into a loop, and the standalone app's first-run flute sample.
#include "processor/VORLProcessor.h"

#include "processor/AudioFileImport.h"
#include "resources/EmbeddedAssets.h"
#include "state/FirstRunMarker.h"

#include <new>

namespace
{
constexpr double fluteWindowStartSeconds = 15.0;
constexpr double fluteWindowLengthSeconds = 10.0;
constexpr std::uint64_t paddedFrameLimit = 0x100000000ull; // a loop's frames are counted in 32 bits

bool fail(juce::String* error, const juce::String& text)
{
    if (error != nullptr)
        *error = text;
    return false;
}
} // namespace

void VORLProcessor::setImportMemoryBudget(std::uint64_t bytes) noexcept
{
    importMemoryBudget.store(bytes, std::memory_order_relaxed);
}

bool VORLProcessor::importAudioFile(const juce::File& file, vorl::VoiceHandle loop,
                                    vorl::VoiceHandle* outLoop, const vorl::VoiceParameters* parameters,
                                    juce::String* error)
{
    juce::AudioFormatManager formats;
    vorl::registerImportFormats(formats);
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return fail(error, vorl::importUnreadableText);
    return importAudioIntoLoop(*reader, loop, outLoop, parameters, error);
}

bool VORLProcessor::importAudioIntoLoop(juce::AudioFormatReader& reader, vorl::VoiceHandle loop,
                                        vorl::VoiceHandle* outLoop, const vorl::VoiceParameters* parameters,
                                        juce::String* error)
{
    if (!isEngineReady())
        return fail(error, "Engine loop is not ready");
    const auto* record = findLoop(loop);
    if (record == nullptr)
        return fail(error, "Selected loop is no longer active");
    const int loopNumber = record->loopNumber;
    const auto before = engine.getLoopState(loop);
    const bool wasPlaying = before.status == vorl::EngineStatus::ok && before.isPlaying;

    // Before anything large is allocated, and before the length is judged: a header may claim far more audio
    // than the file holds.
    if (!vorl::declaredLengthFitsStream(reader))
        return fail(error, vorl::importDecodeText);
    const auto length = reader.lengthInSamples;
    if (length < 1 || length > vorl::longestImportFrames)
        return fail(error, vorl::importLengthText);
    if (reader.numChannels == 0)
        return fail(error, vorl::importDecodeText);

    const double engineRate = loopCreationSampleRate();
    const auto pad = vorl::importPadFrames(engineRate);
    const auto paddedFrames = static_cast<std::uint64_t>(length) + 2u * static_cast<std::uint64_t>(pad);
    if (paddedFrames >= paddedFrameLimit)
        return fail(error, vorl::importTooLongText);
    const bool recreates = std::min(record->left.size(), record->right.size()) != paddedFrames;

    auto budget = importMemoryBudget.load(std::memory_order_relaxed);
    if (budget == 0)
        budget = vorl::defaultImportMemoryBudgetBytes();
    if (vorl::importPeakBytes(reader, paddedFrames, recreates) > budget)
        return fail(error, vorl::importMemoryText);

    // Everything that can run out of memory happens here, while audio plays and the loop is untouched.
    auto decoded = vorl::decodePadded(reader, static_cast<std::uint32_t>(length), pad);
    if (!decoded.audio)
        return fail(error, decoded.failure == vorl::DecodeFailure::outOfMemory ? vorl::importMemoryText
                                                                               : vorl::importDecodeText);
    auto& audio = *decoded.audio;
    std::vector<double> newLeft;
    std::vector<double> newRight;
    try
    {
        if (recreates)
        {
            newLeft.assign(audio.frames, 0.0);
            newRight.assign(audio.frames, 0.0);
        }
    }
    catch (const std::bad_alloc&)
    {
        return fail(error, vorl::importMemoryText);
    }

    const StructuralChange change(*this);
    // A host's state restore may have replaced the loop while the file was decoded.
    record = findLoop(loop);
    if (record == nullptr)
    {
        publishControlStateNow();
        return fail(error, "Selected loop is no longer active");
    }
    if ((std::min(record->left.size(), record->right.size()) != audio.frames) != recreates)
    {
        publishControlStateNow();
        return fail(error, "Failed to recreate loop buffer for imported audio");
    }

    vorl::VoiceHandle target = loop;
    if (recreates)
    {
        grid.releaseGridNotesForVoice(loop);
        if (engine.destroyLoop(loop) != vorl::EngineStatus::ok)
        {
            publishControlStateNow();
            return fail(error, "Failed to resize target loop");
        }
        loopListChanges.forgetLoop(loop);
        forgetLoopControls(loop);
        loops.eraseIf([loop](const vorl::LoopRecord& r) { return vorl::sameVoiceHandle(r.handle, loop); });
        loopListChanges.publishVoiceHandles();
        prunePendingTransport();

        // The buffers exist already, so nothing here can run out of memory and lose the loop.
        const auto created = loopListChanges.createLoopOver(std::move(newLeft), std::move(newRight),
                                                            static_cast<double>(length) / engineRate,
                                                            newLoopWindowStartSeconds, loopNumber);
        if (!created.loop)
        {
            publishControlStateNow();
            return fail(error, "Failed to recreate loop buffer for imported audio");
        }
        target = *created.loop;
    }

    const auto status =
        engine.loadLoopAudio(target, vorl::LoopAudioSource{audio.left.data(), audio.right.data(),
                                                           audio.frames, reader.sampleRate});
    if (status == vorl::EngineStatus::ok)
    {
        if (parameters != nullptr)
            pushLoopValues(target, *parameters, vorl::LoopWindowMode::leaveWindow);
        // A loop's seconds count at the rate its audio was recorded at, here the file's.
        const double loopRate = reader.sampleRate;
        const double windowStartSeconds = static_cast<double>(pad) / loopRate;
        pushWindow(target, {windowStartSeconds, static_cast<double>(length) / loopRate},
                   vorl::LoopWindowMode::setStartAndLength);
        // Loading left the play head on the buffer's first frame, outside the window, which would wrap it in
        // at ten seconds modulo the window's length: Play starts where the window starts.
        engine.setPlaybackPositionSeconds(target, windowStartSeconds);
        // The loop's LFO cells start afresh with its new audio.
        if (const auto values = makeVoiceParameters(target))
            requestLoopControls(target, vorl::makeLoopControls(*values));
        if (wasPlaying)
            engine.applyTransportAction(target, vorl::TransportAction::Play);
        refreshInputRouting();
    }
    publishControlStateNow();

    if (status != vorl::EngineStatus::ok)
        return fail(error, "Engine rejected imported audio (status code " +
                               juce::String(static_cast<int>(status)) + ")");
    if (outLoop != nullptr)
        *outLoop = target;
    return true;
}

void VORLProcessor::importFirstRunSample()
{
    const auto resolved = getResolvedWrapperType();
    if (resolved != wrapperType_Standalone)
    {
        juce::Logger::writeToLog(
            juce::String("[VORL] First-run embedded flute import skipped by startup policy.") + " wrapper=" +
            getWrapperTypeName(wrapperType) + " resolved_wrapper=" + getWrapperTypeName(resolved));
        return;
    }
    if (vorl::readFirstRunBootstrapMarker())
    {
        juce::Logger::writeToLog("[VORL] First-run embedded flute import skipped (already completed).");
        return;
    }
    int size = 0;
    const char* bytes = vorl::getEmbeddedAssetByFileName("flute.wav", size);
    if (bytes == nullptr || size <= 0)
    {
        juce::Logger::writeToLog("[VORL] First-run embedded flute import missing binary resource: flute.wav");
        return;
    }

    juce::AudioFormatManager formats;
    vorl::registerImportFormats(formats);
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
        std::make_unique<juce::MemoryInputStream>(bytes, static_cast<std::size_t>(size), false)));
    if (reader == nullptr)
    {
        juce::Logger::writeToLog("[VORL] First-run embedded flute import failed: unreadable embedded audio.");
        return;
    }
    if (loops.empty())
        return;

    vorl::VoiceHandle loaded;
    juce::String error;
    if (!importAudioIntoLoop(*reader, loops[0].handle, &loaded, nullptr, &error))
    {
        juce::Logger::writeToLog("[VORL] First-run embedded flute import failed: " + error);
        return;
    }
    const auto windowSet = pushWindow(loaded, {fluteWindowStartSeconds, fluteWindowLengthSeconds},
                                      vorl::LoopWindowMode::setStartAndLength);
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
    if (!vorl::writeFirstRunBootstrapMarker())
        juce::Logger::writeToLog(
            "[VORL] First-run embedded flute import loaded but marker write failed; will retry next launch.");
}
