// The library's web page as text: escaping, query parameters, rows and paging.
#include "LibraryPage.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Feeds parseRequest from a map; a key not in the map reads as an empty string, so a missing
// parameter and an empty one look the same to the parser.
librarypage::Request parse (const std::map<std::string, std::string>& query)
{
    return librarypage::parseRequest ([&query] (const std::string& key) {
        const auto it = query.find (key);
        return it == query.end() ? std::string() : it->second;
    });
}

// Counts non-overlapping matches, since each search resumes after the previous match: "aaaa" holds
// "aa" twice, not three times.
std::size_t count (const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find (needle); at != std::string::npos; at = text.find (needle, at + needle.size()))
        ++n;
    return n;
}

// Every preset gets the same fixed timestamp so the rendered rows can be searched for it with "
// UTC" appended.
StoredPresetInfo preset (const std::string& name, const std::string& author, const std::string& comments, std::int32_t categories)
{
    return { name, author, comments, "2026-12-13 22:50:34", categories, true, 103 };
}

// total is the count across all pages while shown is how many rows this page carries, so paging
// can be tested without that many presets; rows are named p0, p1 and so on.
PresetPage pageOf (int total, int shown)
{
    PresetPage page;
    page.total = total;
    for (int i = 0; i < shown; ++i)
        page.presets.push_back (preset ("p" + std::to_string (i), "ann@example.org", "", 1));
    return page;
}
} // namespace

TEST (LibraryPage, EscapesMarkupAndQuotes)
{
    struct Case
    {
        const char* text;
        const char* html;
    };
    // The five characters <, >, ", ' and & are replaced; an existing entity is escaped again, and
    // UTF-8 bytes pass through unchanged.
    const Case cases[] = {
        { "plain pad", "plain pad" },
        { "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;" },
        { "\"quoted\" & 'single'", "&quot;quoted&quot; &amp; &#39;single&#39;" },
        { "&amp;", "&amp;amp;" },
        { "h\xC3\xA9llo", "h\xC3\xA9llo" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (librarypage::escapeHtml (c.text), c.html) << c.text;
}

TEST (LibraryPage, EncodesQueryValues)
{
    // Letters, digits and - _ . ~ stay as they are, and a space becomes %20 rather than +.
    EXPECT_EQ (librarypage::encodeQueryValue ("Deep Bass-2_x.y~"), "Deep%20Bass-2_x.y~");
    // Every other byte becomes % and two uppercase hex digits, including the characters that would
    // end or split a query; multi-byte UTF-8 is encoded byte by byte.
    EXPECT_EQ (librarypage::encodeQueryValue ("a&b=c/d?e#f+g\"<"), "a%26b%3Dc%2Fd%3Fe%23f%2Bg%22%3C");
    EXPECT_EQ (librarypage::encodeQueryValue ("\xC3\xA9"), "%C3%A9");
    // downloadPath encodes author and name separately, so @ and the parentheses cannot break the
    // query.
    EXPECT_EQ (librarypage::downloadPath ("ann@example.org", "Pad (soft)"), "/download?author=ann%40example.org&name=Pad%20%28soft%29");
}

TEST (LibraryPage, QueryParametersFallBackToTheFirstPageOfEverything)
{
    struct Case
    {
        std::map<std::string, std::string> query;
        std::string search;
        std::int32_t categories;
        int offset;
    };
    // Category names map to single bits (bass 1, keys 2, pads 4, drums 8, lead 16) and match only
    // in lower case; numbers are not accepted. An offset that is negative, has trailing text or is
    // too long to parse falls back to 0, while one that parses but is large is capped at
    // 100000000.
    const Case cases[] = {
        { {}, "", 0, 0 },
        { { { "q", "pad" }, { "category", "pads" }, { "offset", "40" } }, "pad", 4, 40 },
        { { { "category", "bass" } }, "", 1, 0 },
        { { { "category", "keys" } }, "", 2, 0 },
        { { { "category", "drums" } }, "", 8, 0 },
        { { { "category", "lead" } }, "", 16, 0 },
        { { { "category", "PADS" } }, "", 0, 0 },
        { { { "category", "3" } }, "", 0, 0 },
        { { { "offset", "-40" } }, "", 0, 0 },
        { { { "offset", "4x" } }, "", 0, 0 },
        { { { "offset", "9999999999999999999999" } }, "", 0, 0 },
        { { { "offset", "999999999999" } }, "", 0, 100000000 },
    };
    for (const auto& c : cases)
    {
        const auto r = parse (c.query);
        EXPECT_EQ (r.search, c.search);
        EXPECT_EQ (r.categories, c.categories);
        EXPECT_EQ (r.offset, c.offset);
    }
    // The search text is cut to 256 characters: 1000 x's come back as 256.
    EXPECT_EQ (parse ({ { "q", std::string (1000, 'x') } }).search.size(), 256u);
}

TEST (LibraryPage, RowsShowEveryFieldAsText)
{
    PresetPage page;
    // total equals the number of rows, so one page covers everything and no paging links appear.
    page.total = 2;
    page.presets.push_back (preset ("<b>Bold</b> \"Pad\"", "ann@example.org", "play <i>low</i> & slow", 5));
    page.presets.push_back (preset ("Plain", "o'neil@example.org", "", 16));
    // The query text tries to close the search box's value attribute and open a script.
    const std::string html = librarypage::render (parse ({ { "q", "\"><script>x()</script>" } }), page);

    EXPECT_EQ (html.find ("<script"), std::string::npos);
    EXPECT_EQ (html.find ("<b>"), std::string::npos);
    EXPECT_EQ (html.find ("<i>"), std::string::npos);
    EXPECT_NE (html.find ("&lt;b&gt;Bold&lt;/b&gt; &quot;Pad&quot;"), std::string::npos);
    EXPECT_NE (html.find ("play &lt;i&gt;low&lt;/i&gt; &amp; slow"), std::string::npos);
    EXPECT_NE (html.find ("value=\"&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\""), std::string::npos) << "the search box shows the text";
    // Authors by the part of their address before "@"; whole addresses stay off the page.
    EXPECT_NE (html.find ("<td class=\"author\">o&#39;neil</td>"), std::string::npos);
    EXPECT_EQ (html.find ("@example.org"), std::string::npos);
    // Categories 5 is bits 1 and 4, listed as "bass, pads" in bit order.
    EXPECT_NE (html.find ("bass, pads"), std::string::npos);
    EXPECT_NE (html.find ("2026-12-13 22:50:34 UTC"), std::string::npos);
    // The link keeps the full address, percent-encoded so the literal "@example.org" check above
    // still holds, and the & between parameters is written &amp; inside the attribute.
    EXPECT_NE (html.find ("href=\"/download?author=ann%40example.org&amp;name=%3Cb%3EBold%3C%2Fb%3E%20%22Pad%22\""), std::string::npos);
    EXPECT_EQ (count (html, "<tr>"), 3u) << "a header row and two presets";
    EXPECT_EQ (count (html, "class=\"download\""), 2u);
    EXPECT_EQ (html.find ("<nav"), std::string::npos) << "one page needs no links";
}

TEST (LibraryPage, PagingLinksKeepTheSearch)
{
    // The expected links imply 40 rows per page: 85 presets give ceil(85 / 40) = 3 pages, and the
    // first page's next link starts at offset 40 while carrying q and category along.
    const auto first = librarypage::render (parse ({ { "q", "a b" }, { "category", "pads" } }), pageOf (85, 40));
    EXPECT_EQ (first.find ("rel=\"prev\""), std::string::npos);
    EXPECT_NE (first.find ("<a rel=\"next\" href=\"/?q=a%20b&amp;category=pads&amp;offset=40\">next</a>"), std::string::npos);
    EXPECT_NE (first.find ("page 1 of 3"), std::string::npos);
    EXPECT_NE (first.find ("85 presets, showing 1&ndash;40"), std::string::npos);

    // With no search or category the links carry the offset alone; from offset 40, previous goes
    // to 0 and next to 80.
    const auto middle = librarypage::render (parse ({ { "offset", "40" } }), pageOf (85, 40));
    EXPECT_NE (middle.find ("<a rel=\"prev\" href=\"/?offset=0\">previous</a>"), std::string::npos);
    EXPECT_NE (middle.find ("<a rel=\"next\" href=\"/?offset=80\">next</a>"), std::string::npos);
    EXPECT_NE (middle.find ("page 2 of 3"), std::string::npos);

    // At offset 80 only 5 of the 85 remain, shown as 81 to 85, and no next link is offered.
    const auto last = librarypage::render (parse ({ { "offset", "80" } }), pageOf (85, 5));
    EXPECT_NE (last.find ("href=\"/?offset=40\">previous</a>"), std::string::npos);
    EXPECT_EQ (last.find ("rel=\"next\""), std::string::npos);
    EXPECT_NE (last.find ("81&ndash;85"), std::string::npos);

    // Exactly 40 presets fill a single page, so the nav is left out.
    const auto exactlyOnePage = librarypage::render (parse ({}), pageOf (40, 40));
    EXPECT_EQ (exactlyOnePage.find ("<nav"), std::string::npos);

    // Zero results replace the table with a message.
    const auto nothing = librarypage::render (parse ({ { "q", "zzz" } }), pageOf (0, 0));
    EXPECT_NE (nothing.find ("no presets found"), std::string::npos);
    EXPECT_EQ (nothing.find ("<table"), std::string::npos);
}

TEST (LibraryPage, TheSelectedCategoryStaysSelected)
{
    const auto html = librarypage::render (parse ({ { "category", "drums" } }), pageOf (0, 0));
    EXPECT_NE (html.find ("<option value=\"drums\" selected>drums</option>"), std::string::npos);
    EXPECT_EQ (count (html, " selected>"), 1u);
    EXPECT_EQ (html.find ("<script"), std::string::npos);
}

TEST (LibraryPage, RowsWithAPreviewPlayItOnDemandAndShowItsPicture)
{
    PresetPage page;
    page.total = 3;
    page.presets.push_back (preset ("Pad \"1\"", "ann@example.org", "", 4));
    page.presets.push_back (preset ("Quiet", "bob@example.org", "", 1));
    page.presets.push_back (preset ("Third", "bob@example.org", "", 1));
    // Only the first has a preview; the flags may be shorter than the page.
    const std::string html = librarypage::render (parse ({}), page, { true, false });

    // One player and one picture for the single true flag; the false flag and the missing third
    // flag both give the placeholder text.
    EXPECT_EQ (count (html, "<audio"), 1u);
    EXPECT_EQ (count (html, "<img"), 1u);
    EXPECT_EQ (count (html, "no preview yet"), 2u);
    // preload="none" keeps the browser from fetching audio until it is played; the source URL
    // percent-encodes the name, and the & between parameters is escaped for the attribute.
    EXPECT_NE (html.find ("<audio controls preload=\"none\"><source src=\"/preview?author=ann%40example.org&amp;name=Pad%20%221%22\" type=\"audio/ogg\">"),
               std::string::npos)
        << html;
    EXPECT_NE (html.find ("<img src=\"/preview.svg?author=ann%40example.org&amp;name=Pad%20%221%22\" width=\"120\" height=\"24\""), std::string::npos);
    // The alt text carries the name escaped for HTML, not percent-encoded.
    EXPECT_NE (html.find ("alt=\"loudness of Pad &quot;1&quot; over time\""), std::string::npos);
    // Each name leads to the preset's own page.
    EXPECT_NE (html.find ("<a href=\"/preset?author=bob%40example.org&amp;name=Quiet\">Quiet</a>"), std::string::npos);
    EXPECT_EQ (html.find ("<script"), std::string::npos);
    // Audio and pictures come from this server only.
    EXPECT_NE (std::string (librarypage::kContentSecurityPolicy).find ("media-src 'self'"), std::string::npos);
}

TEST (LibraryPage, APresetsOwnPageShowsItAllAsText)
{
    // Categories 16 | 4 = 20 are listed as "pads, lead", lowest bit first.
    const auto p = preset ("<i>Lead</i>", "o'neil@example.org", "bend <b>up</b>", 16 | 4);
    const std::string with = librarypage::renderPreset (p, true);
    EXPECT_EQ (with.find ("<i>"), std::string::npos);
    EXPECT_EQ (with.find ("<b>"), std::string::npos);
    EXPECT_NE (with.find ("<h2>&lt;i&gt;Lead&lt;/i&gt;</h2>"), std::string::npos);
    // As on the list, only the part of the author's address before @ is shown, escaped.
    EXPECT_NE (with.find ("<dd>o&#39;neil</dd>"), std::string::npos);
    EXPECT_EQ (with.find ("@example.org"), std::string::npos);
    EXPECT_NE (with.find ("bend &lt;b&gt;up&lt;/b&gt;"), std::string::npos);
    EXPECT_NE (with.find ("pads, lead"), std::string::npos);
    EXPECT_NE (with.find ("2026-12-13 22:50:34 UTC"), std::string::npos);
    EXPECT_NE (with.find ("preload=\"none\""), std::string::npos);
    // The preset's own page asks for the picture with size=large at 600 by 120 instead of the
    // row's 120 by 24; the apostrophe in the link below becomes %27.
    EXPECT_NE (with.find ("&amp;size=large\" width=\"600\" height=\"120\""), std::string::npos);
    EXPECT_NE (with.find ("href=\"/download?author=o%27neil%40example.org&amp;name=%3Ci%3ELead%3C%2Fi%3E\""), std::string::npos);

    // Without a preview the page drops the player, shows the placeholder and keeps the download
    // link.
    const std::string without = librarypage::renderPreset (p, false);
    EXPECT_EQ (without.find ("<audio"), std::string::npos);
    EXPECT_NE (without.find ("no preview yet"), std::string::npos);
    EXPECT_NE (without.find ("class=\"download\""), std::string::npos);
}
