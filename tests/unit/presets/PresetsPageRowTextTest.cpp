/*
 * Tests PresetsPage::rowText, which joins a row's name and author into the one line a screen
 * reader speaks. The author is cut at '@', categories are given as words, or "-" when there are
 * none, and visibility is given as public or private. Last comes where the preset is: online, in
 * the cache, or both.
 */
#include "presets/PresetsPage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// r {} zeroes the row, and copying at most size - 1 bytes leaves the final terminator in place.
PresetsPage::PresetRow row (const char* name, const char* author, int categories, bool isPublic, bool online, bool local)
{
    PresetsPage::PresetRow r {};
    std::strncpy (r.description.name, name, sizeof r.description.name - 1);
    std::strncpy (r.description.author, author, sizeof r.description.author - 1);
    r.description.categories = categories;
    r.description.presetPublic = isPublic ? 1 : 0;
    r.isOnline = online;
    r.isLocal = local;
    return r;
}
} // namespace

// A screen reader reads one line per preset: the columns a sighted user scans
// first, and in words what the row's icon shows.
TEST (PresetsPageRowText, NameAuthorCategoryVisibilityAndWhereItIsKept)
{
    struct Case
    {
        PresetsPage::PresetRow r;
        const char* expected;
    };
    // The three cases cover online plus cached, online only, and cached only.
    const Case cases[] = {
        { row ("glass pad", "ana@example.org", 4, true, true, true), "glass pad, by ana, category pads, public, online and in the cache" },
        { row ("sub", "bo", 1 | 16, false, true, false), "sub, by bo, category bass, lead, private, online" },
        { row ("draft", "cy@example.org", 0, false, false, true), "draft, by cy, category -, private, in the cache only" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PresetsPage::rowText (c.r), c.expected);
}
