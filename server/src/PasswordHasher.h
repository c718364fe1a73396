#pragma once
#include <cstddef>
#include <string>

// The stored form of an account password: a slow, salted libsodium
// crypto_pwhash (Argon2id) string of the password's MD5 hex digest (the value
// the client's encoded password decrypts to). Neither the password nor the
// digest is kept.
namespace passwordhash
{
// The cost of one hash or check, chosen for a server that checks many
// passwords at once rather than one login on a desktop: 19 MiB and two passes
// (the smallest Argon2id setting OWASP's password storage advice accepts).
// libsodium's "interactive" preset takes 64 MiB per check, which a handful of
// concurrent wrong passwords turned into hundreds of megabytes.
constexpr std::size_t kMemoryBytes = 19u * 1024u * 1024u;
constexpr unsigned long long kPasses = 2;

// Throws std::runtime_error when the hash cannot be computed (out of memory).
std::string hashDigest (const std::string& digestHex);
bool verifyDigest (const std::string& storedHash, const std::string& digestHex);
// True when a stored hash was made with other costs than the ones above (an
// older setting): it is replaced after its next successful check.
bool needsRehash (const std::string& storedHash);
} // namespace passwordhash
