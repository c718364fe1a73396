#pragma once
// The preset protocol's message unit, shared by the plug-in's client and the
// preset server. Pure byte handling: no framework types, so every parser here
// can be fuzzed on its own.
#include "protocol/UserPresentException.h"
#include "protocol/PresetMetaData.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Message types. The numbers are fixed by the protocol.
enum RequestResponseType : std::int32_t
{
    LIST_PRESETS = 1,
    DOWNLOAD_PRESET = 2,
    UPLOAD_PRESET = 3,
    TEXT_MESSAGE = 4,
    LIST_PRESETS_RESPONSE = 5,
    DOWNLOAD_PRESET_RESPONSE = 6,
    ERROR_MESSAGE_RESPONSE = 7,
    OK_RESPONSE = 8,
    DELETE_PRESET = 11,
    ASK_FOR_METADATA_REQUEST = 13,
    ASK_FOR_METADATA_RESPONSE = 14
};

constexpr std::size_t kRequestResponseHeaderSize = 16;
constexpr std::int32_t kRequestResponseProtocolVersion = 1;
// Both buffers of a client, and the largest text a reply may have.
constexpr std::size_t kProtocolBufferSize = 1048576;
constexpr std::int32_t kMaxRequestResponseDataSize = 0xFFFFF;
constexpr std::int32_t kLowestAcceptedType = 1;
constexpr std::int32_t kHighestAcceptedType = 19;
// How many list records the presets page shows per page and the server sends.
constexpr int kPresetsPerListPage = 40;
constexpr std::size_t kListReplyCountSize = 4;

// One message: a 16-byte little-endian header (id, type, protocolVersion,
// dataSize) and dataSize payload bytes.
struct RequestResponse
{
    std::int32_t id = 0;
    std::int32_t type = 0;
    std::int32_t protocolVersion = kRequestResponseProtocolVersion;
    std::int32_t dataSize = 0;
    std::vector<std::uint8_t> data; // exactly dataSize bytes

    void writeHeader (std::uint8_t* out) const noexcept;
    // Header followed by the payload: the wire form of a reply.
    std::vector<std::uint8_t> toBytes() const;
    // The payload up to its first zero byte, at most maxChars characters.
    std::string payloadText (std::size_t maxChars) const;
};

// Builds a message as the client sends it (id 0, protocol version 1); returns
// nothing when the type needs a description that was not given.
std::unique_ptr<RequestResponse> createRequestResponse (int type, const void* data, std::size_t size,
                                                        const PresetMetaData* description);

// A reply as the server sends it, with exactly these payload bytes.
std::unique_ptr<RequestResponse> makeReply (int type, const void* data, std::size_t size);
std::unique_ptr<RequestResponse> makeErrorReply (const std::string& text);

// Parses received bytes: the header is accepted only for types 1..19 and
// dataSize 0..0xFFFFF whose payload fits in the buffer after the header.
std::unique_ptr<RequestResponse> requestResponseFromBuffer (const std::uint8_t* buffer, std::size_t bufferSize);

// An exception carrying a server reply and, for text replies, its first
// 127 characters.
class RequestResponseError : public std::exception
{
public:
    static constexpr std::size_t kMaxTextLength = 127;

    explicit RequestResponseError (const RequestResponse& reply);

    const char* what() const noexcept override { return message.c_str(); }
    const std::string& text() const noexcept { return message; }
    const RequestResponse& reply() const noexcept { return *response; }

private:
    std::string message;
    std::shared_ptr<const RequestResponse> response;
};

// The preset bytes of a DOWNLOAD_PRESET_RESPONSE; size is set to dataSize for
// every reply. Other types are logged and thrown as RequestResponseError.
std::vector<std::uint8_t> getPresetDataFromResponse (const RequestResponse& reply, int& size);

// How the client reads each kind of reply (nullptr = no message parsed).
// List: type 7 throws UserPresentException with the server's text (at most 255
// characters); type 5 yields min(count, (dataSize - 4) / 1776) records; anything
// else yields none.
std::vector<PresetMetaData> interpretListReply (const RequestResponse* reply);
// Download: nothing without a message; type 7 throws RequestResponseError;
// otherwise getPresetDataFromResponse.
std::optional<std::vector<std::uint8_t>> interpretDownloadReply (const RequestResponse* reply, int& size);
// Upload and delete: true for OK_RESPONSE, false when there was no message;
// any other type throws RequestResponseError.
bool interpretStoreReply (const RequestResponse* reply);
// Metadata: the record of a type-14 reply of exactly 1776 bytes, else zeros.
PresetMetaData interpretMetaDataReply (const RequestResponse* reply) noexcept;

// The bytes a client sends for one request: header, payload and, for the types
// that carry one, the description appended. A DOWNLOAD_PRESET request sends the
// description as its payload. Nothing when the message cannot be built.
std::optional<std::vector<std::uint8_t>> buildRequestBytes (int type, const void* data, std::size_t size,
                                                            const PresetMetaData* description);

// Whether a request of this type carries the description after its payload.
constexpr bool requestCarriesDescription (int type) noexcept
{
    return type == LIST_PRESETS || type == UPLOAD_PRESET || type == DELETE_PRESET;
}

// The "version" form field: "1.3" for 103, "beta 99" for 99.
std::string protocolVersionText (int programVersion);

// The host text of an address lookup reply with line feeds, carriage
// returns, spaces and tabs removed.
std::string cleanServerAddress (const std::string& body);

// Reads and writes little-endian int32 values inside byte records.
std::int32_t readInt32LE (const std::uint8_t* p) noexcept;
void writeInt32LE (std::uint8_t* p, std::int32_t v) noexcept;
