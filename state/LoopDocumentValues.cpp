#include "state/LoopDocumentValues.h"

#include "controls/ControlClamps.h"
#include "controls/ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr double defaultBassNote = 36.0;
constexpr int highestNote = 127;
} // namespace

std::int32_t hzToNote(double hz) noexcept
{
    if (!(hz > 0.0))
        return static_cast<std::int32_t>(defaultBassNote);
    const double note = roundHalfToEven(12.0 * std::log2(hz / 440.0) + 69.0);
    return static_cast<std::int32_t>(std::clamp(note, 0.0, static_cast<double>(highestNote)));
}

double bassFrequencyOnNote(double hz) noexcept
{
    return frequencyOfMidiNote(hzToNote(hz));
}

LoopControls loopDocumentValues(const LoopControls& controls) noexcept
{
    // A fresh block, so that whatever documents and the footer do not hold stays at its default.
    LoopControls values;
    values.parameters = controls.parameters;
    values.parameters.tapeBassFrequency = bassFrequencyOnNote(controls.parameters.tapeBassFrequency);
    values.loopLengthChanged = controls.loopLengthChanged;
    values.loopStartChanged = controls.loopStartChanged;
    values.lfos = controls.lfos;
    return values;
}
} // namespace vorl
