#pragma once
#include "PresetStore.h"
#include "ServerKeys.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// Checks the "email" and "password" fields of a request against the accounts.
//
// One check costs an RSA private-key operation and a deliberately slow
// password hash, and anyone can send wrong passwords, so the cost is bounded:
//  - the client sends the same value with every request, and only one
//    spelling of it is accepted (the client's own): a pair that passed is
//    remembered for a while, and so is a pair that failed, so neither costs
//    again (keyed by a MAC with a per-process random key over the e-mail, the
//    decoded value and the stored hash: the caches hold nothing a password
//    can be read from, and a changed password or key invalidates them at once);
//  - every check that runs spends one unit of a check budget of the client
//    address (its network) and one of the account, whatever its outcome, and
//    a failed check one unit of a failure budget of each, all kept in the
//    storage (shared by every server process). With either budget of the
//    address spent, new pairs from it are refused unchecked (`limited`). A
//    spent account budget never refuses a right password: it marks the
//    account as under attack, and each address that then fails on it loses
//    its whole failure budget, so guessers slow to one try per refill while
//    the owner gets in;
//  - at most Limits::maxConcurrentChecks checks run at once; a few more may
//    wait briefly, the rest are told at once that the server is busy.
class CredentialChecker
{
public:
    enum class Outcome
    {
        accepted,
        rejected,
        registered, // an unknown e-mail became an account (open registration)
        busy,       // not checked: every checking place was taken; try again later
        limited     // not checked: the client address has spent its budget; try again later
    };

    struct Limits
    {
        FailureBudget perAddress { 10.0, 1.0 / 30.0 };
        FailureBudget perAccount { 10.0, 1.0 / 30.0 };
        // Every check that runs, right or wrong: a restart or a fresh
        // process costs honest clients a check each, so these are wider.
        FailureBudget checksPerAddress { 60.0, 1.0 / 5.0 };
        FailureBudget checksPerAccount { 60.0, 1.0 / 5.0 };
        // Half the cores: the other half keeps serving clients whose password
        // passed before while a flood of wrong ones is being checked.
        int maxConcurrentChecks = defaultConcurrentChecks();
        int maxWaitingChecks = 4;
        std::chrono::milliseconds longestWait { 2000 };
    };

    static int defaultConcurrentChecks();

    CredentialChecker (PresetStore& store, const ServerKeys& keys, bool openRegistration);
    CredentialChecker (PresetStore& store, const ServerKeys& keys, bool openRegistration, Limits limits);

    // clientAddress names the budget a failure spends; empty: none. Only a
    // check that mayRegister turns an unknown e-mail into an account (when
    // registration is open).
    Outcome check (const std::string& email, const std::string& encodedPassword, const std::string& clientAddress = {},
                   bool mayRegister = true);

    // An e-mail as an account name: 3..127 printable characters with an "@"
    // that is neither first nor last, no spaces.
    static bool isPlausibleEmail (const std::string& email);

    // How often the slow path actually ran (for the log and the tests).
    std::uint64_t expensiveChecks() const;

    static constexpr std::chrono::minutes kRememberPassedFor { 10 };
    static constexpr std::chrono::minutes kRememberFailedFor { 5 };
    static constexpr std::size_t kMaxRemembered = 10000;

private:
    using Mac = std::string;
    Mac macFor (const std::string& email, const std::string& ciphertext, const std::string& storedHash) const;

    struct Memory
    {
        std::unordered_map<Mac, std::chrono::steady_clock::time_point> entries;
        bool contains (const Mac& mac);
        void add (const Mac& mac, std::chrono::steady_clock::duration lifetime);
    };

    // A place among the checks that may run now; false when none came free in time.
    bool acquireCheckSlot();
    void releaseCheckSlot();

    Outcome registerAccount (const std::string& email, const std::string& encodedPassword, const std::string& ciphertext,
                             const std::string& clientAddress);
    bool addressBudgetLeft (const std::string& clientAddress);
    bool accountBudgetLeft (const std::string& email);
    // One check ran: one unit of each check budget, and of each failure
    // budget when it failed; a failure on an account under attack empties the
    // address's failure budget.
    void spendBudget (const std::string& email, const std::string& clientAddress, bool checkFailed, bool underAttack);

    PresetStore& store;
    const ServerKeys& keys;
    const bool openRegistration;
    const Limits limits;
    unsigned char macKey[32];

    mutable std::mutex cacheLock;
    Memory passed, failed;
    std::uint64_t slowChecks = 0;

    std::mutex slotLock;
    std::condition_variable slotFreed;
    int running = 0, waiting = 0;
};
