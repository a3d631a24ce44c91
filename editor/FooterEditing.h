#pragma once

#include "controls/GlobalControls.h"
#include "controls/ParameterKind.h"
#include "editor/FooterNumbers.h"
#include "editor/LfoEditing.h"

#include <array>
#include <cstdint>

class VORLEditor;
class VORLProcessor;

namespace vorl
{
class EditorLoopValues;

// The footer's editing: which kind is selected, stepping, typed values, drags, the host's view of an edit,
// the LFO cells edited from the keys, and the global values with their read-back. A loop kind's edit goes
// to the store through EditorLoopValues. The global values are the editor's copy, which presets and session
// documents read and write whole; an edit sends only the value and the cell it changed, so a change of
// another global from another road holds. Message thread only.
class FooterEditing
{
  public:
    FooterEditing(VORLEditor& editor, VORLProcessor& processor, EditorLoopValues& loopValues);

    // The LFO's bounds as adjustLfoBound numbers them, and its period.
    enum LfoPart
    {
        lfoMinimum = 0,
        lfoMaximum = 1,
        lfoPeriod = 2,
    };

    void selectNextLoopParameter(int direction);
    void selectNextGlobalParameter(int direction);
    double stepAcceleration(double amount, int direction);
    void adjustSelectedParameter(double amount);
    void setParameterFromText(int kind, double value);
    void setParameterFromDragFraction(double fraction);
    void endBackgroundDrag();
    void notifyHostParameter(int kind);
    bool beginValueEntry();
    void commitValueEntry();
    void cancelValueEntry();
    LengthQuantizeContext getLengthQuantize() const;

    // LFO cells: per-loop kinds the selected loop's, global kinds the editor's.
    const ParameterLfo& lfoCellOf(int kind) const;
    void toggleSelectedParameterLfo();
    void adjustSelectedLfo(double amount, LfoPart part);

    // Every global value to the processor, as a session or a preset sets them.
    void pushGlobalControls();
    // The published global values and cells into the editor's, but those of the editor's own requests that
    // the snapshot does not show yet; true when one changed.
    bool readBackGlobals();
    // The global kinds' LFO cells: laid out around today's values, then what the processor publishes.
    void startGlobalLfos();

  private:
    KindLimits kindLimits(int kind) const;
    // Stores a kind's value, limited to its range and steps: a loop kind staged for the selected loop, a
    // global kind in the editor's values. The caller sends it.
    void setParameterValue(int kind, double value);
    void storeEditValue(int kind, double value);
    // A loop kind goes to the store and the host hears of it; a global kind goes with the global values.
    void sendEdit(int kind);
    // A changed LFO cell, sent the same way.
    void sendCell(int kind, const ParameterLfo& cell);
    // A global kind's value or cell into the editor's and into the change that sendStagedGlobals sends.
    void stageGlobalValue(int kind, double value);
    void stageGlobalCell(int kind, const ParameterLfo& cell);
    void sendStagedGlobals();

    VORLEditor& editor;
    VORLProcessor& processor;
    EditorLoopValues& loopValues;
    StepAcceleration acceleration;
    int valueEntryKind = 47;
    double valueEntryStartValue = 0.0;
    GlobalControlsChange stagedGlobals;
    bool hasStagedGlobals = false;
    // By kind, the sequence of the editor's newest request that named the global value, and the cell:
    // read-back leaves the editor's own while the published snapshot's echo is older.
    std::array<std::uint64_t, parameterKindCount> valueSentAt{};
    std::array<std::uint64_t, parameterKindCount> cellSentAt{};
};
} // namespace vorl
