#include "PresetHttpServer.h"

#include "FormBody.h"
#include "Log.h"
#include "TextSanitising.h"
#include "presets/Base64.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace
{
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr int kTooManyRequests = 429;

bool isHostCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

std::string formatMilliseconds (double ms)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.1f ms", ms);
    return text;
}
} // namespace

PresetHttpServer::PresetHttpServer (PresetService& s, std::string publicKeyText, HttpSettings httpSettings)
    : service (s), publicKey (std::move (publicKeyText)), settings (std::move (httpSettings)),
      limiter (settings.requestsPerSecond), http (std::make_unique<httplib::Server>())
{
    const int threads = std::max (1, settings.threads);
    http->new_task_queue = [threads] { return new httplib::ThreadPool ((std::size_t) threads); };
    http->set_payload_max_length (kMaxBodyBytes);
    // Replies go out as header and body writes: without this, small replies
    // wait for the client's delayed acknowledgement.
    http->set_tcp_nodelay (true);
    http->set_read_timeout (10, 0);
    http->set_write_timeout (10, 0);

    http->Get ("/public_key", [this] (const httplib::Request& req, httplib::Response& res) {
        if (! limiter.allow (req.remote_addr))
        {
            res.status = kTooManyRequests;
            return;
        }
        res.set_content (publicKey, kTextType);
    });

    http->Get ("/solvaneKVServerAddress.php", [this] (const httplib::Request& req, httplib::Response& res) {
        std::string host = settings.publicHost;
        if (host.empty())
            host = hostFromHeader (req.get_header_value ("Host"));
        if (host.empty())
            host = settings.bindAddress;
        res.set_content (host, kTextType);
    });

    // The body is read here rather than by the library's form parsing, which
    // refuses form bodies above 8 KiB (an upload is about 34 KiB).
    http->Post ("/synth_request", [this] (const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        const auto start = std::chrono::steady_clock::now();
        std::string body;
        bool tooLarge = false;
        read ([&] (const char* data, std::size_t length) {
            if (body.size() + length > kMaxBodyBytes)
            {
                tooLarge = true;
                return false;
            }
            body.append (data, length);
            return true;
        });
        if (tooLarge)
        {
            res.status = 413;
            logLine (req.remote_addr + " refused: request body above 1 MiB");
            return;
        }
        std::string replyText;
        const std::string summary = answer (req.remote_addr, body, replyText);
        res.set_content (replyText, kTextType);
        logLine (req.remote_addr + " " + summary + " (" + formatMilliseconds (millisecondsSince (start)) + ")");
    });

    http->set_error_handler ([] (const httplib::Request& req, httplib::Response& res) {
        if (res.status == 413)
            logLine (req.remote_addr + " refused: request body above 1 MiB");
    });
}

PresetHttpServer::~PresetHttpServer() = default;

std::string PresetHttpServer::answer (const std::string& clientAddress, const std::string& body, std::string& replyText)
{
    std::unique_ptr<RequestResponse> reply;
    std::string summary;
    if (! limiter.allow (clientAddress))
    {
        // Still a protocol reply, so the page can show why.
        reply = makeErrorReply ("too many requests, try again in a moment");
        summary = "refused: over the request rate";
    }
    else
    {
        const FormBody form = FormBody::parse (body);
        const ServiceRequest request { form.get ("requestData"), form.get ("email"), form.get ("password"), form.get ("search"),
                                       form.get ("version") };
        try
        {
            ServiceOutcome outcome = service.handle (request);
            reply = std::move (outcome.reply);
            summary = outcome.summary;
        }
        catch (const std::exception& e)
        {
            reply = makeErrorReply ("server error, try again later");
            summary = std::string ("failed: ") + e.what();
        }
        if (! request.version.empty())
            summary += " [client " + sanitiseClientText (request.version, 16) + "]";
    }
    const auto bytes = reply->toBytes();
    replyText = base64::encode (bytes.data(), bytes.size());
    return summary;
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
