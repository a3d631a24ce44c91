/*
 * Steps, snaps, writes and reads the values shown in the footer. A step function takes a value
 * with a signed amount, whose sign gives the direction and whose size gives the number of steps,
 * and returns the new value limited to its range. Text goes the other way round: editTextForValue
 * writes a value in the unit the user sees, and parseValueText must undo exactly that conversion,
 * so the two change together. Only StepAcceleration keeps state between calls; the rest depends on
 * its arguments alone.
 */
#include "editor/FooterNumbers.h"

#include "controls/LengthQuantize.h"
#include "controls/ParameterTable.h"
#include "editor/ParameterKindTable.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>

namespace vorl
{
namespace
{
constexpr double semitone = 1.0594630943592953; // 2^(1/12)
constexpr double maxRate = 4.0;
// Three octaves below normal speed, or -36 semitones. Nearer to zero than this a step is linear,
// since a pitch scale never reaches zero.
constexpr double minScaleRate = 0.125;

int stepCount(double amount)
{
    // At least one step, so that a small amount such as 0.25 still moves the value. The 1e-9 lets
    // an accelerated 2.9999999999 count as 3.
    return std::max(1, static_cast<int>(std::floor(std::abs(amount) + 1e-9)));
}

int directionOf(double amount)
{
    // Zero counts as upward; stepRateWith returns before it asks, the length steppers do not.
    return amount >= 0.0 ? 1 : -1;
}

std::span<const int> scaleDegrees(int mode)
{
    // Semitones above the octave's root. The closing 12 is also the next octave's 0; such a
    // duplicate does no harm, as the search compares notes by value.
    static constexpr std::array<int, 8> major{0, 2, 4, 5, 7, 9, 11, 12};
    static constexpr std::array<int, 8> minor{0, 2, 3, 5, 7, 8, 10, 12};
    static constexpr std::array<int, 5> interval{0, 4, 7, 11, 12};
    if (mode == 2)
        return minor;
    if (mode == 3)
        return interval;
    return major;
}

// The semitone value l moved n notes along the scale, up when upward.
double stepAlongScale(double l, int n, bool upward, std::span<const int> degrees)
{
    // Each turn first puts a value that lies between notes onto the nearest one, then moves one
    // note on. In the major scale 1 is as far from 0 as from 2: upward it snaps to 2 and goes on
    // to 4, downward it snaps to 0 and goes on to -1.
    for (int i = 0; i < n; ++i)
    {
        const int octave = static_cast<int>(std::floor(l / 12.0));
        double nearest = 0.0, nearestDistance = 1e300;
        double above = 1e300, below = -1e300;
        bool onNote = false;
        for (int j = octave - 8; j <= octave + 8; ++j)
            for (const int degree : degrees)
            {
                const double note = 12.0 * j + degree;
                const double distance = std::abs(note - l);
                onNote = onNote || distance <= 1e-6;
                const bool closer = distance < nearestDistance - 1e-12;
                const bool tie = std::abs(distance - nearestDistance) <= 1e-12;
                // A tie goes to the note that lies in the direction of travel.
                if (closer || (tie && (upward ? note > nearest : note < nearest)))
                {
                    nearest = note;
                    nearestDistance = distance;
                }
            }
        if (!onNote)
            l = nearest;
        for (int j = octave - 8; j <= octave + 9; ++j)
            for (const int degree : degrees)
            {
                const double note = 12.0 * j + degree;
                // The 1e-6 margin keeps the note the value stands on from being found as its own
                // neighbour, which would leave the step stuck.
                if (note > l + 1e-6)
                    above = std::min(above, note);
                if (note < l - 1e-6)
                    below = std::max(below, note);
            }
        l = upward ? above : below;
    }
    return l;
}

// Shared by both rate steppers: the linear zone around zero, else the semitone step the caller gives.
template <typename SemitoneStep> double stepRateWith(double rate, double amount, SemitoneStep step)
{
    double r = std::clamp(rate, -maxRate, maxRate);
    if (amount == 0.0)
        return r;
    const double s = r >= 0.0 ? 1.0 : -1.0;
    const int d = directionOf(amount);
    const int n = stepCount(amount);
    const bool towardsZero = s * d < 0.0;
    const double magnitude = std::abs(r);
    // At 0.125 itself the direction decides: towards zero the step is linear, away from zero it
    // follows the scale. Steps in the linear zone can pass through zero and change the sign, so 0
    // stepped down gives -0.01.
    if (magnitude < minScaleRate || (magnitude <= 0.125000001 && towardsZero))
    {
        // In hundredths, so that 0.125 - 0.01 lands on the half it is meant to round from.
        const double hundredths = roundHalfAwayFromZero(r * 100.0 + d * n);
        return std::clamp(hundredths / 100.0, -maxRate, maxRate);
    }
    // The scale works on the magnitude, as semitones from rate 1, so up in pitch means away from
    // zero. A rate of -2 stepped by +1 is 12 semitones moving down: in the major scale it reaches
    // 11, and the result is about -1.888.
    const double l = step(magnitude <= 1e-12 ? 0.0 : 12.0 * std::log2(magnitude), s * d >= 0.0, n);
    // The lower limit stops a large step towards zero at 0.125 with its sign kept; the next press
    // then enters the linear zone.
    return std::clamp(std::clamp(std::pow(2.0, l / 12.0), minScaleRate, maxRate) * s, -maxRate, maxRate);
}

int decimalsOfStep(double step)
{
    if (!std::isfinite(step))
        return 2;
    if (std::abs(step) < 1e-12)
        return 3;
    // Counts how often the step must be multiplied by ten to become whole: 0.25 gives 2.5, then
    // 25, so two decimals. The cap of 6 ends the loop for steps such as 1/3, and a whole step
    // still gets one decimal.
    int decimals = 0;
    double scaled = std::abs(step);
    while (decimals < 6 && std::abs(scaled - std::round(scaled)) > 1e-9)
    {
        scaled *= 10.0;
        ++decimals;
    }
    return std::max(decimals, 1);
}

juce::String generalNumber(double value)
{
    char buffer[64];
    // to_chars ignores the locale and writes no terminating zero, so the length comes from the
    // returned pointer. Six significant digits always fit the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    return juce::String(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

bool allowedAfterNumber(juce::juce_wchar c)
{
    // Lets a unit follow the number, as in "50 %" or "120 bpm". Digits, points, commas and signs
    // are refused, so "1,5" is rejected as a whole and not read as 1.
    return juce::CharacterFunctions::isWhitespace(c) || juce::CharacterFunctions::isLetter(c) || c == '%' ||
           c == '/' || c == '_';
}
} // namespace

double StepAcceleration::apply(double amount, int direction, double nowMs)
{
    // The window runs from the previous press, not from the start of the series, so a series lasts
    // as long as no gap reaches 160 ms. A change of direction starts again at factor 1.
    if (direction == lastDirection && nowMs - lastStepMs < repeatWindowMs)
        ++repeatCount;
    else
    {
        repeatCount = 0;
        lastDirection = direction;
    }
    lastStepMs = nowMs;
    // The fifth press of a series has a factor of 2 and the 29th reaches 8. As stepCount rounds
    // down, an amount of 1 moves one step for the first four presses and two from the fifth.
    return amount * std::clamp(1.0 + 0.25 * repeatCount, 1.0, 8.0);
}

double LengthQuantizeContext::tempo() const
{
    return quantizeTempo(bpm);
}

double LengthQuantizeContext::unitSeconds() const
{
    if (mode == 0)
        return 0.0;
    // A bar at 120 BPM lasts 4 * 60 / 120 = 2 seconds before the mode's factor. The 0 returned for
    // mode 0 is what the snapping functions take as "no grid".
    return 4.0 * 60.0 / tempo() * lengthQuantizeFactor(mode);
}

double roundHalfAwayFromZero(double value)
{
    return std::round(value);
}

double clampFrequencyHz(double hz)
{
    if (!std::isfinite(hz) || hz <= 0.0)
        return 0.0;
    return std::clamp(hz, 20.0, maxKeepFrequencyHz);
}

double snapLoopLength(double x, double u)
{
    if (u <= 0.0)
        return std::clamp(x, 0.0, maxLoopLengthSeconds);
    // A quantised length is never shorter than one unit. The unit must not exceed
    // maxLoopLengthSeconds, as std::clamp needs its bounds in order.
    x = std::clamp(x, u, maxLoopLengthSeconds);
    // The upper limit wins over the grid: with a unit of 7, 600 rounds to 86 units or 602, and is
    // cut back to 600.
    return std::clamp(std::round(x / u) * u, u, maxLoopLengthSeconds);
}

double snapResetEvery(double x, double u)
{
    x = std::clamp(x, 0.0, maxResetEverySeconds);
    if (u <= 0.0)
        return x;
    // Unlike a loop length, this value may be 0, and exactly half a unit still goes there. With a
    // unit of 2, 1.0 gives 0 and 1.1 gives 2.
    if (x <= u / 2.0)
        return 0.0;
    // A unit longer than the maximum would put the lower bound above the upper one, hence the min.
    return std::clamp(std::round(x / u) * u, std::min(u, maxResetEverySeconds), maxResetEverySeconds);
}

double stepLoopLength(double v, double amount, double u, double maximum)
{
    const int d = directionOf(amount);
    const int n = stepCount(amount);
    if (u > 0.0)
    {
        double g = std::clamp(snapLoopLength(v, u) + d * u * n, u, maxLoopLengthSeconds);
        // Brings the value back onto the grid when it started from the limit. With a unit of 7,
        // 600 stepped down gives 593, which floors to 588. The 1e-9 keeps rounding error from
        // costing or adding a whole unit.
        g = (d > 0 ? std::ceil(g / u - 1e-9) : std::floor(g / u + 1e-9)) * u;
        return std::clamp(g, u, maxLoopLengthSeconds);
    }
    const double lo = minLoopLengthSeconds;
    const double hi = std::max(maximum, lo);
    // Below the pivot a step is a millisecond, above it a tenth of a second. Both directions stop
    // at the pivot first, so 2.05 goes down to 2.0 and then to 1.999.
    const double pivot = std::clamp(2.0, lo, hi);
    double h = std::clamp(v, lo, hi);
    for (int i = 0; i < n; ++i)
    {
        if (d > 0)
            h = h < pivot - 1e-12 ? std::min(h + 0.001, pivot) : h + 0.1;
        else
            h = h > pivot + 1e-12 ? std::max(h - 0.1, pivot) : h - 0.001;
        h = std::clamp(h, lo, hi);
    }
    // Rounding to whole milliseconds removes the error that repeated additions of 0.001 build up.
    if (h <= pivot + 1e-12)
        h = std::clamp(roundHalfAwayFromZero(h * 1000.0) / 1000.0, lo, pivot);
    return h;
}

double stepResetEveryQuantized(double v, double amount, double u)
{
    const int d = directionOf(amount);
    const int n = stepCount(amount);
    double f = std::clamp(snapResetEvery(v, u) + d * u * n, 0.0, maxResetEverySeconds);
    // Without a grid nothing is stepped; the value comes back merely limited to its range.
    if (u <= 0.0)
        return f;
    const double um = std::min(u, maxResetEverySeconds);
    if (d > 0)
        f = f <= 0.0 ? um : std::ceil(std::max(f, um) / u - 1e-9) * u;
    else
        f = f < u - 1e-9 ? 0.0 : std::floor(std::max(f, um) / u + 1e-9) * u;
    if (f > 0.0 && f < um)
        f = um;
    return std::min(f, maxResetEverySeconds);
}

double stepRate(double rate, double amount, int mode)
{
    if (mode == 0)
        return stepRateFine(rate, amount);
    const auto degrees = scaleDegrees(mode);
    return stepRateWith(rate, amount,
                        [degrees](double l, bool upward, int n)
                        { return stepAlongScale(l, n, upward, degrees); });
}

double stepRateFine(double rate, double amount)
{
    return stepRateWith(rate, amount,
                        [](double l, bool upward, int n)
                        { return roundHalfAwayFromZero(l / 0.1) * 0.1 + (upward ? 1 : -1) * n * 0.1; });
}

double stepFrequency(double hz, double amount, double minimum, double maximum)
{
    const double start = hz <= 0.0 ? minimum : std::clamp(hz, minimum, maximum);
    return std::clamp(start * (amount > 0.0 ? semitone : 1.0 / semitone), minimum, maximum);
}

double stepKeepFrequency(double hz, double amount, double minimum, double maximum)
{
    const bool all = !std::isfinite(hz) || hz <= 0.0;
    const int n = stepCount(amount);
    const bool upward = amount > 0.0;
    if (all && upward)
        return 0.0;
    double value;
    int steps = n;
    if (all)
    {
        // From "All", the first step down lands on the maximum itself and uses up one step; three
        // steps end two semitones below it.
        value = maximum;
        --steps;
    }
    else
        value = std::max(std::clamp(hz, minimum, maximum), minimum);
    for (int i = 0; i < steps; ++i)
    {
        value = upward ? value * semitone : value / semitone;
        // Reaching the maximum on the way up means "All" at once, and the remaining steps are
        // dropped. With a maximum of 20000, one step from 19000 would give about 20130, so the
        // result is 0.
        if (upward && value >= maximum - 1e-9)
            return 0.0;
        value = std::clamp(value, minimum, maximum);
    }
    return clampFrequencyHz(value);
}

double rateFromDragFraction(double p)
{
    // The fraction runs from 4 at 0 through 0 at one half to -4 at 1.
    const double r = 4.0 - 8.0 * std::clamp(p, 0.0, 1.0);
    static constexpr double snapPoints[] = {1.0, 0.5, 0.25, -0.25, -0.5, -1.0};
    double b = snapPoints[0];
    for (const double point : snapPoints)
        if (std::abs(r - point) < std::abs(r - b))
            b = point;
    const double delta = std::abs(r - b);
    double result = r;
    // Within 0.025 of a snap point the rate sticks to it. Out to 0.18 it is drawn towards the
    // point, with a pull that fades smoothly to nothing at the edge: 1.09 gives c = 0.5 and a
    // factor of 0.64, so about 1.058.
    if (delta <= 0.025)
        result = b;
    else if (delta < 0.18)
    {
        const double c = delta / 0.18;
        result = b + (r - b) * (1.0 - 0.72 * (1.0 - c * c * (3.0 - 2.0 * c)));
    }
    return std::clamp(result, -maxRate, maxRate);
}

juce::String formatTrimmed(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, 6);
    juce::String text = decimals > 0 ? juce::String(value, decimals) : generalNumber(value);
    // Only zeros behind a decimal point may go: "100" keeps its zeros, and so does an exponent
    // such as e+10.
    if (text.containsChar('.') && !text.containsChar('e'))
    {
        while (text.endsWithChar('0'))
            text = text.dropLastCharacters(1);
        if (text.endsWithChar('.'))
            text = text.dropLastCharacters(1);
    }
    // A small negative value rounded to "-0.00" is trimmed to "-0", which must not show a sign.
    if (text.isEmpty() || text == "-0")
        return "0";
    return text;
}

juce::String editTextForValue(int kind, double x, const LengthQuantizeContext& quantize, double stepOfKind)
{
    switch (static_cast<vorl::ParameterKind>(kind))
    {
    case vorl::ParameterKind::recordKeep:
    case vorl::ParameterKind::recordNew:
    case vorl::ParameterKind::reverbSend:
    case vorl::ParameterKind::noteSustain: return formatTrimmed(x * 100.0, 2);
    case vorl::ParameterKind::loopLength:
        // Quantised lengths are shown in beats: 2 seconds at 120 BPM read as 4. Otherwise up to 2
        // seconds are shown in milliseconds and longer ones in seconds, the same limit that
        // parseValueText applies to the value at opening.
        if (quantize.quantized())
            return formatTrimmed(quantize.tempo() * x / 60.0, 3);
        return formatTrimmed(x <= 2.000000001 ? x * 1000.0 : x, 3);
    case vorl::ParameterKind::tapeGain: return formatTrimmed(x + 1.0, 3);
    case vorl::ParameterKind::bassFrequency:
        // The value is a note number but is shown in Hz, so it is rounded to a whole note first.
        return formatTrimmed(vorl::frequencyOfMidiNote(std::nearbyint(x)), 3);
    case vorl::ParameterKind::resetEvery:
        return formatTrimmed(quantize.quantized() ? quantize.tempo() * x / 60.0 : x, 3);
    case vorl::ParameterKind::recordKeepFrequency:
        if (!std::isfinite(x) || x <= 0.0)
            return "all";
        return formatTrimmed(clampFrequencyHz(x), 3);
    case vorl::ParameterKind::inputLive: return formatTrimmed(x, 0);
    default: return formatTrimmed(x, decimalsOfStep(stepOfKind));
    }
}

std::optional<double> parseNumber(const juce::String& input, bool allowLeadingX)
{
    auto text = input.trim();
    if (allowLeadingX && (text.startsWithChar('x') || text.startsWithChar('X')))
        text = text.substring(1).trim();
    if (text.isEmpty())
        return std::nullopt;
    // The pointers below, the returned rest among them, point into this string, so it must live
    // until the tail is read.
    const std::string utf8 = text.toStdString();
    const char* begin = utf8.data();
    const char* end = begin + utf8.size();
    // The C run-time takes a leading plus; from_chars does not.
    if (*begin == '+' && end - begin > 1 && *(begin + 1) != '-' && *(begin + 1) != '+')
        ++begin;
    double value = 0.0;
    const auto [rest, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // Refuses text without a number, numbers out of range, and the words for infinity and NaN,
    // which from_chars accepts.
    if (error != std::errc() || !std::isfinite(value))
        return std::nullopt;
    const auto tail = juce::String::fromUTF8(rest, static_cast<int>(end - rest));
    for (auto p = tail.getCharPointer(); !p.isEmpty(); ++p)
        if (!allowedAfterNumber(*p))
            return std::nullopt;
    return value;
}

std::optional<double> parseValueText(int kind, const juce::String& text, double x0,
                                     const LengthQuantizeContext& quantize)
{
    if (kind == static_cast<int>(vorl::ParameterKind::recordKeepFrequency) &&
        text.trim().equalsIgnoreCase("all"))
        return 0.0;
    const auto number = parseNumber(text, kind == static_cast<int>(vorl::ParameterKind::tapeGain));
    // An empty result means the text cannot be used. Most results are not limited here: "150" for
    // recordKeep comes back as 1.5.
    if (!number)
        return std::nullopt;
    const double n = *number;
    const double unit = quantize.unitSeconds();
    switch (static_cast<vorl::ParameterKind>(kind))
    {
    case vorl::ParameterKind::recordKeep:
    case vorl::ParameterKind::recordNew:
    case vorl::ParameterKind::reverbSend:
    case vorl::ParameterKind::noteSustain: return n / 100.0;
    case vorl::ParameterKind::loopLength:
        if (quantize.quantized())
            return snapLoopLength(n * 60.0 / quantize.tempo(), unit);
        // The number typed has the unit the field showed when it opened: 3 means 3 milliseconds if
        // the value was 0.5 seconds, and 3 seconds if it was 2.5.
        return x0 <= 2.000000001 ? n / 1000.0 : n;
    case vorl::ParameterKind::tapeGain: return n - 1.0;
    case vorl::ParameterKind::bassFrequency:
        // Zero and negative frequencies have no note.
        if (n <= 0.0)
            return std::nullopt;
        return static_cast<double>(footerBassNoteOfHz(n));
    case vorl::ParameterKind::resetEvery:
        if (quantize.quantized())
            return snapResetEvery(n * 60.0 / quantize.tempo(), unit);
        return n;
    case vorl::ParameterKind::recordKeepFrequency: return clampFrequencyHz(n);
    default: return n;
    }
}
} // namespace vorl
