#include "support/TestHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    const auto home = testsupport::useOwnHome ("home");
    juce::File (home).createDirectory();

    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    juce::File (home).deleteRecursively();
    return result;
}
