/*
 * Tests the preset protocol's binary messages, each a 16-byte little-endian header of id, type,
 * protocol version and data size followed by the payload. The tests cover building requests per
 * type, turning a received buffer back into a message under range checks, error replies that carry
 * text, the readers for list, download, store and metadata replies, and two text helpers. The
 * helpers in the anonymous namespace write headers and payloads byte by byte, so each check
 * compares against a layout built independently of the code under test. Stdout is captured around
 * calls that print log lines, so the expected text can be checked or the noise discarded.
 */
#include "protocol/commonData.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Reads a little-endian 32-bit field at a byte offset. Header fields sit at offset 4 (type) and 12
// (data size), and description fields sit at 16 plus their offset inside the record.
std::int32_t int32At (const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return readInt32LE (bytes.data() + offset);
}

// Starts from the empty record so every other field is zero, which keeps the byte-wise memcmp
// comparisons below deterministic.
PresetMetaData descriptionBy (const std::string& author, const std::string& name)
{
    PresetMetaData m = makeEmptyPresetMetaData();
    setFieldText (m.author, author);
    setFieldText (m.name, name);
    return m;
}

// A received buffer as a client holds it: the header and payload at the start
// of a zero-filled 1 MiB area.
std::vector<std::uint8_t> receivedBuffer (std::int32_t type, std::int32_t dataSize, const std::vector<std::uint8_t>& payload = {})
{
    // The data size is written independently of the payload's length, so a test can claim a size
    // that the bytes never carry.
    std::vector<std::uint8_t> buffer (kProtocolBufferSize, 0);
    // The header fields go in wire order: id 77 at 0, type at 4, protocol version 1 at 8, data
    // size at 12. The payload starts at 16.
    writeInt32LE (buffer.data(), 77);
    writeInt32LE (buffer.data() + 4, type);
    writeInt32LE (buffer.data() + 8, 1);
    writeInt32LE (buffer.data() + 12, dataSize);
    std::copy (payload.begin(), payload.end(), buffer.begin() + 16);
    return buffer;
}

// The reply is copied out of the returned pointer into a value, so tests can pass its address or
// hand it to an exception. The text goes in without a terminator.
RequestResponse textReply (int type, const std::string& text)
{
    return *makeReply (type, text.data(), text.size());
}

// The payload is a 4-byte record count followed by 1776-byte description records, packed only
// while a whole record fits. For example, a size of 3556 (4 + 2 * 1776) holds records 0 and 1,
// while 3555 holds only record 0.
std::vector<std::uint8_t> listPayload (std::int32_t claimedCount, std::size_t payloadSize)
{
    std::vector<std::uint8_t> payload (payloadSize, 0);
    writeInt32LE (payload.data(), claimedCount);
    for (std::size_t i = 0; 4 + (i + 1) * 1776 <= payloadSize; ++i)
    {
        auto record = descriptionBy ("author" + std::to_string (i), "preset" + std::to_string (i));
        // Records are copied as the structure's raw bytes, so the reader under test sees them
        // exactly as they lie in memory.
        std::memcpy (payload.data() + 4 + i * 1776, &record, sizeof record);
    }
    return payload;
}
} // namespace

// The id 0x01020304 must appear as 4, 3, 2, 1, and the type, version 1 and data size 2 follow in
// the same order. With the 2-byte text this makes 16 + 2 = 18 bytes.
TEST (RequestResponse, HeaderIsLittleEndianInFieldOrder)
{
    const std::string text = "hi";
    auto message = makeReply (TEXT_MESSAGE, text.data(), text.size());
    message->id = 0x01020304;
    const auto bytes = message->toBytes();
    ASSERT_EQ (bytes.size(), 18u);
    const std::uint8_t expectedHeader[16] = { 4, 3, 2, 1, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0 };
    EXPECT_EQ (std::memcmp (bytes.data(), expectedHeader, 16), 0);
    EXPECT_EQ (bytes[16], 'h');
    EXPECT_EQ (bytes[17], 'i');
}

// The payload's source depends on the type. A list request takes its 1776 bytes from the
// description, not from the data. A text message of size 0 measures the text itself, giving 5 for
// "hello". The delete, OK, response and unknown types get an empty payload even when data is
// given.
TEST (CreateRequestResponse, PayloadPerType)
{
    const auto description = descriptionBy ("ann@example.org", "Pad");
    const std::uint8_t data[5] = { 9, 8, 7, 6, 5 };
    const char* text = "hello";

    struct Case
    {
        int type;
        const void* data;
        std::size_t size;
        const PresetMetaData* description;
        std::int32_t expectedSize;
        const void* expectedPayload;
    };
    const Case cases[] = {
        { LIST_PRESETS, nullptr, 0, &description, 1776, &description },
        { DOWNLOAD_PRESET, &description, 1776, nullptr, 1776, &description },
        { ASK_FOR_METADATA_REQUEST, data, 5, nullptr, 5, data },
        { ASK_FOR_METADATA_RESPONSE, data, 3, nullptr, 3, data },
        { UPLOAD_PRESET, data, 5, &description, 5, data },
        { DELETE_PRESET, nullptr, 0, &description, 0, nullptr },
        { TEXT_MESSAGE, data, 4, nullptr, 4, data },
        { TEXT_MESSAGE, text, 0, nullptr, 5, text }, // size 0: the text without terminator
        { OK_RESPONSE, data, 5, nullptr, 0, nullptr },
        { 10, data, 5, nullptr, 0, nullptr },
        { LIST_PRESETS_RESPONSE, data, 5, nullptr, 0, nullptr }, // replies are never built here
        { 99, data, 5, nullptr, 0, nullptr },
    };
    for (const auto& c : cases)
    {
        // Building a message may print a log line, as the LogLines test shows, so the output is
        // captured and thrown away to keep the test log quiet.
        testing::internal::CaptureStdout();
        auto message = createRequestResponse (c.type, c.data, c.size, c.description);
        testing::internal::GetCapturedStdout();
        // Even the unknown types 10 and 99 yield a message, so only an empty payload marks them.
        ASSERT_NE (message, nullptr) << c.type;
        EXPECT_EQ (message->id, 0);
        EXPECT_EQ (message->type, c.type);
        EXPECT_EQ (message->protocolVersion, 1);
        EXPECT_EQ (message->dataSize, c.expectedSize) << c.type;
        ASSERT_EQ (message->data.size(), static_cast<std::size_t> (c.expectedSize));
        if (c.expectedSize > 0)
        {
            EXPECT_EQ (std::memcmp (message->data.data(), c.expectedPayload, (std::size_t) c.expectedSize), 0) << c.type;
        }
    }
}

// List, upload and delete requests give no message at all when the description is null.
TEST (CreateRequestResponse, DescriptionRequiredForListUploadDelete)
{
    const std::uint8_t data[4] = {};
    for (const int type : { LIST_PRESETS, UPLOAD_PRESET, DELETE_PRESET })
        EXPECT_EQ (createRequestResponse (type, data, sizeof data, nullptr), nullptr) << type;
}

// Only the upload and the unknown-type path are checked here, and each prints exactly one line.
TEST (CreateRequestResponse, LogLines)
{
    const auto description = descriptionBy ("ann@example.org", "Pad");
    testing::internal::CaptureStdout();
    createRequestResponse (UPLOAD_PRESET, nullptr, 0, &description);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "metaData->author <ann@example.org>\n");

    testing::internal::CaptureStdout();
    createRequestResponse (42, nullptr, 0, nullptr);
    EXPECT_EQ (testing::internal::GetCapturedStdout(),
               "WTF!?!? wtf is this shit, hit default in creating request response and shit.\n");
}

TEST (BuildRequestBytes, SizesAndAppendedDescription)
{
    // A search for "pads" on the first page.
    PresetMetaData search = makeEmptyPresetMetaData();
    search.categories = 4;
    search.listOffset = 0;
    // A list request is 16 + 1776 + 1776 = 3568 bytes. The search description is both the payload
    // (data size 1776) and appended again after it, so categories (at offset 752) and listOffset
    // (at 756) appear in both copies, at 16 + and at 1792 + (16 + 1776).
    auto list = buildRequestBytes (LIST_PRESETS, "", 0, &search);
    ASSERT_TRUE (list.has_value());
    ASSERT_EQ (list->size(), 3568u);
    EXPECT_EQ (int32At (*list, 4), LIST_PRESETS);
    EXPECT_EQ (int32At (*list, 12), 1776);
    EXPECT_EQ (int32At (*list, 16 + 752), 4);
    EXPECT_EQ (int32At (*list, 16 + 756), 0);
    EXPECT_EQ (int32At (*list, 1792 + 752), 4);
    EXPECT_EQ (int32At (*list, 1792 + 756), 0);

    // Paging moves the offset in both copies at once.
    search.listOffset = 40;
    list = buildRequestBytes (LIST_PRESETS, "", 0, &search);
    EXPECT_EQ (int32At (*list, 16 + 756), 40);
    EXPECT_EQ (int32At (*list, 1792 + 756), 40);

    testing::internal::CaptureStdout();
    const auto description = descriptionBy ("ann@example.org", "Pad");
    const std::vector<std::uint8_t> image (23758, 0x3C);
    const auto download = buildRequestBytes (DOWNLOAD_PRESET, nullptr, 0, &description);
    const auto remove = buildRequestBytes (DELETE_PRESET, nullptr, 0, &description);
    const auto upload = buildRequestBytes (UPLOAD_PRESET, image.data(), image.size(), &description);
    const PresetMetaData zeros = makeEmptyPresetMetaData();
    const auto meta = buildRequestBytes (ASK_FOR_METADATA_REQUEST, &zeros, sizeof zeros, nullptr);
    testing::internal::GetCapturedStdout();

    // The upload is 16 + 23758 + 1776 bytes, with the description placed after the image and the
    // data size counting the image only. The metadata request carries its zero record as a
    // 1776-byte payload with nothing appended.
    ASSERT_TRUE (download && remove && upload && meta);
    EXPECT_EQ (download->size(), 1792u);
    EXPECT_EQ (remove->size(), 1792u);
    EXPECT_EQ (upload->size(), 16u + 23758u + 1776u);
    EXPECT_EQ (meta->size(), 1792u);
    EXPECT_EQ (int32At (*remove, 12), 0); // the delete request's description is appended, not its payload
    EXPECT_EQ (int32At (*upload, 12), 23758);
    EXPECT_EQ (std::memcmp (download->data() + 16, &description, 1776), 0);
    EXPECT_EQ (std::memcmp (remove->data() + 16, &description, 1776), 0);
    EXPECT_EQ (std::memcmp (upload->data() + 16 + 23758, &description, 1776), 0);
    EXPECT_EQ (upload->at (16), 0x3C);

    // A download needs a description, and without one no bytes are built.
    EXPECT_FALSE (buildRequestBytes (DOWNLOAD_PRESET, nullptr, 0, nullptr).has_value());
}

// A type is accepted only from 1 through 19. The data size must be non-negative and fit after the
// 16-byte header: kProtocolBufferSize - 16 passes and one byte more fails.
TEST (RequestResponseFromBuffer, RangeChecks)
{
    struct Case
    {
        std::int32_t type, dataSize;
        bool accepted;
    };
    const Case cases[] = {
        { 0, 0, false },
        { 1, 0, true },
        { 19, 0, true },
        { 20, 0, false },
        { -1, 0, false },
        { 8, -1, false },
        { 6, 0x100000, false },
        { 6, 0xFFFFF, false }, // does not fit after the header
        { 6, (std::int32_t) (kProtocolBufferSize - 16), true },
        { 6, (std::int32_t) (kProtocolBufferSize - 15), false },
        { 5, 3556, true },
    };
    for (const auto& c : cases)
    {
        // The payload is left empty, so only the header decides acceptance and the copied data is
        // zeros.
        const auto buffer = receivedBuffer (c.type, c.dataSize);
        auto message = requestResponseFromBuffer (buffer.data(), buffer.size());
        EXPECT_EQ (message != nullptr, c.accepted) << c.type << " " << c.dataSize;
        if (message != nullptr)
        {
            EXPECT_EQ (message->id, 77);
            EXPECT_EQ (message->type, c.type);
            EXPECT_EQ (message->dataSize, c.dataSize);
            EXPECT_EQ (message->data.size(), static_cast<std::size_t> (c.dataSize));
        }
    }
}

TEST (RequestResponseFromBuffer, CopiesExactlyDataSizeBytesAndHonoursShortBuffers)
{
    // Only the type and data size are written, so the id and version stay 0xEE bytes. A data size
    // of 8 takes just 8 of the 10 bytes that follow the header.
    std::vector<std::uint8_t> bytes (16 + 10, 0xEE);
    writeInt32LE (bytes.data() + 4, DOWNLOAD_PRESET_RESPONSE);
    writeInt32LE (bytes.data() + 12, 8);
    auto message = requestResponseFromBuffer (bytes.data(), bytes.size());
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->data, std::vector<std::uint8_t> (8, 0xEE));

    writeInt32LE (bytes.data() + 12, 11); // one byte more than the buffer holds
    // A data size of 11 exceeds the 10 bytes present. A length of 15 cannot hold the header, and a
    // null buffer is refused.
    EXPECT_EQ (requestResponseFromBuffer (bytes.data(), bytes.size()), nullptr);
    EXPECT_EQ (requestResponseFromBuffer (bytes.data(), 15), nullptr);
    EXPECT_EQ (requestResponseFromBuffer (nullptr, 0), nullptr);

    // A zero-filled buffer (nothing received) is no message.
    const std::vector<std::uint8_t> zeros (kProtocolBufferSize, 0);
    // A type of 0 is out of range, which is why an untouched buffer reads as no message.
    EXPECT_EQ (requestResponseFromBuffer (zeros.data(), zeros.size()), nullptr);
}

// Text comes only from the error, text and type-9 replies. It is cut at the first NUL and capped
// at 127 characters, so 200 'e's become 127. For other types the text is empty, and what() always
// matches text().
TEST (RequestResponseError, TextOnlyFromTextReplies)
{
    const std::string longText (200, 'e');
    struct Case
    {
        int type;
        std::string payload;
        std::string expected;
    };
    const Case cases[] = {
        { ERROR_MESSAGE_RESPONSE, "bad email", "bad email" },
        { TEXT_MESSAGE, "hello", "hello" },
        { 9, "nine", "nine" },
        { ERROR_MESSAGE_RESPONSE, longText, std::string (127, 'e') },
        { ERROR_MESSAGE_RESPONSE, "", "" },
        { DOWNLOAD_PRESET_RESPONSE, "bytes", "" },
        { OK_RESPONSE, "", "" },
        { ERROR_MESSAGE_RESPONSE, std::string ("cut\0here", 8), "cut" },
    };
    for (const auto& c : cases)
    {
        const RequestResponseError error (textReply (c.type, c.payload));
        EXPECT_EQ (error.text(), c.expected) << c.type;
        EXPECT_STREQ (error.what(), c.expected.c_str());
        EXPECT_EQ (error.reply().type, c.type);
    }
}

// The payload comes back and the size is set to its length. A wrong type (OK_RESPONSE prints as 8)
// prints a warning, sets the size to 0 and throws.
TEST (GetPresetDataFromResponse, ReturnsPayloadOrThrowsWithWarning)
{
    const std::vector<std::uint8_t> preset { 1, 2, 3, 4, 5 };
    int size = -1;
    EXPECT_EQ (getPresetDataFromResponse (*makeReply (DOWNLOAD_PRESET_RESPONSE, preset.data(), preset.size()), size), preset);
    EXPECT_EQ (size, 5);

    size = -1;
    testing::internal::CaptureStdout();
    EXPECT_THROW (getPresetDataFromResponse (textReply (OK_RESPONSE, ""), size), RequestResponseError);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "WARNING, wrong type of response in getPresetDataFromResponse, got type 8\n");
    EXPECT_EQ (size, 0);
}

// The record count is the smaller of the claimed count and the whole records present, and a
// negative claim counts as none. For example, 1000 claimed in 3556 bytes gives (3556 - 4) / 1776 =
// 2 records, and 3 claimed in 3555 bytes gives 1.
TEST (InterpretListReply, RecordCountNeverExceedsPayload)
{
    struct Case
    {
        std::int32_t claimed;
        std::size_t payloadSize;
        std::size_t expected;
    };
    const Case cases[] = {
        { 1000, 3556, 2 }, // 4 + 2 * 1776
        { 2, 3556, 2 },
        { 1, 3556, 1 },
        { 0, 3556, 0 },
        { -5, 3556, 0 },
        { 3, 3555, 1 }, // a truncated second record is not read
        { 40, 4 + 40 * 1776, 40 },
        { 7, 3, 0 },
    };
    for (const auto& c : cases)
    {
        const auto payload = listPayload (c.claimed, c.payloadSize);
        const auto reply = makeReply (LIST_PRESETS_RESPONSE, payload.data(), payload.size());
        const auto records = interpretListReply (reply.get());
        ASSERT_EQ (records.size(), c.expected) << c.claimed << " in " << c.payloadSize;
        // Each record is checked by its numbered name and author, which also proves that records
        // are read at 4 + i * 1776 and in order.
        for (std::size_t i = 0; i < records.size(); ++i)
        {
            EXPECT_EQ (fieldText (records[i].name), "preset" + std::to_string (i));
            EXPECT_EQ (fieldText (records[i].author), "author" + std::to_string (i));
        }
    }
}

TEST (InterpretListReply, ErrorsAndOtherTypes)
{
    // A null reply, an OK reply or a reply of another type gives an empty list rather than an
    // error.
    EXPECT_TRUE (interpretListReply (nullptr).empty());
    EXPECT_TRUE (interpretListReply (makeReply (OK_RESPONSE, nullptr, 0).get()).empty());
    EXPECT_TRUE (interpretListReply (makeReply (DOWNLOAD_PRESET_RESPONSE, "abcd", 4).get()).empty());

    try
    {
        const auto reply = textReply (ERROR_MESSAGE_RESPONSE, "bad email");
        interpretListReply (&reply);
        FAIL() << "no exception";
    }
    catch (const UserPresentException& e)
    {
        EXPECT_STREQ (e.what(), "bad email");
    }

    const auto longReply = textReply (ERROR_MESSAGE_RESPONSE, std::string (400, 'x'));
    try
    {
        interpretListReply (&longReply);
        FAIL() << "no exception";
    }
    catch (const UserPresentException& e)
    {
        EXPECT_EQ (std::string (e.what()), std::string (255, 'x'));
    }
}

TEST (InterpretDownloadReply, Outcomes)
{
    // The size starts at a sentinel so the test can tell whether the call wrote it.
    int size = 1234;
    EXPECT_FALSE (interpretDownloadReply (nullptr, size).has_value());
    EXPECT_EQ (size, 1234); // untouched without a message

    const std::vector<std::uint8_t> preset (23758, 0x11);
    const auto ok = makeReply (DOWNLOAD_PRESET_RESPONSE, preset.data(), preset.size());
    const auto bytes = interpretDownloadReply (ok.get(), size);
    ASSERT_TRUE (bytes.has_value());
    EXPECT_EQ (*bytes, preset);
    EXPECT_EQ (size, 23758);

    // An empty download is still a download: an empty vector with size 0, not an absent result.
    const auto empty = makeReply (DOWNLOAD_PRESET_RESPONSE, nullptr, 0);
    EXPECT_TRUE (interpretDownloadReply (empty.get(), size)->empty());
    EXPECT_EQ (size, 0);

    const auto error = textReply (ERROR_MESSAGE_RESPONSE, "Preset is empty");
    try
    {
        interpretDownloadReply (&error, size);
        FAIL() << "no exception";
    }
    catch (const RequestResponseError& e)
    {
        EXPECT_EQ (e.text(), "Preset is empty");
    }

    // The warning that a wrong reply type prints is captured and dropped, since only the throw is
    // checked here.
    testing::internal::CaptureStdout();
    const auto wrong = textReply (OK_RESPONSE, "");
    EXPECT_THROW (interpretDownloadReply (&wrong, size), RequestResponseError);
    testing::internal::GetCapturedStdout();
}

TEST (InterpretStoreReply, OkNoneOrError)
{
    // An OK reply gives true and no reply gives false. An error reply throws with its text, and
    // any other type throws as well.
    EXPECT_TRUE (interpretStoreReply (makeReply (OK_RESPONSE, nullptr, 0).get()));
    EXPECT_FALSE (interpretStoreReply (nullptr));
    const auto error = textReply (ERROR_MESSAGE_RESPONSE, "bad email");
    try
    {
        interpretStoreReply (&error);
        FAIL() << "no exception";
    }
    catch (const RequestResponseError& e)
    {
        EXPECT_EQ (e.text(), "bad email");
    }
    const auto other = textReply (LIST_PRESETS_RESPONSE, "");
    EXPECT_THROW (interpretStoreReply (&other), RequestResponseError);
}

TEST (InterpretMetaDataReply, OnlyAFullType14RecordCounts)
{
    // Only the metadata response type with exactly sizeof PresetMetaData bytes is read. One byte
    // short, a wrong type or a null reply each give the all-zero record.
    PresetMetaData server = makeEmptyPresetMetaData();
    server.programVersion = 104;
    const auto good = makeReply (ASK_FOR_METADATA_RESPONSE, &server, sizeof server);
    EXPECT_EQ (interpretMetaDataReply (good.get()).programVersion, 104);

    const auto shortReply = makeReply (ASK_FOR_METADATA_RESPONSE, &server, sizeof server - 1);
    const auto wrongType = makeReply (DOWNLOAD_PRESET_RESPONSE, &server, sizeof server);
    const RequestResponse* replies[] = { shortReply.get(), wrongType.get(), nullptr };
    for (const RequestResponse* reply : replies)
    {
        const PresetMetaData result = interpretMetaDataReply (reply);
        const PresetMetaData zeros = makeEmptyPresetMetaData();
        EXPECT_EQ (std::memcmp (&result, &zeros, sizeof result), 0);
    }
}

TEST (ProtocolText, VersionField)
{
    // Values from 100 upward read as major.minor, with the minor part in full decimal: 103 gives
    // "1.3", 110 gives "1.10" and 200 gives "2.0". Anything below 100 is "beta N".
    EXPECT_EQ (protocolVersionText (103), "1.3");
    EXPECT_EQ (protocolVersionText (99), "beta 99");
    EXPECT_EQ (protocolVersionText (110), "1.10");
    EXPECT_EQ (protocolVersionText (200), "2.0");
    EXPECT_EQ (protocolVersionText (5), "beta 5");
}

TEST (ProtocolText, CleanServerAddress)
{
    // All white space is removed, including any inside the text: " my host\t" becomes "myhost",
    // and text made only of white space becomes empty.
    const std::pair<std::string, std::string> cases[] = {
        { "presets.example.org\n", "presets.example.org" },
        { " my host\t", "myhost" },
        { "\n\t  \n", "" },
        { "", "" },
        { "10.0.0.7\r\n", "10.0.0.7" },
        { "a b\tc\nd", "abcd" },
    };
    for (const auto& [body, host] : cases)
        EXPECT_EQ (cleanServerAddress (body), host) << body;
}
