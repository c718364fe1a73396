// The preset service's HTTP exchange against peers on the loopback interface:
// addresses it accepts, what it sends, the reply forms it reads, and above all
// how it ends when the peer goes quiet or the thread is asked to stop. The same
// program runs on Linux against the socket client and, cross-built, under wine
// against the framework's WinINet streams.
#include "e2e/support/LoopbackPeer.h"
#include "presets/HttpExchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace
{
using Outcome = HttpExchange::Outcome;
using Clock = std::chrono::steady_clock;

std::int64_t msSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}

HttpExchange::Limits shortLimits()
{
    HttpExchange::Limits l;
    l.connectMs = 2000;
    l.silenceMs = 2000;
    l.totalMs = 5000;
    return l;
}

// The value of a header of a request as the peer received it; names are
// compared without regard to case, as HTTP has them.
std::string headerValue (const std::string& request, const std::string& name)
{
    const auto head = juce::String (request.substr (0, request.find ("\r\n\r\n")));
    for (const auto& line : juce::StringArray::fromLines (head))
        if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (juce::String (name)))
            return line.fromFirstOccurrenceOf (":", false, false).trim().toStdString();
    return "(none)";
}

// Wine's WinINet neither applies the framework's timeouts to a wait for the
// reply nor lets closing the handles end a call blocked in one (Windows' does
// both), so an exchange with a peer that never answers cannot be ended there:
// those checks cannot run under wine.
bool underWine()
{
#if JUCE_WINDOWS
    const auto ntdll = GetModuleHandleA ("ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
constexpr const char* kWineCannotInterrupt = "wine's WinINet cannot interrupt a wait for a silent peer";

// A port that refuses: bound once, then closed again.
int refusingPort()
{
    juce::StreamingSocket s;
    EXPECT_TRUE (s.createListener (0, "127.0.0.1"));
    const int port = s.getBoundPort();
    s.close();
    return port;
}
} // namespace

TEST (HttpExchange, ParsesOnlyPlainHttpAddresses)
{
    struct Case
    {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* pathAndQuery;
    };
    const Case cases[] = {
        { "http://127.0.0.1:8888/synth_request", true, "127.0.0.1", 8888, "/synth_request" },
        { "http://presets.example.org/solvaneKVServerAddress.php", true, "presets.example.org", 80, "/solvaneKVServerAddress.php" },
        { "HTTP://host:1/", true, "host", 1, "/" },
        { "http://host", true, "host", 80, "/" },
        { "http://host?x=1", true, "host", 80, "/?x=1" },
        { "http://host:65535/a?b=c#frag", true, "host", 65535, "/a?b=c" },
        { "http://[::1]:8080/x", true, "::1", 8080, "/x" },
        // A looked-up address that carries a path moves the request there, nothing more.
        { "http://evil/x:8888/synth_request", true, "evil", 80, "/x:8888/synth_request" },
        { "https://host/", false, "", 0, "" },
        { "ftp://host/", false, "", 0, "" },
        { "http://", false, "", 0, "" },
        { "http://:8888/", false, "", 0, "" },
        { "http://user:pw@host/", false, "", 0, "" },
        { "http://host:0/", false, "", 0, "" },
        { "http://host:65536/", false, "", 0, "" },
        { "http://host:88a/", false, "", 0, "" },
        { "http://host:/", false, "", 0, "" },
        { "http://host:1:2/", false, "", 0, "" },
        { "http://[::1/", false, "", 0, "" },
        { "http://host/a b", false, "", 0, "" },
        { "http://host/\r\nX-Injected: 1", false, "", 0, "" },
    };
    for (const auto& c : cases)
    {
        HttpExchange::Target t;
        ASSERT_EQ (HttpExchange::parseUrl (c.url, t), c.ok) << c.url;
        if (! c.ok)
            continue;
        EXPECT_EQ (t.host, c.host) << c.url;
        EXPECT_EQ (t.port, c.port) << c.url;
        EXPECT_EQ (t.pathAndQuery, c.pathAndQuery) << c.url;
    }
}

TEST (HttpExchange, FormFieldsAreEscapedAsTheFrameworkEscapesThem)
{
    // The framework's own URL class is the reference: a GET of these
    // parameters carries exactly the text a POST sends as its body.
    const std::vector<std::pair<std::string, std::string>> fields {
        { "requestData", "AAAA+/==\nBBBB\n" },
        { "email", "ann.lee@example.org" },
        { "password", "" },
        { "search", "pads & keys 100% (soft) ~a_b-c.d" },
        { "na\xc3\xafve", "\xc3\xa9t\xc3\xa9" },
        { "version", "1.3" },
    };
    juce::URL reference ("http://h/p");
    for (const auto& [name, value] : fields)
        reference = reference.withParameter (name, value);
    EXPECT_EQ (HttpExchange::encodeForm (fields), reference.toString (true).fromFirstOccurrenceOf ("?", false, false).toStdString());
}

TEST (HttpExchange, SendsTheFormAndReadsEveryReplyForm)
{
    struct Case
    {
        const char* what;
        std::string reply;
        int status;
        std::string body;
    };
    const std::string big (300000, 'x');
    const Case cases[] = {
        { "content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello" },
        { "content length shorter than what follows", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello", 200, "hel" },
        { "until closed", "HTTP/1.0 200 OK\r\n\r\nto the end", 200, "to the end" },
        { "chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\n\r\n", 200,
          "hello, world" },
        { "error status", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 404, "gone" },
        { "large body", "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + big, 200, big },
        { "header names in any case", "HTTP/1.1 201 Created\r\ncOnTeNt-LeNgTh: 2\r\n\r\nokignored", 201, "ok" },
        // A redirect is the reply, not a second request somewhere else.
        { "redirect", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved", 302, "moved" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LoopbackPeer peer ([&] (const std::string&) -> std::optional<std::string> { return c.reply; });
        const std::vector<std::pair<std::string, std::string>> form { { "a", "1 2" }, { "b", "x&y" } };
        HttpExchange::Reply reply;
        ASSERT_EQ (HttpExchange::run (peer.url ("/synth_request"), &form, shortLimits(), nullptr, reply), Outcome::replied);
        EXPECT_EQ (reply.statusCode, c.status);
        EXPECT_EQ (reply.body.size(), c.body.size());
        EXPECT_TRUE (reply.body == c.body) << reply.body.substr (0, 80);

        const auto requests = peer.requests();
        ASSERT_EQ (requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ (r.rfind ("POST /synth_request HTTP/1.1\r\n", 0), 0u) << r;
        EXPECT_EQ (headerValue (r, "Host"), "127.0.0.1:" + std::to_string (peer.port())) << r;
        EXPECT_EQ (headerValue (r, "Content-Type"), "application/x-www-form-urlencoded") << r;
        const std::string body = "a=1%202&b=x%26y"; // percent-encoded, as a form body
        EXPECT_EQ (headerValue (r, "Content-Length"), std::to_string (body.size())) << r;
        EXPECT_EQ (r.substr (r.size() - body.size()), body);
    }

    // A GET carries no body.
    LoopbackPeer peer ([] (const std::string&) -> std::optional<std::string> { return "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhost"; });
    HttpExchange::Reply reply;
    ASSERT_EQ (HttpExchange::run (peer.url ("/solvaneKVServerAddress.php?x=1"), nullptr, shortLimits(), nullptr, reply), Outcome::replied);
    EXPECT_EQ (reply.body, "host");
    EXPECT_EQ (peer.requests().at (0).rfind ("GET /solvaneKVServerAddress.php?x=1 HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ (headerValue (peer.requests().at (0), "Content-Length"), "(none)");

    // A POST to an address with a query keeps the query as written, escapes
    // and all; only the form goes into the body.
    const std::vector<std::pair<std::string, std::string>> form { { "k", "v" } };
    ASSERT_EQ (HttpExchange::run (peer.url ("/p?x=1&y=a%20b"), &form, shortLimits(), nullptr, reply), Outcome::replied);
    const auto r = peer.requests().at (1);
    EXPECT_EQ (r.rfind ("POST /p?x=1&y=a%20b HTTP/1.1\r\n", 0), 0u) << r;
    EXPECT_EQ (r.substr (r.size() - 3), "k=v");
}

TEST (HttpExchange, BrokenReplyFormsAreNoReplies)
{
    struct Case
    {
        const char* what;
        std::string reply; // sent, then the peer hangs up
        Outcome outcome;
    };
    const Case cases[] = {
        { "body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", Outcome::cutShort },
#if ! JUCE_WINDOWS
        // WinINet decodes chunks and weighs lengths itself: only the socket client sees these.
        { "chunked body without its last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", Outcome::cutShort },
        { "chunk cut in the middle", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhello", Outcome::cutShort },
        { "two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", Outcome::noReply },
        { "a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!", Outcome::noReply },
        { "the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", Outcome::replied },
#endif
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LoopbackPeer peer ([&] (const std::string&) -> std::optional<std::string> { return c.reply; });
        HttpExchange::Reply reply;
        EXPECT_EQ (HttpExchange::run (peer.url ("/"), nullptr, shortLimits(), nullptr, reply), c.outcome);
    }
}

TEST (HttpExchange, BodiesStopAtTheLimit)
{
    const std::string big (200000, 'y');
    for (const bool chunked : { false, true })
    {
        SCOPED_TRACE (chunked ? "chunked" : "length");
        LoopbackPeer peer ([&] (const std::string&) -> std::optional<std::string> {
            if (! chunked)
                return "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + big;
            char size[16];
            std::snprintf (size, sizeof size, "%x", (unsigned) big.size());
            return std::string ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + size + "\r\n" + big + "\r\n0\r\n\r\n";
        });
        auto limits = shortLimits();
        limits.bodyLimit = 1000;
        HttpExchange::Reply reply;
        ASSERT_EQ (HttpExchange::run (peer.url ("/"), nullptr, limits, nullptr, reply), Outcome::replied);
        EXPECT_GE (reply.body.size(), 1000u);
        EXPECT_LT (reply.body.size(), big.size());
    }
}

TEST (HttpExchange, FailuresEndPromptlyWithTheirOutcome)
{
    HttpExchange::Reply reply;
    auto start = Clock::now();
    const auto refused = HttpExchange::run ("http://127.0.0.1:" + std::to_string (refusingPort()) + "/", nullptr, shortLimits(), nullptr, reply);
#if JUCE_WINDOWS
    // The framework closes its WinINet handles when a connection fails, which
    // replaces WinINet's reason, so Windows may only know that no reply came.
    EXPECT_TRUE (refused == Outcome::noConnection || refused == Outcome::noReply) << (int) refused;
#else
    EXPECT_EQ (refused, Outcome::noConnection);
#endif
    EXPECT_LT (msSince (start), 1000) << "a refused connection is not retried until the connect limit";

    EXPECT_EQ (HttpExchange::run ("https://127.0.0.1/", nullptr, shortLimits(), nullptr, reply), Outcome::badUrl);

    // Not HTTP at all, and a peer that hangs up at once.
    LoopbackPeer garbage ([] (const std::string&) -> std::optional<std::string> { return "SSH-2.0-OpenSSH\r\n\r\n"; });
#if JUCE_WINDOWS
    // WinINet takes a reply without a status line for an old HTTP/0.9 one, a
    // 200 whose body is what follows the part it read as a head (wine drops
    // the first line, Windows may keep it all). The preset service's reply
    // check is what rejects it.
    const std::string notHttp = "SSH-2.0-OpenSSH\r\n\r\n";
    EXPECT_EQ (HttpExchange::run (garbage.url ("/"), nullptr, shortLimits(), nullptr, reply), Outcome::replied);
    EXPECT_EQ (reply.statusCode, 200);
    EXPECT_TRUE (juce::String (notHttp).endsWith (juce::String (reply.body))) << reply.body;
#else
    EXPECT_EQ (HttpExchange::run (garbage.url ("/"), nullptr, shortLimits(), nullptr, reply), Outcome::noReply);
#endif
    LoopbackPeer hangsUp ([] (const std::string&) -> std::optional<std::string> { return std::string(); });
    EXPECT_EQ (HttpExchange::run (hangsUp.url ("/"), nullptr, shortLimits(), nullptr, reply), Outcome::noReply);

    // A peer that accepts and never answers: the silence limit ends it.
    if (underWine())
        GTEST_SKIP() << kWineCannotInterrupt;
    LoopbackPeer silent;
    auto limits = shortLimits();
    limits.silenceMs = 300;
    start = Clock::now();
    EXPECT_EQ (HttpExchange::run (silent.url ("/"), nullptr, limits, nullptr, reply), Outcome::noReply);
    const auto waited = msSince (start);
    EXPECT_GE (waited, 290);
    EXPECT_LT (waited, 2000);

    // ... and so does the limit of the whole exchange, when that comes first.
    limits.silenceMs = 10000;
    limits.totalMs = 400;
    start = Clock::now();
    EXPECT_EQ (HttpExchange::run (silent.url ("/"), nullptr, limits, nullptr, reply), Outcome::noReply);
    EXPECT_GE (msSince (start), 390);
    EXPECT_LT (msSince (start), 2000);
}

TEST (HttpExchange, AnAbortEndsEveryWaitWithinAFewSlices)
{
    LoopbackPeer silent;

    // Asked before it starts: nothing is sent at all.
    const auto before = silent.connectionsAccepted();
    HttpExchange::Reply reply;
    EXPECT_EQ (HttpExchange::run (
                   silent.url ("/"), nullptr, HttpExchange::Limits(), [] { return true; }, reply),
               Outcome::aborted);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (silent.connectionsAccepted(), before);

    if (underWine())
        GTEST_SKIP() << kWineCannotInterrupt;
    const std::string payload (32 * 1024 * 1024, 'z'); // more than the socket buffers take unread
    const std::vector<std::pair<std::string, std::string>> bigForm { { "requestData", payload } };
    for (const bool sending : { false, true })
    {
        SCOPED_TRACE (sending ? "while sending" : "while waiting for the reply");
        std::atomic<bool> stop { false };
        std::atomic<std::int64_t> ended { 0 };
        Outcome outcome = Outcome::replied;
        const auto start = Clock::now();
        std::thread exchange ([&] {
            HttpExchange::Reply stoppedReply;
            outcome = HttpExchange::run (
                silent.url ("/"), sending ? &bigForm : nullptr, HttpExchange::Limits(),
                [&] { return stop.load(); }, stoppedReply);
            ended = msSince (start);
        });
        const int connectionsBefore = silent.connectionsAccepted();
        const bool connected = silent.waitForConnections (connectionsBefore + 1, 10000);
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        if (! connected || ended.load() != 0)
        {
            stop = true;
            exchange.join();
            FAIL() << "never connected, or ended before it was asked to";
        }
        const auto asked = msSince (start);
        stop = true;
        exchange.join();
        EXPECT_EQ (outcome, Outcome::aborted);
        std::cout << "ended " << ended - asked << " ms after the abort was asked\n";
        EXPECT_LT (ended - asked, 500) << "the abort is checked every " << HttpExchange::kAbortSliceMs << " ms";
    }
}
