#include "presets/HttpExchange.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <wininet.h>

 #include <atomic>
 #include <condition_variable>
 #include <mutex>
 #include <thread>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <netdb.h>
 #include <poll.h>
 #include <sys/socket.h>
 #include <sys/types.h>
 #include <unistd.h>
#endif

namespace
{
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kWriteChunk = 16 * 1024;
constexpr int kMaxPort = 65535;

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

// The host as an address or a Host header writes it: an IPv6 literal in brackets.
std::string bracketedHost (const std::string& host)
{
    return host.find (':') != std::string::npos ? "[" + host + "]" : host;
}

#if ! JUCE_WINDOWS
//==============================================================================
// The few socket calls needed, non-blocking throughout.
using SocketHandle = int;
const SocketHandle kNoSocket = -1;
void closeSocket (SocketHandle s) { ::close (s); }
bool makeNonBlocking (SocketHandle s)
{
    const int flags = fcntl (s, F_GETFL, 0);
    return flags >= 0 && fcntl (s, F_SETFL, flags | O_NONBLOCK) == 0;
}
bool lastCallWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
bool connectIsPending() { return errno == EINPROGRESS || errno == EINTR; }
 #ifdef MSG_NOSIGNAL
// A peer that hangs up must not raise SIGPIPE in the host's process.
constexpr int kSendFlags = MSG_NOSIGNAL;
 #else
constexpr int kSendFlags = 0;
 #endif
int waitFor (SocketHandle s, bool forWriting, int timeoutMs)
{
    pollfd p { s, (short) (forWriting ? POLLOUT : POLLIN), 0 };
    const int r = ::poll (&p, 1, timeoutMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    // A hang-up with data still queued is readable; only a plain error or a
    // hang-up on the way out ends the wait as a failure.
    if ((p.revents & (POLLERR | POLLNVAL)) != 0 || (forWriting && (p.revents & POLLHUP) != 0))
        return -1;
    return 1;
}

bool socketErrorPending (SocketHandle s)
{
    int error = 0;
    socklen_t length = sizeof (error);
    return getsockopt (s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*> (&error), &length) != 0 || error != 0;
}

//==============================================================================
// One connection and the clock of one exchange.
class Connection
{
public:
    Connection (const HttpExchange::Limits& l, const HttpExchange::AbortCheck& abortCheck)
        : limits (l), shouldAbort (abortCheck), exchangeEnd (nowMs() + l.totalMs)
    {
    }

    ~Connection()
    {
        if (handle != kNoSocket)
            closeSocket (handle);
    }

    bool wasAborted() const noexcept { return aborted; }

    bool open (const std::string& host, int port)
    {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo (host.c_str(), std::to_string (port).c_str(), &hints, &found) != 0 || found == nullptr)
            return false;

        const auto connectEnd = std::min (exchangeEnd, nowMs() + limits.connectMs);
        bool connected = false;
        for (auto* a = found; a != nullptr && ! connected && ! aborted; a = a->ai_next)
        {
            handle = socket (a->ai_family, a->ai_socktype, a->ai_protocol);
            if (handle == kNoSocket)
                continue;
            if (makeNonBlocking (handle))
            {
                if (::connect (handle, a->ai_addr, (socklen_t) a->ai_addrlen) == 0)
                    connected = true;
                else if (connectIsPending())
                    connected = waitUntil (true, connectEnd) && ! socketErrorPending (handle);
            }
            if (! connected)
            {
                closeSocket (handle);
                handle = kNoSocket;
            }
        }
        freeaddrinfo (found);
        return connected;
    }

    bool sendAll (const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            const auto n = std::min (kWriteChunk, bytes.size() - sent);
            const auto r = ::send (handle, bytes.data() + sent, (int) n, kSendFlags);
            if (r > 0)
            {
                sent += (std::size_t) r;
                continue;
            }
            if (r < 0 && lastCallWouldBlock())
            {
                if (! waitUntil (true, silenceEnd()))
                    return false;
                continue;
            }
            return false;
        }
        return true;
    }

    // Appends what has arrived; false at the end of the stream, on an error,
    // a limit or an abort.
    bool receiveSome (std::string& into)
    {
        // Asked on every call, not only in the waits: a peer that keeps the
        // socket full would otherwise never let the check run.
        if (shouldAbort != nullptr && shouldAbort())
        {
            aborted = true;
            return false;
        }
        for (;;)
        {
            char chunk[kReadChunk];
            const auto r = ::recv (handle, chunk, (int) sizeof chunk, 0);
            if (r > 0)
            {
                into.append (chunk, (std::size_t) r);
                return true;
            }
            if (r == 0 || ! lastCallWouldBlock())
                return false;
            if (! waitUntil (false, silenceEnd()))
                return false;
        }
    }

private:
    std::int64_t silenceEnd() const { return std::min (exchangeEnd, nowMs() + limits.silenceMs); }

    // Waits for the socket in short slices, asking the abort check between them.
    bool waitUntil (bool forWriting, std::int64_t end)
    {
        for (;;)
        {
            if (shouldAbort != nullptr && shouldAbort())
            {
                aborted = true;
                return false;
            }
            const auto left = end - nowMs();
            if (left <= 0)
                return false;
            const int r = waitFor (handle, forWriting, (int) std::min<std::int64_t> (left, HttpExchange::kAbortSliceMs));
            if (r != 0)
                return r > 0;
        }
    }

    const HttpExchange::Limits& limits;
    const HttpExchange::AbortCheck& shouldAbort;
    const std::int64_t exchangeEnd;
    SocketHandle handle = kNoSocket;
    bool aborted = false;
};

#endif // ! JUCE_WINDOWS

//==============================================================================
std::string lowerCase (std::string s)
{
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}

[[maybe_unused]] std::string trimmed (const std::string& s)
{
    const auto first = s.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of (" \t\r");
    return s.substr (first, last - first + 1);
}

bool hasControlCharacters (const std::string& s)
{
    return std::any_of (s.begin(), s.end(), [] (unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool isDigits (const std::string& s)
{
    return ! s.empty() && s.size() <= 5 && std::all_of (s.begin(), s.end(), [] (unsigned char c) { return std::isdigit (c) != 0; });
}

#if ! JUCE_WINDOWS
struct ReplyHead
{
    int statusCode = 0;
    bool chunked = false;
    bool hasLength = false;
    std::size_t length = 0;
};

enum class BodyEnd
{
    complete, // as long as declared, the last chunk, or the end of the stream when nothing was declared
    atLimit,  // reading stopped at the caller's limit
    cutShort  // the stream ended first
};

bool parseHead (const std::string& head, ReplyHead& out)
{
    std::size_t lineEnd = head.find ("\r\n");
    const std::string statusLine = head.substr (0, lineEnd);
    if (statusLine.rfind ("HTTP/", 0) != 0)
        return false;
    const auto space = statusLine.find (' ');
    if (space == std::string::npos || statusLine.size() < space + 4)
        return false;
    const std::string code = statusLine.substr (space + 1, 3);
    if (! isDigits (code))
        return false;
    out.statusCode = std::stoi (code);

    while (lineEnd != std::string::npos && lineEnd + 2 < head.size())
    {
        const auto start = lineEnd + 2;
        lineEnd = head.find ("\r\n", start);
        const std::string line = head.substr (start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find (':');
        if (colon == std::string::npos)
            continue;
        const auto name = lowerCase (trimmed (line.substr (0, colon)));
        const auto value = trimmed (line.substr (colon + 1));
        if (name == "transfer-encoding" && lowerCase (value).find ("chunked") != std::string::npos)
            out.chunked = true;
        else if (name == "content-length")
        {
            if (value.empty() || value.size() >= 16
                || ! std::all_of (value.begin(), value.end(), [] (unsigned char c) { return std::isdigit (c) != 0; }))
                return false;
            const auto length = (std::size_t) std::stoull (value);
            // Two lengths that differ: which one the peer meant cannot be known.
            if (out.hasLength && out.length != length)
                return false;
            out.hasLength = true;
            out.length = length;
        }
    }
    return true;
}

// Reads the body after the head; `pending` holds what already arrived.
BodyEnd readBody (Connection& c, const ReplyHead& head, std::string pending, std::size_t limit, std::string& body)
{
    if (head.chunked)
    {
        for (;;)
        {
            std::size_t lineEnd;
            while ((lineEnd = pending.find ("\r\n")) == std::string::npos)
                if (pending.size() > kHeaderLimit || ! c.receiveSome (pending))
                    return BodyEnd::cutShort;
            const std::string sizeText = pending.substr (0, pending.find_first_of (";\r"));
            std::size_t size = 0;
            if (sizeText.empty() || sizeText.size() > 8
                || ! std::all_of (sizeText.begin(), sizeText.end(), [] (unsigned char ch) { return std::isxdigit (ch) != 0; }))
                return BodyEnd::cutShort;
            size = (std::size_t) std::stoul (sizeText, nullptr, 16);
            pending.erase (0, lineEnd + 2);
            if (size == 0)
                return BodyEnd::complete;
            while (pending.size() < size + 2 && body.size() + pending.size() < limit)
                if (! c.receiveSome (pending))
                    break;
            body.append (pending, 0, std::min (size, pending.size()));
            if (body.size() >= limit)
                return BodyEnd::atLimit;
            if (pending.size() < size + 2)
                return BodyEnd::cutShort;
            pending.erase (0, size + 2);
        }
    }

    body = std::move (pending);
    const std::size_t wanted = head.hasLength ? std::min (head.length, limit) : limit;
    while (body.size() < wanted)
        if (! c.receiveSome (body))
            break;
    if (head.hasLength && body.size() > head.length)
        body.resize (head.length);
    if (body.size() >= limit)
        return BodyEnd::atLimit;
    return head.hasLength && body.size() < head.length ? BodyEnd::cutShort : BodyEnd::complete;
}
#endif // ! JUCE_WINDOWS
} // namespace

//==============================================================================
bool HttpExchange::parseUrl (const std::string& url, Target& target)
{
    static const std::string scheme = "http://";
    if (url.size() <= scheme.size() || lowerCase (url.substr (0, scheme.size())) != scheme || hasControlCharacters (url))
        return false;

    const std::string rest = url.substr (scheme.size());
    const auto authorityEnd = rest.find_first_of ("/?#");
    const std::string authority = rest.substr (0, authorityEnd);
    std::string path = authorityEnd == std::string::npos ? std::string() : rest.substr (authorityEnd);
    path = path.substr (0, path.find ('#'));
    if (path.empty() || path[0] != '/')
        path = "/" + path;

    if (authority.empty() || authority.find ('@') != std::string::npos)
        return false;

    std::string host, port;
    bool hasPort = false;
    if (authority[0] == '[')
    {
        const auto close = authority.find (']');
        if (close == std::string::npos)
            return false;
        host = authority.substr (1, close - 1);
        const std::string after = authority.substr (close + 1);
        if (! after.empty())
        {
            if (after[0] != ':')
                return false;
            port = after.substr (1);
            hasPort = true;
        }
    }
    else
    {
        const auto colon = authority.find (':');
        host = authority.substr (0, colon);
        if (colon != std::string::npos)
        {
            port = authority.substr (colon + 1);
            hasPort = true;
        }
    }
    if (host.empty())
        return false;

    target.port = 80;
    if (hasPort)
    {
        if (! isDigits (port))
            return false;
        target.port = std::stoi (port);
        if (target.port < 1 || target.port > kMaxPort)
            return false;
    }
    target.host = host;
    target.pathAndQuery = path;
    return true;
}

std::string HttpExchange::encodeForm (const std::vector<std::pair<std::string, std::string>>& fields)
{
    // Letters, digits and "_-.~()" stay; every other byte becomes %XX.
    const auto escape = [] (const std::string& text, std::string& out) {
        static const char* hex = "0123456789ABCDEF";
        for (const unsigned char c : text)
        {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != 0 && std::strchr ("_-.~()", c) != nullptr))
                out += (char) c;
            else
            {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
    };
    std::string out;
    std::size_t plain = 0;
    for (const auto& [name, value] : fields)
        plain += name.size() + value.size() + 2;
    out.reserve (plain + plain / 8);
    for (const auto& [name, value] : fields)
    {
        if (! out.empty())
            out += '&';
        escape (name, out);
        if (! value.empty())
        {
            out += '=';
            escape (value, out);
        }
    }
    return out;
}

#if JUCE_WINDOWS
namespace
{
// What the worker of one exchange shares with the thread that asked for it.
// run() joins the worker before any of this goes away.
struct FrameworkExchange
{
    FrameworkExchange (const juce::URL& address, bool post) : stream (address, post) {}

    juce::WebInputStream stream;
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false; // under lock
    std::atomic<bool> replyHeadArrived { false };
    std::atomic<std::int64_t> lastProgressMs { 0 };
    // Written by the worker, read after it was joined.
    bool connected = false;
    DWORD connectError = 0;
    int statusCode = 0;
    std::string body;
    bool cutShort = false;
};

// The errors with which WinINet says that no connection came about at all;
// every other failure happened after the peer had accepted.
bool isConnectionFailure (DWORD error)
{
    return error == ERROR_INTERNET_CANNOT_CONNECT || error == ERROR_INTERNET_NAME_NOT_RESOLVED
           || error == ERROR_INTERNET_INVALID_URL || error == ERROR_INTERNET_UNRECOGNIZED_SCHEME;
}

void exchangeOnWorker (FrameworkExchange& x, std::size_t bodyLimit)
{
    x.connected = x.stream.connect (nullptr);
    if (! x.connected)
        x.connectError = GetLastError();
    else
    {
        x.statusCode = x.stream.getStatusCode();
        x.lastProgressMs = nowMs();
        x.replyHeadArrived = true;
        // Wine's WinINet reads on past a declared length until the peer
        // hangs up; the body ends where its length says.
        const auto declared = x.stream.getTotalLength();
        const bool chunked = x.stream.getResponseHeaders()["Transfer-Encoding"].containsIgnoreCase ("chunked");
        const auto wanted = declared >= 0 && ! chunked ? std::min (bodyLimit, (std::size_t) declared) : bodyLimit;
        char chunk[16 * 1024];
        while (x.body.size() < wanted)
        {
            const int n = x.stream.read (chunk, (int) std::min (sizeof chunk, wanted - x.body.size()));
            if (n <= 0)
                break;
            x.body.append (chunk, (std::size_t) n);
            x.lastProgressMs = nowMs();
        }
        x.cutShort = declared >= 0 && ! chunked && x.body.size() < wanted;
    }
    std::lock_guard<std::mutex> g (x.lock);
    x.finished = true;
    x.changed.notify_all();
}
} // namespace

// The framework's WinINet stream blocks in every call, so the exchange runs on
// a worker of its own while this thread - the one the abort check belongs to -
// waits in slices, asks the abort check between them, watches the limits, and
// cancels the stream (which closes its WinINet handles and so ends the blocked
// call) when either says stop.
HttpExchange::Outcome HttpExchange::exchange (const Target& target, const std::vector<std::pair<std::string, std::string>>* formFields,
                                              const Limits& limits, const AbortCheck& shouldAbort, Reply& reply)
{
    // The address as checked, rebuilt so that the framework's URL class keeps
    // the path and query exactly as given (it would otherwise split the query
    // into parameters and re-escape them, or drop it from a POST).
    const std::string address = "http://" + bracketedHost (target.host) + ":" + std::to_string (target.port) + target.pathAndQuery;
    auto request = juce::URL::createWithoutParsing (juce::String::fromUTF8 (address.c_str()));
    if (formFields != nullptr)
        for (const auto& [name, value] : *formFields)
            request = request.withParameter (juce::String::fromUTF8 (name.c_str(), (int) name.size()),
                                             juce::String::fromUTF8 (value.c_str(), (int) value.size()));

    const auto start = nowMs();
    const auto exchangeEnd = start + limits.totalMs;
    // WinINet has one timeout for connecting, sending and each wait for the
    // peer: the silence limit, as it bounds each pause of the peer. The
    // connect limit and the whole exchange's are kept here.
    const int frameworkTimeoutMs = std::max (1, std::min (limits.silenceMs, limits.totalMs));

    FrameworkExchange x (request, formFields != nullptr);
    x.stream.withConnectionTimeout (frameworkTimeoutMs);
    x.stream.withNumRedirectsToFollow (0);

    bool aborted = false, stopped = false;
    std::thread worker ([&x, limit = limits.bodyLimit] { exchangeOnWorker (x, limit); });
    {
        std::unique_lock<std::mutex> g (x.lock);
        while (! x.finished)
        {
            x.changed.wait_for (g, std::chrono::milliseconds (kAbortSliceMs));
            if (x.finished || stopped)
                continue;
            g.unlock();
            const auto now = nowMs();
            // Before the reply's head: a connection within its limit, then a
            // head within the silence limit. After it: no pause longer than
            // the silence limit. Always: the whole exchange's limit.
            const auto phaseEnd = x.replyHeadArrived ? x.lastProgressMs.load() + limits.silenceMs
                                                     : start + (std::int64_t) limits.connectMs + limits.silenceMs;
            if (shouldAbort != nullptr && shouldAbort())
                aborted = stopped = true;
            else if (now >= std::min (exchangeEnd, phaseEnd))
                stopped = true;
            if (stopped)
                x.stream.cancel();
            g.lock();
        }
    }
    worker.join();

    if (aborted)
        return Outcome::aborted;
    if (! x.connected)
        return isConnectionFailure (x.connectError) && ! stopped ? Outcome::noConnection : Outcome::noReply;
    if (x.statusCode <= 0)
        return Outcome::noReply;
    reply.statusCode = x.statusCode;
    reply.body = std::move (x.body);
    return x.cutShort ? Outcome::cutShort : Outcome::replied;
}
#else
HttpExchange::Outcome HttpExchange::exchange (const Target& target, const std::vector<std::pair<std::string, std::string>>* formFields,
                                              const Limits& limits, const AbortCheck& shouldAbort, Reply& reply)
{
    std::string hostHeader = bracketedHost (target.host);
    if (target.port != 80)
        hostHeader += ":" + std::to_string (target.port);

    std::string request = (formFields != nullptr ? "POST " : "GET ") + target.pathAndQuery + " HTTP/1.1\r\n";
    request += "Host: " + hostHeader + "\r\n";
    request += "User-Agent: SolvaneKV\r\n";
    request += "Accept: */*\r\n";
    request += "Connection: close\r\n";
    std::string form;
    if (formFields != nullptr)
    {
        form = encodeForm (*formFields);
        request += "Content-Type: application/x-www-form-urlencoded\r\n";
        request += "Content-Length: " + std::to_string (form.size()) + "\r\n";
    }
    request += "\r\n";
    request += form;

    Connection c (limits, shouldAbort);
    if (! c.open (target.host, target.port))
        return c.wasAborted() ? Outcome::aborted : Outcome::noConnection;
    if (! c.sendAll (request))
        return c.wasAborted() ? Outcome::aborted : Outcome::noReply;

    std::string received;
    std::size_t headEnd;
    while ((headEnd = received.find ("\r\n\r\n")) == std::string::npos)
    {
        if (received.size() > kHeaderLimit || ! c.receiveSome (received))
            return c.wasAborted() ? Outcome::aborted : Outcome::noReply;
    }

    ReplyHead head;
    if (! parseHead (received.substr (0, headEnd + 2), head))
        return Outcome::noReply;
    reply.statusCode = head.statusCode;
    const BodyEnd end = readBody (c, head, received.substr (headEnd + 4), limits.bodyLimit, reply.body);
    if (c.wasAborted())
        return Outcome::aborted;
    return end == BodyEnd::cutShort ? Outcome::cutShort : Outcome::replied;
}
#endif

HttpExchange::Outcome HttpExchange::run (const std::string& url, const std::vector<std::pair<std::string, std::string>>* formFields,
                                         const Limits& limits, const AbortCheck& shouldAbort, Reply& reply)
{
    reply = {};
    if (shouldAbort != nullptr && shouldAbort())
        return Outcome::aborted;
    Target target;
    if (! parseUrl (url, target))
        return Outcome::badUrl;
    return exchange (target, formFields, limits, shouldAbort, reply);
}
