#include "CredentialChecker.h"
#include "PasswordHasher.h"
#include "PresetStore.h"

#include "protocol/PasswordEncoding.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>

namespace
{
class CredentialCheckerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::make_unique<TemporaryFolder> ("solvane-credentials");
        store = openPresetStore ("sqlite://" + folder->path() + "/presets.db", 2);
        store->addAccount ({ "ann@example.org", passwordhash::hashDigest (presetservice::passwordDigestHex ("right")), "now" });
    }
    void TearDown() override
    {
        store.reset();
        folder.reset();
    }

    std::string encode (const std::string& password) const { return presetservice::encodePasswordWithKey (password, keys().publicKeyText()); }

    static const ServerKeys& keys()
    {
        static const ServerKeys k = ServerKeys::generate (1024);
        return k;
    }

    std::unique_ptr<TemporaryFolder> folder;
    std::unique_ptr<PresetStore> store;
};
using Outcome = CredentialChecker::Outcome;
} // namespace

TEST_F (CredentialCheckerTest, AcceptsOnlyTheRightPassword)
{
    CredentialChecker checker (*store, keys(), false);
    EXPECT_EQ (checker.check ("ann@example.org", encode ("right")), Outcome::accepted);
    EXPECT_EQ (checker.check ("ann@example.org", encode ("right")), Outcome::accepted); // remembered
    EXPECT_EQ (checker.check ("ann@example.org", encode ("wrong")), Outcome::rejected);
    EXPECT_EQ (checker.check ("ann@example.org", ""), Outcome::rejected);
    EXPECT_EQ (checker.check ("", encode ("right")), Outcome::rejected);
    EXPECT_EQ (checker.check ("ANN@example.org", encode ("right")), Outcome::rejected);
    EXPECT_EQ (checker.check ("bob@example.org", encode ("right")), Outcome::rejected); // no registration
}

TEST_F (CredentialCheckerTest, ChangedPasswordEndsTheRememberedCheck)
{
    CredentialChecker checker (*store, keys(), false);
    ASSERT_EQ (checker.check ("ann@example.org", encode ("right")), Outcome::accepted);
    ASSERT_EQ (store->removeAccount ("ann@example.org").outcome, AccountRemoval::Outcome::removed);
    EXPECT_EQ (checker.check ("ann@example.org", encode ("right")), Outcome::rejected);
    store->addAccount ({ "ann@example.org", passwordhash::hashDigest (presetservice::passwordDigestHex ("new")), "now" });
    EXPECT_EQ (checker.check ("ann@example.org", encode ("right")), Outcome::rejected);
    EXPECT_EQ (checker.check ("ann@example.org", encode ("new")), Outcome::accepted);
}

TEST_F (CredentialCheckerTest, OpenRegistration)
{
    CredentialChecker checker (*store, keys(), true);
    EXPECT_EQ (checker.check ("bob@example.org", encode ("bobs")), Outcome::registered);
    EXPECT_EQ (checker.check ("bob@example.org", encode ("bobs")), Outcome::accepted);
    EXPECT_EQ (checker.check ("bob@example.org", encode ("other")), Outcome::rejected);
    EXPECT_EQ (checker.check ("no-at-sign", encode ("x")), Outcome::rejected);
    EXPECT_EQ (checker.check ("carol@example.org", "garbage"), Outcome::rejected);
    EXPECT_FALSE (store->findAccount ("carol@example.org").has_value());

    // Only the slow hash of the digest is stored.
    const auto bob = store->findAccount ("bob@example.org");
    ASSERT_TRUE (bob.has_value());
    EXPECT_EQ (bob->passwordHash.rfind ("$argon2id$", 0), 0u);
    EXPECT_EQ (bob->passwordHash.find (presetservice::passwordDigestHex ("bobs")), std::string::npos);
}

TEST_F (CredentialCheckerTest, RepeatedWrongPairIsCheckedOnce)
{
    CredentialChecker checker (*store, keys(), false);
    const std::string wrong = encode ("wrong");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (checker.check ("ann@example.org", wrong, "10.0.0.1"), Outcome::rejected);
    EXPECT_EQ (checker.expensiveChecks(), 1u);
    // The failure budget paid once too: nine new pairs still get their check.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (checker.check ("ann@example.org", encode ("wrong " + std::to_string (i)), "10.0.0.1"), Outcome::rejected);
    EXPECT_EQ (checker.expensiveChecks(), 10u);
}

TEST_F (CredentialCheckerTest, SpentAddressBudgetRefusesNewPairsUnchecked)
{
    CredentialChecker::Limits limits;
    limits.perAddress = { 3.0, 0.0 };
    limits.perAccount = { 100.0, 0.0 };
    CredentialChecker checker (*store, keys(), false, limits);
    const std::string right = encode ("right");

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (checker.check ("ann@example.org", encode ("guess " + std::to_string (i)), "10.0.0.2"),
                   i < 3 ? Outcome::rejected : Outcome::limited);
    EXPECT_EQ (checker.expensiveChecks(), 3u);
    // Even the right password is not checked from that address now, and the
    // answer says so rather than calling it wrong...
    EXPECT_EQ (checker.check ("ann@example.org", right, "10.0.0.2"), Outcome::limited);
    EXPECT_EQ (checker.expensiveChecks(), 3u);
    // ...while another address is served as before.
    EXPECT_EQ (checker.check ("ann@example.org", right, "10.0.0.3"), Outcome::accepted);
    EXPECT_EQ (checker.expensiveChecks(), 4u);
}

TEST_F (CredentialCheckerTest, SpentAccountBudgetNeverLocksTheOwnerOut)
{
    CredentialChecker::Limits limits;
    limits.perAddress = { 5.0, 0.0 };
    limits.perAccount = { 4.0, 0.0 };
    CredentialChecker checker (*store, keys(), false, limits);
    const std::string right = encode ("right");

    // Guesses from many addresses spend the account's budget, and every guess
    // is still checked (each address has budget of its own)...
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (checker.check ("ann@example.org", encode ("guess " + std::to_string (i)), "10.0.2." + std::to_string (i)),
                   Outcome::rejected);
    EXPECT_EQ (checker.expensiveChecks(), 10u);
    // ...but an address that fails on the account under attack has spent all
    // of its budget at once: its next new guess is not checked.
    EXPECT_EQ (checker.check ("ann@example.org", encode ("guess again"), "10.0.2.9"), Outcome::limited);
    EXPECT_EQ (checker.expensiveChecks(), 10u);

    // The owner, from an address of its own and through another server
    // process on the same storage, signs in with the right password.
    CredentialChecker elsewhere (*store, keys(), false, limits);
    EXPECT_EQ (elsewhere.check ("ann@example.org", right, "10.0.3.1"), Outcome::accepted);
    EXPECT_EQ (elsewhere.expensiveChecks(), 1u);
}

TEST_F (CredentialCheckerTest, OtherSpellingsOfTheRightPasswordBuyNoCheck)
{
    CredentialChecker::Limits limits;
    limits.perAddress = { 100.0, 0.0 };
    limits.perAccount = { 100.0, 0.0 };
    CredentialChecker checker (*store, keys(), false, limits);
    const std::string right = encode ("right");
    ASSERT_EQ (right.back(), '\n');
    const std::string core = right.substr (0, right.size() - 1);

    // What a decoder that skips foreign characters would read as the same value.
    const std::string spellings[] = {
        core,                                            // no final line feed
        core + "\n\n",                                   // two
        core + "\r\n",                                   // a carriage return too
        "\n" + right,                                    // a leading line feed
        right.substr (0, 10) + "!" + right.substr (10),  // a stray byte
        right.substr (0, 10) + "\n" + right.substr (10), // a line break in the wrong place
    };
    for (const auto& spelling : spellings)
        EXPECT_EQ (checker.check ("ann@example.org", spelling, "10.0.4.1"), Outcome::rejected) << spelling;
    EXPECT_EQ (checker.expensiveChecks(), 0u);

    // The client's own spelling passes once and is then remembered by its value.
    EXPECT_EQ (checker.check ("ann@example.org", right, "10.0.4.1"), Outcome::accepted);
    EXPECT_EQ (checker.check ("ann@example.org", right, "10.0.4.2"), Outcome::accepted);
    EXPECT_EQ (checker.expensiveChecks(), 1u);
}

TEST_F (CredentialCheckerTest, EveryCheckSpendsTheAddressBudgetWhateverItsOutcome)
{
    CredentialChecker::Limits limits;
    limits.checksPerAddress = { 2.0, 0.0 };
    store->addAccount ({ "bob@example.org", passwordhash::hashDigest (presetservice::passwordDigestHex ("bobs")), "now" });
    CredentialChecker checker (*store, keys(), false, limits);
    // Two right sign-ins of two accounts from one address spend its budget...
    EXPECT_EQ (checker.check ("ann@example.org", encode ("right"), "10.0.5.1"), Outcome::accepted);
    EXPECT_EQ (checker.check ("bob@example.org", encode ("bobs"), "10.0.5.1"), Outcome::accepted);
    // ...so a third new pair waits for the budget to refill.
    EXPECT_EQ (checker.check ("ann@example.org", encode ("wrong"), "10.0.5.1"), Outcome::limited);
    // What passed before still passes without a check.
    EXPECT_EQ (checker.check ("bob@example.org", encode ("bobs"), "10.0.5.1"), Outcome::accepted);
    EXPECT_EQ (checker.expensiveChecks(), 2u);
}

TEST_F (CredentialCheckerTest, NoFreeCheckingPlaceMeansBusyAtOnce)
{
    CredentialChecker::Limits limits;
    limits.maxConcurrentChecks = 0;
    limits.maxWaitingChecks = 0;
    CredentialChecker checker (*store, keys(), false, limits);
    EXPECT_EQ (checker.check ("ann@example.org", encode ("right"), "10.0.0.4"), Outcome::busy);
    EXPECT_EQ (checker.check ("ann@example.org", encode ("wrong"), "10.0.0.4"), Outcome::busy);
    EXPECT_EQ (checker.expensiveChecks(), 0u);
    // Refused for want of a slot is no failure: the budget is untouched.
    EXPECT_TRUE (store->failureBudgetLeft ("address 10.0.0.4", { 1.0, 0.0 }, 0));
}

TEST_F (CredentialCheckerTest, HashOfAnOlderCostIsReplacedAfterItsNextSuccess)
{
    // libsodium's interactive preset, which the server used before: 64 MiB per check.
    char oldHash[crypto_pwhash_STRBYTES];
    const std::string digest = presetservice::passwordDigestHex ("old cost");
    ASSERT_EQ (crypto_pwhash_str (oldHash, digest.data(), digest.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE), 0);
    ASSERT_TRUE (store->addAccount ({ "old@example.org", oldHash, "then" }));
    ASSERT_TRUE (passwordhash::needsRehash (oldHash));

    CredentialChecker checker (*store, keys(), false);
    EXPECT_EQ (checker.check ("old@example.org", encode ("wrong")), Outcome::rejected);
    EXPECT_EQ (store->findAccount ("old@example.org")->passwordHash, oldHash);

    EXPECT_EQ (checker.check ("old@example.org", encode ("old cost")), Outcome::accepted);
    const std::string fresh = store->findAccount ("old@example.org")->passwordHash;
    EXPECT_NE (fresh, oldHash);
    EXPECT_NE (fresh.find ("$m=" + std::to_string (passwordhash::kMemoryBytes / 1024) + ",t=" + std::to_string (passwordhash::kPasses)),
               std::string::npos)
        << fresh;
    EXPECT_FALSE (passwordhash::needsRehash (fresh));
    // The new hash checks the same password, in a fresh process too.
    CredentialChecker later (*store, keys(), false);
    EXPECT_EQ (later.check ("old@example.org", encode ("old cost")), Outcome::accepted);
    EXPECT_EQ (later.check ("old@example.org", encode ("wrong")), Outcome::rejected);
}

TEST_F (CredentialCheckerTest, FailureBudgetRefillsWithTime)
{
    const FailureBudget budget { 2.0, 0.5 }; // two at once, one more every 2 s
    const std::int64_t t0 = 1'000'000'000'000;
    EXPECT_TRUE (store->failureBudgetLeft ("s", budget, t0));
    store->spendFailure ("s", budget, t0);
    EXPECT_TRUE (store->failureBudgetLeft ("s", budget, t0));
    store->spendFailure ("s", budget, t0);
    EXPECT_FALSE (store->failureBudgetLeft ("s", budget, t0));
    EXPECT_FALSE (store->failureBudgetLeft ("s", budget, t0 + 1'900'000));
    EXPECT_TRUE (store->failureBudgetLeft ("s", budget, t0 + 2'000'000));
    EXPECT_TRUE (store->failureBudgetLeft ("other", budget, t0));
    // Spending more than there is never goes below empty: one refill later it is usable again.
    store->spendFailure ("s", budget, t0 + 1'000'000);
    store->spendFailure ("s", budget, t0 + 1'000'000);
    EXPECT_FALSE (store->failureBudgetLeft ("s", budget, t0 + 1'000'000));
    EXPECT_TRUE (store->failureBudgetLeft ("s", budget, t0 + 3'000'000));
}

TEST (PlausibleEmail, Table)
{
    const std::pair<std::string, bool> cases[] = {
        { "a@b", true },
        { "ann.lee@example.org", true },
        { "@b", false },
        { "a@", false },
        { "ab", false },
        { "a b@c", false },
        { "a@b\n", false },
        { std::string (120, 'a') + "@example", false },
    };
    for (const auto& [email, plausible] : cases)
        EXPECT_EQ (CredentialChecker::isPlausibleEmail (email), plausible) << email;
}
