#include "CredentialChecker.h"
#include "PasswordHasher.h"
#include "PresetStore.h"

#include "presets/PasswordEncoding.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
class CredentialCheckerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "/tmp/solvane-credentials-XXXXXX";
        ASSERT_NE (mkdtemp (name), nullptr);
        folder = name;
        store = openPresetStore ("sqlite://" + folder + "/presets.db", 2);
        store->addAccount ({ "ann@example.org", passwordhash::hashDigest (presetservice::passwordDigestHex ("right")), "now" });
    }
    void TearDown() override
    {
        store.reset();
        std::filesystem::remove_all (folder);
    }

    std::string encode (const std::string& password) const { return presetservice::encodePasswordWithKey (password, keys().publicKeyText()); }

    static const ServerKeys& keys()
    {
        static const ServerKeys k = ServerKeys::generate (1024);
        return k;
    }

    std::string folder;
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
    store->removeAccount ("ann@example.org");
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

TEST (PlausibleEmail, Table)
{
    const std::pair<std::string, bool> cases[] = {
        { "a@b", true }, { "ann.lee@example.org", true }, { "@b", false }, { "a@", false }, { "ab", false },
        { "a b@c", false }, { "a@b\n", false }, { std::string (120, 'a') + "@example", false },
    };
    for (const auto& [email, plausible] : cases)
        EXPECT_EQ (CredentialChecker::isPlausibleEmail (email), plausible) << email;
}
