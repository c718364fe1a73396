/*
 * Bounds client text to a byte count and walks it one UTF-8 sequence at a time.
 * validSequenceLength measures each sequence. sanitiseClientText copies valid multi-byte
 * sequences, turns each broken byte into '?' and each ASCII control byte into a space. lowerAscii
 * changes only A–Z.
 */
#include "TextSanitising.h"

namespace
{
// Length of the valid UTF-8 sequence starting at s[i], or 0.
std::size_t validSequenceLength (const std::string& s, std::size_t i)
{
    const auto b0 = static_cast<unsigned char> (s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (b0 < 0x80)
        return 1;
    if ((b0 & 0xE0) == 0xC0)
    {
        n = 2;
        cp = b0 & 0x1F;
    }
    else if ((b0 & 0xF0) == 0xE0)
    {
        n = 3;
        cp = b0 & 0x0F;
    }
    else if ((b0 & 0xF8) == 0xF0)
    {
        n = 4;
        cp = b0 & 0x07;
    }
    else
        return 0;

    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
    {
        const auto b = static_cast<unsigned char> (s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by n, this holds the smallest code point each length may encode, so overlong forms
    // fail. For example, C0 80 decodes to 0, which is below 0x80, so it returns 0. Surrogates and
    // values above 0x10FFFF fail too.
    const std::uint32_t minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}
} // namespace

std::string sanitiseClientText (const std::string& text, std::size_t maxBytes)
{
    // The cut may split a sequence at the end. Its leftover bytes then fail the length check and
    // each becomes '?': "aé" (61 C3 A9) cut to 2 bytes gives "a?".
    const std::string bounded = text.substr (0, maxBytes);
    std::string out;
    out.reserve (bounded.size());
    for (std::size_t i = 0; i < bounded.size();)
    {
        const std::size_t n = validSequenceLength (bounded, i);
        if (n == 0)
        {
            out += '?';
            // Only one byte is skipped, so the walk starts again at the very next byte rather than
            // dropping a whole claimed sequence.
            ++i;
            continue;
        }
        if (n == 1)
        {
            const auto c = static_cast<unsigned char> (bounded[i]);
            out += (c < 0x20 || c == 0x7F) ? ' ' : bounded[i];
        }
        else
        {
            out.append (bounded, i, n);
        }
        i += n;
    }
    return out;
}

std::string lowerAscii (std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return text;
}
