// libFuzzer target: what a client posts to the preset server, decoded the way
// the server decodes it: the form body, the base64 request text and the
// message checks, then the text clean-up applied before anything is stored.
#include "FormBody.h"
#include "RequestDecoder.h"
#include "TextSanitising.h"
#include "protocol/ProgramImage.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

bool isValidUtf8WithoutControls (const std::string& s)
{
    for (std::size_t i = 0; i < s.size();)
    {
        const auto c = static_cast<unsigned char> (s[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2
                                   : (c & 0xF0) == 0xE0   ? 3
                                   : (c & 0xF8) == 0xF0   ? 4
                                                          : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char> (s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

void checkDecoding (std::string_view requestText)
{
    const RequestDecoding decoding = decodeRequest (requestText);
    require (decoding.request.has_value() != ! decoding.error.empty());
    if (! decoding.request.has_value())
        return;

    const DecodedRequest& r = *decoding.request;
    switch (r.type)
    {
        case LIST_PRESETS:
        case DOWNLOAD_PRESET:
        case UPLOAD_PRESET:
        case DELETE_PRESET:
            require (r.description.has_value());
            break;
        case ASK_FOR_METADATA_REQUEST:
            break;
        default:
            require (false); // no other type passes the decoder
    }
    if (r.type == UPLOAD_PRESET)
        (void) solvane::image::isAcceptable (r.payload.data(), r.payload.size());

    if (r.description.has_value())
    {
        for (const std::string& text : { fieldText (r.description->name), fieldText (r.description->comments), fieldText (r.description->author) })
        {
            const std::string clean = sanitiseClientText (text, 127);
            require (clean.size() <= 127);
            require (isValidUtf8WithoutControls (clean));
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);

    // As a whole form body.
    const FormBody form = FormBody::parse (text);
    checkDecoding (form.get ("requestData"));
    (void) lowerAscii (form.get ("search"));
    require (sanitiseClientText (form.get ("version"), 16).size() <= 16);

    // As the request text alone.
    checkDecoding (text);
    return 0;
}
