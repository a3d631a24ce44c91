#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE objects expect a message manager; the test thread is its message thread.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
