// Audio dropped on the window as files or as a text naming a path, and the message toast that answers it.
#include "editor/AudioDropTarget.h"

#include "editor/DropImport.h"
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

namespace vorl
{
namespace
{
// Seconds a toast stays up, graded by how much there is to read: the two brief refusals get 2.8,
// the ones that carry a path, an extension or an error text 3.2, and the .alc advice 4.2.
constexpr double shortErrorSeconds = 2.8;
constexpr double errorSeconds = 3.2;
constexpr double containerErrorSeconds = 4.2;
constexpr double importedSeconds = 2.0;

void logDrop(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

AudioDropTarget::AudioDropTarget(VORLEditor& e, VORLProcessor& p) : editor(e), processor(p) {}

void AudioDropTarget::logHostAndWrapper()
{
    logDrop(juce::String("[drop] host=") + juce::PluginHostType().getHostDescription() +
            " wrapper=" + getWrapperTypeName(static_cast<int>(juce::PluginHostType::getPluginLoadedAs())));
}

// Shows only the toasts. Each caller writes its own log line next to the call, because the log
// names a reason the user does not see.
void AudioDropTarget::showDropFailure(const juce::String& text, double seconds)
{
    editor.showMessageToast(text, ToastTone::error, seconds);
    editor.showActionToast("loading", "audio", ActionOutcome::failed, ToastBurst::particles);
}

// Any non-empty list is welcome here, whatever its count or types, so a wrong drop still reaches
// handleDroppedFiles and gets an answer instead of being ignored silently.
bool AudioDropTarget::isInterestedInFileDrag(const juce::StringArray& files)
{
    return !files.isEmpty();
}

// Does not look for a path yet: any text that is not blank is taken, and resolveDroppedText
// decides after the drop.
bool AudioDropTarget::isInterestedInTextDrag(const juce::String& text)
{
    return text.trim().isNotEmpty();
}

void AudioDropTarget::handleDroppedFiles(const juce::StringArray& files, const juce::String& kind)
{
    const auto first = files.isEmpty() ? juce::String("<none>") : juce::File(files[0]).getFullPathName();
    logDrop("[drop] attempt kind=" + kind + " count=" + juce::String(files.size()) +
            " first=" + quoted(makeLogPreview(first)));
    // Counts of 0 and of 2 or more both fall through to the refusal, so a drop of several files
    // imports none of them rather than just the first.
    if (files.size() == 1)
    {
        importDroppedAudioFile(juce::File(files[0]), kind);
        return;
    }
    showDropFailure("Drop exactly one audio file.", shortErrorSeconds);
    logDrop("[drop] rejected: expected exactly one file.");
}

void AudioDropTarget::handleDroppedText(const juce::String& text)
{
    logDrop("[drop] attempt kind=text chars=" + juce::String(text.length()) +
            " preview=" + quoted(makeLogPreview(text)));
    // A file in the result existed when the text was read; without one, the reason is always
    // filled in and can be shown as it is.
    const auto resolved = resolveDroppedText(text);
    if (resolved.file)
    {
        importDroppedAudioFile(*resolved.file, "text");
        return;
    }
    showDropFailure(resolved.reason, errorSeconds);
    logDrop("[drop] rejected text payload: " + resolved.reason +
            " firstCandidate=" + quoted(makeLogPreview(resolved.firstCandidate)));
}

// The checks run in a fixed order and the first that fails decides the message. Every exit has
// already shown its toast and written its log line, which is why both handlers above ignore the
// returned value.
bool AudioDropTarget::importDroppedAudioFile(const juce::File& file, const juce::String& kind)
{
    auto& loopManager = editor.getLoopManager();
    // Read once, before the checks: the same handle is the target of the import and is later
    // compared with the loop the import returns.
    const auto selected = loopManager.getSelectedLoop();
    const auto path = file.getFullPathName();
    // Lower case is needed because both extension tests below compare exactly: "Take.WAV" gives
    // ".wav" and passes.
    const auto extension = file.getFileExtension().toLowerCase();
    if (!selected)
    {
        showDropFailure("No loop selected. Select a loop, then drop audio.", shortErrorSeconds);
        logDrop("[drop] rejected kind=" + kind + " reason=no-selected-loop");
        return false;
    }
    // Comes before the general extension test, which would also refuse .alc but without saying
    // what to drag instead.
    if (extension == ".alc")
    {
        showDropFailure("Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.",
                        containerErrorSeconds);
        logDrop("[drop] rejected kind=" + kind + " reason=alc-container path=" + quoted(path));
        return false;
    }
    // A path from a dropped text was already tested in resolveDroppedText, but for files dropped
    // directly this is the first look at the disk.
    if (!file.existsAsFile())
    {
        showDropFailure("Dropped file does not exist: " + path, errorSeconds);
        logDrop("[drop] rejected kind=" + kind + " reason=missing-file path=" + quoted(path));
        return false;
    }
    if (!isAcceptedAudioExtension(extension))
    {
        showDropFailure("Unsupported file type (" + extension + "). Use WAV/AIFF/FLAC/MP3/OGG/M4A/CAF.",
                        errorSeconds);
        logDrop("[drop] rejected kind=" + kind + " reason=unsupported-extension path=" + quoted(path));
        return false;
    }

    // The loop keeps the values the footer shows for it.
    const auto parameters = editor.captureCurrentLoopControls().parameters;
    const auto imported = processor.audioImporter().importFile(file, *selected, parameters);
    juce::String line = "[drop] import kind=" + kind + " file=" + quoted(path) +
                        " success=" + (imported.imported() ? "1" : "0");
    // Tested apart from success, so an error text that accompanies a successful import is logged
    // too.
    if (imported.error.isNotEmpty())
        line += " error=" + quoted(imported.error);
    logDrop(line);
    // The toast must never be blank, so a failure without an error text gets a general sentence.
    if (!imported.imported())
    {
        showDropFailure(imported.error.isNotEmpty() ? imported.error
                                                    : juce::String("Failed to import dropped audio."),
                        errorSeconds);
        return false;
    }
    // The loop may be read only here, after the failed case has returned. It need not be the
    // selected one: the selection moves below when the handles differ, and the editor is given
    // this handle, not the old one.
    const auto result = *imported.loop;
    loopManager.refreshLoopsKeepingSelection();
    if (!sameVoiceHandle(result, *selected))
        loopManager.selectLoop(result);
    editor.takeImportedWindow(result);
    editor.showMessageToast("Imported audio: " + file.getFileName(), ToastTone::info, importedSeconds);
    return true;
}
} // namespace vorl
