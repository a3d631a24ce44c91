#include "controls/ParameterKinds.h"

#include <algorithm>

namespace vorl
{
void writeParameterKindValue(VoiceParameters& p, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged,
                             bool& startChanged) noexcept
{
    if (!isLoopKind(kind))
        return;
    if (const auto slot = inputSlotOfKind(kind))
    {
        const int source = sources[*slot];
        if (source >= 1 && source <= static_cast<int>(maxLoopCount))
            p.loopInputPercentByLoopNumber[static_cast<std::size_t>(source - 1)] =
                std::clamp(value, 0.0, 100.0);
        return;
    }
    parameterRow(kind).writeLoopValue(p, value);
    if (kind == ParameterKind::loopLength)
        lengthChanged = true;
    if (kind == ParameterKind::loopStart)
        startChanged = true;
}

void writeModulatedKindValue(LoopControls& controls, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged,
                             bool& startChanged) noexcept
{
    if (!isLoopKind(kind) || !isModulatableKind(kind))
        return;
    writeParameterKindValue(controls.parameters, kind, value, sources, lengthChanged, startChanged);
    if (kind == ParameterKind::loopLength)
        controls.loopLengthChanged = true;
    if (kind == ParameterKind::loopStart)
        controls.loopStartChanged = true;
}
} // namespace vorl
