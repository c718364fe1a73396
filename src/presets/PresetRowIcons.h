#pragma once
#include <juce_graphics/juce_graphics.h>

// The two small vector icons of the presets table's "online" column: a cloud
// for presets that came from the server, a floppy disk for presets with a
// copy in the local cache. Outlines in their own coordinates, about 20..57.
class PresetRowIcons
{
public:
    static const juce::Path& cloud();
    static const juce::Path& floppyDisk();

    // Where each icon sits in a cell.
    static juce::AffineTransform cloudPlacement();
    static juce::AffineTransform floppyDiskPlacement();

    // Fills the icons a row calls for in the given colour.
    static void draw (juce::Graphics& g, bool isOnline, bool isLocal, juce::Colour colour);
};
