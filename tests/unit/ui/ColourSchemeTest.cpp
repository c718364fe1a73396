/*
 * Checks that SolvaneLookAndFeel::applyColourSet fills a ColourScheme's colour slots, its two
 * flags and its index from a fixed table of ARGB words, and how numbers outside 0 to 7 behave.
 * Every test builds its own scheme, applies one number and compares the result through expectSet.
 * Numbers from 8 up pick a row by n modulo 8 and may also rotate channels, while a negative number
 * changes only the index and the flags.
 */
#include "ui/ColourScheme.h"
#include "ui/SolvaneLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// One expected row: the set number, an ARGB word per slot in slot order, and a single value that
// both flags must take.
struct SetCase
{
    int n;
    juce::uint32 colours[ColourScheme::kNumColours];
    bool flags;
};

// The eight built-in sets as ARGB, and the channel-rotated forms of set 2.
const SetCase kSets[] = {
    { 0, { 0xFFE6F0FF, 0xFF90AEC8, 0xFFE6A064, 0xFF5A788C, 0xFF41535F, 0xFF1E2832, 0xC430323C, 0xFF506478, 0xFF64788C, 0xFF3C4650, 0x30000000, 0xFF000000 }, true },
    { 1, { 0xFFB4B4B4, 0xFF5A5A5A, 0xFFB49646, 0xFF643030, 0xFF323232, 0xFF1C1C1C, 0xC4828282, 0xFF464646, 0xFF323232, 0xFF964646, 0x20000000, 0xFFE4E4DC }, true },
    { 2, { 0xFF8282FF, 0xFF5A5A5A, 0xFF9696A0, 0xFF1E1E1E, 0xFF464646, 0xFF000000, 0xC48282FF, 0xFF323232, 0xFF3C3C3C, 0xFF964646, 0x20000000, 0xFFE4E4DC }, true },
    { 3, { 0xFF82FF82, 0xFF5A5A5A, 0xFF96A096, 0xFF1E1E1E, 0xFF464646, 0xFF000000, 0xC482FF82, 0xFF323232, 0xFF3C3C3C, 0xFF464696, 0x20000000, 0xFFE4DCE4 }, true },
    { 4, { 0xFFFF8282, 0xFF5A5A5A, 0xFFA09696, 0xFF1E1E1E, 0xFF464646, 0xFF000000, 0xC4FF8282, 0xFF323232, 0xFF3C3C3C, 0xFF469646, 0x20000000, 0xFFDCE4E4 }, true },
    { 5, { 0xFFAABED2, 0xFF5A5A5A, 0xFFB4A858, 0xFF304664, 0xFF323232, 0xFF1C1C1C, 0xC4828282, 0xFF3C3C3C, 0xFF323232, 0xFF964646, 0x20000000, 0xFFE4E4DC }, true },
    { 6, { 0xFFA5BEFF, 0xFF505FA5, 0xFFA06E8A, 0xFF340815, 0xFF55557D, 0xFF000F19, 0xFFB4BEFF, 0xFF788CB9, 0xFF87A0CD, 0xFFB44141, 0x2000001E, 0xFFFFE6EB }, false },
    { 7, { 0xFFAABED2, 0xFF464646, 0xFFB4A858, 0xFF141E32, 0xFF323232, 0xFF1C0A00, 0xC4828282, 0xFF46505A, 0xFF50555A, 0xFF964646, 0x20000000, 0xFFE4E4DC }, true },
};

// Compares by ARGB word, so alpha counts as well; the expected index is passed apart from the
// row's own number.
void expectSet (const ColourScheme& s, const SetCase& c, int expectedIndex)
{
    for (int slot = 0; slot < ColourScheme::kNumColours; ++slot)
        EXPECT_EQ (s.colour (slot).getARGB(), c.colours[slot]) << "set " << c.n << " slot " << slot;
    EXPECT_EQ (s.highlightKeepsText, c.flags) << "set " << c.n;
    EXPECT_EQ (s.outlineUsesOutlineColour, c.flags) << "set " << c.n;
    EXPECT_EQ (s.setIndex, expectedIndex);
}
} // namespace

TEST (ColourScheme, EveryBuiltInSetMatchesItsTable)
{
    for (const auto& c : kSets)
    {
        ColourScheme s;
        s.applySet (6); // start from cleared flags, so every set must set them itself
        SolvaneLookAndFeel::applyColourSet (s, c.n);
        expectSet (s, c, c.n);
    }
}

// A default-constructed scheme must already equal row 0 under index 0, with no set applied at all.
TEST (ColourScheme, ANewSchemeHoldsSetZeroWithBothFlags)
{
    ColourScheme s;
    expectSet (s, kSets[0], 0);
}

// Compares addresses rather than colours, so colour (slot) must hand back the named member itself,
// not a copy of it.
TEST (ColourScheme, SlotsFollowTheNamedMembers)
{
    ColourScheme s;
    EXPECT_EQ (&s.colour (0), &s.pointerColour);
    EXPECT_EQ (&s.colour (2), &s.accentColour);
    EXPECT_EQ (&s.colour (6), &s.outlineColour);
    EXPECT_EQ (&s.colour (11), &s.textColour);
}

// Traced: 8 shows row 0 under index 0, 13 shows row 5 and 14 shows row 6, the index being n modulo
// 8 in each case.
TEST (ColourScheme, NumbersWrapModuloEight)
{
    ColourScheme s;
    SolvaneLookAndFeel::applyColourSet (s, 8);
    expectSet (s, kSets[0], 0);
    SolvaneLookAndFeel::applyColourSet (s, 13);
    expectSet (s, kSets[5], 5);
    SolvaneLookAndFeel::applyColourSet (s, 14);
    expectSet (s, kSets[6], 6);
}

TEST (ColourScheme, TurnsAreCountedFromNAndRepeatEveryThree)
{
    // The turn count is n - 2: n = 10 (k = 2) turns eight times, which is the
    // same as twice, so it shows set 4's colours under index 2.
    ColourScheme s;
    SolvaneLookAndFeel::applyColourSet (s, 10);
    for (int slot = 0; slot < ColourScheme::kNumColours; ++slot)
        EXPECT_EQ (s.colour (slot).getARGB(), kSets[4].colours[slot]);
    EXPECT_EQ (s.setIndex, 2);
}

// Set 6 comes first because its row has both flags false; the negative number must turn them on
// and leave slot 3 alone, and the index keeps -3 exactly as given.
TEST (ColourScheme, ANegativeNumberOnlySetsIndexAndFlags)
{
    ColourScheme s;
    SolvaneLookAndFeel::applyColourSet (s, 6);
    const auto before = s.colour (3).getARGB();
    SolvaneLookAndFeel::applyColourSet (s, -3);
    EXPECT_EQ (s.setIndex, -3);
    EXPECT_TRUE (s.highlightKeepsText);
    EXPECT_TRUE (s.outlineUsesOutlineColour);
    EXPECT_EQ (s.colour (3).getARGB(), before);
}

TEST (ColourScheme, SetNamesAreTheMenuTexts)
{
    // In set order 0 to 7; the settings menu checked in EditorTest shows the same texts at items
    // 100 to 107.
    const char* names[] = { "solvane blue", "prima donna", "dark and blue", "dark and green",
                            "dark and pink", "prima blue", "red and blue", "rarav blue" };
    for (int k = 0; k < ColourScheme::kNumSets; ++k)
        EXPECT_STREQ (ColourScheme::setName (k), names[k]);
}
