#pragma once
#include <juce_graphics/juce_graphics.h>

// The README's pictures: a test that shows a page worth showing saves a
// shrunk copy into the "docs" folder of the test artefacts, from where
// `make docs-images` copies it into docs/images/.
namespace docsimage
{
// Width of the copy as a share of the screenshot's: small files, text still legible.
constexpr float kScale = 0.6f;

// The folder the copies go to: $SOLVANE_TEST_ARTEFACTS/docs (test-artefacts/docs without it).
juce::File folder();

// Writes the shrunk PNG copy; false when the image is empty or cannot be written.
bool save (const juce::Image& screenshot, const juce::String& name);
} // namespace docsimage
