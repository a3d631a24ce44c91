#include "PluginHosting.h"

#include <gtest/gtest.h>

namespace
{
// The built bundle as a VST3 host sees it: the processor's 47 loop parameters come first, in index order,
// followed by what the framework's wrapper adds.
TEST(PluginBundleParameters, HostSeesTheFortySevenLoopParameters)
{
    juce::String error;
    const auto plugin = vorl::test::loadVst3Plugin(vorl::test::builtVst3Bundle(), 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;

    std::vector<std::string> expected = {
        "Pan",        "Volume",       "Start",        "Length",       "Record New", "Record Keep",
        "Reverb",     "Rate",         "Tape Bias",    "Tape Gain",    "Bass Freq",  "Bass Boost",
        "Bass Q",     "Post LPF",     "Post LPF Q",   "Post HPF",     "Post HPF Q", "Note Attack",
        "Note Decay", "Note Sustain", "Note Release", "Note Start %", "Fade Time",  "Tape Stop",
        "DAW Sync",   "MIDI CH",      "Note Mode",    "Record Mode"};
    for (int k = 1; k <= 15; ++k)
        expected.push_back("Input Loop " + std::to_string(k));
    for (const char* name : {"Reset Every", "Reset To", "Record Keep Freq", "Input Live"})
        expected.push_back(name);

    const auto& parameters = plugin->getParameters();
    ASSERT_GE(parameters.size(), 47);
    for (int i = 0; i < 47; ++i)
        EXPECT_EQ(parameters[i]->getName(100).toStdString(), expected[static_cast<std::size_t>(i)]) << i;

    // Normalised defaults: Length sits at the top of its range, Post HPF's default lies below its range.
    EXPECT_FLOAT_EQ(parameters[3]->getDefaultValue(), 1.0f);
    EXPECT_FLOAT_EQ(parameters[15]->getDefaultValue(), 0.0f);
    EXPECT_FLOAT_EQ(parameters[46]->getDefaultValue(), 1.0f);
}
} // namespace
