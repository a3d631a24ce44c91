/*
 * Lets the user pick a zip file to save a session archive to or load one from, and passes the
 * choice to the session jobs. Both entry points go through openArchiveChooser, which uses an
 * installed chooser function if there is one and otherwise a JUCE file dialog. The dialog runs
 * asynchronously, so the choice arrives later in a callback that first checks that the editor
 * still exists. Once a session's loops have been replaced, the loop views are reconciled before
 * the selection is synchronised.
 */
#include "editor/VORLEditor.h"

#include "processor/VORLProcessor.h"
#include "state/SessionArchiveDialogs.h"

void VORLEditor::showSaveSessionArchiveDialog()
{
    const auto name = vorl::makeDefaultSessionArchiveName(isStandalone(), juce::Time::getCurrentTime());
    openArchiveChooser(ArchiveDialog::save, "Save Session Archive",
                       juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile(name));
}

void VORLEditor::showLoadSessionArchiveDialog()
{
    openArchiveChooser(ArchiveDialog::load, "Load Session Archive",
                       juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
}

void VORLEditor::openArchiveChooser(ArchiveDialog which, const juce::String& title, const juce::File& start)
{
    const bool save = which == ArchiveDialog::save;
    // A dialog can outlive the editor: its callback holds only a weak pointer.
    juce::Component::SafePointer<VORLEditor> safe(this);
    // Both routes, the installed chooser and the JUCE dialog, end in this one callback, so they
    // reach the same handlers.
    auto finished = [safe, save](const juce::File& chosen)
    {
        if (safe == nullptr)
            return;
        if (save)
            safe->onSaveSessionArchiveChosen(chosen);
        else
            safe->onLoadSessionArchiveChosen(chosen);
    };
    if (archiveChooser)
    {
        archiveChooser(title, start, save, std::move(finished));
        return;
    }

    // The member keeps the dialog alive, since launchAsync returns at once and a local chooser
    // would be destroyed while still open.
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
                            // The result is copied before the reset, because the reset destroys
                            // the object that chooser refers to. A cancelled dialog gives an empty
                            // File, which is passed on like any other.
                            const auto chosen = chooser.getResult();
                            (save ? safe->saveArchiveDialog : safe->loadArchiveDialog).reset();
                            finished(chosen);
                        });
}

void VORLEditor::onSaveSessionArchiveChosen(const juce::File& chosen)
{
    sessionJobs.save(chosen);
}

void VORLEditor::onLoadSessionArchiveChosen(const juce::File& chosen)
{
    sessionJobs.load(chosen);
}

void VORLEditor::sessionLoopsReplaced()
{
    loopManager.reconcileLoopViews();
    syncSelectedLoop();
}
