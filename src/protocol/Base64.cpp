/*
 * Encodes and decodes the base64 text of the preset protocol. encode() writes four alphabet
 * characters for each three input bytes, adds a line feed after every full line of groups, pads
 * the last partial group with "=" and closes the text with one line feed; encodedLength() gives
 * that exact size up front so the string is reserved once. Both decode() overloads look each
 * character up in a table built at compile time and skip anything outside the alphabet. The vector
 * overload sizes its buffer from the text length and calls the buffer overload.
 */
#include "protocol/Base64.h"

#include <array>

namespace base64
{
namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 72 characters per line make 18 groups of four characters.
constexpr std::size_t kGroupsPerLine = kCharactersPerLine / 4;

// Every byte that is not in the alphabet maps to -1, so the decoder can skip line feeds, "=" and
// any other character.
constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table {};
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char> (kAlphabet[i])] = static_cast<std::int8_t> (i);
    return table;
}
constexpr auto kDecodeTable = makeDecodeTable();
} // namespace

std::size_t encodedLength (std::size_t size) noexcept
{
    const std::size_t fullGroups = size / 3;
    const std::size_t groups = (size + 2) / 3;
    // A line feed follows every completed line of full groups; the padded last
    // group never completes a line. One more line feed closes the text.
    return 4 * groups + fullGroups / kGroupsPerLine + 1;
}

std::string encode (const void* data, std::size_t size)
{
    const auto* in = static_cast<const std::uint8_t*> (data);
    std::string out;
    out.reserve (encodedLength (size));

    std::size_t groupsOnLine = 0;
    std::size_t i = 0;
    // Only complete three-byte groups are counted towards a line, so a padded tail never triggers
    // a line feed.
    for (; i + 3 <= size; i += 3)
    {
        const std::uint32_t v = (std::uint32_t (in[i]) << 16) | (std::uint32_t (in[i + 1]) << 8) | in[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
        if (++groupsOnLine == kGroupsPerLine)
        {
            out += '\n';
            groupsOnLine = 0;
        }
    }

    const std::size_t rest = size - i;
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and "=".
    if (rest == 1)
    {
        const std::uint32_t v = std::uint32_t (in[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    }
    else if (rest == 2)
    {
        const std::uint32_t v = (std::uint32_t (in[i]) << 16) | (std::uint32_t (in[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    out += '\n';
    return out;
}

std::size_t decode (std::string_view text, std::uint8_t* out, std::size_t capacity, bool& overflow) noexcept
{
    overflow = false;
    std::size_t written = 0;
    std::uint32_t bits = 0;
    int pending = 0; // sextets collected in bits

    for (const char c : text)
    {
        // Padding is skipped like a line feed, so a short last group simply ends after the bytes
        // its sextets complete. For "QQ==" the two Q sextets give one byte, 65.
        const int v = kDecodeTable[static_cast<unsigned char> (c)];
        if (v < 0)
            continue;
        bits = (bits << 6) | std::uint32_t (v);
        // Every sextet after the first of a group completes one byte.
        if (pending > 0)
        {
            // The check runs before the write, so out never receives more than capacity bytes.
            if (written == capacity)
            {
                overflow = true;
                return written;
            }
            const int shift = 2 * (3 - pending); // 4, 2, 0 for the 2nd, 3rd, 4th sextet
            out[written++] = static_cast<std::uint8_t> ((bits >> shift) & 0xFF);
        }
        pending = (pending + 1) & 3;
        if (pending == 0)
            bits = 0;
    }
    return written;
}

std::vector<std::uint8_t> decode (std::string_view text)
{
    // Each four characters yield at most three bytes; the extra three cover a last group that has
    // no padding.
    std::vector<std::uint8_t> out (text.size() / 4 * 3 + 3);
    bool overflow = false;
    out.resize (decode (text, out.data(), out.size(), overflow));
    return out;
}
} // namespace base64
