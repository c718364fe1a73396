#include "support/WindowTestMain.h"

#include "support/TestHome.h"
#include "support/WindowPlacement.h"
#include "support/XvfbSession.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <iostream>

namespace testsupport
{
int runWindowTests (int argc, char** argv, const char* program, const char* homeName)
{
    const auto home = useOwnHome (homeName);

    // The display must exist before JUCE opens its connection.
    XvfbSession display;
    if (! display.isRunning())
    {
        std::cerr << program << ": " << display.getError() << "\n";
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
} // namespace testsupport
