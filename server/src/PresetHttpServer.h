#pragma once
#include "PresetService.h"
#include "RateLimiter.h"

#include <memory>
#include <string>

namespace httplib
{
class Server;
}

struct HttpSettings
{
    std::string bindAddress = "127.0.0.1";
    int port = 8888; // 0: any free port
    // What the address lookup page answers; empty: the host the client used.
    std::string publicHost;
    double requestsPerSecond = 10.0; // per client address; 0: no limit
    int threads = 8;
    // Open connections (being served or waiting) one address may hold; more
    // are refused at once. A trusted proxy is not limited.
    int maxConnectionsPerAddress = 4;
    // Connections waiting for a request thread, all addresses together.
    int maxWaitingConnections = 512;
    // Time a client has to send a whole request (header and body) once it
    // has started, and to start one on a fresh connection.
    double requestTimeoutSeconds = 10.0;
    // Requests over a kept-alive connection wait at most this long for the next one.
    double idleTimeoutSeconds = 5.0;
    // Connections from this address carry the client's address in X-Forwarded-For.
    std::string trustedProxy;
};

// The HTTP side: GET "/public_key", POST "/synth_request", GET
// "/solvaneKVServerAddress.php", GET "/health", and the library's web page:
// GET "/" and GET "/download" (public presets only). Request bodies above 1 MiB are
// refused from their header, before any of the body is read; slow or idle
// clients are bounded by the request timeout and the connection cap.
class PresetHttpServer
{
public:
    static constexpr std::size_t kMaxBodyBytes = 1048576;

    PresetHttpServer (PresetService& service, std::string publicKeyText, HttpSettings settings);
    ~PresetHttpServer();

    // Binds the listening socket; returns the port (useful with port 0).
    // Throws std::runtime_error when the address cannot be bound.
    int bind();
    // Serves until stop() is called.
    void run();
    void stop();

    // The host part of a Host header as it goes into a URL ("h:8888" -> "h",
    // "[::1]:8888" -> "[::1]"), or the empty text when it holds anything but a
    // host name or address.
    static std::string hostFromHeader (const std::string& header);

    class Connections;

private:
    // The base64 reply to one form body.
    ServiceOutcome answer (const std::string& clientAddress, const std::string& body, std::string& replyText);

    PresetService& service;
    const std::string publicKey;
    const HttpSettings settings;
    RateLimiter limiter;
    std::unique_ptr<Connections> connections;
    std::unique_ptr<httplib::Server> http;
};
