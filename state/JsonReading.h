#pragma once

// One road for JSON that comes from outside (settings files, the texts inside the host state chunk): a parse
// that refuses nesting too deep for the framework's recursive parser, and the value rules every reader
// shares.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vorl
{
// Deeper than any document this plug-in writes by far, shallow enough for any thread's stack.
inline constexpr int maxJsonNestingDepth = 256;

// Parses an object or an array, as juce::JSON::parse does (an empty text gives a void value and succeeds);
// fails without recursing when brackets nest deeper than maxJsonNestingDepth.
juce::Result parseJsonText(const juce::String& text, juce::var& result);

// The parsed value, or void when the text does not parse or nests too deep.
juce::var parseJsonText(const juce::String& text);

// A number is a JSON integer or floating-point value; booleans and numeric texts are not.
bool isJsonNumber(const juce::var& value);

// The number an object's property holds, or the fallback for anything else: a missing property, a boolean, a
// text, null, an array or object, or a value that is not an object at all (an array has no properties).
double getNumberProperty(const juce::var& object, const juce::Identifier& name, double fallback);

// A frame, a rate or a count: a JSON number that is whole and lies in 0..4294967295, whether written as an
// integer or with a decimal point (48000.0); out is left alone for anything else (1.5, -1, 2^32, a text).
bool varToUint32(const juce::var& value, std::uint32_t& out);

// Conversions of numbers read from outside, saturated to the int range so that 1e300 stays defined; NaN gives
// 0.
int roundHalfAwayToInt(double value); // halves away from zero
int truncateToInt(double value);      // toward zero
} // namespace vorl
