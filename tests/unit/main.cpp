/*
 * Runs every unit test inside a fresh home directory with the framework's GUI layer initialised,
 * then deletes that directory and returns the tests' result.
 */
#include "support/TestHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    const auto home = testsupport::useOwnHome ("home");
    juce::File (home).createDirectory();
    ::setenv ("SOLVANE_TEST_ARTEFACTS", SOLVANE_UNIT_TEST_ARTEFACTS, 0); // pictures into the build tree's test-artefacts

    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    juce::File (home).deleteRecursively();
    return result;
}
