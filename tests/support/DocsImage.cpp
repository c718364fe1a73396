/*
 * Saves a scaled-down PNG of a test screenshot into the docs subfolder of the test artefacts,
 * creating that folder on each call.
 */
#include "support/DocsImage.h"

#include "support/Artefacts.h"

#include <cmath>

namespace docsimage
{
juce::File folder()
{
    const auto docs = testsupport::artefactsFolder().getChildFile ("docs");
    docs.createDirectory();
    return docs;
}

bool save (const juce::Image& screenshot, const juce::String& name)
{
    if (! screenshot.isValid())
        return false;
    // With kScale 0.6, an 800x500 screenshot becomes 480x300, and lround picks the nearest whole
    // pixel count.
    const int width = (int) std::lround (screenshot.getWidth() * kScale);
    const int height = (int) std::lround (screenshot.getHeight() * kScale);
    // Opaque RGB: an alpha channel would only make the file bigger.
    juce::Image small (juce::Image::RGB, width, height, true);
    {
        juce::Graphics g (small);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (screenshot, 0, 0, width, height, 0, 0, screenshot.getWidth(), screenshot.getHeight());
    }
    const auto file = folder().getChildFile (name);
    // FileOutputStream appends to an existing file, so the old copy is removed first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (small, out);
}
} // namespace docsimage
