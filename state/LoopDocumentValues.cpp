#include "state/LoopDocumentValues.h"

#include "controls/ControlClamps.h"
#include "controls/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace vorl
{
namespace
{
constexpr double defaultBassNote = 36.0;
constexpr int highestNote = 127;

std::string numberText(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// A value outside lowest..highest (NaN included) is put back from without.
void leaveOutBeyond(double& saved, double without, double lowest, double highest, const char* key,
                    std::vector<std::string>& leftOut)
{
    if (lowest <= saved && saved <= highest)
        return;
    leftOut.push_back(std::string(key) + " " + numberText(saved) + " lies outside " + numberText(lowest) +
                      ".." + numberText(highest) + ", so it opens with " + numberText(without));
    saved = without;
}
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

double documentPlaybackRate(double rate) noexcept
{
    const auto& row = parameterRow(ParameterKind::rate);
    return std::isnan(rate) ? row.defaultValue : std::clamp(rate, row.minimum, row.maximum);
}

std::vector<std::string> leaveOutUnfitLoopValues(VoiceParameters& saved, const VoiceParameters& without,
                                                 const LoopAudioFrames& audio)
{
    std::vector<std::string> leftOut;
    const auto& rate = parameterRow(ParameterKind::rate);
    leaveOutBeyond(saved.playbackRate, without.playbackRate, rate.minimum, rate.maximum, "playbackRate",
                   leftOut);
    // The length control's own top is a new loop's; the editor lets a loop's length reach its audio's. Its
    // shortest, in whole frames at another rate, can fall a frame short of it.
    double shortest = parameterRow(ParameterKind::loopLength).minimum;
    double longest = std::numeric_limits<double>::max();
    if (audio.frames > 0 && audio.frameRate > 0.0)
    {
        shortest -= 1.0 / audio.frameRate;
        longest = audio.frames / audio.frameRate;
    }
    leaveOutBeyond(saved.loopLengthSeconds, without.loopLengthSeconds, shortest, longest, "loopLengthSeconds",
                   leftOut);
    return leftOut;
}
} // namespace vorl
