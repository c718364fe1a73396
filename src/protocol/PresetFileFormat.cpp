/*
 * Splits a preset file into its fixed-size description and the program image after it, and joins
 * the two back together. split() gives a view into the caller's buffer rather than a copy, so that
 * buffer must outlive the image pointer.
 */
#include "protocol/PresetFileFormat.h"

#include <cstring>

namespace solvane::presetfile
{
Parts split (const void* data, std::size_t size) noexcept
{
    Parts parts;
    // The description is zeroed first, so an input that is null or too short still comes back with
    // empty text fields.
    std::memset (&parts.description, 0, sizeof parts.description);
    if (data == nullptr || size < kPresetMetaDataSize)
        return parts;

    std::memcpy (&parts.description, data, kPresetMetaDataSize);
    auto& d = parts.description;
    // The last byte of each text field is forced to zero, so a field without a terminator still
    // ends inside its array.
    d.name[sizeof d.name - 1] = 0;
    d.author[sizeof d.author - 1] = 0;
    d.comments[sizeof d.comments - 1] = 0;
    d.lastModified[sizeof d.lastModified - 1] = 0;

    parts.image = static_cast<const std::uint8_t*> (data) + kPresetMetaDataSize;
    parts.imageSize = size - kPresetMetaDataSize;
    return parts;
}

std::vector<std::uint8_t> join (const PresetMetaData& description, const void* image, std::size_t imageSize)
{
    // The vector starts zero-filled, so a null image with a non-zero size leaves that part as
    // zeros.
    std::vector<std::uint8_t> bytes (kPresetMetaDataSize + imageSize);
    std::memcpy (bytes.data(), &description, kPresetMetaDataSize);
    if (imageSize > 0 && image != nullptr)
        std::memcpy (bytes.data() + kPresetMetaDataSize, image, imageSize);
    return bytes;
}
} // namespace solvane::presetfile
