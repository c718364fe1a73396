#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One plain-HTTP request and its reply, done so that the thread running it
// can be stopped at any moment: a preset worker must end promptly when its
// page or its plug-in instance goes away. The abort check always runs on the
// calling thread, every kAbortSliceMs while the exchange waits, and
// connecting, each silence of the peer and the whole exchange have their own
// limits.
//
// On Linux this is a small non-blocking socket client of its own: every wait
// (name lookup excepted, which the system resolver bounds) is cut into short
// slices between which the abort check runs. The framework's URL streams are
// curl there, which can neither be interrupted while it waits for a reply nor
// be waited for in less than about a second.
//
// On Windows it is the framework's WebInputStream, which is WinINet: the
// system's proxy and security settings apply, as users expect of a Windows
// program. WinINet blocks in every call, so the stream runs on a worker of the
// exchange while the calling thread waits in slices, asks the abort check,
// watches the limits and cancels the stream - closing its handles, which ends
// the blocked call - then joins the worker before returning. WinINet has one
// timeout for connecting, sending and each wait for the peer; it is given the
// silence limit, and the connect and whole-exchange limits are watched from
// the calling thread. WinINet also decodes the reply itself, so the forms it
// accepts are its own (a reply without a status line, for one, may read as
// an old-style HTTP/0.9 reply).
class HttpExchange
{
public:
    struct Limits
    {
        int connectMs = 10000;           // to establish the connection
        int silenceMs = 10000;           // the longest pause of the peer while sending or reading
        int totalMs = 60000;             // the whole exchange, however slowly the peer trickles
        std::size_t bodyLimit = 1 << 20; // reading stops once the body has this many bytes
    };

    struct Reply
    {
        int statusCode = 0;
        std::string body;
    };

    enum class Outcome
    {
        replied,      // a status line and headers arrived; the body may be cut short by a limit
        badUrl,       // not an "http://host[:port]/..." address
        noConnection, // the host could not be found or did not accept in time
        noReply,      // connected, but no complete reply header came back in time (or a malformed one)
        cutShort,     // the body ended before its declared length or its last chunk
        aborted       // the abort check asked to stop
    };

    // Checked between the slices of every wait; true stops the exchange.
    using AbortCheck = std::function<bool()>;
    // How often the abort check runs while the exchange waits.
    static constexpr int kAbortSliceMs = 20;

    // GET the URL, or POST the form fields (escaped as a browser would) when
    // formFields is not null.
    static Outcome run (const std::string& url, const std::vector<std::pair<std::string, std::string>>* formFields,
                        const Limits& limits, const AbortCheck& shouldAbort, Reply& reply);

    // The parts of an "http://" address; false for any other address, and for
    // one carrying user information, a bad port or control characters.
    struct Target
    {
        std::string host;
        int port = 80;
        std::string pathAndQuery; // starts with "/"
    };
    static bool parseUrl (const std::string& url, Target& target);

    // name=value pairs joined by "&", each escaped the way the framework's URL
    // class escapes form parameters (a field with an empty value is sent as
    // its name alone).
    static std::string encodeForm (const std::vector<std::pair<std::string, std::string>>& fields);

private:
    // The exchange with a checked address: the socket client on Linux, the
    // framework's stream on Windows.
    static Outcome exchange (const Target& target, const std::vector<std::pair<std::string, std::string>>* formFields,
                             const Limits& limits, const AbortCheck& shouldAbort, Reply& reply);
};
