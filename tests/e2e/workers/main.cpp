#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    // Settings and the preset cache land under $HOME/.config: never the developer's own.
    std::string home = std::getenv ("SOLVANE_TEST_TMP") != nullptr ? std::getenv ("SOLVANE_TEST_TMP") : "/tmp/solvane-tests";
    home += "/workers-home-" + std::to_string (::getpid());
    juce::File (home).createDirectory();
    ::setenv ("HOME", home.c_str(), 1);

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
