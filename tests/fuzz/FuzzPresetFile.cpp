// Preset files from disk or the network: the description is split off, the
// text fields stay terminated, the rest goes to the engine's image rules.
#include "protocol/PresetFileFormat.h"
#include "core/Solvane.h"
#include "protocol/UserPresentException.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static solvane::Solvane engine;
    const auto parts = solvane::presetfile::split (data, size);
    const auto& d = parts.description;
    if (std::memchr (d.name, 0, sizeof d.name) == nullptr || std::memchr (d.author, 0, sizeof d.author) == nullptr
        || std::memchr (d.comments, 0, sizeof d.comments) == nullptr || std::memchr (d.lastModified, 0, sizeof d.lastModified) == nullptr)
        std::abort();
    if (size < kPresetMetaDataSize)
    {
        if (parts.imageSize != 0)
            std::abort();
        return 0;
    }
    if (parts.imageSize != size - kPresetMetaDataSize || parts.image != data + kPresetMetaDataSize)
        std::abort();
    try
    {
        const int taken = engine.setChunk (parts.image, (int) parts.imageSize, true);
        if (taken != 0 && ! solvane::image::isAcceptable (parts.image, parts.imageSize))
            std::abort();
    }
    catch (const UserPresentException&)
    {
        if (parts.imageSize == solvane::image::kSize)
            std::abort();
    }
    return 0;
}
