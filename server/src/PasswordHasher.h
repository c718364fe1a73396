#pragma once
#include <string>

// The stored form of an account password: a slow, salted libsodium
// crypto_pwhash string of the password's MD5 hex digest (the value the client's
// encoded password decrypts to). Neither the password nor the digest is kept.
namespace passwordhash
{
// Throws std::runtime_error when the hash cannot be computed (out of memory).
std::string hashDigest (const std::string& digestHex);
bool verifyDigest (const std::string& storedHash, const std::string& digestHex);
} // namespace passwordhash
