/*
 * Fills a ColourScheme from one of eight built-in sets. Set 0 comes from constants and the others
 * from byte tables, with sets 3 and 4 (for n in 0..7) made by turning the channels of the set 2
 * table. kSlots fixes the slot order that the tables and colour() share.
 */
#include "ui/ColourScheme.h"

namespace
{
using Rgba = std::array<std::uint8_t, 4>; // red, green, blue, alpha
using RgbaTable = std::array<Rgba, ColourScheme::kNumColours>;

// Sets kept as tables in byte order red, green, blue, alpha.
// clang-format off
constexpr RgbaTable kPrimaDonna { { { 0xB4, 0xB4, 0xB4, 0xFF }, { 0x5A, 0x5A, 0x5A, 0xFF }, { 0xB4, 0x96, 0x46, 0xFF },
                                    { 0x64, 0x30, 0x30, 0xFF }, { 0x32, 0x32, 0x32, 0xFF }, { 0x1C, 0x1C, 0x1C, 0xFF },
                                    { 0x82, 0x82, 0x82, 0xC4 }, { 0x46, 0x46, 0x46, 0xFF }, { 0x32, 0x32, 0x32, 0xFF },
                                    { 0x96, 0x46, 0x46, 0xFF }, { 0x00, 0x00, 0x00, 0x20 }, { 0xE4, 0xE4, 0xDC, 0xFF } } };
constexpr RgbaTable kDarkAndBlue { { { 0x82, 0x82, 0xFF, 0xFF }, { 0x5A, 0x5A, 0x5A, 0xFF }, { 0x96, 0x96, 0xA0, 0xFF },
                                     { 0x1E, 0x1E, 0x1E, 0xFF }, { 0x46, 0x46, 0x46, 0xFF }, { 0x00, 0x00, 0x00, 0xFF },
                                     { 0x82, 0x82, 0xFF, 0xC4 }, { 0x32, 0x32, 0x32, 0xFF }, { 0x3C, 0x3C, 0x3C, 0xFF },
                                     { 0x96, 0x46, 0x46, 0xFF }, { 0x00, 0x00, 0x00, 0x20 }, { 0xE4, 0xE4, 0xDC, 0xFF } } };
constexpr RgbaTable kPrimaBlue { { { 0xAA, 0xBE, 0xD2, 0xFF }, { 0x5A, 0x5A, 0x5A, 0xFF }, { 0xB4, 0xA8, 0x58, 0xFF },
                                   { 0x30, 0x46, 0x64, 0xFF }, { 0x32, 0x32, 0x32, 0xFF }, { 0x1C, 0x1C, 0x1C, 0xFF },
                                   { 0x82, 0x82, 0x82, 0xC4 }, { 0x3C, 0x3C, 0x3C, 0xFF }, { 0x32, 0x32, 0x32, 0xFF },
                                   { 0x96, 0x46, 0x46, 0xFF }, { 0x00, 0x00, 0x00, 0x20 }, { 0xE4, 0xE4, 0xDC, 0xFF } } };
constexpr RgbaTable kRedAndBlue { { { 0xA5, 0xBE, 0xFF, 0xFF }, { 0x50, 0x5F, 0xA5, 0xFF }, { 0xA0, 0x6E, 0x8A, 0xFF },
                                    { 0x34, 0x08, 0x15, 0xFF }, { 0x55, 0x55, 0x7D, 0xFF }, { 0x00, 0x0F, 0x19, 0xFF },
                                    { 0xB4, 0xBE, 0xFF, 0xFF }, { 0x78, 0x8C, 0xB9, 0xFF }, { 0x87, 0xA0, 0xCD, 0xFF },
                                    { 0xB4, 0x41, 0x41, 0xFF }, { 0x00, 0x00, 0x1E, 0x20 }, { 0xFF, 0xE6, 0xEB, 0xFF } } };
constexpr RgbaTable kRaravBlue { { { 0xAA, 0xBE, 0xD2, 0xFF }, { 0x46, 0x46, 0x46, 0xFF }, { 0xB4, 0xA8, 0x58, 0xFF },
                                   { 0x14, 0x1E, 0x32, 0xFF }, { 0x32, 0x32, 0x32, 0xFF }, { 0x1C, 0x0A, 0x00, 0xFF },
                                   { 0x82, 0x82, 0x82, 0xC4 }, { 0x46, 0x50, 0x5A, 0xFF }, { 0x50, 0x55, 0x5A, 0xFF },
                                   { 0x96, 0x46, 0x46, 0xFF }, { 0x00, 0x00, 0x00, 0x20 }, { 0xE4, 0xE4, 0xDC, 0xFF } } };
// clang-format on

constexpr const char* kSetNames[ColourScheme::kNumSets] = { "solvane blue", "prima donna", "dark and blue", "dark and green",
                                                            "dark and pink", "prima blue", "red and blue", "rarav blue" };

// Copies the table into slots 0..11 in order, so a table's rows must follow kSlots; the fourth
// byte becomes alpha.
void fillFromTable (ColourScheme& s, const RgbaTable& t)
{
    for (int i = 0; i < ColourScheme::kNumColours; ++i)
    {
        const auto& c = t[(size_t) i];
        s.colour (i) = juce::Colour (c[0], c[1], c[2], c[3]);
    }
}

// Writes all twelve members directly, so nothing of an earlier set survives.
void fillSetZero (ColourScheme& s)
{
    s.pointerColour = juce::Colour (0xFFE6F0FF);
    s.knobColour = juce::Colour (0xFF90AEC8);
    s.accentColour = juce::Colour (0xFFE6A064);
    s.backgroundColour = juce::Colour (0xFF5A788C);
    s.buttonColour = juce::Colour (0xFF41535F);
    s.trackColour = juce::Colour (0xFF1E2832);
    s.outlineColour = juce::Colour (0xC430323C);
    s.panelColour = juce::Colour (0xFF506478);
    s.panelAltColour = juce::Colour (0xFF64788C);
    s.spareColour = juce::Colour (0xFF3C4650);
    s.shadowColour = juce::Colour (0x30000000);
    s.textColour = juce::Colour (0xFF000000);
}

// red <- green, green <- blue, blue <- red; alpha stays
juce::Colour rotateChannels (juce::Colour c)
{
    // Example: red 10, green 20, blue 30 becomes red 20, green 30, blue 10; three turns restore
    // the original.
    return juce::Colour (c.getGreen(), c.getBlue(), c.getRed(), c.getAlpha());
}
} // namespace

// Maps slot numbers to members for colour(). colour() does no range check, so callers must keep
// slot within 0..11.
const std::array<juce::Colour ColourScheme::*, ColourScheme::kNumColours> ColourScheme::kSlots {
    &ColourScheme::pointerColour, &ColourScheme::knobColour, &ColourScheme::accentColour,
    &ColourScheme::backgroundColour, &ColourScheme::buttonColour, &ColourScheme::trackColour,
    &ColourScheme::outlineColour, &ColourScheme::panelColour, &ColourScheme::panelAltColour,
    &ColourScheme::spareColour, &ColourScheme::shadowColour, &ColourScheme::textColour
};

ColourScheme::ColourScheme()
{
    fillSetZero (*this);
}

void ColourScheme::applySet (int n)
{
    const int k = n % kNumSets; // keeps the sign of n: a negative n names no set
    // setIndex records k, not n: n = 9 is stored as 1 and n = -3 as -3.
    setIndex = k;
    // Both flags are reset on every call, so leaving set 6 does not keep its cleared flags.
    highlightKeepsText = true;
    outlineUsesOutlineColour = true;

    switch (k)
    {
        case 0: fillSetZero (*this); break;
        case 1: fillFromTable (*this, kPrimaDonna); break;
        case 5: fillFromTable (*this, kPrimaBlue); break;
        case 7: fillFromTable (*this, kRaravBlue); break;
        case 2:
        case 3:
        case 4:
        {
            fillFromTable (*this, kDarkAndBlue);
            // Green and pink are blue with its channels turned: the count is taken
            // from n itself, so only every third turn changes anything.
            const int turns = (n - 2) % 3;
            // Worked numbers: n = 3 gives one turn and n = 4 two; n = 10 lands on k = 2 with two
            // turns, and n = 11 lands on k = 3 with none.
            for (int t = 0; t < turns; ++t)
                for (int i = 0; i < kNumColours; ++i)
                    colour (i) = rotateChannels (colour (i));
            break;
        }
        case 6:
            fillFromTable (*this, kRedAndBlue);
            // Set 6 alone clears the flags, so its pressed buttons use knobColour and its
            // sub-panels are outlined in knobColour.
            highlightKeepsText = false;
            outlineUsesOutlineColour = false;
            break;
        // Only a negative n gets here: the colours stay from the previous set while setIndex and
        // the flags have already changed.
        default: break;
    }
}

const ColourScheme& ColourScheme::fallback()
{
    // A function-local static, built on the first call and shared by every caller for the rest of
    // the program.
    static const ColourScheme setZero;
    return setZero;
}

const char* ColourScheme::setName (int k)
{
    // An out-of-range k, negative included, returns an empty name instead of reading past the
    // array.
    return k >= 0 && k < kNumSets ? kSetNames[k] : "";
}
