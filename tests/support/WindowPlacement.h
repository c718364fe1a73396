#pragma once
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/types.h>

// What the window tests wait for before they send real input: a click sent to
// screen coordinates reaches a component only once the X server shows its
// window mapped where the framework believes the window is. On a busy machine
// the window manager can take seconds to get there.
namespace windowtests
{
// Waits (running the message loop) until the top-level window holding
// `component` is viewable on the X server, at the position and size the
// framework has for it, and has stayed there for a moment.
::testing::AssertionResult waitUntilPlaced (juce::Component& component, int maxMs = 30000);

// Waits until `window` holds a viewable child window (an embedded plug-in
// editor) of the given size.
::testing::AssertionResult waitUntilChildShown (juce::Component& window, int width, int height, int maxMs = 30000);

// From now on a lost connection to the X server ends the program at once with
// a message naming the running test and what became of the display server,
// instead of an exit that runs destructors under live windows and crashes.
// Call after the framework has opened its display (it installs a handler of
// its own then). `serverPid` is the display server's process, or -1.
void guardXConnection (pid_t serverPid);
} // namespace windowtests
