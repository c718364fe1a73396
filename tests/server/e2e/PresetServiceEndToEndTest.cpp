// The plug-in's real PresetServerClient against the real solvane-preset-server
// on 127.0.0.1, once with SQLite storage and once with PostgreSQL.
#include "Backends.h"
#include "support/PresetFixtures.h"

#include "protocol/ProgramImage.h"
#include "protocol/PasswordEncoding.h"
#include "protocol/PresetServerAddress.h"
#include "presets/PresetServerClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

namespace
{
// Fixture run once per storage back end, with the back end's name as the test parameter. Each test
// body uses its own `tag` in preset names and searches, so tests never see each other's presets on
// the shared storage.
class PresetServiceEndToEnd : public testing::TestWithParam<std::string>
{
protected:
    // Runs before every test, so each test starts from the back end's own server settings even
    // after an earlier test changed the process-wide address, port or key through the
    // presetservice setters.
    void SetUp() override
    {
        backend = &Backend::get (GetParam());
        backend->connectClient();
        // Names unique to this test and back end keep the tests apart on one storage.
        tag = std::string (testing::UnitTest::GetInstance()->current_test_info()->name());
        // With the name generator below, the test name looks like
        // "UploadListDownloadRoundTrip/sqlite". The text before '/' plus "-" and the parameter
        // gives "UploadListDownloadRoundTrip-sqlite", which is unique per test and per back end.
        tag = tag.substr (0, tag.find ('/')) + "-" + GetParam();
    }

    static PresetServerClient ann() { return PresetServerClient (Backend::kAnn, Backend::kAnnPassword); }
    static PresetServerClient bob() { return PresetServerClient (Backend::kBob, Backend::kBobPassword); }
    // No e-mail and no password: the client can only read what is public.
    static PresetServerClient anonymous() { return PresetServerClient ("", ""); }

    // The image depends only on `seed`, so a later download can be checked against
    // makeValidImage(seed). ASSERT_* here only leaves this helper on failure, but the failure is
    // still recorded against the calling test.
    void uploadAs (PresetServerClient& client, const std::string& name, unsigned seed, std::int32_t categories = 1,
                   bool isPublic = true, const std::string& comments = {})
    {
        const auto image = makeValidImage (seed);
        const bool stored = client.uploadPreset (image.data(), image.size(),
                                                 describeUpload (name, client.email, comments, categories, isPublic));
        ASSERT_TRUE (stored) << name;
        ASSERT_FALSE (client.connectionFailed);
    }

    // Keeps the list's order; callers sort the result themselves where the order is not part of
    // the check.
    static std::vector<std::string> names (const std::vector<PresetMetaData>& list)
    {
        std::vector<std::string> out;
        for (const auto& m : list)
            out.push_back (fieldText (m.name));
        return out;
    }

    // Returns the server's error text, or "<no error>" when the call succeeds, so a check for a
    // specific message also fails when nothing was refused. Only RequestResponseError is caught;
    // any other exception escapes and fails the test.
    static std::string storeError (const std::function<void()>& operation)
    {
        std::string text = "<no error>";
        try
        {
            operation();
        }
        catch (const RequestResponseError& e)
        {
            text = e.text();
        }
        return text;
    }

    Backend* backend = nullptr;
    std::string tag;
};

// Puts "sqlite" or "postgresql" in the test names instead of an index.
std::string backendName (const testing::TestParamInfo<std::string>& info)
{
    return info.param;
}
} // namespace

TEST_P (PresetServiceEndToEnd, AddressLookupFindsServerAndKey)
{
    // A bogus address and an empty key mean a pass proves that the lookup filled in both.
    presetservice::setServerAddress ("stale.invalid");
    presetservice::setServerPublicKey ("");
    presetservice::setAddressLookupUrl (backend->server->lookupUrl());

    EXPECT_TRUE (PresetServerClient::lookUpServerAddress());
    EXPECT_EQ (presetservice::getServerAddress(), "127.0.0.1");
    const std::string key = presetservice::getServerPublicKey();
    // The key is checked only by shape: "10001," followed by 500 to 520 lowercase hex digits. On
    // failure only its first 40 characters are printed.
    EXPECT_TRUE (std::regex_match (key, std::regex ("10001,[0-9a-f]{500,520}"))) << key.substr (0, 40);
}

TEST_P (PresetServiceEndToEnd, UploadListDownloadRoundTrip)
{
    auto client = ann();
    const auto image = makeValidImage (1234);
    // The client prints the author it sends. Capturing stdout checks that exactly one such line
    // appears.
    testing::internal::CaptureStdout();
    const bool stored = client.uploadPreset (image.data(), image.size(),
                                             describeUpload (tag + " Warm Pad", Backend::kAnn, "slow attack " + tag, kCategoryPads, true));
    EXPECT_EQ (testing::internal::GetCapturedStdout(), std::string ("metaData->author <") + Backend::kAnn + ">\n");
    ASSERT_TRUE (stored);

    // Arguments are search text, category mask and offset. A mask of 0 filters nothing, as the
    // search test shows.
    const auto list = client.listPresets (tag, 0, 0);
    ASSERT_EQ (list.size(), 1u);
    const PresetMetaData& m = list[0];
    EXPECT_EQ (fieldText (m.name), tag + " Warm Pad");
    EXPECT_EQ (fieldText (m.author), Backend::kAnn);
    EXPECT_EQ (fieldText (m.comments), "slow attack " + tag);
    EXPECT_EQ (m.categories, kCategoryPads);
    EXPECT_EQ (m.presetPublic, 1);
    EXPECT_EQ (m.programVersion, solvane::image::kVersion);
    // A single match gives offset 0 and a total of 1.
    EXPECT_EQ (m.listOffset, 0);
    EXPECT_EQ (m.listTotal, 1);
    // lastModified must read as "YYYY-MM-DD hh:mm:ss".
    EXPECT_TRUE (std::regex_match (fieldText (m.lastModified), std::regex (R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

    // Anyone may download a public preset; the bytes come back exactly.
    auto reader = anonymous();
    int size = 0;
    // On success `size` receives the image length, checked against the fixed image size.
    const auto bytes = reader.downloadPreset (m, size);
    ASSERT_TRUE (bytes.has_value());
    EXPECT_EQ (size, (int) solvane::image::kSize);
    EXPECT_EQ (*bytes, image);
}

// 95 uploads split into pages of 40: offsets 0, 40 and 80 give 40, 40 and 15 entries, and offset
// 95 gives none.
TEST_P (PresetServiceEndToEnd, ListsNewestFirstInPagesOf40)
{
    auto client = ann();
    constexpr int kPresets = 95;
    // Seeds 5000 to 5094, one distinct image per preset.
    for (int i = 0; i < kPresets; ++i)
        uploadAs (client, tag + "-" + std::to_string (i), 5000u + (unsigned) i);

    std::vector<std::string> all;
    const std::pair<int, std::size_t> pages[] = { { 0, 40 }, { 40, 40 }, { 80, 15 } };
    for (const auto& [offset, expected] : pages)
    {
        const auto page = client.listPresets (tag, 0, offset);
        ASSERT_EQ (page.size(), expected) << offset;
        // Each page reports its own offset and the total over all pages, 95.
        EXPECT_EQ (page.front().listOffset, offset);
        EXPECT_EQ (page.front().listTotal, kPresets);
        for (const auto& n : names (page))
            all.push_back (n);
    }
    // Newest first over all pages: the last upload leads, the first ends the list.
    ASSERT_EQ (all.size(), (std::size_t) kPresets);
    // For example, all[0] must be "-94" (the last upload) and all[94] must be "-0".
    for (int i = 0; i < kPresets; ++i)
        EXPECT_EQ (all[(std::size_t) i], tag + "-" + std::to_string (kPresets - 1 - i));

    EXPECT_TRUE (client.listPresets (tag, 0, kPresets).empty());
    EXPECT_FALSE (client.connectionFailed);
}

TEST_P (PresetServiceEndToEnd, SearchMatchesNameAuthorOrCommentsAndCategories)
{
    auto a = ann();
    auto b = bob();
    // DeepBass and Glass are Ann's and Hit is Bob's. The "zq" plus tag in Glass's comment can
    // match nothing else on the storage.
    uploadAs (a, tag + " DeepBass", 1, kCategoryBass);
    uploadAs (a, tag + " Glass", 2, kCategoryPads | kCategoryLead, true, "shimmering zq" + tag);
    uploadAs (b, tag + " Hit", 3, kCategoryDrums);

    // Takes a copy and sorts it, because the order within a search result is not checked here.
    auto sorted = [] (std::vector<std::string> v) {
        std::sort (v.begin(), v.end());
        return v;
    };
    struct Case
    {
        std::string search;
        std::int32_t categories;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { tag, 0, { tag + " DeepBass", tag + " Glass", tag + " Hit" } },
        { tag + " DEEPbass", 0, { tag + " DeepBass" } },  // name, case-insensitive
        { "SHIMMERING ZQ" + tag, 0, { tag + " Glass" } }, // comments
        { tag, kCategoryPads, { tag + " Glass" } },       // any of the wanted bits
        { tag, kCategoryLead | kCategoryBass, { tag + " DeepBass", tag + " Glass" } },
        { tag, kCategoryKeys, {} },
        { "nothing matches " + tag, 0, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sorted (names (a.listPresets (c.search, c.categories, 0))), sorted (c.expected)) << c.search << " / " << c.categories;

    // The author's address is searched too.
    const auto byAuthor = names (a.listPresets ("BOB@EXAMPLE", kCategoryDrums, 0));
    EXPECT_NE (std::find (byAuthor.begin(), byAuthor.end(), tag + " Hit"), byAuthor.end());
}

TEST_P (PresetServiceEndToEnd, AuthorDeletesOwnPreset)
{
    auto client = ann();
    uploadAs (client, tag + " Doomed", 77);
    const auto list = client.listPresets (tag, 0, 0);
    ASSERT_EQ (list.size(), 1u);

    // After deletion the stale metadata still names the preset, so the download below must be
    // refused by the server rather than skipped.
    EXPECT_TRUE (client.deletePreset (list[0]));
    EXPECT_TRUE (client.listPresets (tag, 0, 0).empty());

    int size = 0;
    EXPECT_EQ (storeError ([&] { client.downloadPreset (list[0], size); }), "preset not found");
}

TEST_P (PresetServiceEndToEnd, OtherUsersCannotDeleteOrOverwrite)
{
    auto a = ann();
    uploadAs (a, tag + " Mine", 10);
    const auto list = a.listPresets (tag, 0, 0);
    ASSERT_EQ (list.size(), 1u);

    auto b = bob();
    // Bob is refused with the server's message and Ann's preset stays in place.
    EXPECT_EQ (storeError ([&] { b.deletePreset (list[0]); }), "only the author can delete this preset");

    // An upload under the same name by another account is that account's own preset.
    uploadAs (b, tag + " Mine", 11);
    const auto after = a.listPresets (tag, 0, 0);
    ASSERT_EQ (after.size(), 2u);
    std::set<std::string> authors;
    for (const auto& m : after)
        authors.insert (fieldText (m.author));
    EXPECT_EQ (authors, (std::set<std::string> { Backend::kAnn, Backend::kBob }));

    int size = 0;
    // Ann's copy still downloads as seed 10, so Bob's same-named upload did not replace it.
    const auto annsCopy = std::find_if (after.begin(), after.end(), [] (const PresetMetaData& m) { return fieldText (m.author) == Backend::kAnn; });
    EXPECT_EQ (*a.downloadPreset (*annsCopy, size), makeValidImage (10));
}

TEST_P (PresetServiceEndToEnd, AuthorOverwritesByName)
{
    auto a = ann();
    uploadAs (a, tag + " Evolving", 20, kCategoryKeys);
    // The same name from the same author replaces the first upload: one entry remains, with the
    // second upload's categories and image.
    uploadAs (a, tag + " Evolving", 21, kCategoryLead);
    const auto list = a.listPresets (tag, 0, 0);
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].categories, kCategoryLead);
    int size = 0;
    EXPECT_EQ (*a.downloadPreset (list[0], size), makeValidImage (21));
}

TEST_P (PresetServiceEndToEnd, WrongCredentialsAreRefusedAsBadEmail)
{
    const auto image = makeValidImage (30);
    const auto description = describeUpload (tag + " Sneaky", Backend::kAnn, "", 1, true);

    PresetServerClient wrongPassword (Backend::kAnn, "not the password");
    PresetServerClient unknownUser ("nobody@example.org", Backend::kAnnPassword);
    PresetServerClient noPassword (Backend::kAnn, "");
    // Unknown account, wrong password and empty password all get the same "bad email" reply, for
    // both upload and delete.
    for (PresetServerClient* client : { &wrongPassword, &unknownUser, &noPassword })
    {
        EXPECT_EQ (storeError ([&] { client->uploadPreset (image.data(), image.size(), description); }), "bad email") << client->email;
        EXPECT_EQ (storeError ([&] { client->deletePreset (description); }), "bad email") << client->email;
    }

    // Without the server's key the client sends an empty password field: still posted, still refused.
    presetservice::setServerPublicKey ("");
    auto a = ann();
    EXPECT_EQ (storeError ([&] { a.uploadPreset (image.data(), image.size(), description); }), "bad email");
    // A refusal is a server answer, not a network failure, so connectionFailed stays false.
    EXPECT_FALSE (a.connectionFailed);

    // Restores the back end's key. The empty list then shows that none of the refused uploads was
    // stored.
    backend->connectClient();
    EXPECT_TRUE (a.listPresets (tag, 0, 0).empty());
}

TEST_P (PresetServiceEndToEnd, PrivatePresetsAreVisibleToTheirAuthorOnly)
{
    auto a = ann();
    // Uploaded with isPublic false.
    uploadAs (a, tag + " Secret", 40, kCategoryKeys, false);

    auto outsider = anonymous();
    auto b = bob();
    // Neither an anonymous reader nor another account lists the private preset.
    EXPECT_TRUE (outsider.listPresets (tag, 0, 0).empty());
    EXPECT_TRUE (b.listPresets (tag, 0, 0).empty());

    const auto mine = a.listPresets (tag, 0, 0);
    ASSERT_EQ (mine.size(), 1u);
    EXPECT_EQ (mine[0].presetPublic, 0);

    int size = 0;
    // A private preset answers Bob as if it did not exist, while its author still gets the bytes
    // back.
    EXPECT_EQ (storeError ([&] { b.downloadPreset (mine[0], size); }), "preset not found");
    EXPECT_EQ (*a.downloadPreset (mine[0], size), makeValidImage (40));
}

TEST_P (PresetServiceEndToEnd, InvalidPresetsAreNotStored)
{
    auto a = ann();
    auto outOfRange = makeValidImage (50);
    // Puts 1.0000001 at byte offset 20 of an otherwise valid image. The server must reject the
    // image as a whole, not just clamp the value.
    solvane::image::writeFloat (outOfRange.data(), 4 * 5, 1.0000001f);
    const std::vector<std::uint8_t> tooShort (1000, 0);

    const auto description = describeUpload (tag + " Broken", Backend::kAnn, "", 1, true);
    EXPECT_EQ (storeError ([&] { a.uploadPreset (outOfRange.data(), outOfRange.size(), description); }), "not a valid SolvaneKV preset");
    EXPECT_EQ (storeError ([&] { a.uploadPreset (tooShort.data(), tooShort.size(), description); }), "not a valid SolvaneKV preset");
    // Same buffer with length 0: an empty upload gets its own message, separate from the
    // invalid-image one.
    EXPECT_EQ (storeError ([&] { a.uploadPreset (tooShort.data(), 0, description); }), "Preset is empty");

    const auto unnamed = describeUpload ("", Backend::kAnn, "", 1, true);
    const auto image = makeValidImage (51);
    EXPECT_EQ (storeError ([&] { a.uploadPreset (image.data(), image.size(), unnamed); }), "preset name is empty");

    // None of the refused uploads appears in a listing.
    EXPECT_TRUE (a.listPresets (tag, 0, 0).empty());
}

TEST_P (PresetServiceEndToEnd, MetadataAnnouncesTheProgramVersion)
{
    auto client = anonymous();
    // Asked anonymously; the answer must be non-null and carry the image format version.
    const auto meta = client.askForMetaData();
    ASSERT_NE (meta, nullptr);
    EXPECT_EQ (meta->programVersion, solvane::image::kVersion);
    EXPECT_FALSE (client.connectionFailed);
}

TEST_P (PresetServiceEndToEnd, LogNeverShowsPasswords)
{
    auto a = ann();
    uploadAs (a, tag + " Logged", 60);
    // The log comes through a pipe: on a busy machine the line arrives a moment after the reply.
    EXPECT_TRUE (backend->server->waitForLog (tag + " Logged"));
    const std::string log = backend->server->log();
    // One line with the address, the type, the outcome, the time taken and the name.
    EXPECT_TRUE (std::regex_search (log, std::regex ("\n[0-9: -]+ 127\\.0\\.0\\.1 UPLOAD_PRESET ok \\([0-9.]+ ms\\) \"" + tag
                                                     + " Logged\" from \"" + Backend::kAnn + "\"")))
        << log;
    // Neither raw password may appear anywhere in the server log.
    EXPECT_EQ (log.find (Backend::kAnnPassword), std::string::npos);
    EXPECT_EQ (log.find (Backend::kBobPassword), std::string::npos);
    const std::string encoded = presetservice::encodePassword (Backend::kAnnPassword);
    // The encoded password must be longer than 40 characters, so the 40-character prefix searched
    // below is a real part of it.
    ASSERT_GT (encoded.size(), 40u);
    EXPECT_EQ (log.find (encoded.substr (0, 40)), std::string::npos);
}

// Every test above runs twice, against SQLite storage and against PostgreSQL storage.
INSTANTIATE_TEST_SUITE_P (Storage, PresetServiceEndToEnd, testing::Values ("sqlite", "postgresql"), backendName);
