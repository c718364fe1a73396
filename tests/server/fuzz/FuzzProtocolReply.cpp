// libFuzzer target: bytes from a preset server as the client meets them, both
// as a raw received buffer and as a reply body that goes through the base64
// decoder into the client's zero-filled 1 MiB buffer; then every way the
// client interprets a reply.
#include "protocol/Base64.h"
#include "protocol/commonData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

void interpret (const RequestResponse* reply)
{
    if (reply != nullptr)
    {
        require (reply->type >= 1 && reply->type <= 19);
        require (reply->dataSize >= 0 && reply->dataSize <= 0xFFFFF);
        require (reply->data.size() == static_cast<std::size_t> (reply->dataSize));
        const RequestResponseError error (*reply);
        require (error.text().size() <= RequestResponseError::kMaxTextLength);
    }

    try
    {
        const auto records = interpretListReply (reply);
        if (! records.empty())
            require (reply != nullptr && 4 + records.size() * sizeof (PresetMetaData) <= reply->data.size());
        for (const auto& m : records)
        {
            // Readers of unterminated fields must stay inside them.
            require (fieldText (m.name).size() <= sizeof m.name);
            require (fieldText (m.author).size() <= sizeof m.author);
            require (fieldText (m.lastModified).size() <= sizeof m.lastModified);
            (void) presetFileName (m);
            (void) categoriesToString (m.categories);
        }
        if (records.size() >= 2)
            (void) PresetMetaDataCompare (records[0], records[1]);
    }
    catch (const UserPresentException& e)
    {
        require (reply != nullptr && reply->type == ERROR_MESSAGE_RESPONSE);
        require (std::strlen (e.what()) <= 255);
    }

    int size = -12345;
    try
    {
        const auto bytes = interpretDownloadReply (reply, size);
        if (bytes.has_value())
            require (reply != nullptr && bytes->size() == static_cast<std::size_t> (size));
        else
            require (reply == nullptr && size == -12345);
    }
    catch (const RequestResponseError& e)
    {
        require (reply != nullptr && reply->type != DOWNLOAD_PRESET_RESPONSE);
    }

    try
    {
        require (interpretStoreReply (reply) == (reply != nullptr));
    }
    catch (const RequestResponseError&)
    {
        require (reply != nullptr && reply->type != OK_RESPONSE);
    }

    const PresetMetaData meta = interpretMetaDataReply (reply);
    if (reply == nullptr || reply->type != ASK_FOR_METADATA_RESPONSE)
        require (meta.programVersion == 0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The protocol's warnings go to standard output; keep the fuzzer's own output readable.
    if (std::freopen ("/dev/null", "w", stdout) == nullptr)
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The bytes as a received buffer of exactly this length.
    const auto direct = requestResponseFromBuffer (data, size);
    if (direct != nullptr)
        require (kRequestResponseHeaderSize + direct->data.size() <= size);
    interpret (direct.get());

    // The bytes as a reply body, the way the client reads one.
    static std::vector<std::uint8_t> receiveBuffer (kProtocolBufferSize);
    if (size > 0 && size < kProtocolBufferSize)
    {
        std::memset (receiveBuffer.data(), 0, receiveBuffer.size());
        bool overflow = false;
        const std::size_t decoded = base64::decode (std::string_view (reinterpret_cast<const char*> (data), size), receiveBuffer.data(),
                                                    receiveBuffer.size(), overflow);
        require (! overflow && decoded <= size * 3 / 4 + 3);
        const auto reply = requestResponseFromBuffer (receiveBuffer.data(), receiveBuffer.size());
        interpret (reply.get());
    }
    return 0;
}
