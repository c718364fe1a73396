#include "PresetHttpServer.h"

#include "FormBody.h"
#include "LibraryPage.h"
#include "Log.h"
#include "TextSanitising.h"
#include "protocol/PresetFileFormat.h"
#include "protocol/Base64.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr int kNotFound = 404;
constexpr int kTooManyRequests = 429;
constexpr int kPayloadTooLarge = 413;
constexpr int kRequestTimeout = 408;
constexpr int kUnavailable = 503;
constexpr int kMaxRequestsPerConnection = 100;
// After refusing a body, what may still arrive is read and dropped for a
// moment, so the client sees the refusal instead of a reset connection.
constexpr auto kLingerTime = std::chrono::milliseconds (1000);
constexpr std::size_t kLingerBytes = 2 * 1024 * 1024;
constexpr auto kWriteTimeout = std::chrono::seconds (10);

bool isHostCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

std::string secondsText (double seconds)
{
    char text[32];
    std::snprintf (text, sizeof text, "%g s", seconds);
    return text;
}

std::chrono::milliseconds toMilliseconds (double seconds)
{
    return std::chrono::milliseconds ((long long) (seconds * 1000.0));
}

std::string ipText (const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in&> (address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop (AF_INET6, &reinterpret_cast<const sockaddr_in6&> (address).sin6_addr, text, sizeof text);
    return text;
}

int portOf (const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs (reinterpret_cast<const sockaddr_in&> (address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs (reinterpret_cast<const sockaddr_in6&> (address).sin6_port);
    return 0;
}

// Waits until the socket can be read (or written); false on timeout or error.
bool waitFor (int fd, short events, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count();
        pollfd p { fd, events, 0 };
        const int rc = poll (&p, 1, (int) std::max<long long> (0, left));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

// What a request handler tells the loop that serves its connection.
struct ConnectionState
{
    bool closeAfterReply = false; // the rest of the connection is not read
    bool logged = false;          // the request has its log line
};
thread_local ConnectionState* currentConnection = nullptr;
// Set while the listening thread hands over a new connection.
thread_local bool admitting = false;

// A connection's socket, read with a deadline for the whole request rather
// than only for each piece: a client trickling one byte a second never lets a
// per-read timeout expire.
class DeadlineStream final : public httplib::Stream
{
public:
    DeadlineStream (int socketFd, std::string remote, int remotePortNumber)
        : fd (socketFd), remoteIp (std::move (remote)), remotePort (remotePortNumber)
    {
    }

    void setDeadline (Clock::time_point when) { deadline = when; }
    bool deadlinePassed() const { return timedOut; }
    bool hasBufferedBytes() const { return position < filled; }

    // True when the next request has begun to arrive within the timeout.
    bool waitForRequest (std::chrono::milliseconds timeout) const { return hasBufferedBytes() || waitFor (fd, POLLIN, timeout); }

    bool is_readable() const override { return hasBufferedBytes() || waitFor (fd, POLLIN, timeLeft()); }
    bool is_writable() const override { return waitFor (fd, POLLOUT, kWriteTimeout); }

    ssize_t read (char* ptr, size_t size) override
    {
        if (! hasBufferedBytes())
        {
            const auto left = timeLeft();
            if (left.count() <= 0 || ! waitFor (fd, POLLIN, left))
            {
                // poll counts whole milliseconds: "almost at the deadline" is at it.
                timedOut = Clock::now() + std::chrono::milliseconds (5) >= deadline;
                return -1;
            }
            ssize_t n;
            do
                n = recv (fd, buffer, sizeof buffer, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            position = 0;
            filled = (std::size_t) n;
        }
        const std::size_t n = std::min (size, filled - position);
        std::memcpy (ptr, buffer + position, n);
        position += n;
        return (ssize_t) n;
    }

    ssize_t write (const char* ptr, size_t size) override
    {
        if (! is_writable())
            return -1;
        ssize_t n;
        do
            n = send (fd, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port (std::string& ip, int& port) const override
    {
        ip = remoteIp;
        port = remotePort;
    }

    void get_local_ip_and_port (std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        {
            ip = ipText (address);
            port = portOf (address);
        }
    }

    socket_t socket() const override { return fd; }

private:
    std::chrono::milliseconds timeLeft() const
    {
        return std::max (std::chrono::milliseconds (0), std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()));
    }

    const int fd;
    const std::string remoteIp;
    const int remotePort;
    Clock::time_point deadline = Clock::now();
    mutable bool timedOut = false;
    char buffer[4096];
    std::size_t position = 0, filled = 0;
};

void closeAfterLingering (int fd)
{
    shutdown (fd, SHUT_WR);
    const auto end = Clock::now() + kLingerTime;
    std::size_t dropped = 0;
    char sink[16384];
    while (dropped < kLingerBytes)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now());
        if (left.count() <= 0 || ! waitFor (fd, POLLIN, left))
            break;
        const ssize_t n = recv (fd, sink, sizeof sink, 0);
        if (n <= 0)
            break;
        dropped += (std::size_t) n;
    }
}
} // namespace

// Admits connections on the listening thread (a cap per client address, a
// bounded queue) and serves them on a fixed set of request threads.
class PresetHttpServer::Connections
{
public:
    using Serve = std::function<void (int fd, const std::string& ip, int port, Clock::time_point accepted)>;

    Connections (const HttpSettings& s, Serve serveConnection) : settings (s), serve (std::move (serveConnection))
    {
        for (int i = 0; i < std::max (1, settings.threads); ++i)
            threads.emplace_back ([this] { work(); });
    }

    ~Connections() { shutdown(); }

    // Takes a freshly accepted socket: queues it, or refuses and closes it.
    void admit (int fd)
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (getpeername (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        {
            ::close (fd);
            return;
        }
        const std::string ip = ipText (address);
        std::string refusal;
        {
            std::lock_guard<std::mutex> g (lock);
            if (stopping)
                refusal = "server stopping";
            else if (ip != settings.trustedProxy && perAddress[ip] >= settings.maxConnectionsPerAddress)
                refusal = "too many connections from this address";
            else if ((int) waiting.size() >= settings.maxWaitingConnections)
                refusal = "too many waiting connections";
            else
            {
                ++perAddress[ip];
                waiting.push_back ({ fd, ip, portOf (address), Clock::now() });
                ready.notify_one();
                return;
            }
            if (perAddress[ip] == 0)
                perAddress.erase (ip);
        }
        refuse (fd, ip, refusal);
    }

    void shutdown()
    {
        {
            std::lock_guard<std::mutex> g (lock);
            if (stopping && threads.empty())
                return;
            stopping = true;
            // Connections waiting for a request (or trickling one) end now; a
            // request already being answered still gets its reply.
            for (const int fd : active)
                ::shutdown (fd, SHUT_RD);
        }
        ready.notify_all();
        for (auto& t : threads)
            t.join();
        threads.clear();
        for (const auto& c : waiting)
            ::close (c.fd);
        waiting.clear();
    }

private:
    struct Waiting
    {
        int fd;
        std::string ip;
        int port;
        Clock::time_point accepted;
    };

    static void refuse (int fd, const std::string& ip, const std::string& reason)
    {
        const std::string body = reason + "\n";
        const std::string reply = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: "
                                  + std::to_string (body.size()) + "\r\n\r\n" + body;
        // Never wait for this client: the listening thread must stay free.
        (void) ::send (fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown (fd, SHUT_RDWR);
        ::close (fd);
        logRequest ({ ip, "connection", "refused: " + reason, 0.0, {} });
    }

    void work()
    {
        for (;;)
        {
            Waiting next;
            {
                std::unique_lock<std::mutex> g (lock);
                ready.wait (g, [this] { return stopping || ! waiting.empty(); });
                if (stopping)
                    return;
                next = std::move (waiting.front());
                waiting.pop_front();
                active.insert (next.fd);
            }
            serve (next.fd, next.ip, next.port, next.accepted);
            {
                // Out of `active` before it is closed: the number may be reused at once.
                std::lock_guard<std::mutex> g (lock);
                active.erase (next.fd);
                if (--perAddress[next.ip] <= 0)
                    perAddress.erase (next.ip);
            }
            ::shutdown (next.fd, SHUT_RDWR);
            ::close (next.fd);
        }
    }

    const HttpSettings& settings;
    Serve serve;
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Waiting> waiting;
    std::unordered_map<std::string, int> perAddress;
    std::unordered_set<int> active; // sockets being served
    bool stopping = false;
    std::vector<std::thread> threads;
};

namespace
{
// The framework's server with its connection handling replaced: sockets go
// to Connections, and each request is read with a deadline.
class GuardedServer final : public httplib::Server
{
public:
    std::function<void (int)> admit;

    // Serves the requests of one connection; the caller closes the socket.
    void serveConnection (int fd, const std::string& ip, int port, Clock::time_point accepted, const HttpSettings& settings)
    {
        DeadlineStream stream (fd, ip, port);
        ConnectionState state;
        currentConnection = &state;
        const auto requestTime = toMilliseconds (settings.requestTimeoutSeconds);

        // The first request must be complete within the request time of the
        // connection's arrival; later ones within that time of their first byte.
        stream.setDeadline (accepted + requestTime);
        for (int served = 0; served < kMaxRequestsPerConnection; ++served)
        {
            if (served > 0)
            {
                if (! stream.waitForRequest (toMilliseconds (settings.idleTimeoutSeconds)))
                    break;
                stream.setDeadline (Clock::now() + requestTime);
            }
            else if (! stream.waitForRequest (requestTime - std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - accepted)))
            {
                logRequest ({ ip, "connection", "refused: no request within " + secondsText (settings.requestTimeoutSeconds), millisecondsSince (accepted), {} });
                break;
            }

            const auto start = Clock::now();
            state.logged = false;
            bool closed = false;
            const bool ok = process_request (stream, served + 1 == kMaxRequestsPerConnection, closed, nullptr);
            if (stream.deadlinePassed())
            {
                if (! state.logged)
                    logRequest ({ ip, "request", "refused: request not complete within " + secondsText (settings.requestTimeoutSeconds), millisecondsSince (start), {} });
                break;
            }
            if (! ok || closed || state.closeAfterReply)
                break;
        }
        if (state.closeAfterReply)
            closeAfterLingering (fd);
        currentConnection = nullptr;
    }

private:
    bool process_and_close_socket (socket_t sock) override
    {
        if (admitting && admit)
        {
            admit (sock);
            return true;
        }
        ::close (sock);
        return false;
    }
};

// Hands each accepted socket to the admission on the listening thread.
class AdmissionQueue final : public httplib::TaskQueue
{
public:
    explicit AdmissionQueue (std::function<void()> onShutdown) : stop (std::move (onShutdown)) {}
    void enqueue (std::function<void()> fn) override
    {
        admitting = true;
        fn();
        admitting = false;
    }
    void shutdown() override { stop(); }

private:
    std::function<void()> stop;
};

std::size_t declaredLength (const httplib::Request& req)
{
    const std::string text = req.get_header_value ("Content-Length");
    if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos || text.size() > 18)
        return text.empty() ? 0 : std::numeric_limits<std::size_t>::max();
    return (std::size_t) std::stoull (text);
}

void markLogged()
{
    if (currentConnection != nullptr)
        currentConnection->logged = true;
}

void closeConnectionAfterReply()
{
    if (currentConnection != nullptr)
        currentConnection->closeAfterReply = true;
}
} // namespace

PresetHttpServer::PresetHttpServer (PresetService& s, std::string publicKeyText, HttpSettings httpSettings)
    : service (s), publicKey (std::move (publicKeyText)), settings (std::move (httpSettings)), limiter (settings.requestsPerSecond)
{
    auto guarded = std::make_unique<GuardedServer>();
    GuardedServer* server = guarded.get();
    const HttpSettings* serverSettings = &settings;
    connections = std::make_unique<Connections> (settings, [server, serverSettings] (int fd, const std::string& ip, int port,
                                                                                     Clock::time_point accepted) {
        server->serveConnection (fd, ip, port, accepted, *serverSettings);
    });
    Connections* pool = connections.get();
    guarded->admit = [pool] (int fd) { pool->admit (fd); };
    http = std::move (guarded);

    http->new_task_queue = [pool] { return new AdmissionQueue ([pool] { pool->shutdown(); }); };
    http->set_payload_max_length (kMaxBodyBytes);
    // Replies go out as header and body writes: without this, small replies
    // wait for the client's delayed acknowledgement.
    http->set_tcp_nodelay (true);

    auto clientAddressOf = [this] (const httplib::Request& req) {
        if (settings.trustedProxy.empty() || req.remote_addr != settings.trustedProxy)
            return req.remote_addr;
        // The proxy appends the address it saw last: that one it vouches for.
        std::string forwarded = req.get_header_value ("X-Forwarded-For");
        forwarded = forwarded.substr (forwarded.find_last_of (',') == std::string::npos ? 0 : forwarded.find_last_of (',') + 1);
        forwarded.erase (0, forwarded.find_first_not_of (' '));
        forwarded.erase (forwarded.find_last_not_of (' ') + 1);
        if (forwarded.empty() || forwarded.size() > 45 || forwarded.find_first_not_of ("0123456789abcdefABCDEF.:") != std::string::npos)
            return req.remote_addr;
        return forwarded;
    };

    auto refuseLargeBody = [clientAddressOf] (const httplib::Request& req, httplib::Response& res) {
        res.status = kPayloadTooLarge;
        res.set_content ("request body above 1 MiB\n", kTextType);
        closeConnectionAfterReply();
        markLogged();
        logRequest ({ clientAddressOf (req), "synth_request", "refused: request body above 1 MiB", 0.0,
                      "declared " + req.get_header_value ("Content-Length") + " bytes" });
    };

    // Decided from the header: the body is never read, let alone kept.
    http->set_pre_routing_handler ([refuseLargeBody] (const httplib::Request& req, httplib::Response& res) {
        if (declaredLength (req) > kMaxBodyBytes)
        {
            refuseLargeBody (req, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // A client that asks before sending its body is told at once.
    http->set_expect_100_continue_handler ([refuseLargeBody] (const httplib::Request& req, httplib::Response& res) {
        if (declaredLength (req) > kMaxBodyBytes)
        {
            refuseLargeBody (req, res);
            return kPayloadTooLarge;
        }
        return 100;
    });

    http->Get ("/public_key", [this, clientAddressOf] (const httplib::Request& req, httplib::Response& res) {
        const auto start = Clock::now();
        const std::string client = clientAddressOf (req);
        markLogged();
        if (! limiter.allow (client))
        {
            res.status = kTooManyRequests;
            logRequest ({ client, "public_key", "refused: over the request rate", millisecondsSince (start), {} });
            return;
        }
        res.set_content (publicKey, kTextType);
        logRequest ({ client, "public_key", "ok", millisecondsSince (start), {} });
    });

    http->Get ("/solvaneKVServerAddress.php", [this, clientAddressOf] (const httplib::Request& req, httplib::Response& res) {
        const auto start = Clock::now();
        std::string host = settings.publicHost;
        if (host.empty())
            host = hostFromHeader (req.get_header_value ("Host"));
        if (host.empty())
            host = settings.bindAddress;
        res.set_content (host, kTextType);
        markLogged();
        logRequest ({ clientAddressOf (req), "address_lookup", "ok", millisecondsSince (start), "answered " + host });
    });

    // For a load balancer or a monitor: 200 when the storage answers.
    http->Get ("/health", [this, clientAddressOf] (const httplib::Request& req, httplib::Response& res) {
        const auto start = Clock::now();
        markLogged();
        try
        {
            service.checkHealth();
            res.set_content ("ok\n", kTextType);
            logRequest ({ clientAddressOf (req), "health", "ok", millisecondsSince (start), {} });
        }
        catch (const std::exception& e)
        {
            res.status = kUnavailable;
            res.set_content ("storage unavailable\n", kTextType);
            logRequest ({ clientAddressOf (req), "health", "error \"storage unavailable\"", millisecondsSince (start),
                          sanitiseClientText (e.what(), 300) });
        }
    });

    // The library's web page and its downloads: public presets only, for anyone.
    auto webHeaders = [] (httplib::Response& res) {
        res.set_header ("Content-Security-Policy", librarypage::kContentSecurityPolicy);
        res.set_header ("X-Content-Type-Options", "nosniff");
        res.set_header ("Referrer-Policy", "no-referrer");
        res.set_header ("Cache-Control", "no-store");
    };

    http->Get ("/", [this, clientAddressOf, webHeaders] (const httplib::Request& req, httplib::Response& res) {
        const auto start = Clock::now();
        const std::string client = clientAddressOf (req);
        markLogged();
        webHeaders (res);
        if (! limiter.allow (client))
        {
            res.status = kTooManyRequests;
            res.set_content (librarypage::renderProblem ("SolvaneKV presets", PresetService::kBusy), kHtmlType);
            logRequest ({ client, "library_page", "refused: over the request rate", millisecondsSince (start), {} });
            return;
        }
        const auto request = librarypage::parseRequest ([&req] (const std::string& key) { return req.get_param_value (key.c_str()); });
        const std::string summary = "search=\"" + sanitiseClientText (request.search, 160) + "\" categories=" + std::to_string (request.categories)
                                    + " offset=" + std::to_string (request.offset);
        try
        {
            const PresetPage page = service.browsePublic (request.search, request.categories, request.offset, librarypage::kPresetsPerPage);
            res.set_content (librarypage::render (request, page), kHtmlType);
            logRequest ({ client, "library_page", "ok", millisecondsSince (start),
                          summary + " found " + std::to_string (page.presets.size()) + " of " + std::to_string (page.total) });
        }
        catch (const std::exception& e)
        {
            res.status = kUnavailable;
            res.set_content (librarypage::renderProblem ("SolvaneKV presets", "The library cannot be read at the moment; try again later."), kHtmlType);
            logRequest ({ client, "library_page", "error \"storage unavailable\"", millisecondsSince (start),
                          summary + " failed: " + sanitiseClientText (e.what(), 300) });
        }
    });

    http->Get ("/download", [this, clientAddressOf, webHeaders] (const httplib::Request& req, httplib::Response& res) {
        const auto start = Clock::now();
        const std::string client = clientAddressOf (req);
        markLogged();
        webHeaders (res);
        if (! limiter.allow (client))
        {
            res.status = kTooManyRequests;
            res.set_content (std::string (PresetService::kBusy) + "\n", kTextType);
            logRequest ({ client, "library_download", "refused: over the request rate", millisecondsSince (start), {} });
            return;
        }
        const std::string author = req.get_param_value ("author");
        const std::string name = req.get_param_value ("name");
        const std::string summary = "\"" + sanitiseClientText (name, 160) + "\" by \"" + sanitiseClientText (author, 160) + "\"";
        try
        {
            StoredPresetInfo info;
            const auto image = service.downloadPublic (author, name, info);
            if (! image.has_value())
            {
                res.status = kNotFound;
                res.set_content (librarypage::renderProblem ("preset not found", "There is no public preset of this name and author."), kHtmlType);
                logRequest ({ client, "library_download", "error \"preset not found\"", millisecondsSince (start), summary });
                return;
            }
            // A preset file as the plug-in writes one: the description, then the bytes exactly as uploaded.
            const PresetMetaData description = describeStoredPreset (info, 0, 0);
            const auto file = solvane::presetfile::join (description, image->data(), image->size());
            res.set_header ("Content-Disposition", "attachment; filename=\"" + presetFileName (description) + "\"");
            res.set_content (std::string (file.begin(), file.end()), "application/octet-stream");
            logRequest ({ client, "library_download", "ok", millisecondsSince (start), summary + ", " + std::to_string (file.size()) + " bytes" });
        }
        catch (const std::exception& e)
        {
            res.status = kUnavailable;
            res.set_content ("storage unavailable\n", kTextType);
            logRequest ({ client, "library_download", "error \"storage unavailable\"", millisecondsSince (start),
                          summary + " failed: " + sanitiseClientText (e.what(), 300) });
        }
    });

    // The body is read here rather than by the library's form parsing, which
    // refuses form bodies above 8 KiB (an upload is about 34 KiB).
    http->Post ("/synth_request", [this, clientAddressOf] (const httplib::Request& req, httplib::Response& res,
                                                           const httplib::ContentReader& read) {
        const auto start = Clock::now();
        const std::string client = clientAddressOf (req);
        std::string body;
        bool tooLarge = false;
        const bool complete = read ([&] (const char* data, std::size_t length) {
            if (body.size() + length > kMaxBodyBytes)
            {
                tooLarge = true;
                return false;
            }
            body.append (data, length);
            return true;
        });
        markLogged();
        if (tooLarge)
        {
            res.status = kPayloadTooLarge;
            closeConnectionAfterReply();
            logRequest ({ client, "synth_request", "refused: request body above 1 MiB", millisecondsSince (start), {} });
            return;
        }
        if (! complete)
        {
            res.status = kRequestTimeout;
            closeConnectionAfterReply();
            logRequest ({ client, "synth_request", "refused: request body not complete within " + secondsText (settings.requestTimeoutSeconds),
                          millisecondsSince (start), std::to_string (body.size()) + " bytes arrived" });
            return;
        }
        std::string replyText;
        const ServiceOutcome outcome = answer (client, body, replyText);
        res.set_content (replyText, kTextType);
        logRequest ({ client, outcome.type.empty() ? "synth_request" : outcome.type, outcome.outcome, millisecondsSince (start),
                      outcome.summary });
    });

    http->set_error_handler ([] (const httplib::Request& req, httplib::Response& res) {
        if (res.status == kPayloadTooLarge && (currentConnection == nullptr || ! currentConnection->logged))
        {
            markLogged();
            logRequest ({ req.remote_addr, "synth_request", "refused: request body above 1 MiB", 0.0, {} });
        }
    });
}

PresetHttpServer::~PresetHttpServer()
{
    http.reset();
    connections.reset();
}

ServiceOutcome PresetHttpServer::answer (const std::string& clientAddress, const std::string& body, std::string& replyText)
{
    ServiceOutcome outcome;
    if (! limiter.allow (clientAddress))
    {
        // Still a protocol reply, so the page can show why.
        outcome.reply = makeErrorReply ("too many requests, try again in a moment");
        outcome.outcome = "refused: over the request rate";
    }
    else
    {
        const FormBody form = FormBody::parse (body);
        const ServiceRequest request { form.get ("requestData"), form.get ("email"), form.get ("password"), form.get ("search"),
                                       form.get ("version"), clientAddress };
        try
        {
            outcome = service.handle (request);
        }
        catch (const std::exception& e)
        {
            outcome.reply = makeErrorReply ("server error, try again later");
            outcome.outcome = "error \"server error, try again later\"";
            outcome.summary = std::string ("failed: ") + e.what();
        }
        if (! request.version.empty())
            outcome.summary += " [client " + sanitiseClientText (request.version, 16) + "]";
    }
    const auto bytes = outcome.reply->toBytes();
    replyText = base64::encode (bytes.data(), bytes.size());
    return outcome;
}

int PresetHttpServer::bind()
{
    int port = settings.port;
    if (port == 0)
        port = http->bind_to_any_port (settings.bindAddress);
    else if (! http->bind_to_port (settings.bindAddress, port))
        port = -1;
    if (port <= 0)
        throw std::runtime_error ("cannot listen on " + settings.bindAddress + ":" + std::to_string (settings.port));
    return port;
}

void PresetHttpServer::run()
{
    http->listen_after_bind();
}

void PresetHttpServer::stop()
{
    http->stop();
}

std::string PresetHttpServer::hostFromHeader (const std::string& header)
{
    std::string host;
    if (! header.empty() && header[0] == '[')
    {
        const auto close = header.find (']');
        if (close == std::string::npos)
            return {};
        host = header.substr (1, close - 1);
        if (host.empty() || host.find_first_not_of ("0123456789abcdefABCDEF:.") != std::string::npos)
            return {};
        return "[" + host + "]";
    }
    else
    {
        host = header.substr (0, header.find (':'));
    }
    if (host.empty() || host.size() > 253)
        return {};
    for (const char c : host)
        if (! isHostCharacter (c))
            return {};
    return host;
}
