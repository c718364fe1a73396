// Writes a starting corpus for the protocol fuzz targets: well-formed replies
// and requests of every kind, as raw bytes, as base64 text and as form bodies.
#include "protocol/Base64.h"
#include "protocol/commonData.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Numbers each seed file in the order it is written, so no two seeds of one run share a name; a
// second run into the same folder overwrites the seeds with the same numbers.
int counter = 0;

// A file that cannot be opened is skipped without a message, so a missing folder gives an empty
// corpus and the program still exits with 0.
void write (const std::string& folder, const std::string& bytes)
{
    const std::string path = folder + "/seed-" + std::to_string (counter++);
    if (FILE* f = std::fopen (path.c_str(), "wb"))
    {
        std::fwrite (bytes.data(), 1, bytes.size(), f);
        std::fclose (f);
    }
}

std::string asText (const std::vector<std::uint8_t>& bytes)
{
    return std::string (bytes.begin(), bytes.end());
}

std::string base64Of (const std::vector<std::uint8_t>& bytes)
{
    return base64::encode (bytes.data(), bytes.size());
}

// Percent-escapes every byte except ASCII letters and digits, as a form body needs. For example,
// '+' becomes %2B and '=' becomes %3D, so base64 text keeps its plus signs and padding after form
// decoding.
std::string formEscape (const std::string& s)
{
    std::string out;
    for (const char c : s)
    {
        if (std::isalnum (static_cast<unsigned char> (c)))
            out += c;
        else
        {
            // Four bytes hold '%', two hex digits and the terminator that snprintf writes.
            char hex[4];
            std::snprintf (hex, sizeof hex, "%%%02X", static_cast<unsigned char> (c));
            out += hex;
        }
    }
    return out;
}

// Builds a record with every text field, flag and number filled; only the name depends on i, so
// the list entries differ only in their names.
PresetMetaData sample (int i)
{
    PresetMetaData m = makeEmptyPresetMetaData();
    setFieldText (m.name, "Preset " + std::to_string (i));
    setFieldText (m.author, "ann.lee@example.org");
    setFieldText (m.comments, "warm and slow");
    setFieldText (m.lastModified, "2024-05-06 07:08:09");
    m.categories = 5;
    m.presetPublic = 1;
    m.listTotal = 3;
    m.programVersion = 103;
    return m;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: make-protocol-seeds reply|request FOLDER\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string folder = argv[2];

    if (kind == "reply")
    {
        // A list reply body is a 32-bit little-endian count followed by that many raw records.
        // Three records take 4 + 3 * sizeof (PresetMetaData) bytes, the same bound the reply fuzz
        // target checks.
        std::vector<std::uint8_t> list (4 + 3 * sizeof (PresetMetaData));
        writeInt32LE (list.data(), 3);
        for (int i = 0; i < 3; ++i)
        {
            const PresetMetaData m = sample (i);
            // Record i is copied byte for byte to offset 4 + i * sizeof m, straight after the
            // count.
            std::memcpy (list.data() + 4 + i * sizeof m, &m, sizeof m);
        }
        const PresetMetaData meta = sample (9);
        const std::vector<std::uint8_t> preset (64, 0x42);
        const std::string error = "bad email";
        const std::vector<std::vector<std::uint8_t>> replies = {
            makeReply (LIST_PRESETS_RESPONSE, list.data(), list.size())->toBytes(),
            makeReply (DOWNLOAD_PRESET_RESPONSE, preset.data(), preset.size())->toBytes(),
            makeReply (ERROR_MESSAGE_RESPONSE, error.data(), error.size())->toBytes(),
            makeReply (OK_RESPONSE, nullptr, 0)->toBytes(),
            makeReply (ASK_FOR_METADATA_RESPONSE, &meta, sizeof meta)->toBytes(),
        };
        // Each reply is written twice: as raw bytes for the received-buffer path and as base64
        // text for the decoding path of the reply target.
        for (const auto& r : replies)
        {
            write (folder, asText (r));
            write (folder, base64Of (r));
        }
        return 0;
    }

    if (kind == "request")
    {
        const PresetMetaData d = sample (1);
        // The metadata request carries an empty record as its payload and no description, unlike
        // the other four requests.
        const PresetMetaData zeros = makeEmptyPresetMetaData();
        const std::vector<std::uint8_t> image (200, 0);
        const std::vector<std::vector<std::uint8_t>> requests = {
            *buildRequestBytes (LIST_PRESETS, "", 0, &d),
            *buildRequestBytes (DOWNLOAD_PRESET, nullptr, 0, &d),
            *buildRequestBytes (UPLOAD_PRESET, image.data(), image.size(), &d),
            *buildRequestBytes (DELETE_PRESET, nullptr, 0, &d),
            *buildRequestBytes (ASK_FOR_METADATA_REQUEST, &zeros, sizeof zeros, nullptr),
        };
        // The request target reads its input both as request text and as a form body, so each
        // request gets both forms; the form body also fills the search and version fields that the
        // target reads.
        for (const auto& r : requests)
        {
            const std::string text = base64Of (r);
            write (folder, text);
            write (folder, "requestData=" + formEscape (text) + "&email=ann%40example.org&password=&search=soft+pad&version=1.3");
        }
        return 0;
    }
    // An unknown kind exits with 2, the same code as missing arguments.
    return 2;
}
