#pragma once

namespace vorl
{
// Fraction of a four-beat bar that a loop length is quantised to: mode 1..6 give 1/32 .. 1; any other mode 0
// (no quantisation).
double lengthQuantizeFactor(int mode) noexcept;
const char* lengthQuantizeName(int mode) noexcept; // "UNQUANTIZED", "1/32" .. "1"
const char*
rateScaleName(int mode) noexcept; // "0.1 semitone", "Major scale", "Minor scale", "Music Interval"
} // namespace vorl
