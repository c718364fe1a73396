/*
 * Runs all worker tests under JUCE's GUI initialiser in a home directory of their own, which is
 * deleted once JUCE has shut down.
 */
#include "support/TestHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    const auto home = testsupport::useOwnHome ("workers-home");
    juce::File (home).createDirectory();

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
