#pragma once

// The editor's session archives: the save and load dialogs, and the jobs they queue, which run on a worker and
// report through the message toast. It is what session documents and the archive callbacks reach of the editor.
// Message thread only; it draws nothing.

#include "state/SessionArchiveJobs.h"
#include "state/SessionEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class VORLEditor;
class VORLProcessor;

namespace vorl
{
class SessionArchives final : private SessionEditor
{
  public:
    SessionArchives(VORLEditor& editor, VORLProcessor& processor);
    ~SessionArchives() override;

    // The chooser is replaceable so that tests pick a file without a dialog: it gets the title, the start file
    // or folder, whether it saves, and what to do with the choice (a default juce::File when cancelled).
    using ArchiveChooser = std::function<void(const juce::String& title, const juce::File& start, bool save,
                                              std::function<void(const juce::File&)> chosen)>;
    ArchiveChooser archiveChooser;
    void showSaveDialog();
    void showLoadDialog();
    // Both queue the archive's job: it runs on a worker, its progress shows in the message toast.
    void onSaveChosen(const juce::File& chosen);
    void onLoadChosen(const juce::File& chosen);
    SessionArchiveJobs& getJobs() { return jobs; }

  private:
    enum class ArchiveDialog
    {
        save,
        load,
    };
    void openArchiveChooser(ArchiveDialog dialog, const juce::String& title, const juce::File& start);

    // SessionEditor
    EditorGlobalValues& getEditorGlobalValues() override;
    LoopControlsMap& getSessionLoopControls() override;
    LoopControls captureCurrentLoopControls() override;
    bool isLoopMode() override;
    void validateSelectedLoopParameter() override;
    void pushGlobalControls() override;
    std::optional<VoiceHandle> getSelectedLoop() override;
    void reconcileLoopViews() override;
    void selectLoop(VoiceHandle loop) override;
    void pruneRemovedLoops() override;
    void pushSelectedLoopSettings() override;
    void repaintEditor() override;
    void showActionToast(const juce::String& verb, const juce::String& noun, ActionOutcome outcome,
                         ToastBurst burst) override;
    void showMessageToast(const juce::String& text, ToastTone tone, double seconds) override;

    VORLEditor& editor;
    // Destroyed before this SessionEditor: its worker is stopped and joined first.
    SessionArchiveJobs jobs;
    std::unique_ptr<juce::FileChooser> saveArchiveDialog, loadArchiveDialog; // at most one of each
};
} // namespace vorl
