#include "ui/WindowPlacement.h"
#include "ui/XvfbSession.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    std::string home = std::getenv ("SOLVANE_TEST_TMP") != nullptr ? std::getenv ("SOLVANE_TEST_TMP") : "/tmp/solvane-tests";
    home += "/ui-home-" + std::to_string (::getpid());
    ::setenv ("HOME", home.c_str(), 1);

    // The display must exist before JUCE opens its connection.
    XvfbSession display;
    if (! display.isRunning())
    {
        std::cerr << "solvane_ui_window_tests: " << display.getError() << "\n";
        return 1; // a window test without a display fails, it never skips
    }
    juce::File (home).createDirectory();
    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // Opens the framework's display connection, then replaces its handler
        // for a lost connection with one that fails cleanly.
        juce::Desktop::getInstance().getDisplays();
        windowtests::guardXConnection (display.getServerPid());
        testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
