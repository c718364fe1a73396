#pragma once
#include "resources/EmbeddedFonts.h"

#include <juce_graphics/juce_graphics.h>

// The display face of the panel titles and the logo, with one glyph redrawn:
// its own hyphen is a short square that reads as a centred dot ("o·scope").
// The dash keeps the face's height and stroke and is widened to a proportion
// of the letter "o"; every other printable ASCII glyph is the face's own.
namespace DisplayTypeface
{
constexpr float kDashToLetterWidth = 0.6f;
constexpr const char* kStyleSuffix = "Dash";

juce::Typeface::Ptr create (const solvane::resources::EmbeddedFile& file);
} // namespace DisplayTypeface
