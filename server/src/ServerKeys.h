#pragma once
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <optional>
#include <string>

// The server's RSA key pair. Clients raise their password digest with the
// public key; the server recovers the digest with the private one.
class ServerKeys
{
public:
    static constexpr int kDefaultModulusBits = 2048;
    // The digest is 32 hexadecimal characters: a 256-bit number. With the
    // exponent 65537 its power always wraps the modulus, so the plain digest
    // cannot be read back with an integer root.
    static constexpr int kPublicExponent = 65537;
    static constexpr std::size_t kDigestLength = 32;

    // A new pair from the system's cryptographic random source.
    static ServerKeys generate (int modulusBits = kDefaultModulusBits);
    // Keys from their stored text forms; nothing when they do not fit together.
    static std::optional<ServerKeys> fromTexts (const std::string& publicKeyText, const std::string& privateKeyText);

    // "e,n" in hexadecimal, the framework's RSAKey text form.
    std::string publicKeyText() const { return publicKey.toString().toStdString(); }
    std::string privateKeyText() const { return privateKey.toString().toStdString(); }

    // The 32-character lower-case hex digest from an encoded "password" field,
    // or nothing when the field does not decode to one.
    std::optional<std::string> recoverDigest (const std::string& encodedPassword) const;

    // The encrypted bytes of a "password" field written exactly as the client
    // writes one (the protocol's base64 lines, no leading zero byte, a value
    // below the modulus), or nothing. One password has one such spelling, so
    // a new spelling cannot buy a new check.
    std::optional<std::string> canonicalCiphertext (const std::string& encodedPassword) const;

private:
    ServerKeys (juce::RSAKey pub, juce::RSAKey priv, juce::BigInteger modulus);

    juce::RSAKey publicKey, privateKey;
    juce::BigInteger modulus;
    int modulusBits;
};
