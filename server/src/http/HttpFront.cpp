/*
 * Serves HTTP over libmicrohttpd with its own deadlines, per-network connection caps and a worker
 * pool. On the library's event threads, onConnection admits and releases Connection records,
 * onRequestLine opens each request, onRequest steps it through head, body and completion, and
 * onCompleted returns it to idle. Routes that run on a worker are queued while the connection is
 * suspended; the worker stores the reply and resumes it, and onRequest then queues that reply. A
 * watchdog thread scans the live connections about every kWatchInterval, cutting those past their
 * phase's deadline and draining sockets kept after refusals. Each request gets at most one log
 * line, claimed through the logged flag.
 */
#include "http/HttpFront.h"

#include "TextSanitising.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h> // struct tcp_info with tcpi_bytes_received
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace
{
using Clock = std::chrono::steady_clock;

// queueReply adds "Connection: close" once requestsServed + 1 reaches this, so the 100th reply on
// a connection ends it.
constexpr int kMaxRequestsPerConnection = 100;
// addParameter ignores keys beyond this count. Because emplace never overwrites, a repeated key
// keeps its first value.
constexpr std::size_t kMaxQueryParameters = 64;
// Logged URIs are cut to this many bytes before sanitising.
constexpr std::size_t kLoggedUriBytes = 200;
// A refused body's client gets this long to read the refusal before the socket closes.
constexpr auto kLingerTime = std::chrono::milliseconds (1000);
// The watchdog's scan period: a deadline can be enforced up to this late.
constexpr auto kWatchInterval = std::chrono::milliseconds (50);
// The kernel's send buffer of a connection, fixed rather than grown on
// demand: the largest reply fits, and a reader that stops reading holds this
// much and then meets the reply timeout.
constexpr int kSendBufferBytes = 128 * 1024;
// A refused request's body may still be arriving when the library closes the
// socket; closing with unread bytes resets the connection, and the client
// could lose the refusal. Such sockets are kept and drained for a moment.
constexpr std::size_t kLingerBytes = 2 * 1024 * 1024;
// A refused socket beyond this many lingering ones is not kept and closes as the library closes
// it.
constexpr std::size_t kMaxLingering = 256;

// What a connection is doing, for the watchdog: which deadline applies.
enum class Phase
{
    fresh,     // accepted; the first request must be whole by the deadline
    head,      // a later request's head is arriving
    body,      // the head was read; the body is arriving
    working,   // complete: a route is answering; no deadline
    replying,  // the reply is being written
    idle,      // kept alive between requests
    lingering, // refused: the client reads the refusal, then the socket closes
    closing    // shut down; libmicrohttpd closes it next
};

enum class Stage
{
    none,    // no request line yet
    reading, // head or body arriving
    queued,  // suspended, waiting for or on a worker
    answered // a reply is queued
};

// "%g" drops trailing zeros: 30 gives "30 s" and 2.5 gives "2.5 s".
std::string secondsText (double seconds)
{
    char text[32];
    std::snprintf (text, sizeof text, "%g s", seconds);
    return text;
}

// A whole reply written by the front itself, for a connection that never
// reaches a route.
std::string plainReply (const std::string& statusLine, const std::string& text)
{
    // The reply always ends the connection, so it fits sockets that are shut right after it is
    // sent.
    return "HTTP/1.1 " + statusLine + "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string (text.size())
           + "\r\n\r\n" + text;
}

std::string kibText (std::size_t bytes)
{
    // This rounds down: 1048576 bytes gives "1024 KiB" and 1500 gives "1 KiB".
    return std::to_string (bytes / 1024) + " KiB";
}

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

Clock::duration toDuration (double seconds)
{
    // duration_cast truncates to the clock's tick, so fractional seconds survive down to that
    // tick.
    return std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
}

// Bytes the kernel has taken in on this socket, read or not: tells a client
// that sent nothing from one that sent part of a request.
std::uint64_t bytesReceived (int fd)
{
    // getsockopt reports how much of tcp_info it filled. If that stops short of
    // tcpi_bytes_received, the function returns 0, as it does for an unknown count.
    tcp_info info {};
    socklen_t length = sizeof info;
    if (fd < 0 || getsockopt (fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return 0;
    if (length < offsetof (tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return 0;
    // The peer's FIN takes a sequence number too: a client that only closed
    // sent nothing. (The kernel's state numbers: TIME_WAIT 6, CLOSE 7,
    // CLOSE_WAIT 8, LAST_ACK 9, CLOSING 11.)
    const int state = info.tcpi_state;
    const bool peerClosed = state == 6 || state == 7 || state == 8 || state == 9 || state == 11;
    // For example, a client that connected and only closed shows 1 received, and reports 0. The
    // check against zero keeps the subtraction from wrapping.
    return info.tcpi_bytes_received - (peerClosed && info.tcpi_bytes_received > 0 ? 1u : 0u);
}

// Bytes the server has taken from the socket: what arrived less what still
// waits in the kernel's queue.
std::uint64_t bytesTaken (int fd)
{
    int queued = 0;
    const auto received = bytesReceived (fd);
    // If FIONREAD fails or reports more than has arrived, everything received counts as taken.
    if (ioctl (fd, FIONREAD, &queued) != 0 || queued < 0 || (std::uint64_t) queued > received)
        return received;
    return received - (std::uint64_t) queued;
}

std::string addressText (const sockaddr* address)
{
    // The buffer starts zeroed, so an unknown address family yields an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (address == nullptr)
        return {};
    if (address->sa_family == AF_INET)
        inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop (AF_INET6, &reinterpret_cast<const sockaddr_in6*> (address)->sin6_addr, text, sizeof text);
    return text;
}

// One record per socket. admit allocates it, the library holds it as the socket context, and
// onRequestLine hands the same pointer back as each request's context. release deletes it.
struct Connection
{
    MHD_Connection* mhd = nullptr;
    int fd = -1;
    std::string peer;    // the socket's address
    // The text networkOf gives for the peer; perNetwork is keyed by it.
    std::string network; // what the connection cap counts
    bool counted = false;

    // Guarded by the engine's lock (the watchdog reads and changes them).
    Phase phase = Phase::fresh;
    Clock::time_point deadline;
    bool cut = false;    // the watchdog has ended this request
    bool logged = false; // the current request (or attempt at one) has its line
    // Holds bytesTaken from the end of the last request. release and the idle expiry compare
    // bytesReceived against it to tell whether part of a next request arrived.
    std::uint64_t bytesAtIdle = 0;
    // Set when the close is intended, such as a refusal or a "close" reply, so release logs no
    // extra line.
    bool closeExpected = false;
    bool lingerOnClose = false;        // refused while a body may still be arriving
    std::string logAddress;            // whom the request's line names
    std::string routeName = "request"; // the type its line gives
    std::string uri;                   // as it arrived, made safe for the log
    Clock::time_point started;
    // Atomic because the watchdog reads it for the 408 line while the event thread updates it
    // without the lock.
    std::atomic<std::size_t> bodyBytes { 0 };

    // Touched by the connection's event thread, or by a worker while suspended.
    Stage stage = Stage::none;
    bool headSeen = false;
    const HttpRoute* route = nullptr;
    HttpRequest request;
    HttpReply reply;
    // This connection's share of bufferedBodyBytes; releaseBody gives it back.
    std::size_t reservedBodyBytes = 0;
    int requestsServed = 0;
};
} // namespace

// IPv4 text and unparseable text come back as they are. A v4-mapped address becomes plain dotted
// IPv4, so it shares the IPv4 count. Any other IPv6 address has its low 64 bits zeroed and "/64"
// added: 2001:db8:1:2:3:4:5:6 gives "2001:db8:1:2::/64", so a whole subnet shares one cap.
std::string HttpFront::networkOf (const std::string& address)
{
    in6_addr v6 {};
    if (inet_pton (AF_INET6, address.c_str(), &v6) != 1)
        return address;
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED (&v6))
    {
        inet_ntop (AF_INET, &v6.s6_addr[12], text, sizeof text);
        return text;
    }
    std::fill (v6.s6_addr + 8, v6.s6_addr + 16, 0);
    inet_ntop (AF_INET6, &v6, text, sizeof text);
    return std::string (text) + "/64";
}

class HttpFront::Engine
{
public:
    Engine (HttpLimits l, std::vector<HttpRoute> r) : limits (std::move (l)), routes (std::move (r)) {}

    ~Engine() { stop(); }

    // The listening socket opens first, so a bad address throws before any thread exists and the
    // port is known. The workers and the watchdog then start before the daemon can deliver
    // requests. If the daemon fails, the threads are joined and the socket closed before throwing.
    int start()
    {
        listenFd = openListeningSocket();
        for (int i = 0; i < std::max (1, limits.workerThreads); ++i)
            workers.emplace_back ([this] { work(); });
        watchdog = std::thread ([this] { watch(); });

        const double longest = std::max ({ limits.requestTimeoutSeconds, limits.idleTimeoutSeconds, limits.replyTimeoutSeconds });
        // The watchdog keeps the real deadlines; this only catches what it could miss.
        const auto backstop = (unsigned) std::ceil (longest) + 5u;
        daemon = MHD_start_daemon (MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
                                   nullptr, &Engine::onRequest, this, MHD_OPTION_LISTEN_SOCKET, listenFd, MHD_OPTION_THREAD_POOL_SIZE,
                                   (unsigned) std::max (1, limits.eventThreads), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                   limits.connectionMemoryBytes, MHD_OPTION_CONNECTION_LIMIT, (unsigned) std::max (1, limits.maxConnections),
                                   MHD_OPTION_CONNECTION_TIMEOUT, backstop, MHD_OPTION_NOTIFY_COMPLETED, &Engine::onCompleted, this,
                                   MHD_OPTION_NOTIFY_CONNECTION, &Engine::onConnection, this, MHD_OPTION_URI_LOG_CALLBACK,
                                   &Engine::onRequestLine, this, MHD_OPTION_END);
        if (daemon == nullptr)
        {
            stopThreads();
            ::close (listenFd);
            listenFd = -1;
            throw std::runtime_error ("cannot start serving on " + listenText());
        }
        // The port the socket actually got, which differs from limits.port when that asks the
        // kernel to choose.
        return port;
    }

    // The daemon is quiesced first so no new connections are accepted. Workers then finish every
    // queued job before they exit, and only after that does stopping the daemon end the remaining
    // connections, which finish logs as "server stopping". This can run twice, once from the
    // destructor, because daemon and listenFd are reset.
    void stop()
    {
        if (daemon != nullptr)
            MHD_quiesce_daemon (daemon);
        // Requests already with a worker finish (an acknowledged upload is stored);
        // the rest are told the server is stopping.
        stopThreads();
        if (daemon != nullptr)
        {
            MHD_stop_daemon (daemon);
            daemon = nullptr;
        }
        for (const auto& l : lingering)
            ::close (l.fd);
        lingering.clear();
        if (listenFd >= 0)
        {
            ::close (listenFd);
            listenFd = -1;
        }
    }

private:
    std::string listenText() const { return limits.bindAddress + ":" + std::to_string (limits.port); }

    // Tries each resolved address in order and keeps the first that both binds and listens. If
    // none does, reason holds the last error's text.
    int openListeningSocket()
    {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string (limits.port);
        if (getaddrinfo (limits.bindAddress.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
            throw std::runtime_error ("cannot listen on " + listenText() + ": unknown address");
        int fd = -1;
        std::string reason = "cannot bind";
        // The loop ends at the first address that succeeds, because fd is then non-negative.
        for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next)
        {
            fd = ::socket (a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                continue;
            // Address reuse lets a restart bind while old connections time out;
            // it never lets two listeners share the port (port reuse would).
            const int on = 1;
            setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (::bind (fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen (fd, SOMAXCONN) != 0)
            {
                reason = std::strerror (errno);
                ::close (fd);
                fd = -1;
            }
        }
        freeaddrinfo (found);
        if (fd < 0)
            throw std::runtime_error ("cannot listen on " + listenText() + ": " + reason);

        sockaddr_storage bound {};
        socklen_t length = sizeof bound;
        getsockname (fd, reinterpret_cast<sockaddr*> (&bound), &length);
        port = bound.ss_family == AF_INET6 ? ntohs (reinterpret_cast<sockaddr_in6&> (bound).sin6_port)
                                           : ntohs (reinterpret_cast<sockaddr_in&> (bound).sin_port);
        return fd;
    }

    // Each stop flag is set under the lock its waiters use before notifying, so a thread about to
    // wait cannot miss it. Workers are joined first; the watchdog keeps running meanwhile.
    void stopThreads()
    {
        {
            std::lock_guard<std::mutex> g (queueLock);
            workersStopping = true;
        }
        jobReady.notify_all();
        for (auto& t : workers)
            t.join();
        workers.clear();
        {
            std::lock_guard<std::mutex> g (lock);
            watchdogStopping = true;
        }
        watchdogWake.notify_all();
        if (watchdog.joinable())
            watchdog.join();
    }

    // ---- connections ---------------------------------------------------

    static void onConnection (void* self, MHD_Connection* mhd, void** socketContext, MHD_ConnectionNotificationCode code)
    {
        // STARTED creates the record. Any other code is the socket closing, and the null check
        // keeps a record from being released twice.
        auto& engine = *static_cast<Engine*> (self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            *socketContext = engine.admit (mhd);
        else if (*socketContext != nullptr)
        {
            engine.release (static_cast<Connection*> (*socketContext));
            *socketContext = nullptr;
        }
    }

    // The request deadline starts at acceptance. The per-network count is raised and then
    // compared: with a cap of 4, the fifth connection makes 5 > 4 and is refused, and uncount
    // brings the count back to 4. Connections whose peer equals trustedProxy are never counted.
    Connection* admit (MHD_Connection* mhd)
    {
        auto c = std::make_unique<Connection>();
        c->mhd = mhd;
        if (const auto* info = MHD_get_connection_info (mhd, MHD_CONNECTION_INFO_CONNECTION_FD))
            c->fd = info->connect_fd;
        if (const auto* info = MHD_get_connection_info (mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            c->peer = addressText (info->client_addr);
        c->network = HttpFront::networkOf (c->peer);
        // Fixes the socket's send buffer at kSendBufferBytes.
        setsockopt (c->fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
        c->deadline = Clock::now() + toDuration (limits.requestTimeoutSeconds);

        bool refuse = false;
        {
            std::lock_guard<std::mutex> g (lock);
            live.insert (c.get());
            if (c->peer != limits.trustedProxy)
            {
                c->counted = true;
                refuse = ++perNetwork[c->network] > limits.maxConnectionsPerAddress;
            }
            if (refuse)
            {
                // Refused before any of its bytes are read: the 503 goes straight
                // out, and the event thread closes the socket once it sees it shut.
                static const std::string reply = plainReply ("503 Service Unavailable", "too many connections from this address\n");
                (void) ::send (c->fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::shutdown (c->fd, SHUT_RDWR);
                c->phase = Phase::closing;
                c->cut = true;
                c->logged = true;
                c->closeExpected = true;
                // The refused connection gives its place back at once instead of holding it until
                // the library closes the socket.
                uncount (*c);
            }
        }
        if (refuse)
            logRequest ({ c->peer, "connection", "refused: too many connections from this address", 0.0, {} });
        // Ownership passes to the library's socket context until release takes it back.
        return c.release();
    }

    // Called with the lock held: the connection no longer counts against its
    // network's cap (once it is shut, before the library gets to close it).
    void uncount (Connection& c)
    {
        if (! c.counted)
            return;
        c.counted = false;
        const auto it = perNetwork.find (c.network);
        if (it != perNetwork.end() && --it->second <= 0)
            perNetwork.erase (it);
    }

    // Takes the record back and deletes it on return. The library closes its own descriptor after
    // this, so a lingering socket is kept as a dup'd copy. The copy is shut for writing and
    // drained by the watchdog, so a body still arriving is read rather than reset.
    void release (Connection* c)
    {
        std::unique_ptr<Connection> owned (c);
        bool unlogged = false;
        std::uint64_t arrived = 0;
        {
            std::lock_guard<std::mutex> g (lock);
            live.erase (c);
            uncount (*c);
            if (c->lingerOnClose && lingering.size() < kMaxLingering)
            {
                const int copy = ::dup (c->fd);
                if (copy >= 0)
                {
                    ::shutdown (copy, SHUT_WR);
                    lingering.push_back ({ copy, Clock::now() + kLingerTime, 0 });
                }
            }
            // Bytes that never made a request line the library accepted: too
            // long a line (it answered 414 and closed), or a malformed or unfinished one.
            const auto received = bytesReceived (c->fd);
            // For a connection that never finished a request, bytesAtIdle is still 0, so every
            // byte received counts.
            arrived = received > c->bytesAtIdle ? received - c->bytesAtIdle : 0;
            unlogged = ! c->logged && ! c->closeExpected && arrived > 0;
        }
        releaseBody (*c);
        if (unlogged)
            logRequest ({ c->peer, "request", arrived >= limits.connectionMemoryBytes / 2 ? "refused: request line above " + kibText (limits.connectionMemoryBytes) : "refused: request line malformed or cut short", 0.0, {} });
    }

    // ---- requests ------------------------------------------------------

    static Connection* connectionOf (MHD_Connection* mhd)
    {
        const auto* info = MHD_get_connection_info (mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info == nullptr ? nullptr : static_cast<Connection*> (info->socket_context);
    }

    // The request line has arrived: a request has begun.
    static void* onRequestLine (void* self, const char* uri, MHD_Connection* mhd)
    {
        auto& engine = *static_cast<Engine*> (self);
        Connection* c = connectionOf (mhd);
        if (c == nullptr)
            return nullptr;
        c->stage = Stage::reading;
        c->headSeen = false;
        c->route = nullptr;
        c->request = HttpRequest {};
        c->reply = HttpReply {};
        c->bodyBytes = 0;
        std::string safeUri = sanitiseClientText (uri == nullptr ? "" : uri, kLoggedUriBytes);
        std::lock_guard<std::mutex> g (engine.lock);
        c->started = Clock::now();
        c->uri = std::move (safeUri);
        c->routeName = "request";
        c->logAddress = c->peer;
        // An idle connection starts a fresh request deadline. Any phase other than idle or fresh,
        // such as closing, is left as the watchdog set it.
        if (c->phase == Phase::idle)
        {
            c->phase = Phase::head;
            c->deadline = c->started + toDuration (engine.limits.requestTimeoutSeconds);
        }
        else if (c->phase == Phase::fresh)
            c->phase = Phase::head; // the first request keeps the deadline of the connection's arrival
        return c;
    }

    // The library calls this first with the head only, then once per body chunk, then once with no
    // data. headSeen and *dataSize tell these apart. Returning MHD_NO makes the library close the
    // connection.
    static MHD_Result onRequest (void* self, MHD_Connection* mhd, const char* url, const char* method, const char*, const char* data,
                                 size_t* dataSize, void** requestContext)
    {
        auto& engine = *static_cast<Engine*> (self);
        auto* c = static_cast<Connection*> (*requestContext);
        if (c == nullptr || c->stage == Stage::none)
            return MHD_NO;
        switch (c->stage)
        {
            case Stage::reading:
                if (! c->headSeen)
                    return engine.headArrived (*c, mhd, url, method);
                if (*dataSize > 0)
                    return engine.bodyArrived (*c, data, dataSize);
                return engine.requestComplete (*c, mhd);
            case Stage::queued:
                // Resumed: the worker's reply is ready.
                return engine.queueReply (*c, mhd, std::move (c->reply));
            // Later calls after a reply is queued do nothing.
            case Stage::answered:
            case Stage::none:
                break;
        }
        return MHD_YES;
    }

    // The first route whose method and path both match exactly wins.
    const HttpRoute* routeFor (const std::string& method, const std::string& path) const
    {
        for (const auto& r : routes)
            if (r.method == method && r.path == path)
                return &r;
        return nullptr;
    }

    std::string clientAddressOf (MHD_Connection* mhd, const std::string& peer) const
    {
        if (limits.trustedProxy.empty() || peer != limits.trustedProxy)
            return peer;
        // The proxy appends the address it saw last: that one it vouches for.
        const char* header = MHD_lookup_connection_value (mhd, MHD_HEADER_KIND, "X-Forwarded-For");
        std::string forwarded = header == nullptr ? "" : header;
        const auto comma = forwarded.find_last_of (',');
        forwarded = forwarded.substr (comma == std::string::npos ? 0 : comma + 1);
        forwarded.erase (0, forwarded.find_first_not_of (' '));
        forwarded.erase (forwarded.find_last_not_of (' ') + 1);
        if (forwarded.empty() || forwarded.size() > 45 || forwarded.find_first_not_of ("0123456789abcdefABCDEF.:") != std::string::npos)
            return peer;
        return forwarded;
    }

    static MHD_Result addParameter (void* target, MHD_ValueKind, const char* key, const char* value)
    {
        auto& query = *static_cast<std::map<std::string, std::string>*> (target);
        if (key != nullptr && query.size() < kMaxQueryParameters)
            query.emplace (key, value == nullptr ? "" : value);
        return MHD_YES;
    }

    // Every refusal closes the connection, and because its status is at least 400, queueReply also
    // marks it to linger.
    static HttpReply refusal (int status, const std::string& text, const std::string& type, const std::string& outcome, std::string detail = {})
    {
        HttpReply reply;
        reply.status = status;
        reply.body = text;
        reply.closeConnection = true;
        reply.log = { {}, type, outcome, 0.0, std::move (detail) };
        return reply;
    }

    // The request is filled from the head. The lock is taken only for the fields the watchdog
    // reads. The checks then run in order: unknown route (404), body on a route that takes none
    // (400), declared length too large (413).
    MHD_Result headArrived (Connection& c, MHD_Connection* mhd, const char* url, const char* method)
    {
        c.headSeen = true;
        c.request.method = method == nullptr ? "" : method;
        c.request.path = url == nullptr ? "" : url;
        c.request.clientAddress = clientAddressOf (mhd, c.peer);
        MHD_get_connection_values (mhd, MHD_GET_ARGUMENT_KIND, &Engine::addParameter, &c.request.query);
        if (const char* host = MHD_lookup_connection_value (mhd, MHD_HEADER_KIND, "Host"))
            c.request.host = host;
        if (const char* range = MHD_lookup_connection_value (mhd, MHD_HEADER_KIND, "Range"))
            c.request.range = std::string (range).substr (0, 200);
        c.route = routeFor (c.request.method, c.request.path);
        {
            std::lock_guard<std::mutex> g (lock);
            c.logAddress = c.request.clientAddress;
            if (c.route != nullptr)
                c.routeName = c.route->name;
        }

        const char* lengthHeader = MHD_lookup_connection_value (mhd, MHD_HEADER_KIND, "Content-Length");
        const char* encoding = MHD_lookup_connection_value (mhd, MHD_HEADER_KIND, "Transfer-Encoding");
        const std::string length = lengthHeader == nullptr ? "" : lengthHeader;
        // Any Transfer-Encoding counts as a body, as does a Content-Length with any character
        // other than '0'. "0" and "000" both mean no body.
        const bool hasBody = encoding != nullptr || (! length.empty() && length.find_first_not_of ('0') != std::string::npos);

        // Refusals decided from the head: the body is never read.
        if (c.route == nullptr)
            return queueReply (c, mhd,
                               refusal (404, "not found\n", "request", "error \"not found\"",
                                        sanitiseClientText (c.request.method, 16) + " " + c.uri));
        if (hasBody && ! c.route->takesBody)
            return queueReply (c, mhd, refusal (400, "this address takes no request body\n", c.routeName, "refused: unexpected request body"));
        // More than 18 characters counts as too long without parsing; 18 digits always fit in
        // unsigned long long. For example, with a 1 MiB limit, "1048577" is refused with 413.
        const bool tooLong = length.size() > 18 || (! length.empty() && std::stoull (length) > limits.maxBodyBytes);
        if (tooLong)
            return queueReply (c, mhd,
                               refusal (413, "request body above " + kibText (limits.maxBodyBytes) + "\n", c.routeName,
                                        "refused: request body above 1 MiB", "declared " + sanitiseClientText (length, 24) + " bytes"));

        std::lock_guard<std::mutex> g (lock);
        // Only head moves to body; the watchdog may already have moved the phase on.
        if (c.phase == Phase::head)
            c.phase = Phase::body;
        return MHD_YES;
    }

    // Two caps apply: this request's maxBodyBytes, and maxBufferedBodyBytes across every
    // connection. The chunk is reserved with fetch_add and given back if that runs over. For
    // example, with an 8 MiB cap, 7.9 MiB already held and a 200 KiB chunk arriving, the sum
    // exceeds the cap and the chunk is refused. A refusal returns MHD_NO so the library closes the
    // connection, which then lingers.
    MHD_Result bodyArrived (Connection& c, const char* data, size_t* dataSize)
    {
        const std::size_t n = *dataSize;
        std::string refusedFor;
        if (c.request.body.size() + n > limits.maxBodyBytes)
            refusedFor = "refused: request body above 1 MiB";
        else if (bufferedBodyBytes.fetch_add (n) + n > limits.maxBufferedBodyBytes)
        {
            bufferedBodyBytes -= n;
            refusedFor = "refused: server busy (request bodies held at the limit)";
        }
        if (! refusedFor.empty())
        {
            // A body without a declared length ran over: the connection ends here.
            {
                std::lock_guard<std::mutex> g (lock);
                c.lingerOnClose = true;
                c.closeExpected = true;
            }
            if (claimLog (c))
                logRequest ({ c.request.clientAddress, c.routeName, refusedFor, millisecondsSince (c.started),
                              std::to_string (c.request.body.size() + n) + " bytes arrived" });
            releaseBody (c);
            return MHD_NO;
        }
        c.reservedBodyBytes += n;
        c.request.body.append (data, n);
        c.bodyBytes = c.request.body.size();
        *dataSize = 0;
        return MHD_YES;
    }

    // If the watchdog already cut this request, for instance after sending a 408, the connection
    // is closed here. The working phase has no deadline, so a slow route is never cut. Routes that
    // don't run on a worker are answered on the event thread itself.
    MHD_Result requestComplete (Connection& c, MHD_Connection* mhd)
    {
        {
            std::lock_guard<std::mutex> g (lock);
            if (c.cut)
                return MHD_NO;
            c.phase = Phase::working;
        }
        if (! c.route->onWorker)
            return queueReply (c, mhd, run (*c.route, c.request));
        if (! reserveJobPlace())
            return queueReply (c, mhd, refusal (503, "server busy, try again in a moment\n", c.routeName, "refused: every worker busy"));
        // Stage is set before suspending so the call after resume finds the queued case. The place
        // reserved above is turned into a job under queueLock, so concurrent event threads never
        // queue more than maxQueuedRequests.
        c.stage = Stage::queued;
        MHD_suspend_connection (mhd);
        {
            std::lock_guard<std::mutex> g (queueLock);
            --reservedPlaces;
            jobs.push_back (&c);
        }
        jobReady.notify_one();
        return MHD_YES;
    }

    // A std::exception from the route becomes a 500, with its sanitised message as the log line's
    // detail. Other exception types are not caught here.
    static HttpReply run (const HttpRoute& route, const HttpRequest& request)
    {
        try
        {
            return route.handle (request);
        }
        catch (const std::exception& e)
        {
            HttpReply reply;
            reply.status = 500;
            reply.body = "server error\n";
            reply.log = { {}, route.name, "error \"server error\"", 0.0, sanitiseClientText (e.what(), 300) };
            return reply;
        }
    }

    // Whoever sets logged first writes the line, whether that is the event thread or the
    // watchdog's refusal.
    bool claimLog (Connection& c)
    {
        std::lock_guard<std::mutex> g (lock);
        if (c.logged)
            return false;
        c.logged = true;
        return true;
    }

    // Idempotent, because the reservation is zeroed. The swap frees the body's storage, which
    // clearing would keep.
    void releaseBody (Connection& c)
    {
        bufferedBodyBytes -= c.reservedBodyBytes;
        c.reservedBodyBytes = 0;
        std::string().swap (c.request.body);
    }

    // The body is copied into the library's response, so the HttpReply may go away after this. If
    // the response can't be made, MHD_NO closes the connection and finish logs it. The reply
    // deadline replaces the phase's deadline unless the watchdog already closed the connection or
    // set it lingering. The log line's address falls back to the peer, and its time runs from the
    // request line.
    MHD_Result queueReply (Connection& c, MHD_Connection* mhd, HttpReply reply)
    {
        c.stage = Stage::answered;
        releaseBody (c);
        const bool close = reply.closeConnection || c.requestsServed + 1 >= kMaxRequestsPerConnection;
        MHD_Response* response = MHD_create_response_from_buffer (reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr)
            return MHD_NO;
        MHD_add_response_header (response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
        for (const auto& [name, value] : reply.headers)
            MHD_add_response_header (response, name.c_str(), value.c_str());
        if (close)
            MHD_add_response_header (response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response (mhd, (unsigned) reply.status, response);
        MHD_destroy_response (response);
        {
            std::lock_guard<std::mutex> g (lock);
            if (c.phase != Phase::closing && c.phase != Phase::lingering)
            {
                c.phase = Phase::replying;
                c.deadline = Clock::now() + toDuration (limits.replyTimeoutSeconds);
            }
            c.closeExpected = close;
            c.lingerOnClose = close && reply.status >= 400;
        }
        if (claimLog (c))
        {
            RequestLogEntry entry = std::move (reply.log);
            entry.address = c.request.clientAddress.empty() ? c.peer : c.request.clientAddress;
            if (entry.type.empty())
                entry.type = c.routeName;
            entry.milliseconds = millisecondsSince (c.started);
            logRequest (entry);
        }
        return queued;
    }

    // Runs when each request ends, however it ended.
    static void onCompleted (void* self, MHD_Connection* mhd, void** requestContext, MHD_RequestTerminationCode how)
    {
        auto& engine = *static_cast<Engine*> (self);
        auto* c = static_cast<Connection*> (*requestContext);
        if (c == nullptr)
            return;
        engine.finish (*c, mhd, how);
    }

    // logged is reset for the next request. Any ending other than COMPLETED_OK forces the close,
    // so idle and its deadline apply only to kept-alive connections. The unlogged case is
    // classified from the status the library set, then from the way the request ended.
    void finish (Connection& c, MHD_Connection* mhd, MHD_RequestTerminationCode how)
    {
        bool unlogged = false;
        {
            std::lock_guard<std::mutex> g (lock);
            unlogged = ! c.logged;
            c.logged = false;
            if (how != MHD_REQUEST_TERMINATED_COMPLETED_OK)
                c.closeExpected = true;
            if (! c.closeExpected && c.phase != Phase::closing && c.phase != Phase::lingering)
            {
                c.phase = Phase::idle;
                c.deadline = Clock::now() + toDuration (limits.idleTimeoutSeconds);
            }
            // What the client sent after this request is measured from here;
            // bytes already queued but unread belong to what comes next.
            c.bytesAtIdle = bytesTaken (c.fd);
        }
        releaseBody (c);
        ++c.requestsServed;
        if (unlogged)
        {
            // The library ended the request itself (a head over the memory
            // limit, a malformed line) or the client went away.
            const auto* status = MHD_get_connection_info (mhd, MHD_CONNECTION_INFO_HTTP_STATUS);
            const unsigned code = status != nullptr ? status->http_status : 0u;
            std::string outcome;
            if (code == MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE || code == MHD_HTTP_URI_TOO_LONG)
                outcome = "refused: request head above " + kibText (limits.connectionMemoryBytes);
            else if (code == MHD_HTTP_BAD_REQUEST || how == MHD_REQUEST_TERMINATED_WITH_ERROR)
                outcome = "refused: malformed request";
            else if (how == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED)
                outcome = "refused: request not complete in time";
            else if (how == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN)
                outcome = "refused: server stopping";
            else
                outcome = "refused: connection closed before the request was complete";
            logRequest ({ c.request.clientAddress.empty() ? c.peer : c.request.clientAddress, c.routeName, outcome,
                          millisecondsSince (c.started), c.uri });
        }
        // Until the next request line arrives, any call to onRequest returns MHD_NO.
        c.stage = Stage::none;
    }

    // ---- workers -------------------------------------------------------

    bool reserveJobPlace()
    {
        std::lock_guard<std::mutex> g (queueLock);
        if (workersStopping || (int) jobs.size() + reservedPlaces >= limits.maxQueuedRequests)
            return false;
        ++reservedPlaces;
        return true;
    }

    // A worker returns only when stopping and the queue is empty, so jobs queued before stop are
    // still answered. The reply is stored on the connection; resuming makes the event thread call
    // onRequest, which queues it.
    void work()
    {
        for (;;)
        {
            Connection* c = nullptr;
            {
                std::unique_lock<std::mutex> g (queueLock);
                jobReady.wait (g, [this] { return workersStopping || ! jobs.empty(); });
                if (jobs.empty())
                    return;
                c = jobs.front();
                jobs.pop_front();
            }
            c->reply = run (*c->route, c->request);
            MHD_resume_connection (c->mhd);
        }
    }

    // ---- deadlines -----------------------------------------------------

    void watch()
    {
        std::unique_lock<std::mutex> g (lock);
        while (! watchdogStopping)
        {
            watchdogWake.wait_for (g, kWatchInterval);
            std::vector<RequestLogEntry> lines;
            const auto now = Clock::now();
            for (Connection* c : live)
                if (c->phase != Phase::working && c->phase != Phase::closing && now >= c->deadline)
                    expire (*c, now, lines);
            drainLingering (now);
            g.unlock();
            for (const auto& line : lines)
                logRequest (line);
            g.lock();
        }
    }

    // A dup'd descriptor kept after a refusal: when it must close, and how many bytes have been
    // read from it.
    struct Lingering
    {
        int fd;
        Clock::time_point until;
        std::size_t drained;
    };

    // Called with the lock held: reads and drops what refused clients still
    // send, and closes each socket at its end, its time or its byte budget.
    void drainLingering (Clock::time_point now)
    {
        char sink[16384];
        for (auto it = lingering.begin(); it != lingering.end();)
        {
            bool done = now >= it->until || it->drained >= kLingerBytes;
            while (! done)
            {
                const ssize_t n = ::recv (it->fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n > 0)
                    it->drained += (std::size_t) n;
                done = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || it->drained >= kLingerBytes;
                if (n < 0 && ! done)
                    break;
            }
            if (done)
            {
                ::close (it->fd);
                it = lingering.erase (it);
            }
            else
                ++it;
        }
    }

    // Called with the lock held.
    void expire (Connection& c, Clock::time_point now, std::vector<RequestLogEntry>& lines)
    {
        const std::string& address = c.logAddress.empty() ? c.peer : c.logAddress;
        auto cutNow = [this, &c] {
            ::shutdown (c.fd, SHUT_RDWR);
            c.phase = Phase::closing;
            c.cut = true;
            c.closeExpected = true;
            uncount (c);
        };
        auto logOnce = [&] (std::string type, std::string outcome, std::string detail, double ms) {
            if (! c.logged)
                lines.push_back ({ address, std::move (type), std::move (outcome), ms, std::move (detail) });
            c.logged = true;
        };
        // A fresh connection's deadline is acceptance plus the request timeout, so its elapsed
        // time is the timeout itself: 10 s gives 10000 ms.
        const double sinceAccepted = limits.requestTimeoutSeconds * 1000.0;
        switch (c.phase)
        {
            case Phase::fresh:
                logOnce ("connection",
                         bytesReceived (c.fd) > 0 ? "refused: request not complete within " + secondsText (limits.requestTimeoutSeconds)
                                                  : "refused: no request within " + secondsText (limits.requestTimeoutSeconds),
                         {}, sinceAccepted);
                cutNow();
                break;
            case Phase::head:
                logOnce ("request", "refused: request not complete within " + secondsText (limits.requestTimeoutSeconds), c.uri,
                         millisecondsSince (c.started));
                cutNow();
                break;
            case Phase::body:
            {
                // Nothing has been written on this request yet: the refusal may go out here.
                static const std::string reply = plainReply ("408 Request Timeout", "request body not complete in time\n");
                (void) ::send (c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::shutdown (c.fd, SHUT_WR);
                logOnce (c.routeName, "refused: request body not complete within " + secondsText (limits.requestTimeoutSeconds),
                         std::to_string (c.bodyBytes.load()) + " bytes arrived", millisecondsSince (c.started));
                c.phase = Phase::lingering;
                c.cut = true;
                c.closeExpected = true;
                c.deadline = now + kLingerTime;
                break;
            }
            case Phase::replying:
                lines.push_back ({ address, "connection", "closed: reply not read within " + secondsText (limits.replyTimeoutSeconds), 0.0, c.uri });
                cutNow();
                break;
            case Phase::idle:
                if (bytesReceived (c.fd) > c.bytesAtIdle)
                    logOnce ("request", "refused: request not complete within " + secondsText (limits.idleTimeoutSeconds), {}, 0.0);
                cutNow();
                break;
            case Phase::lingering:
                cutNow();
                break;
            case Phase::working:
            case Phase::closing:
                break;
        }
    }

    const HttpLimits limits;
    const std::vector<HttpRoute> routes;
    MHD_Daemon* daemon = nullptr;
    int listenFd = -1;
    int port = 0;

    std::mutex lock; // the connections' phases and the per-network counts
    // Every connection between admit and release; the watchdog walks this set.
    std::unordered_set<Connection*> live;
    // Open counted connections per networkOf key; an entry is removed when it drops to zero.
    std::unordered_map<std::string, int> perNetwork;
    std::vector<Lingering> lingering;
    std::condition_variable watchdogWake;
    bool watchdogStopping = false;
    std::thread watchdog;

    // Body bytes held across all connections. It is atomic so bodyArrived can reserve without the
    // engine lock.
    std::atomic<std::size_t> bufferedBodyBytes { 0 };

    std::mutex queueLock;
    std::condition_variable jobReady;
    std::deque<Connection*> jobs;
    // Places granted by reserveJobPlace whose job is not pushed yet.
    int reservedPlaces = 0;
    bool workersStopping = false;
    std::vector<std::thread> workers;
};

// Nothing listens or runs until start.
HttpFront::HttpFront (HttpLimits limits, std::vector<HttpRoute> routes)
    : engine (std::make_unique<Engine> (std::move (limits), std::move (routes)))
{
}

// Defined here, where Engine is a complete type, so the unique_ptr can delete it; Engine's
// destructor stops the server.
HttpFront::~HttpFront() = default;

int HttpFront::start()
{
    return engine->start();
}

void HttpFront::stop()
{
    engine->stop();
}
