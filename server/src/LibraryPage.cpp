/*
 * Renders the preset library as HTML pages. parseRequest turns query parameters into a Request;
 * render builds the results page with its search form, table and page links; renderPreset builds
 * one preset's page and renderProblem an error page. head supplies the shared style sheet to each
 * page. Each value in a link back to the server goes through encodeQueryValue, and the whole link
 * then goes through escapeHtml for the attribute, so an author or name reaches the server
 * unchanged. Text from the storage or the request is escaped before it enters the markup.
 */
#include "LibraryPage.h"

#include "protocol/PresetMetaData.h"
#include "solvane/Version.h"

#include <algorithm>
#include <cstdlib>

namespace librarypage
{
namespace
{
// Far beyond any library, small enough that offset + page size never overflows.
constexpr long kMaxOffset = 100000000;

constexpr const char* kStyle = R"(body{font-family:"DejaVu Sans",Verdana,sans-serif;margin:0;background:#f4f2ee;color:#222}
header{background:#2b3440;color:#f4f2ee;padding:14px 24px}
header h1{margin:0;font-size:22px;font-weight:normal}
main{padding:16px 24px}
form.search{display:flex;gap:8px;margin-bottom:12px}
form.search input{flex:1;max-width:420px;padding:5px}
form.search select,form.search button{padding:5px 10px}
p.summary{color:#555;margin:6px 0 10px}
table{border-collapse:collapse;width:100%;background:#fff}
th,td{text-align:left;padding:6px 10px;border-bottom:1px solid #ddd;vertical-align:top}
th{background:#e4e0d8;font-weight:normal;color:#444}
td.name{font-weight:bold}
td.comments{color:#444;max-width:360px;overflow-wrap:anywhere}
td.date{white-space:nowrap;color:#666}
nav.pages{margin:14px 0;display:flex;gap:16px;align-items:center}
a{color:#1d5e9e}
footer{padding:8px 24px 16px;color:#888;font-size:12px}
td.preview{white-space:nowrap}
td.preview audio{height:28px;width:150px;vertical-align:middle}
td.preview img,section.preset img{display:block;margin-top:4px;border-radius:2px}
span.nopreview{color:#888}
section.preset{background:#fff;padding:14px 18px;max-width:640px}
section.preset h2{margin:0 0 8px;font-size:20px}
section.preset dl{display:grid;grid-template-columns:max-content 1fr;gap:4px 14px;margin:0 0 12px}
section.preset dt{color:#666}
section.preset dd{margin:0;overflow-wrap:anywhere}
section.preset audio{width:100%}
)";

// Only plain digit strings of up to 12 characters are read, so "-5", "4e2" or an empty text give
// the first page. The clamp to kMaxOffset keeps the cast to int in range: "999999999999" becomes
// 100000000.
int parseOffset (const std::string& text)
{
    if (text.empty() || text.size() > 12 || text.find_first_not_of ("0123456789") != std::string::npos)
        return 0;
    return (int) std::min (std::strtol (text.c_str(), nullptr, 10), kMaxOffset);
}

// Returns the bit of the category whose name matches exactly; an unknown or empty name gives 0,
// which means all categories.
std::int32_t parseCategory (const std::string& text)
{
    for (int bit = 0; bit < kNumPresetCategories; ++bit)
        if (text == categoryName (bit))
            return std::int32_t (1) << bit;
    return 0;
}

// The inverse of parseCategory, used for page links. Only a value with exactly one bit set has a
// name; 0 or a mix of bits gives the empty text, so pagePath leaves the parameter out.
std::string categoryParameter (std::int32_t categories)
{
    for (int bit = 0; bit < kNumPresetCategories; ++bit)
        if (categories == (std::int32_t (1) << bit))
            return categoryName (bit);
    return {};
}

// The page names an author by the part of the address before "@"; whole
// addresses stay between the plug-in and the server.
std::string authorShown (const std::string& author)
{
    // An author with no "@" is shown whole: find returns npos, and substr then takes everything.
    return author.substr (0, author.find ('@'));
}

// The player and the picture of a preview; the audio is fetched only when played.
std::string previewBlock (const StoredPresetInfo& p, bool large)
{
    const int width = large ? kLargePictureWidth : kSmallPictureWidth;
    const int height = large ? kLargePictureHeight : kSmallPictureHeight;
    // Both paths are escaped for the attribute, because their query part holds "&" between the
    // parameters.
    return "<audio controls preload=\"none\"><source src=\"" + escapeHtml (previewPath (p.author, p.name)) + "\" type=\"audio/ogg\"></audio>"
           + "<img src=\"" + escapeHtml (picturePath (p.author, p.name, large)) + "\" width=\"" + std::to_string (width) + "\" height=\""
           + std::to_string (height) + "\" alt=\"loudness of " + escapeHtml (p.name) + " over time\">";
}

std::string row (const StoredPresetInfo& p, bool previewed)
{
    std::string html = "<tr>";
    // The name links to the preset's own page. The href is encoded value by value and then escaped
    // as a whole.
    html += "<td class=\"name\"><a href=\"" + escapeHtml (presetPath (p.author, p.name)) + "\">" + escapeHtml (p.name) + "</a></td>";
    html += "<td class=\"author\">" + escapeHtml (authorShown (p.author)) + "</td>";
    html += "<td class=\"category\">" + escapeHtml (categoriesToString (p.categories)) + "</td>";
    // " UTC" is added only when a date is present, so a preset without a date gets an empty cell.
    html += "<td class=\"date\">" + escapeHtml (p.lastModified) + (p.lastModified.empty() ? "" : " UTC") + "</td>";
    html += "<td class=\"comments\">" + escapeHtml (p.comments) + "</td>";
    html += "<td class=\"preview\">" + (previewed ? previewBlock (p, false) : "<span class=\"nopreview\">no preview yet</span>") + "</td>";
    html += "<td><a class=\"download\" href=\"" + escapeHtml (downloadPath (p.author, p.name)) + "\">download</a></td>";
    return html + "</tr>\n";
}

std::string head (const std::string& title)
{
    // The title is escaped here, so callers may pass raw text such as the visitor's search. The
    // style sheet is a constant and goes in as it stands.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<meta name=\"robots\" content=\"noindex, nofollow\">\n<title>"
           + escapeHtml (title) + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n<header><h1>SolvaneKV preset library</h1></header>\n<main>\n";
}

// Which server answered: operators and bug reports need the version.
std::string tail()
{
    // SOLVANE_VERSION_STRING is joined by literal concatenation, so it must expand to a string
    // literal.
    return "</main>\n<footer>SolvaneKV preset server " SOLVANE_VERSION_STRING "</footer>\n</body>\n</html>\n";
}
} // namespace

Request parseRequest (const std::function<std::string (const std::string&)>& parameter)
{
    Request r;
    r.search = parameter ("q").substr (0, kMaxSearchBytes);
    r.categories = parseCategory (parameter ("category"));
    r.offset = parseOffset (parameter ("offset"));
    return r;
}

std::string escapeHtml (const std::string& text)
{
    // Escaping both kinds of quote makes the result usable inside either kind of quoted attribute
    // as well as in element text. Every other byte, including non-ASCII ones, is copied unchanged.
    std::string out;
    out.reserve (text.size());
    for (const char c : text)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string encodeQueryValue (const std::string& text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text)
    {
        // The byte is read as unsigned so that bytes above 127 index the hex table correctly: byte
        // 0xC3 gives "%C3", and a space gives "%20".
        const auto b = static_cast<unsigned char> (c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '.' || b == '~')
            out += c;
        else
        {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::string downloadPath (const std::string& author, const std::string& name)
{
    return "/download?author=" + encodeQueryValue (author) + "&name=" + encodeQueryValue (name);
}

namespace
{
std::string presetQuery (const std::string& author, const std::string& name)
{
    return "author=" + encodeQueryValue (author) + "&name=" + encodeQueryValue (name);
}
} // namespace

std::string presetPath (const std::string& author, const std::string& name)
{
    return "/preset?" + presetQuery (author, name);
}

std::string previewPath (const std::string& author, const std::string& name)
{
    return "/preview?" + presetQuery (author, name);
}

std::string picturePath (const std::string& author, const std::string& name, bool large)
{
    return "/preview.svg?" + presetQuery (author, name) + (large ? "&size=large" : "");
}

std::string pagePath (const Request& request, int offset)
{
    // The result always ends with the offset, so each optional parameter carries its own trailing
    // "&". A search "a b" with no category at offset 40 gives "/?q=a%20b&offset=40".
    std::string path = "/?";
    if (! request.search.empty())
        path += "q=" + encodeQueryValue (request.search) + "&";
    const std::string category = categoryParameter (request.categories);
    if (! category.empty())
        path += "category=" + category + "&";
    return path + "offset=" + std::to_string (offset);
}

std::string render (const Request& request, const PresetPage& page, const std::vector<bool>& previewed)
{
    std::string html = head (request.search.empty() ? "SolvaneKV presets" : "SolvaneKV presets: " + request.search);

    html += "<form class=\"search\" method=\"get\" action=\"/\">\n";
    html += "<input type=\"search\" name=\"q\" maxlength=\"" + std::to_string (kMaxSearchBytes) + "\" placeholder=\"name, author or comments\" value=\""
            + escapeHtml (request.search) + "\">\n";
    html += "<select name=\"category\"><option value=\"\">all categories</option>";
    for (int bit = 0; bit < kNumPresetCategories; ++bit)
    {
        // Only a single-bit category value can match an option. With 0, no option is marked, and
        // the first option, "all categories", shows.
        const bool selected = request.categories == (std::int32_t (1) << bit);
        html += std::string ("<option value=\"") + categoryName (bit) + "\"" + (selected ? " selected" : "") + ">" + categoryName (bit) + "</option>";
    }
    html += "</select>\n<button type=\"submit\">search</button>\n</form>\n";

    const int shown = (int) page.presets.size();
    // When there are no rows, a nonzero total means the offset lies past the last preset, for
    // example offset 200 with 81 presets.
    if (shown == 0)
    {
        html += page.total > 0 ? "<p class=\"summary\">no presets on this page</p>\n" : "<p class=\"summary\">no presets found</p>\n";
    }
    else
    {
        // Positions are shown counting from one: offset 40 with 40 rows reads "41–80".
        html += "<p class=\"summary\">" + std::to_string (page.total) + (page.total == 1 ? " preset" : " presets") + ", showing "
                + std::to_string (request.offset + 1) + "&ndash;" + std::to_string (request.offset + shown) + "</p>\n";
        html += "<table>\n<thead><tr><th>name</th><th>author</th><th>category</th><th>date</th><th>comments</th><th>preview</th><th></th></tr></thead>\n<tbody>\n";
        for (std::size_t i = 0; i < page.presets.size(); ++i)
            html += row (page.presets[i], i < previewed.size() && previewed[i]);
        html += "</tbody>\n</table>\n";
    }

    const bool hasPrevious = request.offset > 0;
    // With 81 presets, offset 40 gets both links; offset 80 gets only previous, because 80 + 40 is
    // not below 81.
    const bool hasNext = request.offset + kPresetsPerPage < page.total;
    if (hasPrevious || hasNext)
    {
        html += "<nav class=\"pages\">";
        if (hasPrevious)
            html += "<a rel=\"prev\" href=\"" + escapeHtml (pagePath (request, std::max (0, request.offset - kPresetsPerPage))) + "\">previous</a>";
        // The page count rounds up: 81 presets make 3 pages, and offset 80 is page 3. An offset
        // that is not a multiple of 40 still gets its page number from integer division.
        html += "<span>page " + std::to_string (request.offset / kPresetsPerPage + 1) + " of "
                + std::to_string ((page.total + kPresetsPerPage - 1) / kPresetsPerPage) + "</span>";
        if (hasNext)
            html += "<a rel=\"next\" href=\"" + escapeHtml (pagePath (request, request.offset + kPresetsPerPage)) + "\">next</a>";
        html += "</nav>\n";
    }
    return html + tail();
}

std::string renderPreset (const StoredPresetInfo& preset, bool previewed)
{
    std::string html = head (preset.name + " - SolvaneKV presets");
    html += "<section class=\"preset\">\n<h2>" + escapeHtml (preset.name) + "</h2>\n<dl>";
    html += "<dt>author</dt><dd>" + escapeHtml (authorShown (preset.author)) + "</dd>";
    html += "<dt>category</dt><dd>" + escapeHtml (categoriesToString (preset.categories)) + "</dd>";
    html += "<dt>date</dt><dd>" + escapeHtml (preset.lastModified) + (preset.lastModified.empty() ? "" : " UTC") + "</dd>";
    html += "<dt>comments</dt><dd>" + escapeHtml (preset.comments) + "</dd></dl>\n";
    // previewed chooses between the large player with its picture and the placeholder text.
    html += previewed ? "<p>" + previewBlock (preset, true) + "</p>\n" : "<p><span class=\"nopreview\">no preview yet</span></p>\n";
    html += "<p><a class=\"download\" href=\"" + escapeHtml (downloadPath (preset.author, preset.name)) + "\">download</a></p>\n</section>\n";
    return html + "<p><a href=\"/\">back to the library</a></p>\n</main>\n</body>\n</html>\n";
}

std::string renderProblem (const std::string& title, const std::string& text)
{
    // Both the title and the text are escaped on the way in, so any text may be passed.
    return head (title) + "<p class=\"summary\">" + escapeHtml (text) + "</p>\n<p><a href=\"/\">back to the library</a></p>\n" + tail();
}
} // namespace librarypage
