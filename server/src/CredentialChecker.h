#pragma once
#include "PresetStore.h"
#include "ServerKeys.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// Checks the "email" and "password" fields of a request against the accounts.
// The password hash is deliberately slow, and the client sends the same value
// with every request, so a successful check is remembered for a while: keyed
// by a MAC (with a per-process random key) over the e-mail, the field and the
// stored hash, so the cache itself holds nothing a password can be read from,
// and a changed password or key invalidates it at once.
class CredentialChecker
{
public:
    enum class Outcome
    {
        accepted,
        rejected,
        registered // an unknown e-mail became an account (open registration)
    };

    CredentialChecker (PresetStore& store, const ServerKeys& keys, bool openRegistration);

    Outcome check (const std::string& email, const std::string& encodedPassword);

    // An e-mail as an account name: 3..127 printable characters with an "@"
    // that is neither first nor last, no spaces.
    static bool isPlausibleEmail (const std::string& email);

    static constexpr std::chrono::minutes kRememberFor { 10 };
    static constexpr std::size_t kMaxRemembered = 10000;

private:
    using Mac = std::string;
    Mac macFor (const std::string& email, const std::string& encodedPassword, const std::string& storedHash) const;
    bool remembered (const Mac& mac);
    void remember (const Mac& mac);

    PresetStore& store;
    const ServerKeys& keys;
    const bool openRegistration;
    unsigned char macKey[32];

    std::mutex cacheLock;
    std::unordered_map<Mac, std::chrono::steady_clock::time_point> cache;
};
