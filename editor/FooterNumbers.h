#pragma once

// The footer's number rules: how Up and Down step each kind, how a value is written into the value field and
// read back from it, and the repeat acceleration of held keys. Pure functions, message thread.

#include <juce_core/juce_core.h>

#include <optional>

namespace vorl
{
// Repeat acceleration shared by Up, Down, Q, A, W and S: presses in one direction less than 160 ms apart
// count as a series whose factor grows by 0.25 a press, up to 8. Times come from the caller's clock.
class StepAcceleration
{
  public:
    static constexpr double repeatWindowMs = 160.0;

    double apply(double amount, int direction, double nowMs);

  private:
    int lastDirection = 0;
    double lastStepMs = 0.0;
    int repeatCount = 0;
};

// The loop-length quantisation in force: mode 0..6 and the quantise tempo in BPM.
struct LengthQuantizeContext
{
    int mode = 0;
    double bpm = 120.0;

    bool quantized() const { return mode != 0; }
    double tempo() const;       // limited to 1..300 and whole
    double unitSeconds() const; // one bar of four beats times the mode's fraction; 0 while unquantised
};

inline constexpr double maxLoopLengthSeconds = 600.0;
inline constexpr double maxResetEverySeconds = 60.0;
inline constexpr double maxKeepFrequencyHz = 20000.0;

double roundHalfAwayFromZero(double value);
// 20..20000 Hz for a positive finite value; 0 ("All", the keep filter off) otherwise.
double clampFrequencyHz(double hz);

double snapLoopLength(double seconds, double unitSeconds);
double snapResetEvery(double seconds, double unitSeconds);

// Step counts: n = max(1, floor(|amount|)); the sign of the amount is the direction.
double stepLoopLength(double seconds, double amount, double unitSeconds, double maximumSeconds);
double stepResetEveryQuantized(double seconds, double amount, double unitSeconds);
// Rate along the rate scale mode's notes (mode 0: tenths of a semitone), linear by 0.01 around zero.
double stepRate(double rate, double amount, int rateScaleMode);
double stepRateFine(double rate, double amount);
// One semitone a press whatever the acceleration; a value at or below zero starts from the minimum.
double stepFrequency(double hz, double amount, double minimum, double maximum);
// As stepFrequency, with "All" (0) above the maximum.
double stepKeepFrequency(double hz, double amount, double minimum, double maximum);
double rateFromDragFraction(double fraction);

// Value-field texts. Neither depends on the C locale.
juce::String formatTrimmed(double value, int decimals);
juce::String editTextForValue(int kind, double value, const LengthQuantizeContext& quantize,
                              double stepOfKind);
std::optional<double> parseNumber(const juce::String& text, bool allowLeadingX);
std::optional<double> parseValueText(int kind, const juce::String& text, double valueAtOpening,
                                     const LengthQuantizeContext& quantize);
} // namespace vorl
