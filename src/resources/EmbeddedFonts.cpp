/*
 * Exposes three font files compiled into the binary as EmbeddedFile records. Each record pairs a
 * byte array and its size with the file name it came from. Nothing is copied: each record points
 * into the compiled-in arrays.
 */
#include "resources/EmbeddedFonts.h"

#include <SolvaneFontData.h>

namespace solvane::resources
{
namespace
{
EmbeddedFile fromBinaryData (const char* data, int size, const char* fileName) noexcept
{
    // The generated arrays are char with int sizes; they are reinterpreted as unsigned bytes and
    // widened to size_t, so size is assumed non-negative.
    return { reinterpret_cast<const unsigned char*> (data), static_cast<std::size_t> (size), fileName };
}
} // namespace

EmbeddedFile getTypefaceA() noexcept
{
    return fromBinaryData (SolvaneFontData::FerriteCoreDXRegular_otf, SolvaneFontData::FerriteCoreDXRegular_otfSize,
                           "FerriteCoreDX-Regular.otf");
}

EmbeddedFile getTypefaceB() noexcept
{
    return fromBinaryData (SolvaneFontData::LeagueSpartanRegular_otf, SolvaneFontData::LeagueSpartanRegular_otfSize,
                           "LeagueSpartan-Regular.otf");
}

EmbeddedFile getTypefaceC() noexcept
{
    return fromBinaryData (SolvaneFontData::JuraSemiBold_otf, SolvaneFontData::JuraSemiBold_otfSize, "Jura-SemiBold.otf");
}
} // namespace solvane::resources
