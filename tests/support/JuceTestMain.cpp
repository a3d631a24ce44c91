#include "TestLogHub.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE objects expect a message manager; the test thread is its message thread.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    testing::InitGoogleTest(&argc, argv);
    // Installed before any test starts a thread, and never swapped while one runs.
    juce::Logger::setCurrentLogger(&vorl::test::testLogHub());
    const int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger(nullptr);
    return result;
}
