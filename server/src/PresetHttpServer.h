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
};

// The HTTP side: GET "/public_key", POST "/synth_request", GET
// "/solvaneKVServerAddress.php". Request bodies above 1 MiB are refused.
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

private:
    // The base64 reply to one form body; returns the log summary.
    std::string answer (const std::string& clientAddress, const std::string& body, std::string& replyText);

    PresetService& service;
    const std::string publicKey;
    const HttpSettings settings;
    RateLimiter limiter;
    std::unique_ptr<httplib::Server> http;
};
