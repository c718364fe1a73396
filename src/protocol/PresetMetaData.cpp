/*
 * Helpers for preset descriptions: category names from the category bit mask, the order in which
 * presets are sorted, the file name a preset is stored under, and an all-zero blank description.
 * Text fields are compared byte by byte within their arrays, so a comparison never reads past a
 * field even when it has no terminator.
 */
#include "protocol/PresetMetaData.h"

#include <cstring>

namespace
{
constexpr const char* kCategoryNames[kNumPresetCategories] = { "bass", "keys", "pads", "drums", "lead" };
constexpr const char* kFileNameCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_&#!1234567890@";
constexpr const char* kPresetFileExtension = ".SolvaneKVPreset";

template <std::size_t N>
bool fieldEmpty (const char (&field)[N]) noexcept
{
    return field[0] == 0;
}

// Byte-wise comparison of two text fields, never reading past either array.
template <std::size_t N>
int compareFields (const char (&a)[N], const char (&b)[N]) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
    {
        const auto ca = static_cast<unsigned char> (a[i]);
        const auto cb = static_cast<unsigned char> (b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both bytes are equal here, so a shared terminator means the texts match.
        if (ca == 0)
            return 0;
    }
    return 0;
}

// A description missing its name, author or modification time sorts after every complete one.
bool incomplete (const PresetMetaData& m) noexcept
{
    return fieldEmpty (m.name) || fieldEmpty (m.author) || fieldEmpty (m.lastModified);
}
} // namespace

const char* categoryName (int bitIndex) noexcept
{
    // An index outside the category range gives the empty text rather than reading past the table.
    return (bitIndex >= 0 && bitIndex < kNumPresetCategories) ? kCategoryNames[bitIndex] : "";
}

std::string categoriesToString (std::int32_t categories)
{
    std::string text;
    for (int i = 0; i < kNumPresetCategories; ++i)
    {
        // Only the low category bits are read; for example 0b101 gives "bass, pads", and higher
        // bits are ignored.
        if ((categories & (1 << i)) == 0)
            continue;
        if (! text.empty())
            text += ", ";
        text += kCategoryNames[i];
    }
    return text;
}

bool PresetMetaDataCompare (const PresetMetaData& a, const PresetMetaData& b) noexcept
{
    // An incomplete a is never placed before anything, and an incomplete b is placed after any
    // complete a, so all incomplete entries end up at the end.
    if (incomplete (a))
        return false;
    if (incomplete (b))
        return true;

    if (const int c = compareFields (a.lastModified, b.lastModified); c != 0)
        return c > 0; // the later time comes first
    if (const int c = compareFields (a.author, b.author); c != 0)
        return c < 0;
    return compareFields (a.name, b.name) < 0;
}

std::string presetFileName (const PresetMetaData& description)
{
    std::string author = fieldText (description.author);
    // Only the part of the author before '@' goes into the name, so for example "ann@host" becomes
    // "ann".
    if (const auto at = author.find ('@'); at != std::string::npos)
        author.resize (at);

    std::string fileName = author + "_" + fieldText (description.name);
    for (char& c : fileName)
        if (c == 0 || std::strchr (kFileNameCharacters, c) == nullptr)
            c = '_';
    return fileName + kPresetFileExtension;
}

PresetMetaData makeEmptyPresetMetaData() noexcept
{
    PresetMetaData m;
    std::memset (&m, 0, sizeof m);
    return m;
}
