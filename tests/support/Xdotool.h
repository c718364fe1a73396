#pragma once
#include <juce_core/juce_core.h>

// Real input for window tests: xdotool sends it through the X server, so it
// reaches the components the way a user's mouse and keyboard do.
namespace testsupport
{
// Runs "xdotool <args>" through the shell and returns its exit status.
int xdotool (const juce::String& args);

// The text as one single-quoted shell word.
juce::String shellQuoted (const juce::String& text);
} // namespace testsupport
