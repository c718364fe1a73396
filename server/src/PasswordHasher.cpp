#include "PasswordHasher.h"

#include <sodium.h>

#include <stdexcept>

namespace passwordhash
{
namespace
{
void startSodium()
{
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium cannot start");
}
} // namespace

std::string hashDigest (const std::string& digestHex)
{
    startSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg (hash, digestHex.data(), digestHex.size(), kPasses, kMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error ("not enough memory to hash a password");
    return hash;
}

bool verifyDigest (const std::string& storedHash, const std::string& digestHex)
{
    startSodium();
    return crypto_pwhash_str_verify (storedHash.c_str(), digestHex.data(), digestHex.size()) == 0;
}

bool needsRehash (const std::string& storedHash)
{
    startSodium();
    return crypto_pwhash_str_needs_rehash (storedHash.c_str(), kPasses, kMemoryBytes) != 0;
}
} // namespace passwordhash
