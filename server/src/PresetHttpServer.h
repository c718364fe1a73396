#pragma once
#include <functional>
#include "PresetService.h"
#include "RateLimiter.h"
#include "http/HttpFront.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct HttpSettings : HttpLimits
{
    // What the address lookup page answers; empty: the host the client used.
    std::string publicHost;
    double requestsPerSecond = 10.0; // per client network; 0: no limit
};

// The preset service over HTTP: GET "/public_key", POST "/synth_request", GET
// "/solvaneKVServerAddress.php", GET "/health", and the library's web page:
// GET "/" and GET "/download" (public presets only). The routes are listed in
// one place (routes()); the front (HttpFront) holds every connection to its
// limits.
class PresetHttpServer
{
public:
    static constexpr std::size_t kMaxBodyBytes = 1048576;

    PresetHttpServer (PresetService& service, std::string publicKeyText, HttpSettings settings);
    ~PresetHttpServer();

    // Listens; returns the port (useful with port 0). Throws
    // std::runtime_error ("cannot listen on ...") when the address cannot be bound.
    int bind();
    // Serves until stop() is called.
    void run();
    void stop();

    // The host part of a Host header as it goes into a URL ("h:8888" -> "h",
    // "[::1]:8888" -> "[::1]"), or the empty text when it holds anything but a
    // host name or address.
    static std::string hostFromHeader (const std::string& header);

private:
    std::vector<HttpRoute> routes();
    // The base64 reply to one form body.
    ServiceOutcome answer (const std::string& clientAddress, const std::string& body, std::string& replyText);
    // A public web resource of one preset (?author=&name=): rate limit, not
    // found, storage errors and the log line; fill answers false for "not found".
    HttpReply webResource (const HttpRequest& req, const char* type,
                           const std::function<bool (const std::string&, const std::string&, HttpReply&)>& fill);

    PresetService& service;
    const std::string publicKey;
    const HttpSettings settings;
    RateLimiter limiter;
    std::unique_ptr<HttpFront> front;

    std::mutex runLock;
    std::condition_variable stopped;
    bool stopRequested = false;
};
