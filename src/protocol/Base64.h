#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The base64 text form of the preset protocol: standard alphabet, a line feed
// after every 72 output characters, "=" padding on the last group and one line
// feed at the end. The decoder skips every character outside the alphabet
// (line feeds, "=", stray bytes), so it accepts any such text.
namespace base64
{
constexpr std::size_t kCharactersPerLine = 72;

// Exact length of encode()'s output for size input bytes.
std::size_t encodedLength (std::size_t size) noexcept;

std::string encode (const void* data, std::size_t size);

// Decodes into out (capacity bytes). Returns the number of complete bytes
// written; sets overflow and stops when the text holds more than capacity bytes.
std::size_t decode (std::string_view text, std::uint8_t* out, std::size_t capacity, bool& overflow) noexcept;

std::vector<std::uint8_t> decode (std::string_view text);
} // namespace base64
