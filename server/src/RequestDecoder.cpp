#include "RequestDecoder.h"

#include "protocol/Base64.h"

#include <cstring>
#include <memory>

namespace
{
RequestDecoding failure (const char* text)
{
    RequestDecoding d;
    d.error = text;
    return d;
}

PresetMetaData descriptionAt (const std::uint8_t* bytes)
{
    PresetMetaData m;
    std::memcpy (&m, bytes, sizeof m);
    return m;
}
} // namespace

RequestDecoding decodeRequest (std::string_view requestDataText)
{
    std::vector<std::uint8_t> bytes (std::min (kMaxDecodedRequestSize, requestDataText.size() / 4 * 3 + 3));
    bool overflow = false;
    bytes.resize (base64::decode (requestDataText, bytes.data(), bytes.size(), overflow));
    if (overflow)
        return failure ("request too large");

    auto message = requestResponseFromBuffer (bytes.data(), bytes.size());
    if (message == nullptr)
        return failure ("malformed request");
    if (message->protocolVersion != kRequestResponseProtocolVersion)
        return failure ("unsupported protocol version");

    const std::size_t payloadEnd = kRequestResponseHeaderSize + message->data.size();
    const bool hasAppendedDescription = bytes.size() >= payloadEnd + sizeof (PresetMetaData);

    DecodedRequest request;
    request.type = message->type;
    switch (message->type)
    {
        case LIST_PRESETS:
        case DOWNLOAD_PRESET:
            if (message->data.size() != sizeof (PresetMetaData))
                return failure ("malformed request");
            request.description = descriptionAt (message->data.data());
            break;

        case UPLOAD_PRESET:
        case DELETE_PRESET:
            if (! hasAppendedDescription)
                return failure ("malformed request");
            request.description = descriptionAt (bytes.data() + payloadEnd);
            request.payload = std::move (message->data);
            break;

        case ASK_FOR_METADATA_REQUEST:
            break;

        default:
            return failure ("unsupported request");
    }

    RequestDecoding d;
    d.request = std::move (request);
    return d;
}
