#pragma once
#include <juce_graphics/juce_graphics.h>

// Reads the X screen with xwd (from x11-utils) and decodes its dump, so the
// screenshots show what the display really shows.
class ScreenCapture
{
public:
    static juce::Image captureRoot();
    static juce::Image decodeXwd (const juce::MemoryBlock& dump);
};
