#pragma once

#include "editor/FooterNumbers.h"
#include "editor/LfoEditing.h"

#include <cstdint>

class VORLEditor;
class VORLProcessor;

namespace vorl
{
class EditorLoopValues;

// The footer's editing: which kind is selected, stepping, typed values, drags, the host's view of an edit,
// the LFO cells edited from the keys, and the global values with their read-back. A loop kind's edit goes
// to the store through EditorLoopValues; the global values stay the editor's, as presets and session
// documents copy them whole. Message thread only.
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

    // The global values: handed whole to the processor, read back while no push of the editor's waits.
    void pushGlobalControls();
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

    VORLEditor& editor;
    VORLProcessor& processor;
    EditorLoopValues& loopValues;
    StepAcceleration acceleration;
    int valueEntryKind = 47;
    double valueEntryStartValue = 0.0;
    // The sequence of the editor's newest global push: read-back leaves the values while the published
    // snapshot's echo is older.
    std::uint64_t globalsRequestSequence = 0;
};
} // namespace vorl
