#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One plain-HTTP request and its reply, done so that the thread running it
// can be stopped at any moment: every wait (name lookup excepted, which the
// system resolver bounds) is cut into short slices between which the abort
// check runs, and connecting, each silence while sending or reading, and the
// whole exchange have their own limits. A preset worker must end promptly when
// its page or its plug-in instance goes away, and the framework's URL streams
// can neither be interrupted while they wait for a reply nor be waited for in
// less than about a second.
class HttpExchange
{
public:
    struct Limits
    {
        int connectMs = 10000; // to establish the connection
        int silenceMs = 10000; // the longest pause of the peer while sending or reading
        int totalMs = 60000;   // the whole exchange, however slowly the peer trickles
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
        noReply,      // connected, but no complete reply header came back in time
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
};
