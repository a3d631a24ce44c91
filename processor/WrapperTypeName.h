#pragma once

// Log text of a framework wrapper-type code: JUCE's description in lower case ("vst3", "standalone"),
// "undefined" for a code it does not know. Not for the audio thread: the first call makes the texts.
const char* getWrapperTypeName(int wrapperType) noexcept;
