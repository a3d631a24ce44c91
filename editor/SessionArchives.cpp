/*
 * Puts up the save and load dialogs, queues the chosen file with the archive jobs, and answers
 * what those jobs ask of the editor. Both dialogs go through openArchiveChooser, which ends in one
 * callback that leads to onSaveChosen or onLoadChosen, whether a native dialog or the replaceable
 * chooser ran. The SessionEditor overrides further down forward to the editor, its loop values or
 * its loop manager and keep no state here.
 */
#include "editor/SessionArchives.h"

#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"
#include "state/SessionArchiveDialogs.h"

namespace vorl
{
// The jobs are given this object while it is still being built. The editor reference is declared
// before them, so it is already bound when their constructor runs.
SessionArchives::SessionArchives(VORLEditor& e, VORLProcessor& processor)
    : editor(e), jobs(*this, processor.loopList())
{
}

// Members go in reverse order of declaration: the two dialogs first, then the jobs.
SessionArchives::~SessionArchives() = default;

void SessionArchives::showSaveDialog()
{
    const auto name = makeDefaultSessionArchiveName(editor.isStandalone(), juce::Time::getCurrentTime());
    // The start is a file that need not exist yet, so the dialog opens in the documents folder
    // with the name filled in.
    openArchiveChooser(ArchiveDialog::save, "Save Session Archive",
                       juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile(name));
}

void SessionArchives::showLoadDialog()
{
    // Loading starts from the folder itself, with no name suggested.
    openArchiveChooser(ArchiveDialog::load, "Load Session Archive",
                       juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
}

void SessionArchives::openArchiveChooser(ArchiveDialog which, const juce::String& title,
                                         const juce::File& start)
{
    const bool save = which == ArchiveDialog::save;
    // A dialog can outlive the editor: its callback holds only a weak pointer.
    juce::Component::SafePointer<VORLEditor> safe(&editor);
    // Reaches the sessions through the editor instead of capturing this, so one weak pointer
    // covers both. Everything is captured by value, because the callback runs after this method
    // has returned.
    auto finished = [safe, save](const juce::File& chosen)
    {
        if (safe == nullptr)
            return;
        if (save)
            safe->getSessions().onSaveChosen(chosen);
        else
            safe->getSessions().onLoadChosen(chosen);
    };
    // A replacement chooser takes over completely: no juce::FileChooser is made and neither dialog
    // member changes.
    if (archiveChooser)
    {
        archiveChooser(title, start, save, std::move(finished));
        return;
    }

    // launchAsync returns at once and the chooser must live until its callback, so a member owns
    // it. Asking again for the same kind of dialog destroys the earlier chooser.
    auto& dialog = save ? saveArchiveDialog : loadArchiveDialog;
    constexpr bool useNativeDialog = true, treatPackagesAsFolders = false;
    dialog =
        std::make_unique<juce::FileChooser>(title, start, "*.zip", useNativeDialog, treatPackagesAsFolders);
    const int flags =
        save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                   juce::FileBrowserComponent::warnAboutOverwriting
             : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    dialog->launchAsync(flags,
                        [safe, save, finished](const juce::FileChooser& chooser)
                        {
                            if (safe == nullptr)
                                return;
                            // The result is copied before the reset below, which destroys the
                            // chooser that the callback's argument refers to.
                            const auto chosen = chooser.getResult();
                            auto& sessions = safe->getSessions();
                            (save ? sessions.saveArchiveDialog : sessions.loadArchiveDialog).reset();
                            finished(chosen);
                        });
}

void SessionArchives::onSaveChosen(const juce::File& chosen)
{
    // A cancelled dialog arrives here too, as a default juce::File, and is passed on to the jobs
    // unchanged.
    jobs.save(chosen);
}

void SessionArchives::onLoadChosen(const juce::File& chosen)
{
    jobs.load(chosen);
}

//==================================================================================================
// What session documents and the archive callbacks need of the editor.

EditorGlobalValues& SessionArchives::getEditorGlobalValues()
{
    return editor.getEditorGlobalValues();
}

LoopControlsMap& SessionArchives::getSessionLoopControls()
{
    // Built from the store when asked: the blocks are the store's values.
    return editor.getLoopValues().sessionRecords();
}

LoopControls SessionArchives::captureCurrentLoopControls()
{
    return editor.captureCurrentLoopControls();
}

bool SessionArchives::isLoopMode()
{
    return editor.isLoopMode();
}

void SessionArchives::validateSelectedLoopParameter()
{
    editor.validateSelectedLoopParameter();
}

void SessionArchives::pushGlobalControls()
{
    editor.pushGlobalControls();
}

std::optional<VoiceHandle> SessionArchives::getSelectedLoop()
{
    return editor.getSelectedLoop();
}

void SessionArchives::reconcileLoopViews()
{
    // The views are matched to the loops first, so the selection is synced against the views that
    // remain.
    editor.getLoopManager().reconcileLoopViews();
    editor.syncSelectedLoop();
}

void SessionArchives::selectLoop(VoiceHandle loop)
{
    editor.selectLoop(loop);
}

void SessionArchives::pruneRemovedLoops()
{
    editor.pruneRemovedLoops();
}

void SessionArchives::pushSelectedLoopSettings()
{
    editor.getLoopValues().pushSessionRecord();
}

void SessionArchives::repaintEditor()
{
    editor.repaint();
}

void SessionArchives::showActionToast(const juce::String& verb, const juce::String& noun,
                                      ActionOutcome outcome, ToastBurst burst)
{
    editor.showActionToast(verb, noun, outcome, burst);
}

void SessionArchives::showMessageToast(const juce::String& text, ToastTone tone, double seconds)
{
    editor.showMessageToast(text, tone, seconds);
}
} // namespace vorl
