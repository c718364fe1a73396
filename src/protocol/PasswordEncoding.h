#pragma once
#include <string>

// The password as the preset server sees it: the MD5 hex digest of the UTF-8
// password, read as a little-endian number, raised with the server's RSA public
// key and written back as base64 text (line feed every 72 characters, final
// line feed). The server can only recover the digest, never the password.
namespace presetservice
{
// Uses the process-wide server key; the empty text while no key is known.
std::string encodePassword (const std::string& password);

// The same with an explicit key text ("e,n" in hexadecimal). Empty when the
// key text is not a usable key.
std::string encodePasswordWithKey (const std::string& password, const std::string& publicKeyText);

// The lower-case MD5 hex digest (32 characters) of the UTF-8 password.
std::string passwordDigestHex (const std::string& password);

// True for two non-zero hexadecimal numbers separated by a comma whose modulus
// is large enough to hold a digest and at most 4096 bits long.
bool isUsablePublicKeyText (const std::string& keyText);

constexpr int kMinModulusBits = 264;  // a 256-bit digest must stay below the modulus
constexpr int kMaxModulusBits = 4096; // keeps the encoded password within 1024 bytes
} // namespace presetservice
