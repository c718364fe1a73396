/*
 * Checks how a password reaches the preset server and where the server's URLs come from.
 * passwordDigestHex hashes the password's UTF-8 bytes. encodePasswordWithKey applies an RSA public
 * key to that digest text and writes the result as base64. The tests undo this with a private key
 * made for the test. encodePassword uses the process-wide key. Key, address and port are
 * process-wide state, so tests that change them call resetToBuildDefaults afterwards.
 */
#include "protocol/Base64.h"
#include "protocol/PasswordEncoding.h"
#include "protocol/PresetServerAddress.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

namespace
{
// A key pair of the size the server uses, made once for these tests.
struct TestKeys
{
    juce::RSAKey publicKey, privateKey;
    TestKeys()
    {
        int seeds[8] = { 11, 22, 33, 44, 55, 66, 77, 88 };
        // A 1024-bit pair generated from the fixed seed array above.
        juce::RSAKey::createKeyPair (publicKey, privateKey, 1024, seeds, 8);
    }
};

// The function-local static builds the slow key pair only on the first call, and every test then
// shares that one pair.
const TestKeys& keys()
{
    static TestKeys k;
    return k;
}

// Works like the server does. Base64 text becomes bytes, then a BigInteger with the first byte as
// its lowest. The private key is applied, and the resulting bytes are read back as text for
// comparison with the digest.
std::string decodeWithPrivateKey (const std::string& encoded)
{
    const auto bytes = base64::decode (encoded);
    juce::BigInteger value;
    value.loadFromMemoryBlock (juce::MemoryBlock (bytes.data(), bytes.size()));
    keys().privateKey.applyToValue (value);
    return value.toMemoryBlock().toString().toStdString();
}
} // namespace

TEST (PasswordEncoding, DigestIsLowerCaseMd5HexOfUtf8)
{
    EXPECT_EQ (presetservice::passwordDigestHex (""), "d47674ac2c7e54972b55dccb0338e717");
    EXPECT_EQ (presetservice::passwordDigestHex ("password"), "5f933566e6a228758725650790720349");
    // UTF-8 bytes of "é" (c3 a9), checked against MD5 of those two bytes.
    const std::uint8_t eAcute[] = { 0xc3, 0xa9 };
    // Hashing the same two raw bytes with JUCE's MD5 shows that the digest covers the UTF-8 bytes
    // themselves.
    EXPECT_EQ (presetservice::passwordDigestHex ("\xc3\xa9"), juce::MD5 (eAcute, 2).toHexString().toStdString());
}

TEST (PasswordEncoding, ServerRecoversDigestWithItsPrivateKey)
{
    const std::string publicKeyText = keys().publicKey.toString().toStdString();
    // Includes an empty password and a multi-byte one: both must still give non-empty encoded
    // text.
    for (const std::string password : { "password", "correct horse battery staple", "", "\xc3\xa9t\xc3\xa9" })
    {
        const std::string encoded = presetservice::encodePasswordWithKey (password, publicKeyText);
        ASSERT_FALSE (encoded.empty());
        EXPECT_EQ (decodeWithPrivateKey (encoded), presetservice::passwordDigestHex (password)) << password;

        // The protocol's base64 layout, and the same value on every call.
        EXPECT_EQ (encoded.back(), '\n');
        // The text length must be exactly what the base64 layout gives for the decoded byte count,
        // so nothing extra surrounds the data.
        EXPECT_EQ (encoded.size(), base64::encodedLength (base64::decode (encoded).size()));
        // A second call with the same inputs gives the same text, so the encoding is
        // deterministic.
        EXPECT_EQ (presetservice::encodePasswordWithKey (password, publicKeyText), encoded);
    }
}

TEST (PasswordEncoding, ValueBytesAreLittleEndianAndMinimal)
{
    const std::string publicKeyText = keys().publicKey.toString().toStdString();
    const auto bytes = base64::decode (presetservice::encodePasswordWithKey ("pw", publicKeyText));
    juce::BigInteger digestValue;
    const std::string digest = presetservice::passwordDigestHex ("pw");
    digestValue.loadFromMemoryBlock (juce::MemoryBlock (digest.data(), digest.size()));
    // Computes the expected value directly: the public key applied to the digest text, loaded
    // least-significant byte first.
    keys().publicKey.applyToValue (digestValue);
    ASSERT_FALSE (bytes.empty());
    EXPECT_NE (bytes.back(), 0); // no zero high byte
    // Minimal length: a value whose highest set bit is 1000 takes (1000 + 8) / 8 = 126 bytes, and
    // one whose highest bit is 7 takes 1 byte.
    EXPECT_EQ (bytes.size(), static_cast<std::size_t> ((digestValue.getHighestBit() + 8) / 8));
    // The first encoded byte carries bits 0 to 7, which confirms little-endian order.
    EXPECT_EQ (bytes[0], static_cast<std::uint8_t> (digestValue.getBitRangeAsInt (0, 8)));
}

TEST (PasswordEncoding, EmptyOrUnusableKeyGivesEmptyText)
{
    // JUCE writes a key as two hex numbers joined by a comma. Each of these malformed or unusable
    // texts makes the encoder return empty text instead of failing.
    for (const std::string key : { "", "no comma", "3,", ",abcdef", "0,ffff", "xyz,123", "3,ff" })
        EXPECT_EQ (presetservice::encodePasswordWithKey ("pw", key), "") << key;

    // A modulus above 4096 bits is refused.
    const std::string huge = "10001," + std::string (1025, 'f') + "1";
    EXPECT_FALSE (presetservice::isUsablePublicKeyText (huge));
    EXPECT_TRUE (presetservice::isUsablePublicKeyText (keys().publicKey.toString().toStdString()));
}

TEST (PasswordEncoding, UsesTheProcessWideKey)
{
    // With no key set, encodePassword gives empty text.
    presetservice::setServerPublicKey ("");
    EXPECT_EQ (presetservice::encodePassword ("pw"), "");

    const std::string publicKeyText = keys().publicKey.toString().toStdString();
    presetservice::setServerPublicKey (publicKeyText);
    EXPECT_EQ (presetservice::encodePassword ("pw"), presetservice::encodePasswordWithKey ("pw", publicKeyText));
    // Puts the shared key back so later tests start from the build defaults, under which the key
    // is empty.
    presetservice::resetToBuildDefaults();
    EXPECT_EQ (presetservice::getServerPublicKey(), "");
}

TEST (PresetServerAddress, UrlsFollowAddressAndPort)
{
    // Reset first, because address and port are process-wide and an earlier test may have changed
    // them.
    presetservice::resetToBuildDefaults();
    presetservice::setServerAddress ("presets.example.org");
    presetservice::setServerPort (18888);
    EXPECT_EQ (presetservice::serverUrl ("/synth_request"), "http://presets.example.org:18888/synth_request");
    presetservice::setServerAddress ("");
    // With no address there is no URL, whatever the path.
    EXPECT_EQ (presetservice::serverUrl ("/public_key"), "");
    presetservice::resetToBuildDefaults();
    EXPECT_EQ (presetservice::getServerAddress(), SOLVANE_PRESET_SERVER_HOST);
    EXPECT_EQ (presetservice::getServerPort(), SOLVANE_PRESET_SERVER_PORT);
}
