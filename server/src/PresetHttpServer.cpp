#include "PresetHttpServer.h"

#include "FormBody.h"
#include "LibraryPage.h"
#include "TextSanitising.h"
#include "page/PreviewPicture.h"
#include "protocol/Base64.h"
#include "protocol/PresetFileFormat.h"

namespace
{
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr int kNotFound = 404;
constexpr int kTooManyRequests = 429;
constexpr int kUnavailable = 503;

bool isHostCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Headers of the library's page and downloads: no script, no framing, no
// guessing of types, kept out of search engines' indexes.
void addWebHeaders (HttpReply& reply)
{
    reply.headers.emplace_back ("Content-Security-Policy", librarypage::kContentSecurityPolicy);
    reply.headers.emplace_back ("X-Content-Type-Options", "nosniff");
    reply.headers.emplace_back ("Referrer-Policy", "no-referrer");
    reply.headers.emplace_back ("Cache-Control", "no-store");
    reply.headers.emplace_back ("X-Robots-Tag", "noindex, nofollow");
}

// A preview changes only when its preset does: browsers may keep it a while.
void addPreviewCaching (HttpReply& reply)
{
    for (auto& [name, value] : reply.headers)
        if (name == "Cache-Control")
            value = "public, max-age=300";
}

// A media element learns an Ogg stream's length by reading its end, which it
// asks for with a Range header; without an answer it shows an estimate. One
// range of the resource is served (a reply never larger than the resource);
// several ranges, or a header that does not parse, get the whole resource.
void applySingleRange (HttpReply& reply, const std::string& header)
{
    reply.headers.emplace_back ("Accept-Ranges", "bytes");
    const std::string prefix = "bytes=";
    if (header.compare (0, prefix.size(), prefix) != 0 || header.find (',') != std::string::npos)
        return;
    const std::string spec = header.substr (prefix.size());
    const auto dash = spec.find ('-');
    if (dash == std::string::npos)
        return;
    const auto digits = [] (const std::string& t) { return ! t.empty() && t.size() <= 15 && t.find_first_not_of ("0123456789") == std::string::npos; };
    const std::string from = spec.substr (0, dash), to = spec.substr (dash + 1);
    const long long size = (long long) reply.body.size();
    long long first = 0, last = size - 1;
    if (from.empty())
    {
        if (! digits (to))
            return;
        first = std::max (0LL, size - std::stoll (to)); // the last N bytes
    }
    else
    {
        if (! digits (from) || (! to.empty() && ! digits (to)))
            return;
        first = std::stoll (from);
        if (! to.empty())
        {
            if (std::stoll (to) < first)
                return;
            last = std::min (last, std::stoll (to));
        }
    }
    if (first >= size)
    {
        reply.status = 416;
        reply.headers.emplace_back ("Content-Range", "bytes */" + std::to_string (size));
        reply.body.clear();
        return;
    }
    reply.status = 206;
    reply.headers.emplace_back ("Content-Range", "bytes " + std::to_string (first) + "-" + std::to_string (last) + "/" + std::to_string (size));
    reply.body = reply.body.substr ((std::size_t) first, (std::size_t) (last - first + 1));
}

HttpReply textReply (int status, std::string body, RequestLogEntry log)
{
    HttpReply reply;
    reply.status = status;
    reply.body = std::move (body);
    reply.log = std::move (log);
    return reply;
}
} // namespace

PresetHttpServer::PresetHttpServer (PresetService& s, std::string publicKeyText, HttpSettings httpSettings)
    : service (s), publicKey (std::move (publicKeyText)), settings (std::move (httpSettings)), limiter (settings.requestsPerSecond)
{
    HttpLimits limits = settings;
    limits.maxBodyBytes = kMaxBodyBytes;
    front = std::make_unique<HttpFront> (limits, routes());
}

PresetHttpServer::~PresetHttpServer()
{
    front->stop();
}

// Every address the server answers, in one place.
std::vector<HttpRoute> PresetHttpServer::routes()
{
    std::vector<HttpRoute> r;

    r.push_back ({ "GET", "/public_key", "public_key", false, false, [this] (const HttpRequest& req) {
                      if (! limiter.allow (HttpFront::networkOf (req.clientAddress)))
                          return textReply (kTooManyRequests, {}, { {}, "public_key", "refused: over the request rate", 0.0, {} });
                      return textReply (200, publicKey, { {}, "public_key", "ok", 0.0, {} });
                  } });

    r.push_back ({ "GET", "/solvaneKVServerAddress.php", "address_lookup", false, false, [this] (const HttpRequest& req) {
                      std::string host = settings.publicHost;
                      if (host.empty())
                          host = hostFromHeader (req.host);
                      if (host.empty())
                          host = settings.bindAddress;
                      return textReply (200, host, { {}, "address_lookup", "ok", 0.0, "answered " + host });
                  } });

    // For a load balancer or a monitor: 200 when the storage answers.
    r.push_back ({ "GET", "/health", "health", false, true, [this] (const HttpRequest&) {
                      try
                      {
                          service.checkHealth();
                          return textReply (200, "ok\n", { {}, "health", "ok", 0.0, {} });
                      }
                      catch (const std::exception& e)
                      {
                          return textReply (kUnavailable, "storage unavailable\n",
                                            { {}, "health", "error \"storage unavailable\"", 0.0, sanitiseClientText (e.what(), 300) });
                      }
                  } });

    // The library's web page and its downloads: public presets only, for anyone.
    r.push_back ({ "GET", "/", "library_page", false, true, [this] (const HttpRequest& req) {
                      HttpReply reply;
                      reply.contentType = kHtmlType;
                      addWebHeaders (reply);
                      if (! limiter.allow (HttpFront::networkOf (req.clientAddress)))
                      {
                          reply.status = kTooManyRequests;
                          reply.body = librarypage::renderProblem ("SolvaneKV presets", PresetService::kBusy);
                          reply.log = { {}, "library_page", "refused: over the request rate", 0.0, {} };
                          return reply;
                      }
                      const auto request = librarypage::parseRequest ([&req] (const std::string& key) { return req.parameter (key); });
                      const std::string summary = "search=\"" + sanitiseClientText (request.search, 160)
                                                  + "\" categories=" + std::to_string (request.categories)
                                                  + " offset=" + std::to_string (request.offset);
                      try
                      {
                          const PresetPage page = service.browsePublic (request.search, request.categories, request.offset,
                                                                        librarypage::kPresetsPerPage);
                          reply.body = librarypage::render (request, page, service.previewsOf (page));
                          reply.log = { {}, "library_page", "ok", 0.0, summary + " found " + std::to_string (page.presets.size()) + " of " + std::to_string (page.total) };
                      }
                      catch (const std::exception& e)
                      {
                          reply.status = kUnavailable;
                          reply.body = librarypage::renderProblem ("SolvaneKV presets",
                                                                   "The library cannot be read at the moment; try again later.");
                          reply.log = { {}, "library_page", "error \"storage unavailable\"", 0.0, summary + " failed: " + sanitiseClientText (e.what(), 300) };
                      }
                      return reply;
                  } });

    r.push_back ({ "GET", "/download", "library_download", false, true, [this] (const HttpRequest& req) {
                      HttpReply reply;
                      addWebHeaders (reply);
                      if (! limiter.allow (HttpFront::networkOf (req.clientAddress)))
                      {
                          reply.status = kTooManyRequests;
                          reply.body = std::string (PresetService::kBusy) + "\n";
                          reply.log = { {}, "library_download", "refused: over the request rate", 0.0, {} };
                          return reply;
                      }
                      const std::string author = req.parameter ("author");
                      const std::string name = req.parameter ("name");
                      const std::string summary = "\"" + sanitiseClientText (name, 160) + "\" by \"" + sanitiseClientText (author, 160) + "\"";
                      try
                      {
                          StoredPresetInfo info;
                          const auto image = service.downloadPublic (author, name, info);
                          if (! image.has_value())
                          {
                              reply.status = kNotFound;
                              reply.contentType = kHtmlType;
                              reply.body = librarypage::renderProblem ("preset not found", "There is no public preset of this name and author.");
                              reply.log = { {}, "library_download", "error \"preset not found\"", 0.0, summary };
                              return reply;
                          }
                          // A preset file as the plug-in writes one: the description, then the bytes exactly as uploaded.
                          const PresetMetaData description = describeStoredPreset (info, 0, 0);
                          const auto file = solvane::presetfile::join (description, image->data(), image->size());
                          reply.headers.emplace_back ("Content-Disposition", "attachment; filename=\"" + presetFileName (description) + "\"");
                          reply.contentType = "application/octet-stream";
                          reply.body.assign (file.begin(), file.end());
                          reply.log = { {}, "library_download", "ok", 0.0, summary + ", " + std::to_string (file.size()) + " bytes" };
                      }
                      catch (const std::exception& e)
                      {
                          reply.status = kUnavailable;
                          reply.body = "storage unavailable\n";
                          reply.log = { {}, "library_download", "error \"storage unavailable\"", 0.0, summary + " failed: " + sanitiseClientText (e.what(), 300) };
                      }
                      return reply;
                  } });

    // A preset's own page, and its preview: the audio and its picture.
    r.push_back ({ "GET", "/preset", "library_preset", false, true, [this] (const HttpRequest& req) {
                      return webResource (req, "library_preset", [this] (const std::string& author, const std::string& name, HttpReply& reply) {
                          StoredPresetInfo info;
                          if (! service.downloadPublic (author, name, info).has_value())
                              return false;
                          reply.contentType = kHtmlType;
                          reply.body = librarypage::renderPreset (info, service.previewPublic (author, name).has_value());
                          return true;
                      });
                  } });
    r.push_back ({ "GET", "/preview", "library_preview", false, true, [this] (const HttpRequest& req) {
                      return webResource (req, "library_preview", [this, &req] (const std::string& author, const std::string& name, HttpReply& reply) {
                          const auto preview = service.previewPublic (author, name);
                          if (! preview.has_value())
                              return false;
                          reply.contentType = "audio/ogg";
                          reply.body.assign (preview->audio.begin(), preview->audio.end());
                          addPreviewCaching (reply);
                          applySingleRange (reply, req.range);
                          return true;
                      });
                  } });
    r.push_back ({ "GET", "/preview.svg", "library_picture", false, true, [this] (const HttpRequest& req) {
                      return webResource (req, "library_picture", [this, &req] (const std::string& author, const std::string& name, HttpReply& reply) {
                          const auto preview = service.previewPublic (author, name);
                          if (! preview.has_value())
                              return false;
                          const bool large = req.parameter ("size") == "large";
                          reply.contentType = "image/svg+xml";
                          reply.body = preview::loudnessSvg (preview->profile, large ? librarypage::kLargePictureWidth : librarypage::kSmallPictureWidth,
                                                             large ? librarypage::kLargePictureHeight : librarypage::kSmallPictureHeight);
                          addPreviewCaching (reply);
                          return true;
                      });
                  } });

    r.push_back ({ "POST", "/synth_request", "synth_request", true, true, [this] (const HttpRequest& req) {
                      std::string replyText;
                      ServiceOutcome outcome = answer (req.clientAddress, req.body, replyText);
                      return textReply (200, std::move (replyText),
                                        { {}, outcome.type.empty() ? "synth_request" : outcome.type, outcome.outcome, 0.0, outcome.summary });
                  } });
    return r;
}

HttpReply PresetHttpServer::webResource (const HttpRequest& req, const char* type,
                                         const std::function<bool (const std::string&, const std::string&, HttpReply&)>& fill)
{
    HttpReply reply;
    addWebHeaders (reply);
    if (! limiter.allow (HttpFront::networkOf (req.clientAddress)))
    {
        reply.status = kTooManyRequests;
        reply.body = std::string (PresetService::kBusy) + "\n";
        reply.log = { {}, type, "refused: over the request rate", 0.0, {} };
        return reply;
    }
    const std::string author = req.parameter ("author");
    const std::string name = req.parameter ("name");
    const std::string summary = "\"" + sanitiseClientText (name, 160) + "\" by \"" + sanitiseClientText (author, 160) + "\"";
    try
    {
        if (! fill (author, name, reply))
        {
            reply = {};
            addWebHeaders (reply);
            reply.status = kNotFound;
            reply.contentType = kHtmlType;
            reply.body = librarypage::renderProblem ("not found", "There is no public preset of this name and author, or it has no preview yet.");
            reply.log = { {}, type, "error \"not found\"", 0.0, summary };
            return reply;
        }
        reply.log = { {}, type, "ok", 0.0, summary + ", " + std::to_string (reply.body.size()) + " bytes" };
    }
    catch (const std::exception& e)
    {
        reply = {};
        addWebHeaders (reply);
        reply.status = kUnavailable;
        reply.body = "storage unavailable\n";
        reply.log = { {}, type, "error \"storage unavailable\"", 0.0, summary + " failed: " + sanitiseClientText (e.what(), 300) };
    }
    return reply;
}

ServiceOutcome PresetHttpServer::answer (const std::string& clientAddress, const std::string& body, std::string& replyText)
{
    ServiceOutcome outcome;
    // Limits and budgets key on the client's network: an IPv6 client holds a whole /64.
    const std::string network = HttpFront::networkOf (clientAddress);
    if (! limiter.allow (network))
    {
        // Still a protocol reply, so the page can show why.
        outcome.reply = makeErrorReply (PresetService::kBusy);
        outcome.outcome = "refused: over the request rate";
    }
    else
    {
        const FormBody form = FormBody::parse (body);
        const ServiceRequest request { form.get ("requestData"), form.get ("email"), form.get ("password"), form.get ("search"),
                                       form.get ("version"), network };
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
    return front->start();
}

void PresetHttpServer::run()
{
    std::unique_lock<std::mutex> g (runLock);
    stopped.wait (g, [this] { return stopRequested; });
    g.unlock();
    front->stop();
}

void PresetHttpServer::stop()
{
    {
        std::lock_guard<std::mutex> g (runLock);
        stopRequested = true;
    }
    stopped.notify_all();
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
    host = header.substr (0, header.find (':'));
    if (host.empty() || host.size() > 253)
        return {};
    for (const char c : host)
        if (! isHostCharacter (c))
            return {};
    return host;
}
