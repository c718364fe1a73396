/*
 * Builds, serialises and parses preset-protocol messages, each a 16-byte header of four
 * little-endian int32 values followed by the payload. A client request goes through
 * buildRequestBytes, createRequestResponse and toBytes, and then has the raw description appended.
 * Received bytes pass through requestResponseFromBuffer and then one interpret function, which
 * turns error replies into exceptions. The server side uses makeReply and makeErrorReply. Small
 * helpers format versions and strip whitespace from address lookup bodies.
 */
#include "protocol/commonData.h"

#include "protocol/ProgramImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Caps the server text carried by a UserPresentException from a list reply.
constexpr std::size_t kMaxUserTextLength = 255;
constexpr int kOtherTextType = 9; // an old text reply kind, still read as text

// Every message built here starts with id 0 and the current protocol version.
std::unique_ptr<RequestResponse> newMessage (int type)
{
    auto message = std::make_unique<RequestResponse>();
    message->id = 0;
    message->type = type;
    message->protocolVersion = kRequestResponseProtocolVersion;
    return message;
}

void setPayload (RequestResponse& message, const void* data, std::size_t size)
{
    // A null pointer with a nonzero size becomes an empty payload, so assign never reads through
    // null.
    if (data == nullptr)
        size = 0;
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    message.data.assign (bytes, bytes + size);
    message.dataSize = static_cast<std::int32_t> (size);
}

bool isTextType (int type) noexcept
{
    return type == TEXT_MESSAGE || type == ERROR_MESSAGE_RESPONSE || type == kOtherTextType;
}
} // namespace

std::int32_t readInt32LE (const std::uint8_t* p) noexcept
{
    // The value is assembled byte by byte, so the result does not depend on host byte order: 10 00
    // 00 00 gives 16, and FF FF FF FF gives -1 through the signed cast.
    const std::uint32_t v = std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16)
                            | (std::uint32_t (p[3]) << 24);
    return static_cast<std::int32_t> (v);
}

void writeInt32LE (std::uint8_t* p, std::int32_t value) noexcept
{
    const auto v = static_cast<std::uint32_t> (value);
    p[0] = std::uint8_t (v);
    p[1] = std::uint8_t (v >> 8);
    p[2] = std::uint8_t (v >> 16);
    p[3] = std::uint8_t (v >> 24);
}

void RequestResponse::writeHeader (std::uint8_t* out) const noexcept
{
    // Wire order: id at byte 0, type at 4, protocolVersion at 8, dataSize at 12.
    writeInt32LE (out, id);
    writeInt32LE (out + 4, type);
    writeInt32LE (out + 8, protocolVersion);
    writeInt32LE (out + 12, dataSize);
}

std::vector<std::uint8_t> RequestResponse::toBytes() const
{
    // The length comes from data.size() while the header writes the dataSize field, so the two are
    // expected to agree.
    std::vector<std::uint8_t> bytes (kRequestResponseHeaderSize + data.size());
    writeHeader (bytes.data());
    std::copy (data.begin(), data.end(), bytes.begin() + kRequestResponseHeaderSize);
    return bytes;
}

std::string RequestResponse::payloadText (std::size_t maxChars) const
{
    // The read stays inside the payload even when it has no zero byte; a payload "abc\0def" gives
    // "abc".
    const std::size_t limit = std::min (data.size(), maxChars);
    std::size_t n = 0;
    while (n < limit && data[n] != 0)
        ++n;
    return std::string (reinterpret_cast<const char*> (data.data()), n);
}

std::unique_ptr<RequestResponse> createRequestResponse (int type, const void* data, std::size_t size,
                                                        const PresetMetaData* description)
{
    auto message = newMessage (type);
    switch (type)
    {
        case LIST_PRESETS:
            // The search description is the payload (and is appended again by the sender).
            if (description == nullptr)
                return nullptr;
            // The description's 1776 bytes become the payload; data and size are not used for this
            // type.
            setPayload (*message, description, sizeof (PresetMetaData));
            break;

        case DOWNLOAD_PRESET:
        case ASK_FOR_METADATA_REQUEST:
        case ASK_FOR_METADATA_RESPONSE:
            setPayload (*message, data, size);
            break;

        case UPLOAD_PRESET:
        case DELETE_PRESET:
            if (description == nullptr)
                return nullptr;
            std::printf ("metaData->author <%s>\n", fieldText (description->author).c_str());
            setPayload (*message, data, size);
            break;

        case TEXT_MESSAGE:
            // A size of 0 means data is a zero-terminated C string; strlen gives the length
            // without the terminator.
            if (size == 0 && data != nullptr)
                size = std::strlen (static_cast<const char*> (data));
            setPayload (*message, data, size);
            break;

        // These types carry no payload even when data is given.
        case OK_RESPONSE:
        case 10:
            break;

        // Other types get a message with header only and no payload.
        default:
            std::printf ("WTF!?!? wtf is this shit, hit default in creating request response and shit.\n");
            break;
    }
    return message;
}

std::optional<std::vector<std::uint8_t>> buildRequestBytes (int type, const void* data, std::size_t size,
                                                            const PresetMetaData* description)
{
    std::unique_ptr<RequestResponse> request;
    // For DOWNLOAD_PRESET the description becomes the payload and the caller's data and size are
    // ignored; it is not appended again below.
    if (type == DOWNLOAD_PRESET)
    {
        if (description == nullptr)
            return std::nullopt;
        request = createRequestResponse (DOWNLOAD_PRESET, description, sizeof (PresetMetaData), nullptr);
    }
    else
    {
        request = createRequestResponse (type, data, size, description);
    }
    if (request == nullptr)
        return std::nullopt;

    std::vector<std::uint8_t> bytes = request->toBytes();
    // For any other type given a description, its 1776 raw bytes follow the message outside the
    // dataSize count. An UPLOAD_PRESET with a 23758-byte image sends 16 + 23758 + 1776 = 41550
    // bytes; a LIST_PRESETS sends 16 + 1776 + 1776 = 3568.
    if (type != DOWNLOAD_PRESET && description != nullptr)
    {
        const auto* d = reinterpret_cast<const std::uint8_t*> (description);
        bytes.insert (bytes.end(), d, d + sizeof (PresetMetaData));
    }
    return bytes;
}

std::unique_ptr<RequestResponse> makeReply (int type, const void* data, std::size_t size)
{
    auto message = newMessage (type);
    setPayload (*message, data, size);
    return message;
}

std::unique_ptr<RequestResponse> makeErrorReply (const std::string& text)
{
    return makeReply (ERROR_MESSAGE_RESPONSE, text.data(), text.size());
}

std::unique_ptr<RequestResponse> requestResponseFromBuffer (const std::uint8_t* buffer, std::size_t bufferSize)
{
    if (buffer == nullptr || bufferSize < kRequestResponseHeaderSize)
        return nullptr;

    const std::int32_t type = readInt32LE (buffer + 4);
    const std::int32_t dataSize = readInt32LE (buffer + 12);
    // Type and size are checked before any allocation, so a bad header allocates nothing.
    if (type < kLowestAcceptedType || type > kHighestAcceptedType)
        return nullptr;
    if (dataSize < 0 || dataSize > kMaxRequestResponseDataSize)
        return nullptr;
    // The subtraction cannot wrap because bufferSize >= 16 was checked above. Bytes after the
    // payload, such as an appended description, are ignored.
    if (static_cast<std::size_t> (dataSize) > bufferSize - kRequestResponseHeaderSize)
        return nullptr;

    auto message = std::make_unique<RequestResponse>();
    message->id = readInt32LE (buffer);
    message->type = type;
    message->protocolVersion = readInt32LE (buffer + 8);
    message->dataSize = dataSize;
    message->data.assign (buffer + kRequestResponseHeaderSize, buffer + kRequestResponseHeaderSize + dataSize);
    return message;
}

// The reply is copied into a shared_ptr, so copying the exception is cheap and the reply stays
// alive while the exception propagates.
RequestResponseError::RequestResponseError (const RequestResponse& reply)
    : response (std::make_shared<const RequestResponse> (reply))
{
    // Only text-type replies with a payload fill the message; every other reply leaves what()
    // empty.
    if (isTextType (reply.type) && reply.dataSize > 0)
        message = reply.payloadText (kMaxTextLength);
}

std::vector<std::uint8_t> getPresetDataFromResponse (const RequestResponse& reply, int& size)
{
    // size is set before the type check, so the caller sees the reply's dataSize even when this
    // throws.
    size = reply.dataSize;
    if (reply.type != DOWNLOAD_PRESET_RESPONSE)
    {
        std::printf ("WARNING, wrong type of response in getPresetDataFromResponse, got type %i\n", reply.type);
        throw RequestResponseError (reply);
    }
    return reply.data;
}

std::vector<PresetMetaData> interpretListReply (const RequestResponse* reply)
{
    std::vector<PresetMetaData> records;
    if (reply == nullptr)
        return records;

    if (reply->type == ERROR_MESSAGE_RESPONSE)
        throw UserPresentException (reply->payloadText (kMaxUserTextLength));

    // A payload shorter than the 4-byte count, or any type other than 5 or 7, yields an empty
    // list.
    if (reply->type != LIST_PRESETS_RESPONSE || reply->data.size() < kListReplyCountSize)
        return records;

    // Never trust the count beyond what the payload holds.
    const std::int32_t claimed = readInt32LE (reply->data.data());
    // Example: a payload of 4 + 2 * 1776 = 3556 bytes claiming 40 records gives available 2 and
    // count 2; a claimed -3 gives 0.
    const std::size_t available = (reply->data.size() - kListReplyCountSize) / sizeof (PresetMetaData);
    const std::size_t count = claimed <= 0 ? 0 : std::min (static_cast<std::size_t> (claimed), available);

    records.resize (count);
    // memcpy is used because records sit at arbitrary, possibly unaligned offsets in the byte
    // vector.
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy (&records[i], reply->data.data() + kListReplyCountSize + i * sizeof (PresetMetaData),
                     sizeof (PresetMetaData));
    return records;
}

std::optional<std::vector<std::uint8_t>> interpretDownloadReply (const RequestResponse* reply, int& size)
{
    if (reply == nullptr)
        return std::nullopt;
    // Error replies are thrown here; any other wrong type is thrown inside
    // getPresetDataFromResponse after logging.
    if (reply->type == ERROR_MESSAGE_RESPONSE)
        throw RequestResponseError (*reply);
    return getPresetDataFromResponse (*reply, size);
}

bool interpretStoreReply (const RequestResponse* reply)
{
    if (reply == nullptr)
        return false;
    // Every type other than OK_RESPONSE throws, including error replies.
    if (reply->type != OK_RESPONSE)
        throw RequestResponseError (*reply);
    return true;
}

PresetMetaData interpretMetaDataReply (const RequestResponse* reply) noexcept
{
    PresetMetaData result = makeEmptyPresetMetaData();
    // Both the dataSize field and the actual payload length must equal 1776; any mismatch leaves
    // the zero-filled record.
    if (reply != nullptr && reply->type == ASK_FOR_METADATA_RESPONSE
        && reply->dataSize == static_cast<std::int32_t> (sizeof (PresetMetaData))
        && reply->data.size() == sizeof (PresetMetaData))
        std::memcpy (&result, reply->data.data(), sizeof result);
    return result;
}

std::string protocolVersionText (int programVersion)
{
    char buffer[32];
    // versionText returns buffer, and its text is copied into the std::string before buffer goes
    // out of scope.
    return solvane::image::versionText (programVersion, buffer, sizeof buffer);
}

std::string cleanServerAddress (const std::string& body)
{
    std::string host;
    host.reserve (body.size());
    for (const char c : body)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            host += c;
    return host;
}
