#pragma once
#include "http/HttpRoute.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The limits the front holds every connection to; the server's options set them.
struct HttpLimits
{
    std::string bindAddress = "127.0.0.1";
    int port = 8888; // 0: any free port
    int workerThreads = 8;
    int eventThreads = 2;
    // Open connections one client network may hold (an IPv4 address, an IPv6
    // /64); more are refused at once. A trusted proxy is not limited.
    // A browser opens six connections to a host to fetch a page's pictures,
    // and a household shares one address: idle connections cost memory only.
    int maxConnectionsPerAddress = 16;
    int maxConnections = 1024;
    // From a connection's arrival (then from each later request's first line)
    // to the end of its body.
    double requestTimeoutSeconds = 10.0;
    // A kept-alive connection waits this long for its next request.
    double idleTimeoutSeconds = 5.0;
    // A reply must be read within this time of being ready.
    double replyTimeoutSeconds = 10.0;
    // Everything a connection holds while it reads a request head and writes a
    // reply head; a longer head is refused (431/414).
    std::size_t connectionMemoryBytes = 32 * 1024;
    std::size_t maxBodyBytes = 1048576;
    // Request bodies held at once, all connections together.
    std::size_t maxBufferedBodyBytes = 64 * 1048576;
    // Complete requests waiting for a worker; more are answered 503 at once.
    int maxQueuedRequests = 256;
    // Connections from this address carry the client's address in X-Forwarded-For.
    std::string trustedProxy;
};

// The HTTP front: libmicrohttpd's event threads read and write every
// connection (an idle or slow connection costs its memory pool and no
// thread), a watchdog holds each request to its deadlines, and complete
// requests go to the routes, on worker threads where the route asks for one.
// Every request gets one log line, refused ones included.
class HttpFront
{
public:
    HttpFront (HttpLimits limits, std::vector<HttpRoute> routes);
    ~HttpFront();
    HttpFront (const HttpFront&) = delete;
    HttpFront& operator= (const HttpFront&) = delete;

    // Listens and starts serving; returns the port. Throws std::runtime_error
    // ("cannot listen on ADDRESS:PORT") when the address or port is taken.
    int start();
    // Stops accepting, lets the requests being handled finish, closes the rest.
    void stop();

    // The text rate limits and budgets key on: an IPv4 address as it is, an
    // IPv6 address as its /64 network ("2001:db8:1:2::/64"), an IPv4-mapped
    // IPv6 address as the IPv4 address.
    static std::string networkOf (const std::string& address);

    class Engine;

private:
    std::unique_ptr<Engine> engine;
};
