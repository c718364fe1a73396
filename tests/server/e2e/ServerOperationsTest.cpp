// How the real server behaves for its operator and under misuse, and how the
// real client copes when no server answers.
#include "Backends.h"
#include "support/ChildProcess.h"
#include "support/PresetFixtures.h"

#include "protocol/PresetServerAddress.h"
#include "presets/PresetServerClient.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

namespace
{
// Returns the refusal text from the server, or "<no error>" if the call succeeds. Only
// RequestResponseError is caught; other exceptions fail the test.
std::string storeError (const std::function<void()>& operation)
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

// Uploads a public preset in category 1 with no comments, authored under the client's own e-mail.
// Returns the client's success flag.
bool upload (PresetServerClient& client, const std::string& name, unsigned seed)
{
    const auto image = makeValidImage (seed);
    return client.uploadPreset (image.data(), image.size(), describeUpload (name, client.email, "", 1, true));
}

// Unlike the preset fixture, SetUp does not connect the client, because several tests start their
// own server processes and point the client at those instead.
class AccountsAndKeys : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override { backend = &Backend::get (GetParam()); }
    Backend* backend = nullptr;
};
} // namespace

TEST_P (AccountsAndKeys, UserCommands)
{
    const std::string email = "carol-" + GetParam() + "@example.org";
    std::string output;
    // runCommand returns the command's exit code and collects its output. The password comes from
    // the given stdin text, ended by a newline.
    EXPECT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "add", email }, "carol pw\n", output), 0) << output;
    // Adding an existing e-mail exits with 1. The same holds for an address without '@' and for an
    // empty password.
    EXPECT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "add", email }, "again\n", output), 1);
    EXPECT_NE (output.find ("exists already"), std::string::npos);
    EXPECT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "add", "not-an-address" }, "pw\n", output), 1);
    EXPECT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "add", "dave@example.org" }, "\n", output), 1);

    EXPECT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "list" }, {}, output), 0);
    // Each account appears as e-mail followed by a tab, and the password typed at creation is
    // never printed.
    EXPECT_NE (output.find (email + "\t"), std::string::npos);
    EXPECT_NE (output.find (std::string (Backend::kAnn) + "\t"), std::string::npos);
    EXPECT_EQ (output.find ("carol pw"), std::string::npos);

    // The new account works at once with the running server; removing it
    // removes its presets with it.
    backend->connectClient();
    PresetServerClient carol (email, "carol pw");
    ASSERT_TRUE (upload (carol, "carols pad " + GetParam(), 3));

    EXPECT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "remove", email }, {}, output), 0);
    // Removing an account reports how many presets went with it; here that is the one upload
    // above.
    EXPECT_NE (output.find ("removed " + email + " and its 1 presets"), std::string::npos) << output;
    // A second removal of the same account fails with exit code 1.
    EXPECT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "remove", email }, {}, output), 1);
    EXPECT_EQ (carol.listPresets ("carols pad " + GetParam(), 0, 0).size(), 0u);
    // Once removed, the account's credentials are refused like any unknown account.
    EXPECT_EQ (storeError ([&] { upload (carol, "carols pad " + GetParam(), 4); }), "bad email");
}

TEST_P (AccountsAndKeys, ReRegisteringARemovedEmailGainsNothing)
{
    const std::string email = "frank-" + GetParam() + "@example.org";
    const std::string tag = " frank " + GetParam();
    PresetServerProcess::addUser (backend->storageUrl, email, "frank pw");
    // A separate server on the same storage with registration open, so the newcomer below can
    // register just by uploading.
    PresetServerProcess open (backend->storageUrl, { "--rate-limit", "0", "--open-registration" });
    presetservice::setServerAddress ("127.0.0.1");
    presetservice::setServerPort (open.port());
    // Fetches this process's key into the global settings. Without a key the client sends an empty
    // password field, which is refused.
    ASSERT_TRUE (PresetServerClient::fetchServerPublicKey());

    PresetServerClient frank (email, "frank pw");
    ASSERT_TRUE (upload (frank, "lead" + tag, 21));
    const auto image = makeValidImage (22);
    // The second preset is private, so `before` holds one public and one private preset.
    ASSERT_TRUE (frank.uploadPreset (image.data(), image.size(), describeUpload ("secret" + tag, email, "", 1, false)));
    const auto before = frank.listPresets (tag, 0, 0);
    ASSERT_EQ (before.size(), 2u);

    std::string output;
    ASSERT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "remove", email }, {}, output), 0) << output;
    EXPECT_NE (output.find ("and its 2 presets"), std::string::npos) << output;

    // Someone else registers the same e-mail on their first upload...
    PresetServerClient newcomer (email, "another pw");
    ASSERT_TRUE (upload (newcomer, "fresh" + tag, 23));
    // ...and finds neither preset, private or public, nor can fetch them by name.
    const auto after = newcomer.listPresets (tag, 0, 0);
    ASSERT_EQ (after.size(), 1u);
    EXPECT_EQ (fieldText (after[0].name), "fresh" + tag);
    for (const auto& old : before)
    {
        int size = 0;
        EXPECT_EQ (storeError ([&] { newcomer.downloadPreset (old, size); }), "preset not found") << fieldText (old.name);
    }
    // Ann cannot list the old public preset either, so it was deleted with the account rather than
    // just hidden.
    EXPECT_TRUE (PresetServerClient (Backend::kAnn, Backend::kAnnPassword).listPresets ("lead" + tag, 0, 0).empty());
}

TEST_P (AccountsAndKeys, RemovalCanHandThePresetsToAnotherAccount)
{
    const std::string gina = "gina-" + GetParam() + "@example.org";
    const std::string tag = " gina " + GetParam();
    PresetServerProcess::addUser (backend->storageUrl, gina, "gina pw");
    backend->connectClient();
    PresetServerClient asGina (gina, "gina pw");
    PresetServerClient ann (Backend::kAnn, Backend::kAnnPassword);
    ASSERT_TRUE (upload (asGina, "bass" + tag, 31));
    const auto image = makeValidImage (32);
    // The "pad" preset is private and in category 4.
    ASSERT_TRUE (asGina.uploadPreset (image.data(), image.size(), describeUpload ("pad" + tag, gina, "", 4, false)));
    ASSERT_TRUE (upload (asGina, "same name" + tag, 33));
    // Gina and Ann now both have a preset named "same name" plus tag. This clash must block the
    // handover.
    ASSERT_TRUE (upload (ann, "same name" + tag, 34));

    // A name both accounts use would be lost on the way: nothing changes.
    std::string output;
    // The transfer fails with exit code 1 and names the clashing preset; Gina still has all 4 of
    // her presets.
    EXPECT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "remove", gina, "--give-presets-to", Backend::kAnn }, {},
                                                output),
               1);
    EXPECT_NE (output.find ("already has presets named \"same name" + tag + "\""), std::string::npos) << output;
    EXPECT_EQ (asGina.listPresets (tag, 0, 0).size(), 4u);
    // A handover to an account that does not exist fails the same way.
    EXPECT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "remove", gina, "--give-presets-to", "nobody@example.org" },
                                                {}, output),
               1);
    EXPECT_NE (output.find ("no other account nobody@example.org"), std::string::npos) << output;

    // The delete is given metadata built from name and author, not an entry from a listing.
    PresetMetaData clash = describeUpload ("same name" + tag, gina, "", 1, true);
    ASSERT_TRUE (asGina.deletePreset (clash));
    // With the clash gone, Gina's remaining 2 presets (bass and pad) move to Ann.
    ASSERT_EQ (PresetServerProcess::runCommand (backend->storageUrl, { "user", "remove", gina, "--give-presets-to", Backend::kAnn }, {},
                                                output),
               0)
        << output;
    EXPECT_NE (output.find ("its 2 presets now belong to " + std::string (Backend::kAnn)), std::string::npos) << output;

    // Ann owns them now, the private one included, with every right.
    const auto owned = ann.listPresets (tag, 0, 0);
    std::set<std::string> names;
    for (const auto& m : owned)
    {
        names.insert (fieldText (m.name));
        EXPECT_EQ (fieldText (m.author), Backend::kAnn);
    }
    // Ann's list holds the 2 moved presets plus her own "same name", which makes 3 names.
    EXPECT_EQ (names, (std::set<std::string> { "bass" + tag, "pad" + tag, "same name" + tag }));
    int size = 0;
    PresetMetaData pad = describeUpload ("pad" + tag, Backend::kAnn, "", 4, false);
    // The private preset, now Ann's, downloads with the exact bytes Gina uploaded.
    EXPECT_EQ (ann.downloadPreset (pad, size), std::optional<std::vector<std::uint8_t>> (image));
    EXPECT_TRUE (ann.deletePreset (pad));
    // An anonymous listing finds nothing, because the preset is deleted.
    EXPECT_EQ (PresetServerClient ("", "").listPresets ("pad" + tag, 0, 0).size(), 0u);
    EXPECT_EQ (storeError ([&] { upload (asGina, "again" + tag, 35); }), "bad email");
}

TEST_P (AccountsAndKeys, KeyPairPersistsAndRotates)
{
    backend->connectClient();
    const std::string original = presetservice::getServerPublicKey();

    // A second server on the same storage answers with the same key...
    PresetServerProcess same (backend->storageUrl, { "--rate-limit", "0" });
    presetservice::setServerPort (same.port());
    ASSERT_TRUE (PresetServerClient::fetchServerPublicKey());
    EXPECT_EQ (presetservice::getServerPublicKey(), original);
    same.stop();

    // ...until an operator rotates it. Passwords do not depend on the key.
    PresetServerProcess rotated (backend->storageUrl, { "--rate-limit", "0", "--rotate-key" });
    presetservice::setServerPort (rotated.port());
    ASSERT_TRUE (PresetServerClient::fetchServerPublicKey());
    const std::string fresh = presetservice::getServerPublicKey();
    EXPECT_NE (fresh, original);
    PresetServerClient ann (Backend::kAnn, Backend::kAnnPassword);
    // The same credentials still work under the new key.
    EXPECT_TRUE (upload (ann, "after rotation " + GetParam(), 8));

    // A client still holding the old key is refused until it fetches the new one.
    presetservice::setServerPublicKey (original);
    // A client encoding its password with the old key is refused with the same "bad email" as bad
    // credentials.
    EXPECT_EQ (storeError ([&] { upload (ann, "with stale key " + GetParam(), 9); }), "bad email");
    rotated.stop();

    // The back end's long-running server still holds the old pair in memory:
    // restart it so the remaining tests meet the pair in force.
    backend->server = std::make_unique<PresetServerProcess> (backend->storageUrl, std::vector<std::string> { "--rate-limit", "0" });
    backend->connectClient();
    // The restarted back-end server hands out the rotated key, which later tests will use.
    EXPECT_EQ (presetservice::getServerPublicKey(), fresh);
}

TEST_P (AccountsAndKeys, OpenRegistrationCreatesAccountOnFirstUpload)
{
    PresetServerProcess open (backend->storageUrl, { "--rate-limit", "0", "--open-registration" });
    presetservice::setServerAddress ("127.0.0.1");
    presetservice::setServerPort (open.port());
    ASSERT_TRUE (PresetServerClient::fetchServerPublicKey());

    const std::string email = "newcomer-" + GetParam() + "@example.org";
    PresetServerClient newcomer (email, "first pw");
    EXPECT_TRUE (upload (newcomer, "newcomer " + GetParam(), 12));

    // Once the e-mail is registered, a different password is refused rather than registering
    // again.
    PresetServerClient impostor (email, "other pw");
    EXPECT_EQ (storeError ([&] { upload (impostor, "impostor " + GetParam(), 13); }), "bad email");
    PresetServerClient malformed ("no at sign", "pw");
    EXPECT_EQ (storeError ([&] { upload (malformed, "junk " + GetParam(), 14); }), "bad email");

    std::string output;
    // The exit code is not checked here; only the listing text matters.
    PresetServerProcess::runCommand (backend->storageUrl, { "user", "list" }, {}, output);
    EXPECT_NE (output.find (email), std::string::npos);
    EXPECT_EQ (output.find ("no at sign"), std::string::npos);

    // Registration stays off by default.
    backend->connectClient();
    // The back end's own server runs without --open-registration, so an unknown e-mail is refused.
    PresetServerClient stranger ("stranger-" + GetParam() + "@example.org", "pw");
    EXPECT_EQ (storeError ([&] { upload (stranger, "stranger " + GetParam(), 15); }), "bad email");
}

INSTANTIATE_TEST_SUITE_P (Storage, AccountsAndKeys, testing::Values ("sqlite", "postgresql"),
                          [] (const testing::TestParamInfo<std::string>& parameter) { return parameter.param; });

TEST (ServerLimits, RequestRatePerClientAddress)
{
    Backend& backend = Backend::get ("sqlite");
    // With --rate-limit 1, one request per second is allowed from each client address.
    PresetServerProcess limited (backend.storageUrl, { "--rate-limit", "1" });
    presetservice::setServerAddress ("127.0.0.1");
    presetservice::setServerPort (limited.port());

    // One request passes, the next within the same second is refused with a readable reason.
    PresetServerClient client ("", "");
    int refused = 0;
    for (int i = 0; i < 2; ++i)
    {
        try
        {
            // This client path throws UserPresentException for the refusal, not
            // RequestResponseError.
            client.listPresets ("", 0, 0);
        }
        catch (const UserPresentException& e)
        {
            EXPECT_STREQ (e.what(), "too many requests, try again in a moment");
            ++refused;
        }
    }
    // Exactly one of the two back-to-back requests is refused.
    EXPECT_EQ (refused, 1);
    // The log line comes through the server's log pipe a moment after the reply.
    EXPECT_TRUE (limited.waitForLog ("refused: over the request rate")) << limited.log();

    // 1100 ms is longer than the one-second window, so the next request must pass.
    std::this_thread::sleep_for (std::chrono::milliseconds (1100));
    EXPECT_NO_THROW (client.listPresets ("", 0, 0));
}

TEST (ServerLimits, BodiesAboveOneMebibyteAreRefused)
{
    Backend& backend = Backend::get ("sqlite");
    httplib::Client http ("127.0.0.1", backend.server->port());
    // With "requestData=" (12 bytes) added, the bodies are 1048568 bytes and 1048589 bytes, on
    // either side of 1048576.
    const std::string justBelow (1048576 - 20, 'A');
    const std::string above (1048577, 'A');

    auto small = http.Post ("/synth_request", "requestData=" + justBelow, "application/x-www-form-urlencoded");
    ASSERT_TRUE (small);
    EXPECT_EQ (small->status, 200);

    auto big = http.Post ("/synth_request", "requestData=" + above, "application/x-www-form-urlencoded");
    ASSERT_TRUE (big);
    // The oversized body is refused with HTTP 413.
    EXPECT_EQ (big->status, 413);
}

TEST (ServerLimits, LookupPageAnswersTheHostAsked)
{
    Backend& backend = Backend::get ("sqlite");
    httplib::Client http ("127.0.0.1", backend.server->port());
    auto plain = http.Get ("/solvaneKVServerAddress.php");
    ASSERT_TRUE (plain);
    EXPECT_EQ (plain->body, "127.0.0.1");

    auto named = http.Get ("/solvaneKVServerAddress.php", httplib::Headers { { "Host", "presets.example.org:8888" } });
    ASSERT_TRUE (named);
    // The port in the Host header is dropped from the answer: "presets.example.org:8888" gives
    // "presets.example.org".
    EXPECT_EQ (named->body, "presets.example.org");

    // --public-host fixes the answer whatever Host the request carries.
    PresetServerProcess fixed (backend.storageUrl, { "--public-host", "presets.example.net" });
    httplib::Client other ("127.0.0.1", fixed.port());
    auto answer = other.Get ("/solvaneKVServerAddress.php");
    ASSERT_TRUE (answer);
    EXPECT_EQ (answer->body, "presets.example.net");
}

TEST (UnreachableServer, ClientReportsNoConnection)
{
    // Starts from the build's default settings so that no earlier test's key or lookup URL is left
    // over.
    presetservice::resetToBuildDefaults();
    presetservice::setServerAddress ("127.0.0.1");
    presetservice::setServerPort (findFreePort()); // nobody listens there

    PresetServerClient client ("ann@example.org", "pw");
    EXPECT_TRUE (client.listPresets ("", 0, 0).empty());
    // A failed connection gives an empty list and sets connectionFailed, rather than throwing.
    EXPECT_TRUE (client.connectionFailed);

    PresetServerClient uploader ("ann@example.org", "pw");
    EXPECT_FALSE (upload (uploader, "lost", 1));
    EXPECT_TRUE (uploader.connectionFailed);

    PresetServerClient downloader ("ann@example.org", "pw");
    int size = 777;
    EXPECT_FALSE (downloader.downloadPreset (describeUpload ("x", "y", "", 0, true), size).has_value());
    // On a failed download the size argument keeps its old value, 777.
    EXPECT_EQ (size, 777);
    EXPECT_TRUE (downloader.connectionFailed);

    PresetServerClient asker ("", "");
    const auto meta = asker.askForMetaData();
    // Even without a server, askForMetaData returns an object, with programVersion 0.
    EXPECT_EQ (meta->programVersion, 0);
    EXPECT_TRUE (asker.connectionFailed);

    EXPECT_FALSE (PresetServerClient::fetchServerPublicKey());
    // A failed key fetch also clears the stored key.
    EXPECT_EQ (presetservice::getServerPublicKey(), "");
}

TEST (UnreachableServer, LookupPageUnreachable)
{
    presetservice::resetToBuildDefaults();
    presetservice::setServerPublicKey ("10001,abcdef");
    presetservice::setAddressLookupUrl ("http://127.0.0.1:" + std::to_string (findFreePort()) + "/solvaneKVServerAddress.php");
    // A failed lookup clears both the address and the previously set key.
    EXPECT_FALSE (PresetServerClient::lookUpServerAddress());
    EXPECT_EQ (presetservice::getServerAddress(), "");
    EXPECT_EQ (presetservice::getServerPublicKey(), "");

    // Without an address no request can even be formed.
    PresetServerClient client ("", "");
    try
    {
        client.listPresets ("", 0, 0);
        FAIL() << "no exception";
    }
    catch (const UserPresentException& e)
    {
        // With no address the request fails before sending, so it throws instead of setting
        // connectionFailed, which stays false.
        EXPECT_STREQ (e.what(), "problem sending to server");
    }
    EXPECT_FALSE (client.connectionFailed);
}
