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

// Typeface A: Ferrite Core DX, a wide geometric display face (panel titles, logo).
EmbeddedFile getTypefaceA() noexcept;
// Typeface B: League Spartan, a geometric sans (small secondary texts).
EmbeddedFile getTypefaceB() noexcept;
// Typeface C: Jura SemiBold, a wide technical face whose hyphen and p, w, m stay
// distinct at label sizes (labels, buttons, menus, value texts).
EmbeddedFile getTypefaceC() noexcept;
} // namespace solvane::resources
