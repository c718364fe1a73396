// The real server's import command and the library's web page over HTTP: what
// the import stored, what the page lists, and what a download hands out.
#include "Backends.h"
#include "support/ChildProcess.h"
#include "support/LibraryFixture.h"
#include "support/PresetFixtures.h"
#include "support/TemporaryFolder.h"

#include "protocol/PresetFileFormat.h"
#include "protocol/ProgramImage.h"
#include "presets/PresetServerClient.h"
#include "page/VorbisCodec.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>

namespace
{
// Counts the places where `needle` occurs without overlap, since each search resumes just past the
// last match: "aaa" holds "aa" once. The tests count rows by their download links, so a page with
// 40 presets gives count (html, "class=\"download\"") == 40.
std::size_t count (const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find (needle); at != std::string::npos; at = text.find (needle, at + needle.size()))
        ++n;
    return n;
}

// Escaped by hand from the fixture's texts, not by the page's code.
const char* const kMarkupNameAsHtml = "&lt;b&gt;Bold&lt;/b&gt; &quot;Quoted&quot; &amp; &#39;Single&#39;";

std::string percentEncoded (const std::string& text)
{
    std::string out;
    // Three characters ("%" and two hex digits) and the terminating zero that snprintf writes.
    char hex[4];
    for (const unsigned char c : text)
        if (std::isalnum (c))
            out += (char) c;
        else
        {
            std::snprintf (hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    return out;
}

// Opens a new client on each call against the fixture's shared server. The 30 s read timeout
// leaves room for slow replies, and a failed connection gives a false Result, which every caller
// checks before using it.
httplib::Result get (const std::string& pathAndQuery)
{
    httplib::Client client ("127.0.0.1", LibraryFixture::get().port());
    client.set_read_timeout (std::chrono::seconds (30));
    return client.Get (pathAndQuery);
}
} // namespace

TEST (LibraryImport, TheCommandImportsTheBankAndNamesTheDamagedFile)
{
    const auto& library = LibraryFixture::get();
    // Exit code 1 means at least one file was skipped. The fixture's bank holds one damaged file,
    // and the rest of the bank is still imported.
    EXPECT_EQ (library.importExitCode, 1) << "one file was skipped:\n"
                                          << library.importOutput;
    EXPECT_NE (library.importOutput.find (library.damagedFile + ": wrong size: 25000 bytes"), std::string::npos) << library.importOutput;
    EXPECT_NE (library.importOutput.find ("imported 43 presets (0 replaced), skipped 1"), std::string::npos) << library.importOutput;

    // Importing the same preset again replaces it; the rest stays.
    const auto replacement = makeValidImage (5000);
    const std::string path = library.folder + "/again.SolvaneKVPreset";
    {
        const auto file = solvane::presetfile::join (describeUpload ("Bank 03 D", "factory", "replaced", 8, true), replacement.data(), replacement.size());
        FILE* f = std::fopen (path.c_str(), "wb");
        ASSERT_NE (f, nullptr);
        std::fwrite (file.data(), 1, file.size(), f);
        std::fclose (f);
    }
    std::string output;
    ASSERT_EQ (PresetServerProcess::runCommand (library.storageUrl, { "import", path }, {}, output), 0) << output;
    EXPECT_NE (output.find ("replaced \"Bank 03 D\" by factory"), std::string::npos) << output;
    // The download answers with the stored preset file: its first 1776 bytes hold the description,
    // and the image follows. The file is 25534 bytes in all, which leaves 23758 bytes for the
    // image.
    auto download = get ("/download?author=factory&name=Bank%2003%20D");
    ASSERT_TRUE (download);
    ASSERT_EQ (download->body.size(), 25534u);
    EXPECT_EQ (std::vector<std::uint8_t> (download->body.begin() + 1776, download->body.end()), replacement);
    // After a replacement, `check` must report the same number of presets as the fixture holds,
    // because nothing was added.
    ASSERT_EQ (PresetServerProcess::runCommand (library.storageUrl, { "check" }, {}, output), 0) << output;
    EXPECT_NE (output.find (std::to_string (library.presets.size()) + " presets"), std::string::npos) << output;

    // Put the original back for the page's tests.
    const auto& original = library.named ("Bank 03 D");
    const auto file = solvane::presetfile::join (describeUpload (original.name, original.author, original.comments, original.categories, true),
                                                 original.image.data(), original.image.size());
    FILE* f = std::fopen (path.c_str(), "wb");
    ASSERT_NE (f, nullptr);
    std::fwrite (file.data(), 1, file.size(), f);
    std::fclose (f);
    ASSERT_EQ (PresetServerProcess::runCommand (library.storageUrl, { "import", path }, {}, output), 0) << output;
}

TEST (LibraryWebPage, FirstPageListsFortyPublicPresetsWithEveryField)
{
    const auto& library = LibraryFixture::get();
    const auto page = get ("/");
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_EQ (page->get_header_value ("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE (page->get_header_value ("Content-Security-Policy").find ("default-src 'none'"), std::string::npos);
    EXPECT_EQ (page->get_header_value ("X-Content-Type-Options"), "nosniff");

    const std::string& html = page->body;
    // The page totals, the paging links and the check across both pages below all rest on exactly
    // 44 public presets.
    const int publicCount = (int) library.publicPresets().size();
    ASSERT_EQ (publicCount, 44);
    // Forty rows make a page, so 44 presets give 40 rows here and 4 on the second page.
    EXPECT_EQ (count (html, "class=\"download\""), 40u);
    EXPECT_NE (html.find ("44 presets, showing 1&ndash;40"), std::string::npos);
    EXPECT_NE (html.find ("rel=\"next\" href=\"/?offset=40\""), std::string::npos);
    EXPECT_EQ (html.find ("rel=\"prev\""), std::string::npos);
    // Newest first: the client's upload came last.
    EXPECT_LT (html.find (">Client Upload<"), html.find (kMarkupNameAsHtml));
    // The author column shows "ann", not the full address; the next line checks that no "ann@" is
    // left anywhere in that column.
    EXPECT_NE (html.find ("<td class=\"author\">ann</td><td class=\"category\">keys</td><td class=\"date\">20"), std::string::npos);
    EXPECT_EQ (html.find ("<td class=\"author\">ann@"), std::string::npos);
    EXPECT_NE (html.find ("<meta name=\"robots\" content=\"noindex, nofollow\">"), std::string::npos);
    EXPECT_EQ (page->get_header_value ("X-Robots-Tag"), "noindex, nofollow");
    EXPECT_NE (html.find ("<td class=\"comments\">sent by the plug-in</td>"), std::string::npos);
    EXPECT_NE (html.find (" UTC</td>"), std::string::npos);
    // Private presets have "Hidden" in their names, so finding the word anywhere would mean a
    // private preset leaked onto the page.
    EXPECT_EQ (html.find ("Hidden"), std::string::npos);
    EXPECT_EQ (html.find ("<script"), std::string::npos);
    EXPECT_NE (html.find (kMarkupNameAsHtml), std::string::npos);

    const auto second = get ("/?offset=40");
    ASSERT_TRUE (second);
    EXPECT_EQ (count (second->body, "class=\"download\""), 4u);
    // The previous link from offset 40 goes back to 0 (40 minus a page of 40).
    EXPECT_NE (second->body.find ("rel=\"prev\" href=\"/?offset=0\""), std::string::npos);
    EXPECT_EQ (second->body.find ("rel=\"next\""), std::string::npos);
    EXPECT_EQ (second->body.find ("Hidden"), std::string::npos);

    // Every public preset is on one of the two pages, exactly once.
    for (const auto& p : library.publicPresets())
    {
        // The markup name appears in the HTML only in its escaped form, so that form is what the
        // cell text is matched against. The two pages together must show each name once.
        const std::string cell = p.name == LibraryFixture::kMarkupName ? kMarkupNameAsHtml : p.name;
        EXPECT_EQ (count (html, ">" + cell + "<") + count (second->body, ">" + cell + "<"), 1u) << p.name;
    }
}

TEST (LibraryWebPage, SearchAndCategoryFilter)
{
    struct Case
    {
        const char* query;
        std::size_t rows;
        const char* mustShow;
    };
    // Each case gives a query, the number of rows expected (counted by download links) and a text
    // the page must contain; a row count of 0 pairs with the "no presets found" summary.
    const Case cases[] = {
        { "/?q=bank%2004", 1, ">Bank 04 L<" },
        { "/?q=SOUND%20NUMBER%201", 11, ">Bank 19 L<" }, // 1 and 10-19, any case
        { "/?q=%22Quoted%22", 1, kMarkupNameAsHtml },    // quotes as typed
        { "/?q=%3Cb%3E", 1, kMarkupNameAsHtml },         // markup as typed
        { "/?q=ann%40example", 1, ">Client Upload<" },   // the author
        { "/?category=drums", 8, ">Bank 38 D<" },
        { "/?category=keys", 10, ">Client Upload<" }, // 9 of the bank and the client's
        { "/?category=lead", 9, kMarkupNameAsHtml },
        { "/?q=bank&category=pads", 8, ">Bank 02 P<" },
        { "/?q=hidden", 0, "no presets found" },
        { "/?q=nobody%20else", 0, "no presets found" },
        { "/?category=pads&q=secret", 0, "no presets found" },
    };
    for (const auto& c : cases)
    {
        const auto page = get (c.query);
        ASSERT_TRUE (page) << c.query;
        EXPECT_EQ (page->status, 200) << c.query;
        EXPECT_EQ (count (page->body, "class=\"download\""), c.rows) << c.query;
        EXPECT_NE (page->body.find (c.mustShow), std::string::npos) << c.query;
        EXPECT_EQ (page->body.find ("Hidden"), std::string::npos) << c.query;
    }

    // The search text shows in the box as text, whatever it holds.
    const auto marked = get ("/?q=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E");
    ASSERT_TRUE (marked);
    // The query decodes to a quote, an angle bracket and a script element. The page must hold no
    // element made from it, only the text, with the quote and brackets turned into entities inside
    // the search box's value attribute.
    EXPECT_EQ (marked->body.find ("<script"), std::string::npos);
    EXPECT_NE (marked->body.find ("value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos);
}

TEST (LibraryWebPage, DownloadsAreTheUploadedBytesInAPresetFile)
{
    const auto& library = LibraryFixture::get();
    for (const char* name : { "Bank 07 P", "Client Upload", LibraryFixture::kMarkupName })
    {
        const auto& p = library.named (name);
        // The markup-named preset is found by the single word "Bold"; the other names are searched
        // whole, percent-encoded.
        const auto page = get (p.name == LibraryFixture::kMarkupName ? "/?q=Bold" : "/?q=" + percentEncoded (p.name));
        ASSERT_TRUE (page);
        // Follow the link the page gives.
        const std::string marker = "class=\"download\" href=\"";
        const auto at = page->body.find (marker);
        ASSERT_NE (at, std::string::npos) << name;
        // Takes the href attribute: from just after the marker up to the next double quote.
        std::string href = page->body.substr (at + marker.size(), page->body.find ('"', at + marker.size()) - at - marker.size());
        // HTML writes '&' in attributes as "&amp;", so it is turned back before the link is
        // requested; otherwise the second query parameter would be lost.
        for (auto amp = href.find ("&amp;"); amp != std::string::npos; amp = href.find ("&amp;"))
            href.replace (amp, 5, "&");
        const auto download = get (href);
        ASSERT_TRUE (download) << href;
        EXPECT_EQ (download->status, 200) << href;
        EXPECT_EQ (download->get_header_value ("Content-Type"), "application/octet-stream");
        ASSERT_EQ (download->body.size(), 25534u) << name;

        const std::vector<std::uint8_t> bytes (download->body.begin(), download->body.end());
        const auto parts = solvane::presetfile::split (bytes.data(), bytes.size());
        // split separates the file into its description and image, and the image must match the
        // uploaded bytes exactly.
        EXPECT_EQ (std::vector<std::uint8_t> (parts.image, parts.image + parts.imageSize), p.image) << name << ": byte for byte as uploaded";
        EXPECT_TRUE (solvane::image::isAcceptable (parts.image, parts.imageSize));
        EXPECT_EQ (fieldText (parts.description.name), p.name);
        EXPECT_EQ (fieldText (parts.description.author), p.author);
        EXPECT_EQ (fieldText (parts.description.comments), p.comments);
        EXPECT_EQ (parts.description.categories, p.categories);
        EXPECT_EQ (parts.description.presetPublic, 1);
        EXPECT_EQ (parts.description.programVersion, 103);
        EXPECT_EQ (fieldText (parts.description.lastModified).size(), 19u);
    }

    // The file name is safe to save under: only letters, digits and - _ & # ! @ before the extension.
    const auto markup = get ("/download?author=factory&name=" + percentEncoded (LibraryFixture::kMarkupName));
    ASSERT_TRUE (markup);
    // Each character outside the allowed set becomes '_', and author and name are joined by '_'.
    // For example, "<b>Bold</b>" becomes "_b_Bold__b_", and the space and quote before "Quoted"
    // add two more underscores, while '&' stays.
    EXPECT_EQ (markup->get_header_value ("Content-Disposition"), "attachment; filename=\"factory__b_Bold__b___Quoted__&__Single_.SolvaneKVPreset\"");
    const auto client = get ("/download?author=ann%40example.org&name=Client%20Upload");
    ASSERT_TRUE (client);
    // The author in the file name is "ann", not the full address.
    EXPECT_EQ (client->get_header_value ("Content-Disposition"), "attachment; filename=\"ann_Client_Upload.SolvaneKVPreset\"");
}

TEST (LibraryWebPage, PrivateAndUnknownPresetsAreNotFound)
{
    // The paths cover a private preset of another author and of the requester, a private name
    // under the wrong author, an unknown name, a missing author, a missing name and no parameters
    // at all. Each must be a plain 404.
    const char* const refused[] = {
        "/download?author=carol%40example.org&name=Hidden%20Secret",
        "/download?author=ann%40example.org&name=Hidden%20Too",
        "/download?author=factory&name=Hidden%20Secret",
        "/download?author=factory&name=Nothing",
        "/download?name=Bank%2001%20K",
        "/download?author=factory",
        "/download",
    };
    for (const char* path : refused)
    {
        const auto r = get (path);
        ASSERT_TRUE (r) << path;
        EXPECT_EQ (r->status, 404) << path;
        // Neither the body nor the content type may give away that a private preset exists.
        EXPECT_EQ (r->body.find ("Hidden"), std::string::npos) << path;
        EXPECT_NE (r->get_header_value ("Content-Type"), "application/octet-stream") << path;
    }
}

// The first preview link the page offers, once the server's workers made one.
std::string firstPreviewPath()
{
    // Previews are rendered in the background, so the page is fetched every 250 ms for up to 120 s
    // until it offers a <source> with a preview link. An empty string means none appeared in time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto page = get ("/");
        if (page && page->status == 200)
        {
            const auto at = page->body.find ("<source src=\"/preview?");
            if (at != std::string::npos)
            {
                const auto start = at + std::string ("<source src=\"").size();
                // Copies the src attribute up to its closing quote, then undoes the "&amp;"
                // escaping as for download links.
                std::string path = page->body.substr (start, page->body.find ('"', start) - start);
                for (std::size_t amp; (amp = path.find ("&amp;")) != std::string::npos;)
                    path.replace (amp, 5, "&");
                return path;
            }
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
    }
    return {};
}

TEST (LibraryWebPage, PreviewsAreServedAsAudioWithTheirPictureAndPage)
{
    const std::string audioPath = firstPreviewPath();
    ASSERT_FALSE (audioPath.empty()) << "no preview appeared on the page";
    const auto audio = get (audioPath);
    ASSERT_TRUE (audio);
    EXPECT_EQ (audio->status, 200);
    EXPECT_EQ (audio->get_header_value ("Content-Type"), "audio/ogg");
    EXPECT_EQ (audio->get_header_value ("Cache-Control"), "public, max-age=300");
    const auto decoded = preview::decodeVorbis (std::vector<std::uint8_t> (audio->body.begin(), audio->body.end()));
    ASSERT_TRUE (decoded.ok) << decoded.problem;
    EXPECT_EQ (decoded.sampleRate, 44100);
    // Six seconds at 44100 Hz is 264600 samples in the left channel.
    EXPECT_EQ (decoded.left.size(), 6u * 44100u);

    // One byte range, as a media element asks for the stream's end; several
    // ranges or one past the end get the whole stream or 416.
    httplib::Client client ("127.0.0.1", LibraryFixture::get().port());
    const auto size = audio->body.size();
    // Byte ranges include both ends, so 0-99 is the first 100 bytes.
    const auto head = client.Get (audioPath, { { "Range", "bytes=0-99" } });
    ASSERT_TRUE (head);
    EXPECT_EQ (head->status, 206);
    EXPECT_EQ (head->body, audio->body.substr (0, 100));
    EXPECT_EQ (head->get_header_value ("Content-Range"), "bytes 0-99/" + std::to_string (size));
    // A suffix range: the last 50 bytes of the stream.
    const auto tail = client.Get (audioPath, { { "Range", "bytes=-50" } });
    ASSERT_TRUE (tail);
    EXPECT_EQ (tail->status, 206);
    EXPECT_EQ (tail->body, audio->body.substr (size - 50));
    // More than one range is not split into parts; the whole stream comes back with 200.
    const auto several = client.Get (audioPath, { { "Range", "bytes=0-1,5-9" } });
    ASSERT_TRUE (several);
    EXPECT_EQ (several->status, 200);
    EXPECT_EQ (several->body.size(), size);
    // A range starting at the stream's size lies past its last byte (which is size − 1), so it
    // cannot be satisfied.
    const auto past = client.Get (audioPath, { { "Range", "bytes=" + std::to_string (size) + "-" } });
    ASSERT_TRUE (past);
    EXPECT_EQ (past->status, 416);

    // Keeps the query from the '?' on, so the same author and name can address the picture and the
    // preset's own page.
    const std::string query = audioPath.substr (audioPath.find ('?'));
    for (const std::string& picture : { "/preview.svg" + query, "/preview.svg" + query + "&size=large" })
    {
        const auto svg = get (picture);
        ASSERT_TRUE (svg);
        EXPECT_EQ (svg->status, 200) << picture;
        EXPECT_EQ (svg->get_header_value ("Content-Type"), "image/svg+xml");
        // rfind at position 0 checks only whether the body begins with the svg element.
        EXPECT_EQ (svg->body.rfind ("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
        EXPECT_EQ (svg->body.find ("script"), std::string::npos);
    }
    const auto own = get ("/preset" + query);
    ASSERT_TRUE (own);
    EXPECT_EQ (own->status, 200);
    EXPECT_NE (own->body.find ("<section class=\"preset\">"), std::string::npos);
    EXPECT_NE (own->body.find ("size=large"), std::string::npos);
    EXPECT_NE (own->get_header_value ("Content-Security-Policy").find ("media-src 'self'"), std::string::npos);

    // Private and unknown presets have neither a preview nor a page.
    for (const char* path : { "/preview?author=carol%40example.org&name=Hidden%20Secret", "/preview.svg?author=carol%40example.org&name=Hidden%20Secret",
                              "/preset?author=carol%40example.org&name=Hidden%20Secret", "/preview?author=factory&name=Nothing", "/preview",
                              "/preset?author=factory" })
    {
        const auto r = get (path);
        ASSERT_TRUE (r) << path;
        EXPECT_EQ (r->status, 404) << path;
        EXPECT_EQ (r->body.find ("Hidden"), std::string::npos) << path;
    }
}

TEST (LibraryWebPage, UnusableParametersShowTheFirstPage)
{
    for (const char* path : { "/?offset=-1", "/?offset=abc", "/?category=everything", "/?offset=99999999999999999999" })
    {
        const auto r = get (path);
        ASSERT_TRUE (r) << path;
        EXPECT_EQ (r->status, 200) << path;
        EXPECT_EQ (count (r->body, "class=\"download\""), 40u) << path;
    }
    // An offset past the end shows no rows, but the previous link still steps back one page: 4000
    // − 40 = 3960.
    const auto far = get ("/?offset=4000");
    ASSERT_TRUE (far);
    EXPECT_EQ (count (far->body, "class=\"download\""), 0u);
    EXPECT_NE (far->body.find ("rel=\"prev\" href=\"/?offset=3960\""), std::string::npos);
}

// The server's limits hold for the page as for the protocol: the request rate
// per client address and the time a client has to send its request.
TEST (LibraryWebPage, RequestLimitsApply)
{
    const auto& library = LibraryFixture::get();
    // Its own server with the fixture's storage, so the tight limits do not touch the shared
    // server other tests use.
    PresetServerProcess limited (library.storageUrl, { "--rate-limit", "1", "--request-timeout", "1" });
    httplib::Client client ("127.0.0.1", limited.port());
    int refused = 0;
    for (int i = 0; i < 6; ++i)
    {
        // Alternates the page and a download, so both kinds of request draw on the same
        // per-address budget.
        const auto r = client.Get (i % 2 == 0 ? "/" : "/download?author=factory&name=Bank%2001%20K");
        ASSERT_TRUE (r);
        if (r->status == 429)
            ++refused;
        else
            EXPECT_EQ (r->status, 200);
    }
    EXPECT_GE (refused, 4) << "a burst of one request a second lets one or two through";

    // A request that never completes is cut off after the request timeout.
    const int fd = socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (fd, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) limited.port());
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof address), 0);
    const std::string partial = "GET /?q=slow HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ (send (fd, partial.data(), partial.size(), 0), (ssize_t) partial.size());
    const auto start = std::chrono::steady_clock::now();
    char buffer[256];
    timeval wait { 10, 0 };
    // The 10 s receive timeout bounds the test's own wait. Closing within 5 s shows that the
    // server's 1 s request timeout ended the connection.
    setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const ssize_t n = recv (fd, buffer, sizeof buffer, 0);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    close (fd);
    // recv returns −1 on timeout or error and 0 on close; clamping to 0 makes both an empty reply.
    const std::string reply (buffer, (std::size_t) std::max<ssize_t> (0, n));
    EXPECT_EQ (reply.find ("200 OK"), std::string::npos) << "no page for an unfinished request: " << reply;
    EXPECT_LT (seconds, 5.0) << "closed at the request timeout, not at the test's own wait";
    EXPECT_TRUE (limited.waitForLog ("request not complete within 1 s")) << limited.log();
}

// The page and the import on each storage the server offers.
class LibraryOnEveryStorage : public testing::TestWithParam<std::string>
{
};

TEST_P (LibraryOnEveryStorage, ImportedAndUploadedPresetsDownloadAsStored)
{
    Backend& backend = Backend::get (GetParam());
    // The storages are shared with other tests, so names carry a tag of their own and a search for
    // the tag finds only this test's presets.
    const std::string tag = "webpage-" + GetParam();

    // Imported from a file...
    const TemporaryFolder folder ("solvane-import");
    const auto imported = makeValidImage (6000);
    const std::string file = folder.path() + "/a.SolvaneKVPreset";
    {
        const auto bytes = solvane::presetfile::join (describeUpload (tag + " imported <x>", "someone", "", 4, true), imported.data(), imported.size());
        FILE* f = std::fopen (file.c_str(), "wb");
        ASSERT_NE (f, nullptr);
        std::fwrite (bytes.data(), 1, bytes.size(), f);
        std::fclose (f);
    }
    std::string output;
    // "--author" makes bob the author, whatever the file's description says ("someone"); the page
    // row and the downloaded description both check this.
    ASSERT_EQ (PresetServerProcess::runCommand (backend.storageUrl, { "import", "--author", Backend::kBob, file }, {}, output), 0) << output;
    std::remove (file.c_str());

    // ...and uploaded by the plug-in's client, publicly and privately.
    backend.connectClient();
    PresetServerClient ann (Backend::kAnn, Backend::kAnnPassword);
    const auto uploaded = makeValidImage (6001), secret = makeValidImage (6002);
    ASSERT_TRUE (ann.uploadPreset (uploaded.data(), uploaded.size(), describeUpload (tag + " uploaded", Backend::kAnn, "", 1, true)));
    ASSERT_TRUE (ann.uploadPreset (secret.data(), secret.size(), describeUpload (tag + " secret", Backend::kAnn, "", 1, false)));

    httplib::Client web ("127.0.0.1", backend.server->port());
    const auto page = web.Get ("/?q=" + percentEncoded (tag));
    ASSERT_TRUE (page);
    // Two rows, the imported preset and the public upload; the private upload never shows.
    EXPECT_EQ (count (page->body, "class=\"download\""), 2u);
    EXPECT_NE (page->body.find ("\">" + tag + " imported &lt;x&gt;</a></td><td class=\"author\">bob</td>"), std::string::npos);
    EXPECT_EQ (page->body.find ("secret"), std::string::npos);

    for (const auto& [author, name, image] : { std::tuple { std::string (Backend::kBob), tag + " imported <x>", imported },
                                               std::tuple { std::string (Backend::kAnn), tag + " uploaded", uploaded } })
    {
        const auto r = web.Get ("/download?author=" + percentEncoded (author) + "&name=" + percentEncoded (name));
        ASSERT_TRUE (r);
        ASSERT_EQ (r->status, 200) << name;
        ASSERT_EQ (r->body.size(), 25534u);
        EXPECT_EQ (std::vector<std::uint8_t> (r->body.begin() + 1776, r->body.end()), image) << name;
        const std::vector<std::uint8_t> bytes (r->body.begin(), r->body.end());
        // The description inside the downloaded file carries the author's full identifier, while
        // the page shows a shorter form.
        EXPECT_EQ (fieldText (solvane::presetfile::split (bytes.data(), bytes.size()).description.author), author);
    }
    const auto hidden = web.Get ("/download?author=" + percentEncoded (Backend::kAnn) + "&name=" + percentEncoded (tag + " secret"));
    ASSERT_TRUE (hidden);
    EXPECT_EQ (hidden->status, 404);
}

// A factory preset's program image, read from the bank's file.
std::vector<std::uint8_t> factoryImage (const std::string& name)
{
    // Bank files are named "factory_" + name + the extension, so `name` uses underscores where the
    // preset's name has spaces.
    const auto bytes = readFileBytes (std::string (SOLVANE_FACTORY_BANK) + "/factory_" + name + ".SolvaneKVPreset");
    const auto parts = solvane::presetfile::split (bytes.data(), bytes.size());
    return { parts.image, parts.image + parts.imageSize };
}

// The preview the server offers for a preset, once it has one (empty after the deadline).
std::string previewWhenReady (httplib::Client& web, const std::string& author, const std::string& name, const std::string& notThis = {})
{
    // Polls every 100 ms for up to 60 s. `notThis` lets a caller wait past a preview it already
    // has, until the server offers a different one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto r = web.Get ("/preview?author=" + percentEncoded (author) + "&name=" + percentEncoded (name));
        if (r && r->status == 200 && r->body != notThis)
            return r->body;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    return {};
}

TEST_P (LibraryOnEveryStorage, APresetTheClientUploadsIsPreviewedAndPreviewedAgainWhenItChanges)
{
    Backend& backend = Backend::get (GetParam());
    const std::string name = "preview-" + GetParam();
    backend.connectClient();
    PresetServerClient ann (Backend::kAnn, Backend::kAnnPassword);
    httplib::Client web ("127.0.0.1", backend.server->port());
    web.set_read_timeout (std::chrono::seconds (30));

    // Real factory sounds rather than generated images, so the two uploads under one name sound
    // different and their previews must differ.
    const auto keys = factoryImage ("Felt_Keys");
    ASSERT_TRUE (ann.uploadPreset (keys.data(), keys.size(), describeUpload (name, Backend::kAnn, "", 2, true)));
    const std::string first = previewWhenReady (web, Backend::kAnn, name);
    ASSERT_FALSE (first.empty()) << "no preview of the upload";
    const auto decoded = preview::decodeVorbis (std::vector<std::uint8_t> (first.begin(), first.end()));
    ASSERT_TRUE (decoded.ok) << decoded.problem;

    // The same name with another sound: the page never offers the old sound
    // for it, and a new preview follows.
    const auto bass = factoryImage ("Deep_Sub");
    ASSERT_TRUE (ann.uploadPreset (bass.data(), bass.size(), describeUpload (name, Backend::kAnn, "now a bass", 1, true)));
    const auto right = web.Get ("/preview?author=" + percentEncoded (Backend::kAnn) + "&name=" + percentEncoded (name));
    ASSERT_TRUE (right);
    // Right after the change there may be no preview yet (404), but the first sound's preview must
    // never be served for the new one.
    EXPECT_TRUE (right->status == 404 || right->body != first) << "the old sound's preview was served for the new one";
    const std::string second = previewWhenReady (web, Backend::kAnn, name, first);
    ASSERT_FALSE (second.empty()) << "no new preview after the change";
    EXPECT_NE (second, first);
}

// Names each instance after its storage, so results read as ".../sqlite" and ".../postgresql".
INSTANTIATE_TEST_SUITE_P (Storage, LibraryOnEveryStorage, testing::Values ("sqlite", "postgresql"),
                          [] (const testing::TestParamInfo<std::string>& parameter) { return parameter.param; });
