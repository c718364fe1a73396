// The client's handling of exact bytes on the wire, against a scripted HTTP
// peer that records what the client posts and answers with chosen bodies,
// including replies no correct server sends.
#include "support/ChildProcess.h"
#include "support/PresetFixtures.h"

#include "protocol/Base64.h"
#include "protocol/PasswordEncoding.h"
#include "protocol/PresetServerAddress.h"
#include "presets/PresetServerClient.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace
{
// The form-field names of a urlencoded body, in the order they were sent.
std::vector<std::string> fieldOrder (const std::string& body)
{
    // Splits on '&' and keeps the text before '=', without URL decoding; a pair with no '=' is
    // kept whole. For "a=1&b=2" the result is "a", "b".
    std::vector<std::string> order;
    std::size_t start = 0;
    while (start < body.size())
    {
        auto end = body.find ('&', start);
        if (end == std::string::npos)
            end = body.size();
        const auto pair = body.substr (start, end - start);
        order.push_back (pair.substr (0, pair.find ('=')));
        start = end + 1;
    }
    return order;
}

// Serves three routes on a loopback port from a background thread. The handlers and the test
// thread share the recorded request and the chosen reply under lock. Construction points the
// process-wide client settings at this peer and destruction resets them, so only one peer should
// exist at a time.
class ScriptedPeer
{
public:
    ScriptedPeer()
    {
        // Reads the body itself: the library's own form parsing stops at 8 KiB.
        http.Post ("/synth_request", [this] (const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
            std::string body;
            read ([&] (const char* data, std::size_t length) {
                body.append (data, length);
                return true;
            });
            std::lock_guard<std::mutex> g (lock);
            lastBody = body;
            lastFields.clear();
            // Fields are parsed from the raw body as received, so field and order see exactly what
            // the client posted.
            httplib::detail::parse_query_text (body, lastFields);
            // Status and body are whatever replyText last set before the request arrived.
            res.status = status;
            res.set_content (replyBody, "text/plain");
        });
        http.Get ("/public_key", [this] (const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> g (lock);
            res.set_content (publicKey, "text/plain");
        });
        http.Get ("/lookup", [this] (const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> g (lock);
            res.set_content (lookupBody, "text/plain");
        });
        // Binds to a free port, then listens on the thread; the wait below keeps the client from
        // connecting before the server is up.
        port = http.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { http.listen_after_bind(); });
        while (! http.is_running())
            std::this_thread::yield();

        presetservice::resetToBuildDefaults();
        presetservice::setServerAddress ("127.0.0.1");
        presetservice::setServerPort (port);
    }

    ~ScriptedPeer()
    {
        // stop makes listen_after_bind return, so join can complete.
        http.stop();
        thread.join();
        presetservice::resetToBuildDefaults();
    }

    // Replies with base64 text, the form the client decodes message bodies from.
    void reply (const std::vector<std::uint8_t>& bytes) { replyText (base64::encode (bytes.data(), bytes.size())); }
    void replyText (const std::string& body, int httpStatus = 200)
    {
        std::lock_guard<std::mutex> g (lock);
        replyBody = body;
        status = httpStatus;
    }
    std::string field (const std::string& name)
    {
        std::lock_guard<std::mutex> g (lock);
        const auto it = lastFields.find (name);
        // "<absent>" tells a missing field apart from an empty one, such as an empty password.
        return it == lastFields.end() ? std::string ("<absent>") : it->second;
    }
    std::vector<std::uint8_t> requestBytes() { return base64::decode (field ("requestData")); }
    std::vector<std::string> order()
    {
        std::lock_guard<std::mutex> g (lock);
        return fieldOrder (lastBody);
    }

    std::string publicKey;
    std::string lookupBody;
    int port = 0;

private:
    httplib::Server http;
    std::thread thread;
    std::mutex lock;
    std::string lastBody, replyBody;
    httplib::Params lastFields;
    int status = 200;
};

// Builds a 16-byte header with bytes 0 to 3 left zero, the type at 4, 1 at 8 and dataSize at 12,
// followed by the payload. dataSize is passed separately so a reply can claim a size its payload
// does not have.
std::vector<std::uint8_t> message (std::int32_t type, std::int32_t dataSize, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> bytes (16 + payload.size());
    writeInt32LE (bytes.data() + 4, type);
    writeInt32LE (bytes.data() + 8, 1);
    writeInt32LE (bytes.data() + 12, dataSize);
    std::copy (payload.begin(), payload.end(), bytes.begin() + 16);
    return bytes;
}

// A 4-byte record count followed by 1776-byte records. The count and the number of records are
// independent: listReply(1000, 2) claims 1000 records in 4 + 2·1776 = 3556 bytes.
std::vector<std::uint8_t> listReply (std::int32_t claimed, std::size_t records)
{
    std::vector<std::uint8_t> payload (4 + records * 1776, 0);
    writeInt32LE (payload.data(), claimed);
    for (std::size_t i = 0; i < records; ++i)
    {
        const auto m = describeUpload ("p" + std::to_string (i), "a@b", "", 1, true);
        std::memcpy (payload.data() + 4 + i * 1776, &m, 1776);
    }
    return message (LIST_PRESETS_RESPONSE, (std::int32_t) payload.size(), payload);
}

std::vector<std::uint8_t> textReply (std::int32_t type, const std::string& text)
{
    return message (type, (std::int32_t) text.size(), std::vector<std::uint8_t> (text.begin(), text.end()));
}

// Generated once with fixed seeds, so every call and every test get the same 1024-bit key.
std::string testPublicKey()
{
    static const std::string key = [] {
        juce::RSAKey pub, priv;
        int seeds[4] = { 5, 6, 7, 8 };
        juce::RSAKey::createKeyPair (pub, priv, 1024, seeds, 4);
        return pub.toString().toStdString();
    }();
    return key;
}
} // namespace

TEST (ClientOnTheWire, ListRequestFieldsAndBytes)
{
    ScriptedPeer peer;
    peer.reply (listReply (0, 0));
    PresetServerClient client ("ann@example.org", "pw");
    EXPECT_TRUE (client.listPresets ("soft pad", kCategoryPads, 0).empty());

    // The password field is posted even when it is empty.
    EXPECT_EQ (peer.order(), (std::vector<std::string> { "requestData", "email", "password", "search", "version" }));
    EXPECT_EQ (peer.field ("email"), "ann@example.org");
    EXPECT_EQ (peer.field ("password"), ""); // no key fetched: empty, and still posted
    EXPECT_EQ (peer.field ("search"), "soft pad");
    EXPECT_EQ (peer.field ("version"), "1.3");

    const auto bytes = peer.requestBytes();
    // 16 bytes of header plus two 1776-byte records; the second record therefore starts at 16 +
    // 1776 = 1792.
    ASSERT_EQ (bytes.size(), 3568u);
    EXPECT_EQ (readInt32LE (bytes.data() + 0), 0);
    EXPECT_EQ (readInt32LE (bytes.data() + 4), LIST_PRESETS);
    EXPECT_EQ (readInt32LE (bytes.data() + 8), 1);
    EXPECT_EQ (readInt32LE (bytes.data() + 12), 1776);
    for (const std::size_t base : { 16u, 1792u })
    {
        // Both records must carry the same values at offsets 752 and 756.
        EXPECT_EQ (readInt32LE (bytes.data() + base + 752), 4);
        EXPECT_EQ (readInt32LE (bytes.data() + base + 756), 0);
    }
}

TEST (ClientOnTheWire, DownloadRequestBase64Layout)
{
    ScriptedPeer peer;
    peer.reply (message (DOWNLOAD_PRESET_RESPONSE, 3, { 1, 2, 3 }));
    PresetServerClient client ("", "");
    int size = 0;
    const auto wanted = describeUpload ("Deep Bass 2", "ann.lee@example.org", "", 1, true);
    const auto bytes = client.downloadPreset (wanted, size);
    ASSERT_TRUE (bytes.has_value());
    EXPECT_EQ (*bytes, (std::vector<std::uint8_t> { 1, 2, 3 }));
    EXPECT_EQ (size, 3);

    // No "search" field outside list requests.
    EXPECT_EQ (peer.order(), (std::vector<std::string> { "requestData", "email", "password", "version" }));
    const std::string text = peer.field ("requestData");
    // 1792 bytes need 4·⌈1792/3⌉ = 2392 base64 characters. Because 1792 leaves a remainder of 1
    // when divided by 3, the text ends in "==" followed by the last line feed.
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 34);
    EXPECT_EQ (text.size() - 34, 2392u);
    EXPECT_EQ (text.substr (text.size() - 3), "==\n");
    const auto request = peer.requestBytes();
    ASSERT_EQ (request.size(), 1792u);
    // The request carries the description byte for byte after the header.
    EXPECT_EQ (std::memcmp (request.data() + 16, &wanted, 1776), 0);
}

TEST (ClientOnTheWire, PasswordFieldWithTheServersKey)
{
    ScriptedPeer peer;
    // The served key has a trailing line feed, but the client stores it without one.
    peer.publicKey = testPublicKey() + "\n";
    ASSERT_TRUE (PresetServerClient::fetchServerPublicKey());
    EXPECT_EQ (presetservice::getServerPublicKey(), testPublicKey());

    peer.reply (message (OK_RESPONSE, 0, {}));
    PresetServerClient client ("ann@example.org", "secret");
    const auto image = makeValidImage (1);
    EXPECT_TRUE (client.uploadPreset (image.data(), image.size(), describeUpload ("n", "ann@example.org", "", 1, true)));
    EXPECT_EQ (peer.field ("password"), presetservice::encodePasswordWithKey ("secret", testPublicKey()));
    // The expected length counts the 16-byte header, 23758 bytes of image data and one 1776-byte
    // description.
    EXPECT_EQ (peer.requestBytes().size(), 16u + 23758u + 1776u);

    // A key page that answers something else leaves the client without a key.
    peer.publicKey = "<html>not a key</html>";
    // A failed fetch also clears the key fetched earlier.
    EXPECT_FALSE (PresetServerClient::fetchServerPublicKey());
    EXPECT_EQ (presetservice::getServerPublicKey(), "");
}

TEST (ClientReplies, ListReplies)
{
    ScriptedPeer peer;
    struct Case
    {
        const char* what;
        std::string body;
        int status;
        std::size_t expected;
    };
    auto encode = [] (const std::vector<std::uint8_t>& b) { return base64::encode (b.data(), b.size()); };
    // A list shorter than its claimed count yields only the records actually present. Wrong types,
    // an oversized dataSize, bad bodies and a 500 status all give an empty list, and none of them
    // set connectionFailed.
    const Case cases[] = {
        { "1000 records claimed in 3556 bytes", encode (listReply (1000, 2)), 200, 2 },
        { "a full page", encode (listReply (40, 40)), 200, 40 },
        { "type 0", encode (message (0, 0, {})), 200, 0 },
        { "type 20", encode (message (20, 0, {})), 200, 0 },
        { "dataSize 0x100000", encode (message (LIST_PRESETS_RESPONSE, 0x100000, std::vector<std::uint8_t> (4, 0))), 200, 0 },
        { "OK instead of a list", encode (message (OK_RESPONSE, 0, {})), 200, 0 },
        { "empty body", "", 200, 0 },
        { "body of 1 MiB", std::string (1048576, 'A'), 200, 0 },
        { "server error page", encode (listReply (3, 3)), 500, 0 },
        { "line feeds and junk between the characters", "\n\n" + encode (listReply (1, 1)) + "====\r\n", 200, 1 },
    };
    for (const auto& c : cases)
    {
        peer.replyText (c.body, c.status);
        PresetServerClient client ("", "");
        EXPECT_EQ (client.listPresets ("", 0, 0).size(), c.expected) << c.what;
        EXPECT_FALSE (client.connectionFailed) << c.what;
    }

    // An error-message reply on a list request surfaces as UserPresentException carrying the
    // server's text.
    peer.reply (textReply (ERROR_MESSAGE_RESPONSE, "bad email"));
    PresetServerClient client ("", "");
    try
    {
        client.listPresets ("", 0, 0);
        FAIL() << "no exception";
    }
    catch (const UserPresentException& e)
    {
        EXPECT_STREQ (e.what(), "bad email");
    }
}

TEST (ClientReplies, StoreAndDownloadReplies)
{
    ScriptedPeer peer;
    const auto image = makeValidImage (2);
    const auto description = describeUpload ("n", "ann@example.org", "", 1, true);

    peer.reply (textReply (ERROR_MESSAGE_RESPONSE, "bad email"));
    PresetServerClient a ("ann@example.org", "pw");
    try
    {
        a.uploadPreset (image.data(), image.size(), description);
        ADD_FAILURE() << "no exception";
    }
    catch (const RequestResponseError& e)
    {
        EXPECT_EQ (e.text(), "bad email");
    }

    // A reply that is no message: the upload failed for want of a connection.
    peer.replyText ("!!!! not base64 !!!!");
    PresetServerClient b ("ann@example.org", "pw");
    EXPECT_FALSE (b.uploadPreset (image.data(), image.size(), description));
    EXPECT_TRUE (b.connectionFailed);

    // A delete that gets a reply of the wrong type throws rather than returning.
    peer.reply (message (LIST_PRESETS_RESPONSE, 0, {}));
    PresetServerClient c ("ann@example.org", "pw");
    EXPECT_THROW (c.deletePreset (description), RequestResponseError);

    peer.reply (textReply (ERROR_MESSAGE_RESPONSE, "Preset is empty"));
    PresetServerClient d ("", "");
    int size = 0;
    try
    {
        d.downloadPreset (description, size);
        ADD_FAILURE() << "no exception";
    }
    catch (const RequestResponseError& e)
    {
        EXPECT_EQ (e.text(), "Preset is empty");
    }

    peer.reply (message (OK_RESPONSE, 0, {}));
    PresetServerClient e ("", "");
    // Stdout is captured because the wrong reply type is also logged; the logged type 8 is that of
    // OK_RESPONSE.
    testing::internal::CaptureStdout();
    bool thrown = false;
    try
    {
        e.downloadPreset (description, size);
    }
    catch (const RequestResponseError&)
    {
        thrown = true;
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE (thrown);
    EXPECT_NE (log.find ("WARNING, wrong type of response in getPresetDataFromResponse, got type 8\n"), std::string::npos);

    // The metadata reply counts only as a full record of type 14.
    PresetMetaData server = makeEmptyPresetMetaData();
    server.programVersion = 104;
    std::vector<std::uint8_t> record (1776);
    std::memcpy (record.data(), &server, 1776);
    peer.reply (message (ASK_FOR_METADATA_RESPONSE, 1776, record));
    PresetServerClient f ("", "");
    EXPECT_EQ (f.askForMetaData()->programVersion, 104);
    peer.reply (message (ASK_FOR_METADATA_RESPONSE, 1775, std::vector<std::uint8_t> (record.begin(), record.end() - 1)));
    // A record one byte short is not taken: the result is still read, but programVersion comes
    // back as 0.
    EXPECT_EQ (f.askForMetaData()->programVersion, 0);
}

TEST (ClientLookup, LookupBodiesAreCleaned)
{
    ScriptedPeer peer;
    peer.publicKey = testPublicKey();
    presetservice::setAddressLookupUrl ("http://127.0.0.1:" + std::to_string (peer.port) + "/lookup");

    struct Case
    {
        std::string body, host;
        bool keyFetched; // only 127.0.0.1 reaches the peer's key page
    };
    // Spaces, tabs and line feeds are removed anywhere in the body, not only at its ends. An empty
    // body leaves an empty address, and no key is fetched.
    const Case cases[] = {
        { "127.0.0.1\n", "127.0.0.1", true },
        { " 127.0.\t0.1 \n\n", "127.0.0.1", true },
        { " my host\t", "myhost", false },
        { "", "", false },
    };
    for (const auto& c : cases)
    {
        peer.lookupBody = c.body;
        EXPECT_EQ (PresetServerClient::lookUpServerAddress(), c.keyFetched) << c.body;
        EXPECT_EQ (presetservice::getServerAddress(), c.host);
        EXPECT_EQ (presetservice::getServerPublicKey(), c.keyFetched ? testPublicKey() : "");
    }
}
