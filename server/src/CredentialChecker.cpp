#include "CredentialChecker.h"

#include "PasswordHasher.h"
#include "ServerClock.h"

#include <sodium.h>

#include <stdexcept>

CredentialChecker::CredentialChecker (PresetStore& s, const ServerKeys& k, bool open)
    : store (s), keys (k), openRegistration (open)
{
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium cannot start");
    randombytes_buf (macKey, sizeof macKey);
}

bool CredentialChecker::isPlausibleEmail (const std::string& email)
{
    if (email.size() < 3 || email.size() > 127)
        return false;
    for (const char c : email)
        if (static_cast<unsigned char> (c) <= ' ' || c == 0x7f)
            return false;
    const auto at = email.find ('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size();
}

CredentialChecker::Mac CredentialChecker::macFor (const std::string& email, const std::string& encodedPassword,
                                                  const std::string& storedHash) const
{
    crypto_generichash_state state;
    crypto_generichash_init (&state, macKey, sizeof macKey, crypto_generichash_BYTES);
    for (const std::string* part : { &email, &encodedPassword, &storedHash })
    {
        const std::uint64_t length = part->size();
        crypto_generichash_update (&state, reinterpret_cast<const unsigned char*> (&length), sizeof length);
        crypto_generichash_update (&state, reinterpret_cast<const unsigned char*> (part->data()), part->size());
    }
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash_final (&state, out, sizeof out);
    return Mac (reinterpret_cast<const char*> (out), sizeof out);
}

bool CredentialChecker::remembered (const Mac& mac)
{
    std::lock_guard<std::mutex> g (cacheLock);
    const auto it = cache.find (mac);
    if (it == cache.end())
        return false;
    if (std::chrono::steady_clock::now() > it->second)
    {
        cache.erase (it);
        return false;
    }
    return true;
}

void CredentialChecker::remember (const Mac& mac)
{
    std::lock_guard<std::mutex> g (cacheLock);
    if (cache.size() >= kMaxRemembered)
        cache.clear();
    cache[mac] = std::chrono::steady_clock::now() + kRememberFor;
}

CredentialChecker::Outcome CredentialChecker::check (const std::string& email, const std::string& encodedPassword)
{
    if (email.empty() || encodedPassword.empty())
        return Outcome::rejected;

    const auto account = store.findAccount (email);
    if (! account.has_value())
    {
        if (! openRegistration || ! isPlausibleEmail (email))
            return Outcome::rejected;
        const auto digest = keys.recoverDigest (encodedPassword);
        if (! digest.has_value())
            return Outcome::rejected;
        // Two first uploads racing: only one insert wins; the other is checked normally.
        if (store.addAccount ({ email, passwordhash::hashDigest (*digest), serverclock::localTimeText() }))
            return Outcome::registered;
        return check (email, encodedPassword);
    }

    const Mac mac = macFor (email, encodedPassword, account->passwordHash);
    if (remembered (mac))
        return Outcome::accepted;

    const auto digest = keys.recoverDigest (encodedPassword);
    if (! digest.has_value() || ! passwordhash::verifyDigest (account->passwordHash, *digest))
        return Outcome::rejected;
    remember (mac);
    return Outcome::accepted;
}
