#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// The description of one preset as it travels in requests and replies and as it
// heads every cached preset file. A flat little-endian record copied byte for
// byte: text fields are zero-terminated inside their fixed-size arrays and the
// rest of each array is zero.
struct PresetMetaData
{
    char name[128];   // the client writes at most 127 characters
    char author[256]; // e-mail of the uploading account; at most 127 written
    double rating;    // average rating
    std::int32_t nrOfRatings;
    char comments[256];        // at most 127 written
    std::int32_t presetPublic; // 1 public, 0 private
    char lastModified[96];     // "%Y-%m-%d %H:%M:%S" local time; at most 31 written
    std::int32_t categories;   // category bit set, see PresetCategory
    std::int32_t listOffset;   // list request: first wanted result; list reply: first returned result
    std::int32_t listTotal;    // list reply: number of matches
    std::int32_t programVersion;
    std::uint8_t reserved[1008];
};

static_assert (std::is_trivially_copyable_v<PresetMetaData>);
static_assert (std::is_standard_layout_v<PresetMetaData>);
static_assert (sizeof (PresetMetaData) == 1776);
static_assert (offsetof (PresetMetaData, name) == 0);
static_assert (offsetof (PresetMetaData, author) == 128);
static_assert (offsetof (PresetMetaData, rating) == 384);
static_assert (offsetof (PresetMetaData, nrOfRatings) == 392);
static_assert (offsetof (PresetMetaData, comments) == 396);
static_assert (offsetof (PresetMetaData, presetPublic) == 652);
static_assert (offsetof (PresetMetaData, lastModified) == 656);
static_assert (offsetof (PresetMetaData, categories) == 752);
static_assert (offsetof (PresetMetaData, listOffset) == 756);
static_assert (offsetof (PresetMetaData, listTotal) == 760);
static_assert (offsetof (PresetMetaData, programVersion) == 764);
static_assert (offsetof (PresetMetaData, reserved) == 768);

constexpr std::size_t kPresetMetaDataSize = sizeof (PresetMetaData);

// The only categories there are, as bits of PresetMetaData::categories.
enum PresetCategory : std::int32_t
{
    kCategoryBass = 1,
    kCategoryKeys = 2,
    kCategoryPads = 4,
    kCategoryDrums = 8,
    kCategoryLead = 16
};
constexpr int kNumPresetCategories = 5;
constexpr std::int32_t kAllPresetCategoryBits = 31;

// Choice-list index k (1..5 in table order, 0 meaning none) to its bit set.
constexpr std::int32_t categoryBitsFromChoiceIndex (int k) noexcept
{
    return (k >= 1 && k <= kNumPresetCategories) ? (std::int32_t (1) << (k - 1)) : 0;
}

// Display name of category bit number i (0..4), e.g. "pads" for 2.
const char* categoryName (int bitIndex) noexcept;

// The names of the set bits in table order, joined with ", " (5 -> "bass, pads").
std::string categoriesToString (std::int32_t categories);

// Ordering of preset lists: incomplete records (empty name, author or
// lastModified) last; then newest lastModified first, author ascending, name
// ascending. True only when a strictly precedes b.
bool PresetMetaDataCompare (const PresetMetaData& a, const PresetMetaData& b) noexcept;

// The cache file name of a preset: author up to its first '@', '_', name, every
// character outside [A-Za-z0-9-_&#!@] replaced by '_', then ".SolvaneKVPreset".
std::string presetFileName (const PresetMetaData& description);

// A zero-filled record.
PresetMetaData makeEmptyPresetMetaData() noexcept;

// Reads a text field without running past its array when it lacks a terminator.
template <std::size_t N>
std::string fieldText (const char (&field)[N])
{
    std::size_t n = 0;
    while (n < N && field[n] != 0)
        ++n;
    return std::string (field, n);
}

// Writes text into a field: at most maxChars characters (and never more than
// N - 1), the rest of the field zeroed.
template <std::size_t N>
void setFieldText (char (&field)[N], const std::string& text, std::size_t maxChars = N - 1) noexcept
{
    const std::size_t limit = maxChars < N - 1 ? maxChars : N - 1;
    const std::size_t n = text.size() < limit ? text.size() : limit;
    for (std::size_t i = 0; i < N; ++i)
        field[i] = i < n ? text[i] : 0;
}
