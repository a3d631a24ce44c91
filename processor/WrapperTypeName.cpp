/*
 * Gives log texts for JUCE's wrapper types from a table built once.
 */
#include "processor/WrapperTypeName.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

const char* getWrapperTypeName(int wrapperType) noexcept
{
    using Processor = juce::AudioProcessor;
    constexpr int first = Processor::wrapperType_Undefined;
    constexpr int last = Processor::wrapperType_LV2;
    // A function-local static, so concurrent first calls build it once, and the returned pointers
    // stay valid because the strings never change afterwards.
    static const auto names = []
    {
        std::array<juce::String, last - first + 1> lowerCase;
        for (int type = first; type <= last; ++type)
            lowerCase[static_cast<std::size_t>(type - first)] =
                juce::String(Processor::getWrapperTypeDescription(static_cast<Processor::WrapperType>(type)))
                    .toLowerCase();
        return lowerCase;
    }();
    // Checked before indexing, as a code outside the range has no entry.
    if (wrapperType < first || wrapperType > last)
        return "undefined";
    return names[static_cast<std::size_t>(wrapperType - first)].toRawUTF8();
}
