// Audio dropped on the window as files or as a text naming a path, and the message toast that answers it.
#include "editor/VORLEditor.h"

#include "editor/DropImport.h"
#include "editor/ParameterKindTable.h"
#include "processor/VORLProcessor.h"

namespace
{
// Seconds a toast stays up. The .alc refusal, the longest fixed text, gets the longest time.
constexpr double shortErrorSeconds = 2.8;
constexpr double errorSeconds = 3.2;
constexpr double containerErrorSeconds = 4.2;
constexpr double importedSeconds = 2.0;
constexpr double shortestToastSeconds = 0.2;

void logDrop(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

void VORLEditor::showMessageToast(const juce::String& text, vorl::ToastTone tone, double seconds)
{
    // The expiry is an absolute time on the processor's clock, so it has to be compared with
    // nowSeconds() and not with editorNow(). A toast asked for 0 s at 100.0 expires at 100.2.
    messageToast.show(text, tone, nowSeconds() + std::max(seconds, shortestToastSeconds));
}

// Shows the reason in the message toast and marks the loading action as failed. It writes no log
// line; the callers do that, with details the toast leaves out.
void VORLEditor::showDropFailure(const juce::String& text, double seconds)
{
    showMessageToast(text, vorl::ToastTone::error, seconds);
    showActionToast("loading", "audio", vorl::ActionOutcome::failed, vorl::ToastBurst::particles);
}

bool VORLEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Type and count are not checked during the drag, so a wrong drop is taken and then answered
    // with a reason.
    return !files.isEmpty();
}

void VORLEditor::filesDropped(const juce::StringArray& files, int, int)
{
    // The drop position is ignored: the audio goes to the selected loop, not to the one under the
    // mouse. The second argument only labels the log lines.
    handleDroppedFiles(files, "files");
}

bool VORLEditor::isInterestedInTextDrag(const juce::String& text)
{
    return text.trim().isNotEmpty();
}

void VORLEditor::textDropped(const juce::String& text, int, int)
{
    handleDroppedText(text);
}

void VORLEditor::handleDroppedFiles(const juce::StringArray& files, const juce::String& kind)
{
    const auto first = files.isEmpty() ? juce::String("<none>") : juce::File(files[0]).getFullPathName();
    logDrop("[drop] attempt kind=" + kind + " count=" + juce::String(files.size()) +
            " first=" + quoted(vorl::makeLogPreview(first)));
    // An empty list and a list of several files are refused alike; nothing is imported from a
    // multiple drop.
    if (files.size() == 1)
    {
        importDroppedAudioFile(juce::File(files[0]), kind);
        return;
    }
    showDropFailure("Drop exactly one audio file.", shortErrorSeconds);
    logDrop("[drop] rejected: expected exactly one file.");
}

void VORLEditor::handleDroppedText(const juce::String& text)
{
    logDrop("[drop] attempt kind=text chars=" + juce::String(text.length()) +
            " preview=" + quoted(vorl::makeLogPreview(text)));
    // Gives either a file or a reason. Existence and extension are left to importDroppedAudioFile,
    // so a path dropped as text passes the same checks as a dropped file.
    const auto resolved = vorl::resolveDroppedText(text);
    if (resolved.file)
    {
        importDroppedAudioFile(*resolved.file, "text");
        return;
    }
    showDropFailure(resolved.reason, errorSeconds);
    logDrop("[drop] rejected text payload: " + resolved.reason +
            " firstCandidate=" + quoted(vorl::makeLogPreview(resolved.firstCandidate)));
}

// Returns true only after an import. The first check that fails decides the one message shown, and
// a refusal leaves the loop as it was.
bool VORLEditor::importDroppedAudioFile(const juce::File& file, const juce::String& kind)
{
    const auto selected = loopManager.getSelectedLoop();
    const auto path = file.getFullPathName();
    const auto extension = file.getFileExtension().toLowerCase();
    if (!selected)
    {
        showDropFailure("No loop selected. Select a loop, then drop audio.", shortErrorSeconds);
        logDrop("[drop] rejected kind=" + kind + " reason=no-selected-loop");
        return false;
    }
    // Tested before existence and type, so a .alc gets the advice on what to drag instead of a
    // general refusal.
    if (extension == ".alc")
    {
        showDropFailure("Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.",
                        containerErrorSeconds);
        logDrop("[drop] rejected kind=" + kind + " reason=alc-container path=" + quoted(path));
        return false;
    }
    if (!file.existsAsFile())
    {
        showDropFailure("Dropped file does not exist: " + path, errorSeconds);
        logDrop("[drop] rejected kind=" + kind + " reason=missing-file path=" + quoted(path));
        return false;
    }
    if (!vorl::isAcceptedAudioExtension(extension))
    {
        showDropFailure("Unsupported file type (" + extension + "). Use WAV/AIFF/FLAC/MP3/OGG/M4A/CAF.",
                        errorSeconds);
        logDrop("[drop] rejected kind=" + kind + " reason=unsupported-extension path=" + quoted(path));
        return false;
    }

    // The loop keeps the values the footer shows for it.
    const auto parameters = vorl::makeVoiceParametersFromUi(captureCurrentLoopSettings());
    const auto imported = processor.audioImporter().importFile(file, *selected, parameters);
    juce::String line = "[drop] import kind=" + kind + " file=" + quoted(path) +
                        " success=" + (imported.imported() ? "1" : "0");
    // An error text is logged whatever the outcome; the toast shows it only when the import
    // failed.
    if (imported.error.isNotEmpty())
        line += " error=" + quoted(imported.error);
    logDrop(line);
    if (!imported.imported())
    {
        showDropFailure(imported.error.isNotEmpty() ? imported.error
                                                    : juce::String("Failed to import dropped audio."),
                        errorSeconds);
        return false;
    }
    const auto result = *imported.loop;
    // The import can answer with another handle than the one passed in. The loop list is refreshed
    // first, then the selection follows the returned handle.
    loopManager.refreshLoopsKeepingSelection();
    if (!vorl::sameVoiceHandle(result, *selected))
        loopManager.selectLoop(result);
    // The import set the window; the engine takes it at its next block, the published values have it now.
    syncSelectedLoop();
    // The sync above has to come first: without it the fields would still hold the window from
    // before the import, and this push would submit that one.
    pushSelectedLoopSettings();
    showMessageToast("Imported audio: " + file.getFileName(), vorl::ToastTone::info, importedSeconds);
    return true;
}
