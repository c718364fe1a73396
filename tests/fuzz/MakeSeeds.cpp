// Writes starting inputs for the fuzzers from the real engine: a default
// image, one with every value at an edge, and preset files holding them.
#include "protocol/PresetFileFormat.h"
#include "core/Solvane.h"

#include <cstdio>
#include <string>
#include <vector>

// Writes fuzz seeds into a directory: three images saved from one engine and, for each, a preset
// file joining it to a description named "seed".
static void write (const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    if (FILE* f = std::fopen (path.c_str(), "wb"))
    {
        std::fwrite (bytes.data(), 1, bytes.size(), f);
        std::fclose (f);
    }
}

int main (int argc, char** argv)
{
    // Exactly one argument, the output directory, is accepted; anything else exits with 2.
    if (argc != 2)
        return 2;
    const std::string dir = argv[1];
    solvane::Solvane engine;
    std::vector<std::vector<std::uint8_t>> images;
    for (float edge : { -1.0f, 0.0f, 1.0f })
    {
        // Edge -1 sets nothing, so the first image is the engine as created; 0 and 1 then set
        // every parameter.
        if (edge >= 0.0f)
            for (int i = 0; i < solvane::kNumParameters; ++i)
                engine.setParameter (i, edge);
        void* data = nullptr;
        const int size = engine.getChunk (&data, false);
        images.emplace_back ((std::uint8_t*) data, (std::uint8_t*) data + size);
        // The chunk buffer is freed with delete[] once it is copied.
        delete[] static_cast<std::uint8_t*> (data);
    }
    PresetMetaData description = makeEmptyPresetMetaData();
    std::snprintf (description.name, sizeof description.name, "seed");
    for (size_t i = 0; i < images.size(); ++i)
    {
        write (dir + "/image-" + std::to_string (i), images[i]);
        write (dir + "/preset-" + std::to_string (i), solvane::presetfile::join (description, images[i].data(), images[i].size()));
    }
    return 0;
}
