#include "presets/PresetFile.h"

#include "protocol/UserPresentException.h"
#include "host/PresetLibraryHost.h"

namespace solvane
{
int PresetFile::read (const juce::File& file, PresetLibraryHost& instance, PresetMetaData* descriptionOut)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        throw UserPresentException ("cannot read preset file");

    const auto parts = presetfile::split (bytes.getData(), bytes.getSize());
    if (descriptionOut != nullptr)
        *descriptionOut = parts.description;
    if (parts.imageSize == 0)
        throw UserPresentException ("wrong preset size");
    return instance.loadFromBytes (parts.image, (int) parts.imageSize, true);
}

bool PresetFile::write (const juce::File& file, const PresetMetaData& description, PresetLibraryHost& instance)
{
    juce::MemoryBlock image;
    instance.getStateInformation (image);
    const auto bytes = presetfile::join (description, image.getData(), image.getSize());

    // The temporary's name ends in something other than the preset extension,
    // so a write cut short by a crash leaves nothing that lists as a preset.
    const auto tempName = file.getFileName() + kTemporarySuffix
                          + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
    juce::TemporaryFile temp (file, file.getSiblingFile (tempName));
    if (! temp.getFile().replaceWithData (bytes.data(), bytes.size()))
        return false;
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace solvane
