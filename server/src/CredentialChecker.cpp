/*
 * Decides whether an e-mail and encoded password match the stored password hash, and can register
 * unknown accounts when registration is open. `check` first normalises the ciphertext, then looks
 * for the result in two in-memory caches keyed by a keyed hash over e-mail, ciphertext and stored
 * hash. Only on a miss does it spend the rate budgets kept in the store and take one of a limited
 * number of slots for the slow verification. `cacheLock` guards the caches and the slow-check
 * count; `slotLock` guards the running and waiting counts.
 */
#include "CredentialChecker.h"

#include "PasswordHasher.h"
#include "ServerClock.h"

#include <sodium.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <stdexcept>

namespace
{
// Wall-clock microseconds, passed to the store's budget calls as the current time.
std::int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each subject prefix keys its own budget in the store. The "checks" subjects count every slow
// check; the plain ones count only failures.
std::string addressSubject (const std::string& address)
{
    return "address " + address;
}

std::string accountSubject (const std::string& email)
{
    return "account " + email;
}

std::string addressChecksSubject (const std::string& address)
{
    return "checks by address " + address;
}

std::string accountChecksSubject (const std::string& email)
{
    return "checks of account " + email;
}
} // namespace

int CredentialChecker::defaultConcurrentChecks()
{
    // Half the hardware threads, but at least one; `hardware_concurrency` may report 0.
    return std::max (1, (int) std::thread::hardware_concurrency() / 2);
}

CredentialChecker::CredentialChecker (PresetStore& s, const ServerKeys& k, bool open)
    : CredentialChecker (s, k, open, Limits {})
{
}

CredentialChecker::CredentialChecker (PresetStore& s, const ServerKeys& k, bool open, Limits l)
    : store (s), keys (k), openRegistration (open), limits (l)
{
    // libsodium must be initialised before `randombytes_buf`; a failure throws, so no checker is
    // built.
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium cannot start");
    // The key is random per instance, so cached results mean nothing to another instance and are
    // lost on restart.
    randombytes_buf (macKey, sizeof macKey);
}

bool CredentialChecker::isPlausibleEmail (const std::string& email)
{
    // Allowed length is 3 to 127 bytes. Spaces, control characters and DEL are refused, while
    // bytes of 0x80 and above pass because of the unsigned cast. Example: "a@b" passes and "@ab"
    // fails.
    if (email.size() < 3 || email.size() > 127)
        return false;
    for (const char c : email)
        if (static_cast<unsigned char> (c) <= ' ' || c == 0x7f)
            return false;
    const auto at = email.find ('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size();
}

CredentialChecker::Mac CredentialChecker::macFor (const std::string& email, const std::string& ciphertext,
                                                  const std::string& storedHash) const
{
    crypto_generichash_state state;
    crypto_generichash_init (&state, macKey, sizeof macKey, crypto_generichash_BYTES);
    // Each part is preceded by its 8-byte length, so ("ab", "c") and ("a", "bc") hash differently.
    for (const std::string* part : { &email, &ciphertext, &storedHash })
    {
        const std::uint64_t length = part->size();
        crypto_generichash_update (&state, reinterpret_cast<const unsigned char*> (&length), sizeof length);
        crypto_generichash_update (&state, reinterpret_cast<const unsigned char*> (part->data()), part->size());
    }
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash_final (&state, out, sizeof out);
    return Mac (reinterpret_cast<const char*> (out), sizeof out);
}

// Expired entries are removed lazily, when a lookup meets them.
bool CredentialChecker::Memory::contains (const Mac& mac)
{
    const auto it = entries.find (mac);
    if (it == entries.end())
        return false;
    if (std::chrono::steady_clock::now() > it->second)
    {
        entries.erase (it);
        return false;
    }
    return true;
}

void CredentialChecker::Memory::add (const Mac& mac, std::chrono::steady_clock::duration lifetime)
{
    const auto now = std::chrono::steady_clock::now();
    // When full, expired entries are swept first. If it is still full, everything is dropped, so
    // size never exceeds `kMaxRemembered`.
    if (entries.size() >= kMaxRemembered)
    {
        for (auto it = entries.begin(); it != entries.end();)
            it = now > it->second ? entries.erase (it) : std::next (it);
        if (entries.size() >= kMaxRemembered)
            entries.clear();
    }
    // Adding a MAC that is already present just moves its expiry.
    entries[mac] = now + lifetime;
}

std::uint64_t CredentialChecker::expensiveChecks() const
{
    std::lock_guard<std::mutex> g (cacheLock);
    return slowChecks;
}

bool CredentialChecker::acquireCheckSlot()
{
    std::unique_lock<std::mutex> lock (slotLock);
    // A free slot is taken at once. Otherwise the caller waits, but only if fewer than
    // `maxWaitingChecks` are already queued. The predicate `wait_for` returns false when
    // `longestWait` passes with all slots still taken.
    if (running < limits.maxConcurrentChecks)
    {
        ++running;
        return true;
    }
    if (waiting >= limits.maxWaitingChecks)
        return false;
    ++waiting;
    const bool got = slotFreed.wait_for (lock, limits.longestWait, [this] { return running < limits.maxConcurrentChecks; });
    --waiting;
    if (got)
        ++running;
    return got;
}

void CredentialChecker::releaseCheckSlot()
{
    {
        std::lock_guard<std::mutex> g (slotLock);
        --running;
    }
    // One waiter is woken after the lock is dropped, so it can take the freed slot straight away.
    slotFreed.notify_one();
}

bool CredentialChecker::addressBudgetLeft (const std::string& clientAddress)
{
    const auto now = nowMicros();
    // An empty address skips both address budgets, which counts as budget left.
    return clientAddress.empty()
           || (store.failureBudgetLeft (addressSubject (clientAddress), limits.perAddress, now)
               && store.failureBudgetLeft (addressChecksSubject (clientAddress), limits.checksPerAddress, now));
}

bool CredentialChecker::accountBudgetLeft (const std::string& email)
{
    const auto now = nowMicros();
    return email.empty()
           || (store.failureBudgetLeft (accountSubject (email), limits.perAccount, now)
               && store.failureBudgetLeft (accountChecksSubject (email), limits.checksPerAccount, now));
}

// Every slow check spends the "checks" budgets, and a failed one also spends the failure budgets.
// When the account's budget was already spent, an address failure costs the bucket's full capacity
// instead of 1.
void CredentialChecker::spendBudget (const std::string& email, const std::string& clientAddress, bool checkFailed, bool underAttack)
{
    const auto now = nowMicros();
    if (! clientAddress.empty())
    {
        store.spendFailure (addressChecksSubject (clientAddress), limits.checksPerAddress, now);
        if (checkFailed)
            store.spendFailure (addressSubject (clientAddress), limits.perAddress, now, underAttack ? limits.perAddress.capacity : 1.0);
    }
    if (! email.empty())
    {
        store.spendFailure (accountChecksSubject (email), limits.checksPerAccount, now);
        if (checkFailed)
            store.spendFailure (accountSubject (email), limits.perAccount, now);
    }
}

namespace
{
// Runs its function on destruction, so the check slot is released on every return path and on
// exceptions.
class SlotRelease
{
public:
    explicit SlotRelease (std::function<void()> release) : done (std::move (release)) {}
    ~SlotRelease() { done(); }

private:
    std::function<void()> done;
};
} // namespace

CredentialChecker::Outcome CredentialChecker::registerAccount (const std::string& email, const std::string& encodedPassword,
                                                               const std::string& ciphertext, const std::string& clientAddress)
{
    // Registration checks only the address budget, because no account budget exists for a new
    // e-mail yet.
    if (! addressBudgetLeft (clientAddress))
        return Outcome::limited;
    if (! acquireCheckSlot())
        return Outcome::busy;
    SlotRelease release ([this] { releaseCheckSlot(); });
    const auto digest = keys.recoverDigest (encodedPassword);
    // The empty e-mail keeps account budgets untouched; the address is charged a failure only when
    // no digest can be recovered.
    spendBudget ({}, clientAddress, ! digest.has_value(), false);
    if (! digest.has_value())
        return Outcome::rejected;
    // Two first uploads racing: only one insert wins; the other is checked normally.
    const std::string hash = passwordhash::hashDigest (*digest);
    // If another insert won the race, `accepted` only tells `check` to continue: it re-reads the
    // account and verifies normally.
    if (store.addAccount ({ email, hash, serverclock::utcTimeText() }))
    {
        std::lock_guard<std::mutex> g (cacheLock);
        // The pass is remembered under the new hash, so the next identical request is accepted
        // without the slow path.
        passed.add (macFor (email, ciphertext, hash), kRememberPassedFor);
        return Outcome::registered;
    }
    return Outcome::accepted; // decided below by the caller's normal check
}

CredentialChecker::Outcome CredentialChecker::check (const std::string& email, const std::string& encodedPassword,
                                                     const std::string& clientAddress, bool mayRegister)
{
    // Empty fields are refused without touching budgets or slots.
    if (email.empty() || encodedPassword.empty())
        return Outcome::rejected;
    // Any other spelling of a value is refused before it costs anything.
    const auto ciphertext = keys.canonicalCiphertext (encodedPassword);
    if (! ciphertext.has_value())
        return Outcome::rejected;

    auto account = store.findAccount (email);
    if (! account.has_value())
    {
        // An unknown e-mail is refused at no cost unless registration is open, the caller allows
        // it and the address looks plausible.
        if (! openRegistration || ! mayRegister || ! isPlausibleEmail (email))
            return Outcome::rejected;
        const Outcome registration = registerAccount (email, encodedPassword, *ciphertext, clientAddress);
        if (registration != Outcome::accepted)
            return registration;
        account = store.findAccount (email);
        if (! account.has_value())
            return Outcome::rejected;
    }

    // The MAC includes the current stored hash, so any change of hash makes older cached results
    // miss.
    const Mac mac = macFor (email, *ciphertext, account->passwordHash);
    {
        std::lock_guard<std::mutex> g (cacheLock);
        // Cache hits return before any budget check or slot, which keeps repeat requests cheap.
        if (passed.contains (mac))
            return Outcome::accepted;
        if (failed.contains (mac))
            return Outcome::rejected;
    }

    if (! addressBudgetLeft (clientAddress))
        return Outcome::limited;
    // An exhausted account budget does not refuse the check; it only makes a failure charge the
    // address more heavily.
    const bool underAttack = ! accountBudgetLeft (email);
    if (! acquireCheckSlot())
        return Outcome::busy;

    bool right = false;
    std::optional<std::string> digest;
    {
        SlotRelease release ([this] { releaseCheckSlot(); });
        {
            std::lock_guard<std::mutex> g (cacheLock);
            // Counted even when the digest later proves unrecoverable.
            ++slowChecks;
        }
        digest = keys.recoverDigest (encodedPassword);
        right = digest.has_value() && passwordhash::verifyDigest (account->passwordHash, *digest);

        if (right && passwordhash::needsRehash (account->passwordHash))
        {
            // A hash from an older cost setting: replace it while the digest is at hand.
            const std::string fresh = passwordhash::hashDigest (*digest);
            // Only when the store accepts the replacement is the pass also remembered under the
            // new hash, since later MACs are built from whatever hash is stored.
            if (store.replacePasswordHash (email, account->passwordHash, fresh))
            {
                std::lock_guard<std::mutex> g (cacheLock);
                passed.add (macFor (email, *ciphertext, fresh), kRememberPassedFor);
            }
        }
    }

    {
        std::lock_guard<std::mutex> g (cacheLock);
        // The result is also cached under the MAC of the hash that was verified; failures expire
        // after `kRememberFailedFor`.
        if (right)
            passed.add (mac, kRememberPassedFor);
        else
            failed.add (mac, kRememberFailedFor);
    }
    // Budgets are charged after the slot is released, so store writes do not hold a slot.
    spendBudget (email, clientAddress, ! right, underAttack);
    return right ? Outcome::accepted : Outcome::rejected;
}
