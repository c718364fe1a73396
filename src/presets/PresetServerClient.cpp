/*
 * Talks to the preset server over HTTP on the calling worker thread. Each request is built into a
 * zeroed 1 MiB send buffer, posted as base64 in a form together with the e-mail, the encoded
 * password and the program version, and the base64 reply is decoded into a 1 MiB receive buffer.
 * Each public request pairs sendRequest with takeReply, which parses and then clears that buffer;
 * post marks connectionFailed when no reply came back. The address lookup stores the server
 * address and then fetches and stores the server's public key through presetservice.
 */
#include "presets/PresetServerClient.h"

#include "protocol/ProgramImage.h"
#include "protocol/Base64.h"
#include "presets/HttpExchange.h"
#include "protocol/PasswordEncoding.h"
#include "protocol/PresetServerAddress.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace
{
constexpr const char* kRequestPath = "/synth_request";
constexpr const char* kPublicKeyPath = "/public_key";

// Reads a whole reply body, giving up once it reaches limit bytes. Returns
// false when no reply came back. A worker asked to stop (its page or its
// plug-in instance is going away) ends the exchange at once, as if the server
// had not answered.
bool fetchBody (const std::string& url, const std::vector<std::pair<std::string, std::string>>* form, std::string& body,
                std::size_t limit, int& statusCode)
{
    // Each exchange is bounded by connection, silence and total time, and its body by limit.
    HttpExchange::Limits limits;
    limits.connectMs = PresetServerClient::kConnectionTimeoutMs;
    limits.silenceMs = PresetServerClient::kSilenceTimeoutMs;
    limits.totalMs = PresetServerClient::kExchangeTimeoutMs;
    limits.bodyLimit = limit;
    HttpExchange::Reply reply;
    // The stop check reads the calling thread's exit flag; on a thread that is not a juce::Thread
    // it stays false.
    const auto outcome = HttpExchange::run (
        url, form, limits, [] { return juce::Thread::currentThreadShouldExit(); }, reply);
    if (outcome != HttpExchange::Outcome::replied)
        return false;
    statusCode = reply.statusCode;
    body = std::move (reply.body);
    return true;
}

bool isSuccessStatus (int statusCode) noexcept
{
    // Only 2xx codes count as success.
    return statusCode >= 200 && statusCode < 300;
}
} // namespace

PresetServerClient::PresetServerClient (std::string emailText, std::string passwordText)
    : email (std::move (emailText)),
      password (std::move (passwordText)),
      sendBuffer (new std::uint8_t[kProtocolBufferSize]()),
      receiveBuffer (new std::uint8_t[kProtocolBufferSize]())
{
}

PresetServerClient::~PresetServerClient() = default;

bool PresetServerClient::sendRequest (int type, const void* data, std::size_t size, const PresetMetaData* description)
{
    const auto request = buildRequestBytes (type, data, size, description);
    if (! request.has_value())
        throw UserPresentException ("problem sending to server");

    // The base64 text with its line feeds must fit a 1 MiB buffer as well.
    const std::size_t length = request->size();
    // A 900 KiB request fits the raw buffer, but its base64 text, about four thirds of that plus
    // line feeds, does not, so it is refused.
    if (length > kProtocolBufferSize || base64::encodedLength (length) > kProtocolBufferSize)
        throw UserPresentException ("preset too large to send");

    // Zeroed first, so every byte after the request is zero.
    std::memset (sendBuffer.get(), 0, kProtocolBufferSize);
    std::memcpy (sendBuffer.get(), request->data(), length);

    const bool isList = type == LIST_PRESETS;
    // For a list, data is the search text as a zero-terminated string; other types send no search
    // field.
    const std::string searchText = isList && data != nullptr ? std::string (static_cast<const char*> (data)) : std::string();
    return post (length, isList, searchText);
}

bool PresetServerClient::post (std::size_t requestLength, bool withSearch, const std::string& searchText)
{
    const std::string urlText = presetservice::serverUrl (kRequestPath);
    // An empty URL from serverUrl counts as a send failure.
    if (urlText.empty())
        throw UserPresentException ("problem sending to server");

    std::vector<std::pair<std::string, std::string>> form {
        { "requestData", base64::encode (sendBuffer.get(), requestLength) },
        { "email", email },
        { "password", presetservice::encodePassword (password) },
    };
    if (withSearch)
        form.emplace_back ("search", searchText);
    form.emplace_back ("version", protocolVersionText (solvane::image::kVersion));

    std::string body;
    int statusCode = 0;
    if (! fetchBody (urlText, &form, body, kProtocolBufferSize, statusCode))
    {
        // Only a missing reply sets connectionFailed; a reply with an error status returns false
        // and leaves the flag.
        connectionFailed = true;
        return false;
    }
    // A proxy's or web server's error page is not a protocol reply.
    if (! isSuccessStatus (statusCode) || body.empty() || body.size() >= kProtocolBufferSize)
        return false;

    // Zeroed first, so a reply shorter than the last leaves none of its bytes.
    std::memset (receiveBuffer.get(), 0, kProtocolBufferSize);
    bool overflow = false;
    base64::decode (body, receiveBuffer.get(), kProtocolBufferSize, overflow);
    return true;
}

std::unique_ptr<RequestResponse> PresetServerClient::takeReply()
{
    auto reply = requestResponseFromBuffer (receiveBuffer.get(), kProtocolBufferSize);
    std::memset (receiveBuffer.get(), 0, kProtocolBufferSize);
    return reply;
}

std::vector<PresetMetaData> PresetServerClient::listPresets (const std::string& searchText, std::int32_t categories,
                                                             std::int32_t offset)
{
    PresetMetaData search = makeEmptyPresetMetaData();
    search.categories = categories;
    search.listOffset = offset;

    const bool posted = sendRequest (LIST_PRESETS, searchText.c_str(), 0, &search);
    // takeReply runs before the check, so the receive buffer is cleared on both outcomes.
    auto reply = takeReply();
    if (! posted)
        return {};
    return interpretListReply (reply.get());
}

std::optional<std::vector<std::uint8_t>> PresetServerClient::downloadPreset (const PresetMetaData& description, int& size)
{
    sendRequest (DOWNLOAD_PRESET, nullptr, 0, &description);
    auto reply = takeReply();
    return interpretDownloadReply (reply.get(), size);
}

bool PresetServerClient::uploadPreset (const void* bytes, std::size_t size, const PresetMetaData& description)
{
    sendRequest (UPLOAD_PRESET, bytes, size, &description);
    auto reply = takeReply();
    // A reply that cannot be parsed counts as a connection failure for an upload, as for a
    // deletion.
    if (reply == nullptr)
    {
        connectionFailed = true;
        return false;
    }
    return interpretStoreReply (reply.get());
}

bool PresetServerClient::deletePreset (const PresetMetaData& description)
{
    sendRequest (DELETE_PRESET, nullptr, 0, &description);
    auto reply = takeReply();
    if (reply == nullptr)
    {
        connectionFailed = true;
        return false;
    }
    return interpretStoreReply (reply.get());
}

std::shared_ptr<PresetMetaData> PresetServerClient::askForMetaData()
{
    const PresetMetaData zeros = makeEmptyPresetMetaData();
    // The metadata request sends an empty description as its data and no description of its own.
    const bool posted = sendRequest (ASK_FOR_METADATA_REQUEST, &zeros, sizeof zeros, nullptr);
    if (! posted)
        connectionFailed = true;
    auto reply = takeReply();
    return std::make_shared<PresetMetaData> (interpretMetaDataReply (reply.get()));
}

bool PresetServerClient::fetchServerPublicKey()
{
    const std::string urlText = presetservice::serverUrl (kPublicKeyPath);
    std::string body;
    int statusCode = 0;
    std::string key;
    // With no URL nothing is fetched, and the empty key below is stored.
    const bool fetched = ! urlText.empty() && fetchBody (urlText, nullptr, body, kProtocolBufferSize, statusCode);
    // A lookup stopped half way learnt nothing: the key other pages use stays.
    if (juce::Thread::currentThreadShouldExit())
        return false;
    if (fetched && isSuccessStatus (statusCode))
    {
        key = juce::String (body).trim().toStdString();
        if (! presetservice::isUsablePublicKeyText (key))
            key.clear();
    }
    // Stored even when empty, so after a completed but failed lookup pages no longer use a key
    // from an earlier one.
    presetservice::setServerPublicKey (key);
    return ! key.empty();
}

bool PresetServerClient::lookUpServerAddress()
{
    std::string body;
    int statusCode = 0;
    const bool fetched = fetchBody (presetservice::getAddressLookupUrl(), nullptr, body, kProtocolBufferSize, statusCode);
    if (juce::Thread::currentThreadShouldExit())
        return false;
    // A failed fetch clears the body, so cleanServerAddress receives empty text.
    if (! fetched || ! isSuccessStatus (statusCode))
        body.clear();

    presetservice::setServerAddress (cleanServerAddress (body));
    // The lookup counts as succeeded only when a usable public key was stored as well.
    return fetchServerPublicKey();
}
