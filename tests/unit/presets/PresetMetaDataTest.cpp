/*
 * Tests PresetMetaData, the fixed-size record the preset protocol sends, and its helpers.
 * setFieldText writes bounded, zero-filled text, and fieldText reads it back without running past
 * the field. Further helpers turn category bits into words and a menu choice into a bit, build a
 * file name from author and name, and order records. The byte layout is checked through raw
 * offsets, so a field's position is part of the wire format.
 */
#include "protocol/PresetMetaData.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Builds a zeroed record with only the name, author and time fields set.
PresetMetaData described (const std::string& name, const std::string& author, const std::string& lastModified)
{
    PresetMetaData m = makeEmptyPresetMetaData();
    setFieldText (m.name, name);
    setFieldText (m.author, author);
    setFieldText (m.lastModified, lastModified);
    return m;
}

// memcpy reads four bytes at any offset without needing the address to be aligned for an int32.
std::int32_t int32At (const PresetMetaData& m, std::size_t offset)
{
    std::int32_t v;
    std::memcpy (&v, reinterpret_cast<const std::uint8_t*> (&m) + offset, 4);
    return v;
}
} // namespace

TEST (PresetMetaData, FieldsSitAtTheirWireOffsets)
{
    PresetMetaData m = makeEmptyPresetMetaData();
    setFieldText (m.name, "N");
    setFieldText (m.author, "A");
    setFieldText (m.comments, "C");
    setFieldText (m.lastModified, "T");
    m.rating = 2.5;
    m.nrOfRatings = 0x11223344;
    m.presetPublic = 1;
    m.categories = 4;
    m.listOffset = 40;
    m.listTotal = 95;
    m.programVersion = 103;

    // Expected offsets: name 0, author 128, rating 384, nrOfRatings 392, comments 396,
    // presetPublic 652, lastModified 656, then categories 752, listOffset 756, listTotal 760 and
    // programVersion 764.
    const auto* bytes = reinterpret_cast<const std::uint8_t*> (&m);
    EXPECT_EQ (bytes[0], 'N');
    EXPECT_EQ (bytes[128], 'A');
    EXPECT_EQ (bytes[396], 'C');
    EXPECT_EQ (bytes[656], 'T');
    double rating;
    std::memcpy (&rating, bytes + 384, 8);
    EXPECT_EQ (rating, 2.5);
    // Little-endian int32 fields.
    EXPECT_EQ (bytes[392], 0x44);
    EXPECT_EQ (bytes[395], 0x11);
    EXPECT_EQ (int32At (m, 652), 1);
    EXPECT_EQ (int32At (m, 752), 4);
    EXPECT_EQ (int32At (m, 756), 40);
    EXPECT_EQ (int32At (m, 760), 95);
    EXPECT_EQ (int32At (m, 764), 103);
    // Bytes 768 to 1775 stay as makeEmptyPresetMetaData left them: zero.
    for (std::size_t i = 768; i < 1776; ++i)
        ASSERT_EQ (bytes[i], 0) << i;
}

TEST (PresetMetaData, TextFieldsAreBoundedAndZeroFilled)
{
    PresetMetaData m = makeEmptyPresetMetaData();
    // Filling with 'x' first shows whether setFieldText clears the bytes it does not write.
    std::memset (m.name, 'x', sizeof m.name);
    // A limit of 127 keeps 127 characters of the 300 and puts the terminator at index 127.
    setFieldText (m.name, std::string (300, 'a'), 127);
    EXPECT_EQ (fieldText (m.name), std::string (127, 'a'));
    EXPECT_EQ (m.name[127], 0);

    // Shorter text zeroes everything after it, including the leftover 'a's.
    setFieldText (m.name, "short");
    for (std::size_t i = 5; i < sizeof m.name; ++i)
        ASSERT_EQ (m.name[i], 0);

    // A field without any terminator is read up to its end, never beyond.
    std::memset (m.lastModified, '9', sizeof m.lastModified);
    EXPECT_EQ (fieldText (m.lastModified).size(), sizeof m.lastModified);
}

TEST (PresetMetaData, CategoriesToString)
{
    // Names follow bit order, bass 1 through lead 16, not the order bits are combined. For
    // example, 16 | 2 reads "keys, lead". Bits outside the five, such as 64, give no words.
    const std::pair<std::int32_t, std::string> cases[] = {
        { 0, "" },
        { 1, "bass" },
        { 5, "bass, pads" },
        { 8, "drums" },
        { 31, "bass, keys, pads, drums, lead" },
        { 16 | 2, "keys, lead" },
        { 64, "" },
    };
    for (const auto& [bits, text] : cases)
        EXPECT_EQ (categoriesToString (bits), text) << bits;
}

TEST (PresetMetaData, ChoiceIndexToCategoryBits)
{
    // Choice k from 1 to 5 gives bit 1 << (k - 1). Choice 0, anything above 5 and negative choices
    // give no category.
    const std::pair<int, std::int32_t> cases[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 4, 8 }, { 5, 16 }, { 6, 0 }, { -1, 0 } };
    for (const auto& [index, bits] : cases)
        EXPECT_EQ (categoryBitsFromChoiceIndex (index), bits) << index;
}

TEST (PresetMetaData, PresetFileName)
{
    struct Case
    {
        std::string author, name, expected;
    };
    // The author is cut at its first '@', then '_' and the name follow. Each byte outside the
    // allowed set becomes one '_', so each byte of a multi-byte character gives its own '_'.
    const Case cases[] = {
        { "ann.lee@example.org", "Deep Bass 2", "ann_lee_Deep_Bass_2.SolvaneKVPreset" },
        { "plain", "Pad (soft)", "plain_Pad__soft_.SolvaneKVPreset" },
        { "a@b@c", "x", "a_x.SolvaneKVPreset" },
        // Characters from the allowed set survive, "@" among them in the name.
        { "me", "-_&#!@09", "me_-_&#!@09.SolvaneKVPreset" },
        { "", "", "_.SolvaneKVPreset" },
        { "u", "\xc3\xa9t\xc3\xa9/..", "u___t_____.SolvaneKVPreset" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (presetFileName (described (c.name, c.author, "")), c.expected) << c.name;
}

// Later lastModified text comes first, with ties broken by author and then by name, both
// ascending. A record missing its name, author or time sorts after every complete one.
TEST (PresetMetaData, CompareOrdersNewestFirstThenAuthorThenName)
{
    const auto older = described ("b", "x@y", "2024-01-01 10:00:00");
    const auto newer = described ("a", "x@y", "2024-01-02 09:00:00");
    const auto sameTimeA = described ("z", "anna@y", "2024-01-02 09:00:00");
    const auto sameTimeNameA = described ("a", "anna@y", "2024-01-02 09:00:00");
    const auto noName = described ("", "x@y", "2025-01-01 00:00:00");
    const auto noAuthor = described ("n", "", "2025-01-01 00:00:00");
    const auto noTime = described ("n", "x@y", "");

    struct Case
    {
        const PresetMetaData& a;
        const PresetMetaData& b;
        bool expected;
        const char* what;
    };
    // The "itself" and "two incomplete" cases keep the order strict: neither side precedes the
    // other.
    const Case cases[] = {
        { newer, older, true, "later time first" },
        { older, newer, false, "earlier time later" },
        { sameTimeA, newer, true, "equal times: author ascending" },
        { newer, sameTimeA, false, "equal times: author ascending (reverse)" },
        { sameTimeNameA, sameTimeA, true, "equal author: name ascending" },
        { sameTimeA, sameTimeA, false, "never precedes itself" },
        { noName, older, false, "incomplete a is never first" },
        { older, noName, true, "complete before incomplete" },
        { older, noAuthor, true, "empty author is incomplete" },
        { older, noTime, true, "empty time is incomplete" },
        { noTime, noName, false, "two incomplete records are equal" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PresetMetaDataCompare (c.a, c.b), c.expected) << c.what;
}
