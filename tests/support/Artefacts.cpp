/*
 * Finds the folder for test output from an environment variable, else a folder in the working
 * directory, and creates it when missing. savePng writes an image there as PNG, replacing any file
 * of that name.
 */
#include "support/Artefacts.h"

#include <cstdlib>

namespace testsupport
{
juce::File artefactsFolder()
{
    const char* env = std::getenv ("SOLVANE_TEST_ARTEFACTS");
    auto dir = env != nullptr ? juce::File (env) : juce::File::getCurrentWorkingDirectory().getChildFile ("test-artefacts");
    dir.createDirectory();
    return dir;
}

bool savePng (const juce::Image& image, const juce::String& name)
{
    if (! image.isValid())
        return false;
    const auto file = artefactsFolder().getChildFile (name);
    // The old file is deleted first because juce::FileOutputStream writes after the end of an
    // existing file, so the new PNG would follow the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace testsupport
