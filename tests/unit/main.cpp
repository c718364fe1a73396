#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    // Settings land under $HOME/.config: give every test run its own home so a
    // developer's real settings are never read or written.
    std::string home = std::getenv ("SOLVANE_TEST_TMP") != nullptr ? std::getenv ("SOLVANE_TEST_TMP") : "/tmp/solvane-tests";
    home += "/home-" + std::to_string (::getpid());
    juce::File (home).createDirectory();
    setenv ("HOME", home.c_str(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    juce::File (home).deleteRecursively();
    return result;
}
