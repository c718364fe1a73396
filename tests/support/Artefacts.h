#pragma once
#include <juce_graphics/juce_graphics.h>

// What tests leave behind for a person to look at (screenshots, logs).
namespace testsupport
{
// $SOLVANE_TEST_ARTEFACTS (ctest sets it to build/test-artefacts), else
// test-artefacts in the working folder; created when missing.
juce::File artefactsFolder();

// Writes the image as PNG into the artefacts folder; false when the image is
// empty or the file cannot be written.
bool savePng (const juce::Image& image, const juce::String& name);
} // namespace testsupport
