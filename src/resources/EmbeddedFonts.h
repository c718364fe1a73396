#pragma once
#include <cstddef>

namespace solvane::resources
{
// Bytes compiled into the plug-in, so the editor looks the same on every machine.
struct EmbeddedFile
{
    const unsigned char* data;
    std::size_t size;
    const char* fileName; // the source file under src/resources/fonts
};

// Typeface A: Ferrite Core DX, a wide geometric display face (titles, labels, buttons).
EmbeddedFile getTypefaceA() noexcept;
// Typeface B: League Spartan, a geometric sans (small secondary texts).
EmbeddedFile getTypefaceB() noexcept;
} // namespace solvane::resources
