#include "state/SessionArchiveDialogs.h"

#include "state/SessionArchive.h"
#include "state/SessionDocuments.h"
#include "processor/VORLProcessor.h"

namespace vorl
{
juce::String makeDefaultSessionArchiveName(bool standalone, juce::Time now)
{
    return standalone ? "vorl_" + now.formatted("%Y%m%d_%H%M%S") + ".zip"
                      : "vorl-" + now.formatted("%y%m%d%H%M%S") + ".zip";
}

juce::File withZipExtension(const juce::File& chosen)
{
    if (chosen.getFileName().endsWithIgnoreCase(".zip"))
        return chosen;
    return chosen.withFileExtension(".zip");
}

void onSaveSessionArchiveChosen(SessionEditor& editor, VORLProcessor& processor, const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    const auto file = withZipExtension(chosen);

    SessionArchiveWriteRequest request;
    request.globalState = buildSessionGlobalState(editor, processor);
    request.loopUiStates = buildSessionLoopUiStates(editor, processor);
    if (const auto selected = editor.getSelectedLoop())
        request.selectedLoopKey = voiceHandleKey(*selected);

    juce::String error;
    if (SessionArchive::write(processor, file, request, &error))
    {
        editor.showActionToast("saving", "session", false, true);
        return;
    }
    if (error.isEmpty())
        error = "Failed to save session archive.";
    juce::Logger::writeToLog("[session_archive] save failed: " + error);
    editor.showActionToast("saving", "session", true, true);
}

void onLoadSessionArchiveChosen(SessionEditor& editor, VORLProcessor& processor, const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    SessionArchiveLoadResult result;
    if (!SessionArchive::read(processor, chosen, result))
    {
        const auto message = result.errorText.isNotEmpty() ? result.errorText
                                                           : juce::String("Failed to load session archive.");
        juce::Logger::writeToLog("[session_archive] load failed: " + message);
        editor.showActionToast("loading", "session", true, true);
        return;
    }

    editor.refreshLoops(false);
    applySessionGlobalState(editor, processor, result.globalState);
    applySessionLoopUiStates(editor, result.loopUiStates);
    if (result.selectedLoop)
        editor.selectLoop(*result.selectedLoop);
    editor.pruneRemovedLoops();
    editor.pushSelectedLoopSettings();
    editor.repaintEditor();

    if (!result.errors.isEmpty())
    {
        juce::Logger::writeToLog(
            "[session_archive] load partial: loaded=" + juce::String(result.loadedLoopCount) + "/" +
            juce::String(result.manifestLoopCount) + " errors=" + result.errors.joinIntoString(" | "));
        editor.showActionToast("loading", "session", true, true);
        return;
    }
    editor.showActionToast("loading", "session", false, true);
}
} // namespace vorl
