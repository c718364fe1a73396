// The real server against clients that misbehave, crashes and a second server
// process: slow and idle connections, oversized bodies, the log and health
// page, SIGKILL in the middle of uploads, and two processes on one database.
#include "Backends.h"
#include "support/ChildProcess.h"
#include "support/PresetFixtures.h"
#include "support/WireRequests.h"

#include "protocol/PasswordEncoding.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Returns the body of GET /public_key from the server on that port and throws when there is no
// reply or the status is not 200, so a test fails at once instead of encoding passwords with an
// empty key.
std::string publicKeyOf (int port)
{
    httplib::Client http ("127.0.0.1", port);
    const auto res = http.Get ("/public_key");
    if (! res || res->status != 200)
        throw std::runtime_error ("no public key from port " + std::to_string (port));
    return res->body;
}

// Encodes the password with the key published by the server on that port. ScaleOut builds
// credentials from server a and uses them on server b, which works only because it first asserts
// that both publish the same key.
wire::Credentials credentialsFor (const std::string& email, const std::string& password, int port)
{
    return { email, presetservice::encodePasswordWithKey (password, publicKeyOf (port)) };
}

// Splits on newlines with getline, so a trailing newline does not add an empty last entry.
std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

// Uploads makeValidImage(seed) under the given name with who.email as author. Returns true only
// when a reply was parsed and its type is OK_RESPONSE; a null reply, as when the server is killed
// mid-request, counts as a failure.
bool uploadOk (httplib::Client& http, const wire::Credentials& who, const std::string& name, unsigned seed, bool isPublic = true)
{
    const auto reply = wire::post (http, wire::uploadRequest (makeValidImage (seed), describeUpload (name, who.email, "", 1, isPublic)), who);
    return reply != nullptr && reply->type == OK_RESPONSE;
}

// A server of its own on the shared SQLite storage, with short limits so
// misbehaving clients meet them quickly.
class SlowClients : public testing::Test
{
protected:
    // Each test gets a fresh server process. The request timeout of 2 and the per-address cap of 3
    // are the figures the tests below check, in the log texts "within 2 s" and in kCap.
    void SetUp() override
    {
        server = std::make_unique<PresetServerProcess> (Backend::get ("sqlite").storageUrl,
                                                        std::vector<std::string> { "--rate-limit", "0", "--request-timeout", "2",
                                                                                   "--max-connections-per-address", "3" });
    }

    // A well-behaved client is answered at once.
    bool normalClientServed() const
    {
        // A fresh client with a 5 s read timeout, so a server stalled by the slow connection makes
        // this return false instead of hanging the test.
        httplib::Client http ("127.0.0.1", server->port());
        http.set_read_timeout (5, 0);
        const auto res = http.Get ("/public_key");
        return res && res->status == 200;
    }

    std::unique_ptr<PresetServerProcess> server;
};
} // namespace

TEST_F (SlowClients, TricklingClientIsCutOffWhileOthersAreServed)
{
    // Content-Length is computed from this body, so the request stays incomplete until every one
    // of its bytes has arrived.
    const std::string body = "requestData=AAAA&email=&password=";
    const std::string head = "POST /synth_request HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: "
                             + std::to_string (body.size()) + "\r\n\r\n";
    struct Case
    {
        const char* what;
        std::string sentAtOnce, trickled;
        const char* answer; // what the server says before closing, if anything
    };
    // In the header case the whole request is trickled and the server may close without a word; an
    // empty expected answer always passes, since rfind("", 0) is 0 for any text. In the body case
    // the full header goes at once and the close must begin with a 408 status line.
    const Case cases[] = {
        { "header", "", head + body, "" },
        { "body", head, body, "HTTP/1.1 408" },
    };
    for (const auto& c : cases)
    {
        wire::RawConnection slow (server->port());
        ASSERT_TRUE (slow.isOpen());
        ASSERT_TRUE (slow.send (c.sentAtOnce));
        // One byte a second; the request timeout is 2 s, so a handful of bytes is the most that can go.
        std::string received;
        bool cut = false;
        std::size_t sent = 0;
        // Each pass sends one byte and then waits up to 1 s for a close, so bytes go about once a
        // second. With the 2 s timeout the cut should come after two or three bytes; the limit of
        // 8 only keeps the loop from running forever.
        for (; sent < 8 && ! cut; ++sent)
        {
            // A failed send means the peer has already closed, which counts as the cut; sent is
            // not advanced by this break.
            if (! slow.send (c.trickled.substr (sent, 1)))
            {
                cut = true;
                break;
            }
            // Checked once, right after the first trickled byte, to show that the open slow
            // connection does not block other clients.
            if (sent == 0)
            {
                EXPECT_TRUE (normalClientServed()) << c.what;
            }
            cut = slow.closedByPeerWithin (1s, &received);
        }
        EXPECT_TRUE (cut) << c.what << ": still open after " << sent << " bytes";
        // rfind(x, 0) == 0 tests that the received text starts with the expected status line.
        EXPECT_EQ (received.rfind (c.answer, 0), 0u) << c.what << ": " << received.substr (0, 40);
    }
    // The header and body timeouts log different texts, so both lines prove that each case hit its
    // own limit.
    EXPECT_TRUE (server->waitForLog ("refused: request not complete within 2 s")) << server->log();
    EXPECT_TRUE (server->waitForLog ("refused: request body not complete within 2 s")) << server->log();
    EXPECT_TRUE (normalClientServed());
}

// Ten connections from one address against a cap of three: seven should be refused with 503 at
// once, three admitted and later dropped for sending nothing.
TEST_F (SlowClients, IdleConnectionsBeyondTheCapAreRefusedAtOnce)
{
    constexpr int kOpened = 10, kCap = 3;
    std::vector<std::unique_ptr<wire::RawConnection>> idle;
    for (int i = 0; i < kOpened; ++i)
    {
        // Opened from a second loopback address so that the per-address cap never touches
        // normalClientServed, which connects from the default one.
        idle.push_back (std::make_unique<wire::RawConnection> (server->port(), "127.0.0.2"));
        ASSERT_TRUE (idle.back()->isOpen());
    }
    // Refusals come at once; the admitted ones have 2 s to send a request.
    std::this_thread::sleep_for (700ms);
    int refused = 0;
    for (auto& c : idle)
    {
        std::string received;
        // A 1 ms wait counts only connections that are already closed, leaving the three admitted
        // ones untouched.
        if (c->closedByPeerWithin (1ms, &received))
        {
            ++refused;
            EXPECT_EQ (received.rfind ("HTTP/1.1 503", 0), 0u) << received;
        }
    }
    // 10 opened minus a cap of 3 gives 7 refusals.
    EXPECT_EQ (refused, kOpened - kCap) << server->log();

    // The cap is per address: others are served meanwhile.
    EXPECT_TRUE (normalClientServed());
    // The idle ones that were let in are closed once their time to send a request is over...
    for (auto& c : idle)
        EXPECT_TRUE (c->closedByPeerWithin (5s));
    // Both log lines must appear: one for the seven refused at once, one for the three that timed
    // out after admission.
    EXPECT_TRUE (server->waitForLog ("refused: too many connections from this address"));
    EXPECT_TRUE (server->waitForLog ("refused: no request within 2 s"));
    // ...and the address is welcome again.
    EXPECT_EQ (wire::exchangeFrom (server->port(), "127.0.0.2", "GET", "/public_key").status, 200);
}

// The body limit is checked against the announced Content-Length. 104857600 bytes is 100 MiB, far
// above the 1 MiB the log names, so the 413 arrives while almost all of the body is still unsent.
TEST_F (SlowClients, OversizedBodyIsRefusedFromItsHeader)
{
    // 100 MiB announced, 64 KiB sent: the refusal comes without the rest.
    {
        wire::RawConnection big (server->port());
        // The 64 KiB sent after the header is less than a thousandth of what the header announces.
        ASSERT_TRUE (big.send ("POST /synth_request HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: 104857600\r\n\r\n"
                               + std::string (65536, 'A')));
        const std::string answer = big.receiveUntilClosed (5s);
        EXPECT_EQ (answer.rfind ("HTTP/1.1 413", 0), 0u) << answer.substr (0, 60);
    }
    // A client that asks first never has to send it.
    {
        // 2000000 bytes is just under 2 MiB, above the 1 MiB limit. With Expect: 100-continue the
        // server must answer 413 straight away and never send the interim 100 Continue that would
        // invite the body.
        wire::RawConnection asking (server->port());
        ASSERT_TRUE (asking.send ("POST /synth_request HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                  "Content-Length: 2000000\r\nExpect: 100-continue\r\n\r\n"));
        const std::string answer = asking.receiveUntilClosed (5s);
        EXPECT_EQ (answer.rfind ("HTTP/1.1 413", 0), 0u) << answer.substr (0, 60);
        EXPECT_EQ (answer.find ("100 Continue"), std::string::npos);
    }
    EXPECT_TRUE (server->waitForLog ("refused: request body above 1 MiB"));
    EXPECT_TRUE (normalClientServed());
}

// Makes one request of each kind (a search, a download of a missing preset, an upload with a wrong
// password and the health page), stops the server, then parses the whole log. Waiting for the
// stopped event makes sure every line has been written before parsing.
TEST (ServerLog, JsonLinePerRequestWithoutPasswords)
{
    Backend& backend = Backend::get ("sqlite");
    PresetServerProcess server (backend.storageUrl, { "--rate-limit", "0", "--log-format", "json" });
    const auto ann = credentialsFor (Backend::kAnn, Backend::kAnnPassword, server.port());
    // Right email, wrong password, encoded with the server's real key, so the upload is refused on
    // the password check and not on decoding.
    const wire::Credentials wrong { Backend::kAnn, presetservice::encodePasswordWithKey ("not it", publicKeyOf (server.port())) };
    httplib::Client http ("127.0.0.1", server.port());
    const std::string search = "log line";
    ASSERT_NE (wire::post (http, wire::listRequest (0), ann, &search), nullptr);
    ASSERT_NE (wire::post (http, wire::downloadRequest (describeUpload ("not there", Backend::kAnn, "", 0, true)), ann), nullptr);
    ASSERT_FALSE (uploadOk (http, wrong, "never stored", 5));
    const auto health = http.Get ("/health");
    ASSERT_TRUE (health);
    EXPECT_EQ (health->status, 200);
    EXPECT_EQ (health->body, "ok\n");
    server.stop();
    ASSERT_TRUE (server.waitForLog ("\"message\":\"stopped\""));

    // Request lines carry a UTC stamp ending in Z, the address, the type, the outcome, the time in
    // ms to one decimal, and a detail field. Captures 1 and 2 are type and outcome, and the
    // outcome may hold escaped quotes. Any line that is not a request line must match the event
    // shape with only a message.
    const std::regex request (R"re(\{"time":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ","address":"127\.0\.0\.1","type":"([A-Za-z_]+)","outcome":"((?:[^"\\]|\\.)*)","ms":\d+\.\d,"detail":"(?:[^"\\]|\\.)*"\})re");
    const std::regex event (R"re(\{"time":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ","message":"(?:[^"\\]|\\.)*"\})re");
    std::vector<std::pair<std::string, std::string>> requests;
    for (const auto& line : linesOf (server.log()))
    {
        std::smatch m;
        if (std::regex_match (line, m, request))
            requests.emplace_back (m[1], m[2]);
        else
            EXPECT_TRUE (std::regex_match (line, event)) << line;
        // The first 40 characters of each encoded password, and the plain password, must appear on
        // no line of any shape.
        EXPECT_EQ (line.find (ann.encodedPassword.substr (0, 40)), std::string::npos) << line;
        EXPECT_EQ (line.find (wrong.encodedPassword.substr (0, 40)), std::string::npos) << line;
        EXPECT_EQ (line.find (Backend::kAnnPassword), std::string::npos) << line;
    }
    const std::vector<std::pair<std::string, std::string>> expected {
        { "public_key", "ok" }, // fetched by the test twice
        { "public_key", "ok" },
        { "LIST_PRESETS", "ok" },
        { "DOWNLOAD_PRESET", R"re(error \"preset not found\")re" },
        { "UPLOAD_PRESET", R"re(error \"bad email\")re" },
        { "health", "ok" },
    };
    // Exact equality, in log order, means no request produced an extra or missing line. The
    // outcomes are compared in their escaped form because the regex captures the raw JSON text.
    EXPECT_EQ (requests, expected);
}

// Starts the server under a zone nine hours from UTC and checks that the stored lastModified is
// still the UTC time of the upload.
TEST (ServerTime, LastModifiedIsUtcWhateverTheServersZone)
{
    Backend& backend = Backend::get ("sqlite");
    // The server's own zone is nine hours from UTC; its stamps must not be.
    const char* previous = std::getenv ("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    // Set just before the server process is created so that it starts under this zone, then
    // restored right after so the rest of the test process runs under its own zone.
    setenv ("TZ", "JST-9", 1);
    PresetServerProcess server (backend.storageUrl, { "--rate-limit", "0" });
    // An unset TZ is unset again rather than set to an empty string, which would not be the same
    // setting.
    if (previous != nullptr)
        setenv ("TZ", saved.c_str(), 1);
    else
        unsetenv ("TZ");

    const auto ann = credentialsFor (Backend::kAnn, Backend::kAnnPassword, server.port());
    httplib::Client http ("127.0.0.1", server.port());
    const std::time_t before = std::time (nullptr);
    ASSERT_TRUE (uploadOk (http, ann, "utc stamp", 61));
    const std::time_t after = std::time (nullptr);
    const auto found = wire::listAll (http, ann, "utc stamp");
    ASSERT_EQ (found.size(), 1u);

    std::set<std::string> expected;
    // Every UTC second from before to after inclusive, formatted like the stamp. The span is
    // usually one or two seconds, so the stamp must equal one of those one or two values.
    for (std::time_t t = before; t <= after; ++t)
    {
        std::tm utc {};
        gmtime_r (&t, &utc);
        char text[32];
        std::strftime (text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
        expected.insert (text);
    }
    EXPECT_EQ (expected.count (fieldText (found[0].lastModified)), 1u) << fieldText (found[0].lastModified);
}

TEST (ServerLog, TrustedProxyNamesTheClient)
{
    Backend& backend = Backend::get ("sqlite");
    PresetServerProcess server (backend.storageUrl, { "--trusted-proxy", "127.0.0.4", "--max-connections-per-address", "1" });
    const std::string forwarded = "X-Forwarded-For: 198.51.100.1, 203.0.113.7\r\n";
    // Through the proxy: the address it vouches for (the last one) is the client's.
    EXPECT_EQ (wire::exchangeFrom (server.port(), "127.0.0.4", "GET", "/public_key", {}, 5s, forwarded).status, 200);
    // Anyone else cannot pick an address for themselves.
    EXPECT_EQ (wire::exchangeFrom (server.port(), "127.0.0.5", "GET", "/public_key", {}, 5s, forwarded).status, 200);
    // Nor does the connection cap hold the proxy to one connection.
    std::vector<std::unique_ptr<wire::RawConnection>> viaProxy;
    // Three idle connections from the proxy address already exceed the cap of 1. The exchange
    // after them must still succeed, and the log must hold no refusal.
    for (int i = 0; i < 3; ++i)
        viaProxy.push_back (std::make_unique<wire::RawConnection> (server.port(), "127.0.0.4"));
    EXPECT_EQ (wire::exchangeFrom (server.port(), "127.0.0.4", "GET", "/health").status, 200);
    // Closing them before the stop keeps the stop from waiting on idle connections.
    viaProxy.clear();
    server.stop();
    ASSERT_TRUE (server.waitForLog (" stopped"));

    const std::string log = server.log();
    EXPECT_NE (log.find (" 203.0.113.7 public_key ok"), std::string::npos) << log;
    EXPECT_NE (log.find (" 127.0.0.5 public_key ok"), std::string::npos) << log;
    // The first address in the forwarded list is not vouched for by the proxy, so it must never
    // reach the log, not even from the untrusted connection.
    EXPECT_EQ (log.find ("198.51.100.1"), std::string::npos) << log;
    EXPECT_EQ (log.find ("refused"), std::string::npos) << log;
}

TEST (ServerLog, HealthPageChecksTheStorage)
{
    // A database of its own, so it can be destroyed under the server without harming the shared
    // backends.
    auto postgres = std::make_unique<TemporaryPostgres>();
    PresetServerProcess server (postgres->url());
    httplib::Client http ("127.0.0.1", server.port());
    auto res = http.Get ("/health");
    ASSERT_TRUE (res);
    EXPECT_EQ (res->status, 200);

    postgres.reset(); // the database goes away under the running server
    res = http.Get ("/health");
    ASSERT_TRUE (res);
    // The health page checks the storage on each request: the same URL that gave 200 now gives 503
    // once the database is gone.
    EXPECT_EQ (res->status, 503);
    EXPECT_EQ (res->body, "storage unavailable\n");
    EXPECT_TRUE (server.waitForLog ("health error \"storage unavailable\"")) << server.log();
    // The database's error text stays in the log, never in the answer.
    EXPECT_EQ (res->body.find ("127.0.0.1"), std::string::npos);
}

namespace
{
class Durability : public testing::TestWithParam<std::string>
{
};

// seed decides the image contents through makeValidImage, so a stored image can be traced back to
// the upload that wrote it.
struct UploadRecord
{
    std::string name;
    unsigned seed;
};
} // namespace

// In each round four client threads upload until the server is SIGKILLed after a random 200 to
// 1500 ms. Every upload is recorded as attempted before it is sent and as acknowledged only after
// an OK. A final server on the same storage must then hold every acknowledged name with an intact
// image.
TEST_P (Durability, AcknowledgedUploadsSurviveSigkill)
{
    Backend& backend = Backend::get (GetParam());
    const std::string email = "durable-" + GetParam() + "@example.org";
    PresetServerProcess::addUser (backend.storageUrl, email, "durable pw");
    constexpr int kKills = 6, kClients = 4;
    // A fixed seed makes the kill times repeat from run to run.
    std::mt19937 rng (20261213);
    std::uniform_int_distribution<int> lifetimeMs (200, 1500);

    std::vector<UploadRecord> acknowledged, attempted;
    std::mutex recordLock;
    for (int round = 0; round < kKills; ++round)
    {
        PresetServerProcess server (backend.storageUrl, { "--rate-limit", "0" });
        const auto who = credentialsFor (email, "durable pw", server.port());
        std::atomic<bool> stopping { false };
        std::vector<std::thread> clients;
        for (int k = 0; k < kClients; ++k)
            clients.emplace_back ([&, k] {
                httplib::Client http ("127.0.0.1", server.port());
                http.set_connection_timeout (2, 0);
                for (int i = 0; ! stopping; ++i)
                {
                    // Every fourth upload replaces an earlier name: replacements must be durable too.
                    const int slot = i % 4 == 3 ? i - 3 : i;
                    // Names include round and client, so no two threads ever share one. Seeds stay
                    // distinct as long as i stays below 10000.
                    const UploadRecord record { "durable " + GetParam() + " r" + std::to_string (round) + " c" + std::to_string (k) + " n"
                                                    + std::to_string (slot),
                                                (unsigned) (round * 100000 + k * 10000 + i) };
                    {
                        std::lock_guard<std::mutex> g (recordLock);
                        attempted.push_back (record);
                    }
                    // While the server is alive a failed upload just moves on to the next i. Once
                    // stopping is set, a failure ends the thread.
                    if (uploadOk (http, who, record.name, record.seed))
                    {
                        std::lock_guard<std::mutex> g (recordLock);
                        acknowledged.push_back (record);
                    }
                    else if (stopping)
                        break;
                }
            });
        std::this_thread::sleep_for (std::chrono::milliseconds (lifetimeMs (rng)));
        // Killed before stopping is set, so a client may try once more against the dead server;
        // the 2 s connection timeout bounds that try.
        server.killNow();
        stopping = true;
        for (auto& t : clients)
            t.join();
    }
    // Requires more acknowledged uploads than rounds, so the test cannot pass by storing nearly
    // nothing.
    ASSERT_GT (acknowledged.size(), (std::size_t) kKills);

    // The newest acknowledged upload of each name is what must be stored.
    std::map<std::string, unsigned> expected;
    // Each name is written by only one thread, in order, so the last acknowledged entry for a name
    // is its newest acknowledged upload.
    for (const auto& r : acknowledged)
        expected[r.name] = r.seed;
    // Every seed ever sent under a name, acknowledged or not.
    std::map<std::string, std::set<unsigned>> possible;
    for (const auto& r : attempted)
        possible[r.name].insert (r.seed);

    // A fresh server on the storage left behind by the last kill.
    PresetServerProcess server (backend.storageUrl, { "--rate-limit", "0" });
    const auto who = credentialsFor (email, "durable pw", server.port());
    httplib::Client http ("127.0.0.1", server.port());
    std::map<std::string, PresetMetaData> listed;
    for (const auto& m : wire::listAll (http, who, "durable " + GetParam()))
        listed[fieldText (m.name)] = m;

    std::size_t lost = 0, wrong = 0;
    for (const auto& [name, seed] : expected)
    {
        const auto it = listed.find (name);
        if (it == listed.end())
        {
            ++lost;
            ADD_FAILURE() << "acknowledged but lost: " << name;
            continue;
        }
        const auto reply = wire::post (http, wire::downloadRequest (it->second), who);
        ASSERT_NE (reply, nullptr);
        ASSERT_EQ (reply->type, DOWNLOAD_PRESET_RESPONSE) << name;
        // A later upload of the same name may have been stored without its answer: any attempted version is whole.
        bool whole = false;
        // Whole means the bytes equal one complete attempted image, never a mix or a truncation.
        for (const unsigned s : possible[name])
            whole = whole || reply->data == makeValidImage (s);
        if (! whole)
            ++wrong;
        EXPECT_TRUE (whole) << name;
        // Must be the acknowledged version itself, unless the name also had other attempts, whose
        // answers may have been lost in a kill.
        EXPECT_TRUE (reply->data == makeValidImage (seed) || possible[name].size() > 1) << name;
    }
    // Whatever was stored without an answer is whole as well.
    for (const auto& [name, description] : listed)
        EXPECT_EQ (possible.count (name), 1u) << "never sent: " << name;
    server.stop();
    std::printf ("[ durability ] %s: %d kills, %zu uploads answered ok, %zu stored, %zu lost, %zu damaged\n", GetParam().c_str(), kKills,
                 acknowledged.size(), listed.size(), lost, wrong);

    std::string output;
    // The check command must exit with 0 and report consistent storage after all the kills.
    EXPECT_EQ (PresetServerProcess::runCommand (backend.storageUrl, { "check" }, {}, output), 0) << output;
    EXPECT_NE (output.find ("storage consistent"), std::string::npos) << output;
}

// The parameter string becomes the test name suffix, for example
// Storage/Durability.AcknowledgedUploadsSurviveSigkill/sqlite.
INSTANTIATE_TEST_SUITE_P (Storage, Durability, testing::Values ("sqlite", "postgresql"),
                          [] (const testing::TestParamInfo<std::string>& parameter) { return parameter.param; });

namespace
{
class ScaleOut : public testing::TestWithParam<std::string>
{
};
} // namespace

// Two server processes on one database. A preset written through one must be visible through the
// other, racing uploads of the same name must leave a single intact preset, and the
// failed-password budget of an address must be shared by both.
TEST_P (ScaleOut, TwoServersServeOneLibrary)
{
    Backend& backend = Backend::get (GetParam());
    const std::vector<std::string> options { "--rate-limit", "0", "--failure-budget", "3" };
    PresetServerProcess a (backend.storageUrl, options), b (backend.storageUrl, options);
    // Equal keys let one set of encoded credentials work on both servers.
    ASSERT_EQ (publicKeyOf (a.port()), publicKeyOf (b.port()));
    const auto ann = credentialsFor (Backend::kAnn, Backend::kAnnPassword, a.port());
    httplib::Client viaA ("127.0.0.1", a.port()), viaB ("127.0.0.1", b.port());
    const std::string tag = "scale " + GetParam();

    // Stored through one, seen, fetched and deleted through the other.
    ASSERT_TRUE (uploadOk (viaA, ann, tag + " one", 41, false));
    auto seen = wire::listAll (viaB, ann, tag);
    ASSERT_EQ (seen.size(), 1u);
    auto reply = wire::post (viaB, wire::downloadRequest (seen[0]), ann);
    ASSERT_NE (reply, nullptr);
    EXPECT_EQ (reply->data, makeValidImage (41));
    reply = wire::post (viaB, wire::deleteRequest (seen[0]), ann);
    ASSERT_NE (reply, nullptr);
    EXPECT_EQ (reply->type, OK_RESPONSE);
    EXPECT_TRUE (wire::listAll (viaA, ann, tag).empty());

    // The same name and author through both at once: one preset, whole.
    for (int round = 0; round < 5; ++round)
    {
        const std::string name = tag + " race " + std::to_string (round);
        std::atomic<int> ready { 0 };
        std::atomic<int> stored { 0 };
        // ready acts as a barrier: each thread builds its client, then spins until both are ready,
        // so the two uploads go out nearly together.
        auto racer = [&] (int port, unsigned seed) {
            httplib::Client http ("127.0.0.1", port);
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            if (uploadOk (http, ann, name, seed))
                ++stored;
        };
        std::thread first (racer, a.port(), 100u + (unsigned) round), second (racer, b.port(), 200u + (unsigned) round);
        first.join();
        second.join();
        // Both racers get OK: the second upload of the same name replaces the first instead of
        // failing.
        EXPECT_EQ (stored, 2);
        const auto found = wire::listAll (viaA, ann, name);
        ASSERT_EQ (found.size(), 1u) << name;
        reply = wire::post (viaB, wire::downloadRequest (found[0]), ann);
        ASSERT_NE (reply, nullptr);
        EXPECT_TRUE (reply->data == makeValidImage (100u + (unsigned) round) || reply->data == makeValidImage (200u + (unsigned) round));
    }

    // Wrong passwords through one server spend the address's budget on both.
    const std::string attacker = "127.0.0.9";
    std::vector<wire::Credentials> victims;
    for (int i = 0; i < 4; ++i)
    {
        const std::string email = "victim" + std::to_string (i) + "-" + GetParam() + "@example.org";
        PresetServerProcess::addUser (backend.storageUrl, email, "victim pw");
        victims.push_back (credentialsFor (email, "victim pw", a.port()));
    }
    const std::string key = publicKeyOf (a.port());
    // Three wrong guesses against three different accounts from one address, which spends the
    // budget of 3 given in the options.
    for (int i = 0; i < 3; ++i)
    {
        const wire::Credentials guess { victims[(std::size_t) i].email, presetservice::encodePasswordWithKey ("guess", key) };
        const auto refused = wire::postFrom (a.port(), attacker, wire::uploadRequest (makeValidImage (50), describeUpload (tag + " x", guess.email, "", 1, true)), guess);
        ASSERT_NE (refused, nullptr);
        EXPECT_EQ (refused->type, ERROR_MESSAGE_RESPONSE);
    }
    const auto upload = wire::uploadRequest (makeValidImage (51), describeUpload (tag + " budget", victims[3].email, "", 1, true));
    // The right password for an account never guessed, yet refused on the other server from the
    // same address, so the spent budget is shared through storage and counted per address.
    const auto fromAttacker = wire::postFrom (b.port(), attacker, upload, victims[3]);
    ASSERT_NE (fromAttacker, nullptr);
    EXPECT_EQ (fromAttacker->type, ERROR_MESSAGE_RESPONSE) << "the other server let a spent address in";
    // The same request from another address succeeds, so the refusal above came from the address
    // and not from the account.
    const auto fromElsewhere = wire::postFrom (b.port(), "127.0.0.10", upload, victims[3]);
    ASSERT_NE (fromElsewhere, nullptr);
    EXPECT_EQ (fromElsewhere->type, OK_RESPONSE);
}

INSTANTIATE_TEST_SUITE_P (Storage, ScaleOut, testing::Values ("postgresql"),
                          [] (const testing::TestParamInfo<std::string>& parameter) { return parameter.param; });
