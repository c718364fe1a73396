#pragma once
#include "PresetStore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The library's web page: the public presets as plain server-rendered HTML,
// searchable and filtered by category through query parameters, 40 a page.
// It needs no script and runs none: every text from the storage or the
// request is escaped, and the page forbids scripts in its own header.
namespace librarypage
{
constexpr int kPresetsPerPage = 40;
constexpr std::size_t kMaxSearchBytes = 256;

// What a request for "/" asks for: "?q=TEXT&category=NAME&offset=N".
struct Request
{
    std::string search;          // as typed (bounded), shown back in the search box
    std::int32_t categories = 0; // one category bit, or 0 for all
    int offset = 0;              // index of the first preset shown
};

// Reads the query parameters; anything unusable falls back to the default
// (no search, all categories, the first page).
Request parseRequest (const std::function<std::string (const std::string&)>& parameter);

// Text placed inside HTML elements and attribute values: & < > " ' escaped.
std::string escapeHtml (const std::string& text);
// One query parameter value: every byte but A-Z a-z 0-9 - _ . ~ as %XX.
std::string encodeQueryValue (const std::string& text);

// The address of a preset's download ("/download?author=...&name=...").
std::string downloadPath (const std::string& author, const std::string& name);
// The addresses of a preset's own page, its preview (Ogg Vorbis) and the
// preview's picture (SVG; large for the preset's page).
std::string presetPath (const std::string& author, const std::string& name);
std::string previewPath (const std::string& author, const std::string& name);
std::string picturePath (const std::string& author, const std::string& name, bool large);

// The sizes the pictures are drawn at.
constexpr int kSmallPictureWidth = 120, kSmallPictureHeight = 24;
constexpr int kLargePictureWidth = 600, kLargePictureHeight = 120;
// The address of the page for the same search at another offset.
std::string pagePath (const Request& request, int offset);

// The whole page for one page of results. previewed[i]: whether the i-th
// preset has a preview to play and show (none when the vector is shorter).
std::string render (const Request& request, const PresetPage& page, const std::vector<bool>& previewed = {});

// One preset's own page: its comments, categories, date, preview with the
// large picture (when it has one) and the download.
std::string renderPreset (const StoredPresetInfo& preset, bool previewed);

// What a browser gets instead of the page when the storage cannot answer.
std::string renderProblem (const std::string& title, const std::string& text);

// Response headers every page and download carries: no script, no framing,
// no guessing of content types.
constexpr const char* kContentSecurityPolicy = "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; media-src 'self'; form-action 'self'; frame-ancestors 'none'";
} // namespace librarypage
