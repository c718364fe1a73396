// The library's web page in a real browser (headless chromium): list, paging,
// search, category filter and a download, clicked and typed as a visitor would.
#include "support/BrowserSession.h"
#include "support/LibraryFixture.h"

#include "protocol/PresetFileFormat.h"
#include "support/DocsImage.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace
{
std::string artefactFolder()
{
    const char* env = std::getenv ("SOLVANE_TEST_ARTEFACTS");
    const std::string folder = env != nullptr ? env : "test-artefacts";
    std::string output;
    ChildProcess::run ({ "mkdir", "-p", folder }, {}, output);
    return folder;
}

void saveArtefact (const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out (artefactFolder() + "/" + name, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
}

bool containsHidden (const std::vector<std::string>& texts)
{
    for (const auto& t : texts)
        if (t.find ("Hidden") != std::string::npos)
            return true;
    return false;
}

// Waits for the browser to have finished a download (no partial file left).
std::vector<std::uint8_t> waitForDownload (const std::string& path)
{
    for (int i = 0; i < 300; ++i)
    {
        if (std::ifstream (path).good() && ! std::ifstream (path + ".crdownload").good())
            return readFileBytes (path);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    return {};
}

class LibraryInBrowser : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (BrowserSession::available()) << "chromium and chromedriver are installed by scripts/setup-deps";
        // Headless: the browser must not reach for the display other tests use.
        unsetenv ("DISPLAY");
        library = &LibraryFixture::get();
        downloads = library->folder + "/downloads";
        std::string output;
        ChildProcess::run ({ "mkdir", "-p", downloads }, {}, output);
        browser = std::make_unique<BrowserSession> (downloads, 1100, 900);
    }

    void submitSearch (const std::string& text, const std::string& category)
    {
        const auto box = browser->find ("input[name=q]");
        ASSERT_EQ (box.size(), 1u);
        browser->clear (box[0]);
        if (! text.empty())
            browser->type (box[0], text);
        const auto option = browser->find ("select[name=category] option[value='" + category + "']");
        ASSERT_EQ (option.size(), 1u) << category;
        browser->click (option[0]);
        browser->clickToNewPage (browser->find ("form.search button[type=submit]").at (0));
    }

    LibraryFixture* library = nullptr;
    std::string downloads;
    std::unique_ptr<BrowserSession> browser;
};
} // namespace

TEST_F (LibraryInBrowser, ListsPagesSearchesFiltersAndDownloads)
{
    browser->open (library->url());
    EXPECT_EQ (browser->title(), "SolvaneKV presets") << "no script on the page ran (a comment tries to set the title)";
    const auto firstPage = browser->texts ("td.name");
    ASSERT_EQ (firstPage.size(), 40u);
    EXPECT_FALSE (containsHidden (firstPage));
    const auto shot = browser->screenshot();
    saveArtefact ("library-web-page.png", shot);

    // The name made of markup and quotes shows as the very text it is.
    EXPECT_EQ (std::count (firstPage.begin(), firstPage.end(), std::string (LibraryFixture::kMarkupName)), 1);
    const auto comments = browser->texts ("td.comments");
    EXPECT_EQ (std::count (comments.begin(), comments.end(), std::string (LibraryFixture::kMarkupComments)), 1);
    EXPECT_TRUE (browser->find ("td.name b").empty()) << "no element was made from a preset's name";

    // Paging: next, then previous; together the pages hold each public preset once.
    browser->clickToNewPage (browser->find ("a[rel=next]").at (0));
    EXPECT_NE (browser->currentUrl().find ("offset=40"), std::string::npos);
    const auto secondPage = browser->texts ("td.name");
    ASSERT_EQ (secondPage.size(), 4u);
    EXPECT_TRUE (browser->find ("a[rel=next]").empty());
    std::multiset<std::string> shown (firstPage.begin(), firstPage.end());
    shown.insert (secondPage.begin(), secondPage.end());
    std::multiset<std::string> expected;
    for (const auto& p : library->publicPresets())
        expected.insert (p.name);
    EXPECT_EQ (shown, expected);
    browser->clickToNewPage (browser->find ("a[rel=prev]").at (0));
    EXPECT_EQ (browser->texts ("td.name"), firstPage);

    // Search with markup and quotes typed into the box.
    const std::string typed = "\"Quoted\" & 'Single'";
    submitSearch (typed, "");
    EXPECT_EQ (browser->texts ("td.name"), std::vector<std::string> { LibraryFixture::kMarkupName });
    EXPECT_EQ (browser->property (browser->find ("input[name=q]").at (0), "value"), typed);
    submitSearch ("<b>", "");
    EXPECT_EQ (browser->texts ("td.name"), std::vector<std::string> { LibraryFixture::kMarkupName });
    submitSearch ("hidden", "");
    EXPECT_TRUE (browser->find ("td.name").empty());
    EXPECT_EQ (browser->texts ("p.summary"), std::vector<std::string> { "no presets found" });

    // The category filter, alone and with a search.
    submitSearch ("", "drums");
    const auto drums = browser->texts ("td.category");
    EXPECT_EQ (drums, std::vector<std::string> (8, "drums"));
    EXPECT_EQ (browser->property (browser->find ("select[name=category]").at (0), "value"), "drums");
    submitSearch ("bank", "pads");
    EXPECT_EQ (browser->texts ("td.category"), std::vector<std::string> (8, "pads")) << "the private pad stays hidden";
    saveArtefact ("library-web-page-search.png", browser->screenshot());

    // A download by its link: the file the plug-in reads, program bytes as imported.
    submitSearch ("Bank 07", "");
    const auto links = browser->find ("a.download");
    ASSERT_EQ (links.size(), 1u);
    browser->click (links[0]);
    const auto bytes = waitForDownload (downloads + "/factory_Bank_07_P.SolvaneKVPreset");
    ASSERT_EQ (bytes.size(), 25534u) << "the browser saved the download under its safe name";
    const auto parts = solvane::presetfile::split (bytes.data(), bytes.size());
    EXPECT_EQ (std::vector<std::uint8_t> (parts.image, parts.image + parts.imageSize), library->named ("Bank 07 P").image);
    EXPECT_EQ (fieldText (parts.description.name), "Bank 07 P");

    // And one the plug-in uploaded.
    submitSearch ("Client Upload", "keys");
    browser->click (browser->find ("a.download").at (0));
    const auto uploaded = waitForDownload (downloads + "/ann_Client_Upload.SolvaneKVPreset");
    ASSERT_EQ (uploaded.size(), 25534u);
    EXPECT_EQ (std::vector<std::uint8_t> (uploaded.begin() + 1776, uploaded.end()), library->named ("Client Upload").image);
}

TEST_F (LibraryInBrowser, PreviewsPlayInThePageAndTheirPicturesShow)
{
    // The server's worker renders while the tests run: wait for a first preview.
    std::vector<std::string> players;
    for (int i = 0; i < 240 && players.empty(); ++i)
    {
        browser->open (library->url());
        players = browser->find ("td.preview audio");
        if (players.empty())
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
    }
    ASSERT_FALSE (players.empty()) << "no preview appeared on the page";
    EXPECT_EQ (browser->title(), "SolvaneKV presets");
    // Nothing is fetched until a visitor plays it.
    EXPECT_EQ (browser->runOn (players[0], "return arguments[0].preload;"), "none");
    EXPECT_EQ (browser->runOn (players[0], "return String(arguments[0].readyState);"), "0");

    // The visitor's press on play, as the driver does it: the browser loads
    // the Ogg Vorbis stream and knows its length.
    browser->runOn (players[0], "arguments[0].muted = true; arguments[0].preload = 'auto'; arguments[0].load(); return '';");
    std::string duration;
    for (int i = 0; i < 100; ++i)
    {
        // Read once the whole stream is in (the network idle again): before
        // that, chromium reports an estimate of an Ogg stream's length.
        duration = browser->runOn (players[0], "const a = arguments[0];"
                                               " return a.networkState === 1 && a.readyState >= 3 ? String(a.duration) : 'NaN';");
        if (duration != "NaN")
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    ASSERT_NE (duration, "NaN") << "the browser could not load the preview";
    EXPECT_NEAR (std::stod (duration), 6.0, 0.01);

    // Every picture on the page loaded and has its size.
    const auto pictures = browser->find ("td.preview img");
    EXPECT_EQ (pictures.size(), players.size());
    for (const auto& img : pictures)
    {
        EXPECT_EQ (browser->runOn (img, "return String(arguments[0].complete && arguments[0].naturalWidth);"), "120")
            << browser->runOn (img, "return arguments[0].src + ' ' + arguments[0].complete + ' ' + arguments[0].naturalWidth + ' ' + arguments[0].width;");
    }

    // The preset's own page, reached by its name, with the large picture.
    browser->clickToNewPage (browser->find ("tr:has(td.preview audio) td.name a").at (0));
    EXPECT_NE (browser->currentUrl().find ("/preset?"), std::string::npos);
    const auto large = browser->find ("section.preset img");
    ASSERT_EQ (large.size(), 1u);
    EXPECT_EQ (browser->runOn (large[0], "return String(arguments[0].complete && arguments[0].naturalWidth);"), "600");
    EXPECT_EQ (browser->find ("section.preset audio").size(), 1u);
    EXPECT_EQ (browser->find ("section.preset a.download").size(), 1u);
    saveArtefact ("library-preset-page.png", browser->screenshot());
}

// The README's pictures: the factory bank on a server of its own, once every
// preset on the first page has its preview, and one preset's own page.
TEST_F (LibraryInBrowser, TheFactoryBankWithItsPreviews)
{
    const TemporaryFolder folder ("solvane-bank-page");
    const std::string storage = "sqlite://" + folder.path() + "/presets.db";
    std::string output;
    ASSERT_EQ (PresetServerProcess::runCommand (storage, { "import", SOLVANE_FACTORY_BANK }, {}, output), 0) << output;
    PresetServerProcess server (storage, { "--rate-limit", "0", "--preview-workers", "2" });
    const std::string url = "http://127.0.0.1:" + std::to_string (server.port()) + "/";

    std::size_t players = 0;
    for (int i = 0; i < 240 && players < 40; ++i)
    {
        browser->open (url);
        players = browser->find ("td.preview audio").size();
        if (players < 40)
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
    }
    ASSERT_EQ (players, 40u) << "the first page's presets did not all get a preview";
    const auto shot = browser->screenshot();
    saveArtefact ("library-web-page-factory-bank.png", shot);
    EXPECT_TRUE (docsimage::save (juce::PNGImageFormat::loadFrom (shot.data(), shot.size()), "library-web-page.png"));

    browser->open (url + "preset?author=factory&name=Warm%20Strings");
    ASSERT_EQ (browser->find ("section.preset audio").size(), 1u);
    const auto own = browser->screenshot();
    saveArtefact ("library-preset-page-factory-bank.png", own);
    EXPECT_TRUE (docsimage::save (juce::PNGImageFormat::loadFrom (own.data(), own.size()), "library-preset-page.png"));
}
