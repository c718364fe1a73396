// The real server against small cases of the attacks a client on the
// internet can make: connections held open, request heads and bodies without
// end, bodies sent where none belong, many ranges, a second server on a busy
// port, forged log lines. Loopback only; every loop is bounded.
#include "Backends.h"
#include "support/ChildProcess.h"
#include "support/PresetFixtures.h"
#include "support/WireRequests.h"

#include "protocol/PasswordEncoding.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace
{
using namespace std::chrono_literals;

constexpr std::size_t kOffered = 32 * 1024 * 1024; // far beyond what kernel buffers take in

std::size_t countOf (const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find (needle); at != std::string::npos; at = text.find (needle, at + needle.size()))
        ++n;
    return n;
}

// A server of its own with two workers and short limits, so an attack meets
// them quickly and a worker held by a connection would show at once.
class HostileClients : public testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<PresetServerProcess> (Backend::get ("sqlite").storageUrl,
                                                        std::vector<std::string> { "--rate-limit", "0", "--request-timeout", "2", "--threads",
                                                                                   "2", "--max-connections-per-address", "4" });
    }

    // Waits until `needle` has come `times` times (the log arrives through a pipe).
    bool logSaysTimes (const std::string& needle, std::size_t times) const
    {
        for (int i = 0; i < 100 && countOf (server->log(), needle) < times; ++i)
            std::this_thread::sleep_for (50ms);
        std::this_thread::sleep_for (100ms);
        return countOf (server->log(), needle) == times;
    }

    std::unique_ptr<PresetServerProcess> server;
};
} // namespace

TEST_F (HostileClients, KeptAliveConnectionsLeaveTheWorkersToOthers)
{
    // Two addresses each hold their four connections open and keep them busy
    // with cheap requests, more connections than there are workers.
    std::atomic<bool> stop { false };
    std::atomic<int> answered { 0 };
    std::vector<std::thread> holders;
    for (const char* from : { "127.0.0.2", "127.0.0.3" })
        for (int i = 0; i < 4; ++i)
            holders.emplace_back ([&, from] {
                wire::RawConnection held (server->port(), from);
                for (int round = 0; round < 40 && ! stop; ++round)
                {
                    if (! held.send ("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") || held.receiveReply (5s).empty())
                        return;
                    ++answered;
                    std::this_thread::sleep_for (300ms);
                }
            });
    std::this_thread::sleep_for (500ms);

    // Meanwhile an honest client is served, request after request.
    httplib::Client http ("127.0.0.1", server->port());
    http.set_read_timeout (5, 0);
    const auto ann = wire::Credentials { Backend::kAnn, presetservice::encodePasswordWithKey (Backend::kAnnPassword, http.Get ("/public_key")->body) };
    int served = 0;
    for (int i = 0; i < 6; ++i)
    {
        const auto health = http.Get ("/health");
        served += health && health->status == 200;
        const std::string search = "nothing like this";
        const auto reply = wire::post (http, wire::listRequest (0), ann, &search);
        served += reply != nullptr && reply->type == LIST_PRESETS_RESPONSE;
    }
    stop = true;
    for (auto& t : holders)
        t.join();
    EXPECT_EQ (served, 12) << server->log();
    EXPECT_GT (answered.load(), 8); // the held connections were served too
}

TEST_F (HostileClients, RequestsEndlessInHeadOrBodyAreCutOffEarly)
{
    const std::string chunk = "10000\r\n" + std::string (0x10000, 'x') + "\r\n"; // sizes are hexadecimal
    struct Case
    {
        const char* what;
        std::string head;   // sent once
        std::string piece;  // then repeated up to kOffered bytes
        const char* status; // the reply before the server closes; empty: no reply required
        const char* logged; // the request's one log line
    };
    const Case cases[] = {
        { "endless header line", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: ", "aaaaaaaa", "HTTP/1.1 431",
          "refused: request head above 32 KiB" },
        { "a million short headers", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-A: 1\r\n", "HTTP/1.1 431",
          "refused: request head above 32 KiB" },
        { "endless request line", "GET /", "aaaaaaaa", "HTTP/1.1 414", "refused: request line above 32 KiB" },
        { "chunked body", "POST /synth_request HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, "",
          "synth_request refused: request body above 1 MiB" },
        { "body for another path", "POST /upload.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n", "aaaaaaaa",
          "HTTP/1.1 404", "request error \"not found\"" },
        { "body without a length", "POST /synth_request HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "aaaaaaaa", "HTTP/1.1 200",
          "refused: request line above 32 KiB" },
    };
    for (const auto& c : cases)
    {
        const std::size_t loggedBefore = countOf (server->log(), c.logged);
        wire::RawConnection attacker (server->port(), "127.0.0.4");
        ASSERT_TRUE (attacker.send (c.head)) << c.what;
        // The server stops reading early: most of what is offered never leaves.
        const std::size_t sent = attacker.sendRepeatedly (c.piece, kOffered, 1s);
        EXPECT_LT (sent, kOffered / 2) << c.what;
        const std::string answer = attacker.receiveUntilClosed (5s);
        EXPECT_EQ (answer.rfind (c.status, 0), 0u) << c.what << ": " << answer.substr (0, 60);
        EXPECT_TRUE (logSaysTimes (c.logged, loggedBefore + 1)) << c.what << "\n"
                                                                << server->log();
    }
    // Honest requests are served as before.
    EXPECT_EQ (wire::exchangeFrom (server->port(), "127.0.0.4", "GET", "/public_key").status, 200);
}

TEST_F (HostileClients, RangesAreIgnored)
{
    std::string ranges = "Range: bytes=0-0";
    for (int i = 1; i < 4000; ++i)
        ranges += ",0-" + std::to_string (i);
    const auto plain = wire::exchangeFrom (server->port(), "127.0.0.5", "GET", "/?q=pad");
    const auto ranged = wire::exchangeFrom (server->port(), "127.0.0.5", "GET", "/?q=pad", {}, 30s, ranges + "\r\n");
    ASSERT_EQ (plain.status, 200);
    EXPECT_EQ (ranged.status, 200);
    EXPECT_EQ (ranged.body, plain.body);
}

TEST_F (HostileClients, SlowReaderIsCutOffAfterTheReplyTimeout)
{
    PresetServerProcess strict (Backend::get ("sqlite").storageUrl, { "--rate-limit", "0", "--reply-timeout", "1" });
    // A public preset of about 35 KB to ask for again and again.
    httplib::Client http ("127.0.0.1", strict.port());
    const wire::Credentials ann { Backend::kAnn, presetservice::encodePasswordWithKey (Backend::kAnnPassword, http.Get ("/public_key")->body) };
    const auto stored = wire::post (http, wire::uploadRequest (makeValidImage (11), describeUpload ("slow reader", Backend::kAnn, "", 1, true)), ann);
    ASSERT_NE (stored, nullptr);
    ASSERT_EQ (stored->type, OK_RESPONSE);

    // Pipelined downloads whose replies are never read fill the sockets' buffers.
    wire::RawConnection reader (strict.port(), "127.0.0.6");
    reader.shrinkReceiveBuffer (4096);
    std::string request;
    for (int i = 0; i < 99; ++i)
        request += "GET /download?author=ann.lee%40example.org&name=slow%20reader HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE (reader.send (request));
    EXPECT_TRUE (strict.waitForLog ("closed: reply not read within 1 s", 15s)) << strict.log();
    EXPECT_EQ (wire::exchangeFrom (strict.port(), "127.0.0.6", "GET", "/public_key").status, 200);
}

TEST_F (HostileClients, ASecondServerOnABusyPortFails)
{
    ChildProcess second ({ PresetServerProcess::binary(), "--storage", Backend::get ("sqlite").storageUrl, "--port",
                           std::to_string (server->port()) });
    const std::string line = second.waitForLine ("cannot listen on", 60s);
    EXPECT_NE (line.find ("cannot listen on 127.0.0.1:" + std::to_string (server->port())), std::string::npos) << second.errorOutput();
    EXPECT_EQ (second.wait(), 1);
    EXPECT_EQ (wire::exchangeFrom (server->port(), "127.0.0.7", "GET", "/public_key").status, 200);
}

TEST_F (HostileClients, ClientTextCannotForgeLogLines)
{
    const std::string forged = "2030-01-01 00:00:00 6.6.6.6 UPLOAD_PRESET ok";
    const wire::Credentials who { "x@example.org\n" + forged, "AAAA" };
    const auto reply = wire::postFrom (server->port(), "127.0.0.8",
                                       wire::uploadRequest (makeValidImage (3), describeUpload ("forged\r\n" + forged, who.email, "", 1, true)), who);
    ASSERT_NE (reply, nullptr);
    EXPECT_EQ (reply->type, ERROR_MESSAGE_RESPONSE);
    // A path the front answers itself.
    std::string path = "/x%0a" + forged;
    for (auto at = path.find (' '); at != std::string::npos; at = path.find (' '))
        path.replace (at, 1, "%20");
    EXPECT_EQ (wire::exchangeFrom (server->port(), "127.0.0.8", "GET", path).status, 404);
    ASSERT_TRUE (server->waitForLog ("127.0.0.8 UPLOAD_PRESET"));
    ASSERT_TRUE (server->waitForLog ("127.0.0.8 request error"));
    // Every line is one of the server's own: none begins with the forged time.
    std::istringstream lines (server->log());
    for (std::string line; std::getline (lines, line);)
        EXPECT_NE (line.rfind ("2030-01-01", 0), 0u) << line;
}

namespace
{
class NoLockout : public testing::TestWithParam<const char*>
{
};

std::string errorText (const RequestResponse* reply)
{
    if (reply == nullptr || reply->type != ERROR_MESSAGE_RESPONSE)
        return {};
    return std::string (reinterpret_cast<const char*> (reply->data.data()), reply->data.size());
}
} // namespace

TEST_P (NoLockout, WrongPasswordsNeverLockTheOwnerOut)
{
    Backend& backend = Backend::get (GetParam());
    const std::string owner = "owner@example.org";
    PresetServerProcess::addUser (backend.storageUrl, owner, "the owner's");
    PresetServerProcess server (backend.storageUrl, { "--rate-limit", "0", "--failure-budget", "3" });
    httplib::Client http ("127.0.0.1", server.port());
    const std::string key = http.Get ("/public_key")->body;
    auto attempt = [&] (const std::string& from, const std::string& password, const std::string& name) {
        const wire::Credentials who { owner, presetservice::encodePasswordWithKey (password, key) };
        return wire::postFrom (server.port(), from, wire::uploadRequest (makeValidImage (9), describeUpload (name, owner, "", 1, false)), who);
    };

    // Addresses of its own: the budgets live in the storage other tests share.
    // One address guesses until its budget, and the account's, is spent.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (errorText (attempt ("127.0.0.41", "guess " + std::to_string (i), "never").get()), "bad email");
    EXPECT_EQ (errorText (attempt ("127.0.0.41", "guess 3", "never").get()), "too many requests, try again in a moment");
    // A fresh address gets one check on the account under attack, then waits.
    EXPECT_EQ (errorText (attempt ("127.0.0.42", "guess 4", "never").get()), "bad email");
    EXPECT_EQ (errorText (attempt ("127.0.0.42", "guess 5", "never").get()), "too many requests, try again in a moment");
    // The owner, from an address of its own, is let in.
    const auto stored = attempt ("127.0.0.43", "the owner's", "still mine");
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->type, OK_RESPONSE) << errorText (stored.get());
}

INSTANTIATE_TEST_SUITE_P (Storage, NoLockout, testing::Values ("sqlite", "postgresql"),
                          [] (const testing::TestParamInfo<const char*>& p) { return std::string (p.param); });
