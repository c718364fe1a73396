/*
 * Exercises the server's key pair. The public key text is the exponent 10001 and the hex modulus,
 * joined by a comma, and both texts load back into the same pair. recoverDigest must turn a
 * password encrypted by the client's encodePasswordWithKey into that password's hex digest. It
 * must refuse anything else, including other encodings of the same number, which
 * canonicalCiphertext also rejects.
 */
#include "ServerKeys.h"

#include "protocol/Base64.h"
#include "protocol/PasswordEncoding.h"

#include <gtest/gtest.h>

namespace
{
// A function-local static, so the costly generation at the default size runs once for every test
// in the process.
const ServerKeys& keys()
{
    // The server's own size: the test covers the real arithmetic.
    static const ServerKeys k = ServerKeys::generate();
    return k;
}
} // namespace

TEST (ServerKeys, GeneratedPairHasTheExpectedShape)
{
    const std::string pub = keys().publicKeyText();
    ASSERT_EQ (pub.substr (0, 6), "10001,");
    juce::BigInteger modulus;
    modulus.parseString (juce::String (pub.substr (6)), 16);
    // getHighestBit counts from zero, so adding one gives the modulus's bit length.
    EXPECT_EQ (modulus.getHighestBit() + 1, ServerKeys::kDefaultModulusBits);
    EXPECT_TRUE (presetservice::isUsablePublicKeyText (pub));

    // The stored texts give the same pair back.
    const auto again = ServerKeys::fromTexts (keys().publicKeyText(), keys().privateKeyText());
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (again->publicKeyText(), pub);
}

TEST (ServerKeys, RecoversTheDigestTheClientEncoded)
{
    // The cases include an empty password and one of multibyte UTF-8, so the digest must not
    // depend on length or on ASCII.
    for (const std::string password : { "pw", "", "a much longer pass phrase with spaces", "\xc3\xa9\xc3\xa9" })
    {
        const std::string encoded = presetservice::encodePasswordWithKey (password, keys().publicKeyText());
        const auto digest = keys().recoverDigest (encoded);
        ASSERT_TRUE (digest.has_value()) << password;
        EXPECT_EQ (*digest, presetservice::passwordDigestHex (password));
    }
}

TEST (ServerKeys, RefusesWhatIsNoEncryptedDigest)
{
    const std::string valid = presetservice::encodePasswordWithKey ("pw", keys().publicKeyText());
    auto bytes = base64::decode (valid);
    bytes[0] ^= 1; // decrypts to some other number: not 32 hex characters
    const std::vector<std::uint8_t> tooLong (257, 0xFF);
    const std::vector<std::uint8_t> zero (1, 0);

    // Empty text, text that is not base64, a ciphertext with one flipped bit, a 257-byte value, a
    // single zero byte and a 100000-character text must all give no digest.
    const std::string cases[] = {
        "",
        "not base64 at all !!!",
        base64::encode (bytes.data(), bytes.size()),
        base64::encode (tooLong.data(), tooLong.size()),
        base64::encode (zero.data(), zero.size()),
        std::string (100000, 'A'),
    };
    for (const auto& c : cases)
        EXPECT_FALSE (keys().recoverDigest (c).has_value()) << c.substr (0, 20);
}

TEST (ServerKeys, MismatchedOrBrokenTextsAreRefused)
{
    // A private key from a different 1024-bit pair must not be accepted with this public key.
    const auto other = ServerKeys::generate (1024);
    EXPECT_FALSE (ServerKeys::fromTexts (keys().publicKeyText(), other.privateKeyText()).has_value());
    EXPECT_FALSE (ServerKeys::fromTexts ("", "").has_value());
    // A public text with no comma and modulus is refused.
    EXPECT_FALSE (ServerKeys::fromTexts ("10001", keys().privateKeyText()).has_value());
    EXPECT_FALSE (ServerKeys::fromTexts ("3,ff", "3,ff").has_value()); // far too small for a digest
}

TEST (ServerKeys, OnlyTheClientsOwnSpellingIsAccepted)
{
    const std::string valid = presetservice::encodePasswordWithKey ("pw", keys().publicKeyText());
    const auto bytes = base64::decode (valid);
    // The canonical form of a valid ciphertext is exactly its base64-decoded bytes.
    ASSERT_EQ (keys().canonicalCiphertext (valid), std::string (bytes.begin(), bytes.end()));

    // The same number plus the modulus: the same digest under a decoder that reduces.
    const juce::String publicKey (keys().publicKeyText());
    juce::BigInteger modulus;
    modulus.parseString (publicKey.fromFirstOccurrenceOf (",", false, false), 16);
    juce::BigInteger shifted;
    shifted.loadFromMemoryBlock (juce::MemoryBlock (bytes.data(), bytes.size()));
    // Adding the modulus leaves the value unchanged modulo it, so the result would decrypt the
    // same if it were reduced first.
    shifted += modulus;
    const juce::MemoryBlock shiftedBytes = shifted.toMemoryBlock();
    auto padded = bytes;
    padded.push_back (0); // a most significant zero byte: the same number

    // Each case spells the same or a damaged ciphertext differently: the value plus the modulus,
    // an extra zero byte, a dropped last character, a trailing newline and a leading '='. Both
    // calls must refuse every one.
    const std::string cases[] = {
        base64::encode (shiftedBytes.getData(), shiftedBytes.getSize()),
        base64::encode (padded.data(), padded.size()),
        valid.substr (0, valid.size() - 1),
        valid + "\n",
        "=" + valid,
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE (keys().canonicalCiphertext (c).has_value()) << c;
        EXPECT_FALSE (keys().recoverDigest (c).has_value()) << c;
    }
}
