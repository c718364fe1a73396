#pragma once
#include "protocol/commonData.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One client request as the server reads it from the "requestData" field.
struct DecodedRequest
{
    int type = 0;
    std::vector<std::uint8_t> payload;
    std::optional<PresetMetaData> description; // the search, wanted or stored preset
};

// The outcome of decoding: a request, or the error text the client is sent.
struct RequestDecoding
{
    std::optional<DecodedRequest> request;
    std::string error;
};

// Largest decoded request the server accepts: the client's own buffer size.
constexpr std::size_t kMaxDecodedRequestSize = kProtocolBufferSize;

// Decodes base64 request text and checks the message against what each type
// must carry: LIST_PRESETS and DOWNLOAD_PRESET a 1776-byte description as
// payload, UPLOAD_PRESET and DELETE_PRESET a description appended after the
// payload, ASK_FOR_METADATA_REQUEST anything. Other types are refused.
RequestDecoding decodeRequest (std::string_view requestDataText);
