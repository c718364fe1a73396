#pragma once
#include "protocol/PresetFileFormat.h"

#include <juce_core/juce_core.h>

class PresetLibraryHost;

namespace solvane
{
// Reading and writing ".SolvaneKVPreset" files against a live instance.
struct PresetFile
{
    // Loads the file's image into the instance. Returns the bytes taken, or 0
    // when the image was rejected (the sound stays). Throws UserPresentException
    // ("wrong preset size") when the part after the description is not an image,
    // or with a clear text when the file cannot be read.
    static int read (const juce::File& file, PresetLibraryHost& instance, PresetMetaData* descriptionOut = nullptr);

    // The instance's current sound behind the given description. Writes to a
    // temporary file first, so a failed write never leaves half a preset.
    static bool write (const juce::File& file, const PresetMetaData& description, PresetLibraryHost& instance);
    // Appended to the file's name (then a random hex number) while it is written.
    static constexpr const char* kTemporarySuffix = ".partial";
};
} // namespace solvane
