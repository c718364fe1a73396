/*
 * Builds real client requests with buildRequestBytes, base64-encodes them as a client would send
 * them, and feeds them to decodeRequest. Each request type must come back with its type, payload
 * size and optional description intact. Every refusal must give one exact error string, so callers
 * and tests can match it. Broken requests are made by editing little-endian header fields of good
 * ones.
 */
#include "RequestDecoder.h"

#include "protocol/Base64.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
std::string encoded (const std::vector<std::uint8_t>& bytes)
{
    return base64::encode (bytes.data(), bytes.size());
}

std::vector<std::uint8_t> request (int type, const void* data, std::size_t size, const PresetMetaData* description)
{
    // Standard output written while the request is built is captured and thrown away.
    testing::internal::CaptureStdout();
    auto bytes = buildRequestBytes (type, data, size, description);
    testing::internal::GetCapturedStdout();
    return *bytes;
}
} // namespace

TEST (RequestDecoder, EveryClientRequestDecodes)
{
    PresetMetaData d = makeEmptyPresetMetaData();
    setFieldText (d.name, "Pad");
    setFieldText (d.author, "ann@example.org");
    d.categories = 4;
    d.listOffset = 40;
    const std::vector<std::uint8_t> image (23758, 7);
    const PresetMetaData zeros = makeEmptyPresetMetaData();

    struct Case
    {
        int type;
        std::vector<std::uint8_t> bytes;
        std::size_t payloadSize;
        bool hasDescription;
    };
    // The metadata request sends a zeroed PresetMetaData as its data and no description, yet it
    // must decode with an empty payload and no description.
    const Case cases[] = {
        { LIST_PRESETS, request (LIST_PRESETS, "", 0, &d), 0, true },
        { DOWNLOAD_PRESET, request (DOWNLOAD_PRESET, nullptr, 0, &d), 0, true },
        { UPLOAD_PRESET, request (UPLOAD_PRESET, image.data(), image.size(), &d), image.size(), true },
        { DELETE_PRESET, request (DELETE_PRESET, nullptr, 0, &d), 0, true },
        { ASK_FOR_METADATA_REQUEST, request (ASK_FOR_METADATA_REQUEST, &zeros, sizeof zeros, nullptr), 0, false },
    };
    for (const auto& c : cases)
    {
        const auto decoding = decodeRequest (encoded (c.bytes));
        ASSERT_TRUE (decoding.request.has_value()) << c.type << ": " << decoding.error;
        EXPECT_EQ (decoding.request->type, c.type);
        EXPECT_EQ (decoding.request->payload.size(), c.payloadSize);
        ASSERT_EQ (decoding.request->description.has_value(), c.hasDescription);
        if (c.hasDescription)
        {
            EXPECT_EQ (fieldText (decoding.request->description->name), "Pad");
            EXPECT_EQ (decoding.request->description->categories, 4);
            EXPECT_EQ (decoding.request->description->listOffset, 40);
        }
    }
}

TEST (RequestDecoder, RefusesWhatNoClientSends)
{
    PresetMetaData d = makeEmptyPresetMetaData();
    auto upload = request (UPLOAD_PRESET, "abc", 3, &d);
    auto truncatedUpload = upload;
    // The upload's description is one byte short, which is too little to hold it, so the request
    // is malformed.
    truncatedUpload.resize (upload.size() - 1); // description one byte short

    auto shortList = request (DOWNLOAD_PRESET, nullptr, 0, &d);
    // Overwrites the 32-bit little-endian field at byte 12 with a value the decoder must reject as
    // malformed.
    writeInt32LE (shortList.data() + 12, 1775);

    auto otherVersion = request (DELETE_PRESET, nullptr, 0, &d);
    // The field at byte 8 is the protocol version, as the error expected for the value 2 shows.
    writeInt32LE (otherVersion.data() + 8, 2);

    auto replyType = request (DELETE_PRESET, nullptr, 0, &d);
    // The field at byte 4 holds the message type, and a response type sent as a request is refused
    // as unsupported.
    writeInt32LE (replyType.data() + 4, LIST_PRESETS_RESPONSE);

    struct Case
    {
        std::string text, error;
    };
    // "AAAA" decodes to only three zero bytes. A very long text gives "request too large" and not
    // "malformed", so the size is judged before any decoding.
    const Case cases[] = {
        { "", "malformed request" },
        { "AAAA", "malformed request" },
        { encoded (truncatedUpload), "malformed request" },
        { encoded (shortList), "malformed request" },
        { encoded (otherVersion), "unsupported protocol version" },
        { encoded (replyType), "unsupported request" },
        { std::string (1500000, 'A'), "request too large" },
    };
    for (const auto& c : cases)
    {
        const auto decoding = decodeRequest (c.text);
        EXPECT_FALSE (decoding.request.has_value()) << c.error;
        EXPECT_EQ (decoding.error, c.error);
    }
}
