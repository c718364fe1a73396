#pragma once
#include "protocol/commonData.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One round trip at a time with the preset server. A worker creates a client
// for its job and destroys it with the job; each operation posts exactly one
// request. Every operation may throw what sendRequest throws
// (UserPresentException "problem sending to server" without a server address).
class PresetServerClient
{
public:
    PresetServerClient (std::string email, std::string password);
    ~PresetServerClient();

    PresetServerClient (const PresetServerClient&) = delete;
    PresetServerClient& operator= (const PresetServerClient&) = delete;

    // The descriptions of one result page (possibly none); an error reply
    // becomes a UserPresentException with the server's text.
    std::vector<PresetMetaData> listPresets (const std::string& searchText, std::int32_t categories, std::int32_t offset);

    // The preset bytes as uploaded, or nothing when no reply was obtained
    // (size then stays untouched). Error replies throw RequestResponseError.
    std::optional<std::vector<std::uint8_t>> downloadPreset (const PresetMetaData& description, int& size);

    // True once the server stored (or deleted) the preset. Without any reply
    // connectionFailed is set and the result is false; any reply other than
    // OK_RESPONSE throws RequestResponseError.
    bool uploadPreset (const void* bytes, std::size_t size, const PresetMetaData& description);
    bool deletePreset (const PresetMetaData& description);

    // The server's description of itself (its newest programVersion); zeros
    // when it did not answer with one.
    std::shared_ptr<PresetMetaData> askForMetaData();

    // Builds the request into the send buffer, posts it and decodes the reply
    // into the receive buffer. False when no usable reply body came back.
    bool sendRequest (int type, const void* data, std::size_t size, const PresetMetaData* description);

    // The address lookup: GET the lookup page, store its host (white space
    // removed, also when empty), then fetch the server's public key. True
    // only when a key was obtained.
    static bool lookUpServerAddress();
    // GET the public key of the current server; stores it, or the empty text
    // on any failure. True when a usable key was stored.
    static bool fetchServerPublicKey();

    bool connectionFailed = false;
    std::string email;
    std::string password;

    // How long a connection attempt may take before it counts as failed, the
    // longest silence of the server in the middle of an exchange, and the
    // longest exchange. A worker asked to stop ends its exchange at once.
    static constexpr int kConnectionTimeoutMs = 10000;
    static constexpr int kSilenceTimeoutMs = 15000;
    static constexpr int kExchangeTimeoutMs = 60000;

private:
    bool post (std::size_t requestLength, bool withSearch, const std::string& searchText);
    // Parses the receive buffer and clears it again.
    std::unique_ptr<RequestResponse> takeReply();

    std::unique_ptr<std::uint8_t[]> sendBuffer;
    std::unique_ptr<std::uint8_t[]> receiveBuffer;
};
