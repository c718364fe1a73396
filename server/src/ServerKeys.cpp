#include "ServerKeys.h"

#include "protocol/Base64.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace
{
constexpr int kSmallPrimeLimit = 4000;
constexpr int kMillerRabinRounds = 40;

std::vector<unsigned> smallOddPrimes()
{
    std::vector<bool> composite (kSmallPrimeLimit, false);
    std::vector<unsigned> primes;
    for (unsigned i = 3; i < (unsigned) kSmallPrimeLimit; i += 2)
    {
        if (composite[i])
            continue;
        primes.push_back (i);
        for (unsigned j = i * i; j < (unsigned) kSmallPrimeLimit; j += 2 * i)
            composite[j] = true;
    }
    return primes;
}

juce::BigInteger randomNumber (int bits)
{
    std::vector<unsigned char> bytes ((std::size_t) (bits + 7) / 8);
    randombytes_buf (bytes.data(), bytes.size());
    juce::BigInteger n;
    n.loadFromMemoryBlock (juce::MemoryBlock (bytes.data(), bytes.size()));
    n.setRange (bits, (int) bytes.size() * 8 - bits + 1, false);
    return n;
}

unsigned remainderBy (const juce::BigInteger& n, unsigned divisor)
{
    juce::BigInteger quotient (n), remainder;
    quotient.divideBy (juce::BigInteger ((juce::uint32) divisor), remainder);
    return (unsigned) remainder.getBitRangeAsInt (0, 32);
}

// A random prime of exactly `bits` bits (top two bits set, so the product of
// two has the full length) with p - 1 coprime to the public exponent.
juce::BigInteger randomPrime (int bits)
{
    static const std::vector<unsigned> primes = smallOddPrimes();
    const juce::BigInteger exponent (ServerKeys::kPublicExponent);

    for (;;)
    {
        juce::BigInteger candidate = randomNumber (bits);
        candidate.setBit (bits - 1);
        candidate.setBit (bits - 2);
        candidate.setBit (0);

        // Step through odd numbers, skipping multiples of small primes cheaply.
        std::vector<unsigned> residues;
        residues.reserve (primes.size());
        for (const unsigned p : primes)
            residues.push_back (remainderBy (candidate, p));

        for (int step = 0; step < 4096; ++step)
        {
            bool divisible = false;
            for (const unsigned r : residues)
                divisible = divisible || r == 0;

            if (! divisible && juce::Primes::isProbablyPrime (candidate, kMillerRabinRounds))
            {
                juce::BigInteger pMinusOne (candidate);
                pMinusOne -= 1;
                if (pMinusOne.findGreatestCommonDivisor (exponent).isOne())
                    return candidate;
            }

            candidate += 2;
            for (std::size_t i = 0; i < residues.size(); ++i)
                residues[i] = (residues[i] + 2) % primes[i];
            if (candidate.getHighestBit() != bits - 1)
                break; // ran over the top: start again from a fresh number
        }
    }
}
} // namespace

ServerKeys::ServerKeys (juce::RSAKey pub, juce::RSAKey priv, juce::BigInteger n)
    : publicKey (std::move (pub)), privateKey (std::move (priv)), modulus (std::move (n)), modulusBits (modulus.getHighestBit() + 1)
{
}

ServerKeys ServerKeys::generate (int bits)
{
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium cannot start");

    for (;;)
    {
        const juce::BigInteger p = randomPrime (bits / 2);
        const juce::BigInteger q = randomPrime (bits - bits / 2);
        if (p == q)
            continue;

        juce::BigInteger n (p);
        n *= q;
        juce::BigInteger pMinusOne (p), qMinusOne (q);
        pMinusOne -= 1;
        qMinusOne -= 1;
        juce::BigInteger phi (pMinusOne);
        phi *= qMinusOne;

        juce::BigInteger d (kPublicExponent);
        d.inverseModulo (phi);

        const std::string nText = n.toString (16).toStdString();
        const std::string publicText = juce::BigInteger (kPublicExponent).toString (16).toStdString() + "," + nText;
        const std::string privateText = d.toString (16).toStdString() + "," + nText;
        if (auto keys = fromTexts (publicText, privateText))
            return *keys;
    }
}

std::optional<ServerKeys> ServerKeys::fromTexts (const std::string& publicKeyText, const std::string& privateKeyText)
{
    if (publicKeyText.find (',') == std::string::npos || privateKeyText.find (',') == std::string::npos)
        return std::nullopt;

    juce::RSAKey pub { juce::String (publicKeyText) };
    juce::RSAKey priv { juce::String (privateKeyText) };
    if (! pub.isValid() || ! priv.isValid())
        return std::nullopt;

    juce::BigInteger modulus;
    modulus.parseString (juce::String (publicKeyText).fromFirstOccurrenceOf (",", false, false), 16);
    const int bits = modulus.getHighestBit() + 1;
    if (bits <= (int) kDigestLength * 8)
        return std::nullopt;

    // The pair must undo itself on a digest-sized value.
    const char probeText[] = "0123456789abcdef0123456789abcdef";
    juce::BigInteger probe;
    probe.loadFromMemoryBlock (juce::MemoryBlock (probeText, kDigestLength));
    juce::BigInteger value (probe);
    if (! pub.applyToValue (value) || ! priv.applyToValue (value) || value != probe)
        return std::nullopt;

    return ServerKeys (pub, priv, modulus);
}

std::optional<std::string> ServerKeys::canonicalCiphertext (const std::string& encodedPassword) const
{
    const std::size_t maxBytes = (std::size_t) (modulusBits + 7) / 8;
    // A value longer than the modulus is no encrypted digest; refuse it before
    // any arithmetic on it.
    if (encodedPassword.empty() || encodedPassword.size() > base64::encodedLength (maxBytes))
        return std::nullopt;
    const auto bytes = base64::decode (encodedPassword);
    // The most significant byte comes last; the client never writes a zero there.
    if (bytes.empty() || bytes.size() > maxBytes || bytes.back() == 0)
        return std::nullopt;
    if (base64::encode (bytes.data(), bytes.size()) != encodedPassword)
        return std::nullopt;
    juce::BigInteger value;
    value.loadFromMemoryBlock (juce::MemoryBlock (bytes.data(), bytes.size()));
    if (value.compareAbsolute (modulus) >= 0)
        return std::nullopt;
    return std::string (bytes.begin(), bytes.end());
}

std::optional<std::string> ServerKeys::recoverDigest (const std::string& encodedPassword) const
{
    const auto bytes = canonicalCiphertext (encodedPassword);
    if (! bytes.has_value())
        return std::nullopt;

    juce::BigInteger value;
    value.loadFromMemoryBlock (juce::MemoryBlock (bytes->data(), bytes->size()));
    if (! privateKey.applyToValue (value))
        return std::nullopt;

    const juce::MemoryBlock digest = value.toMemoryBlock();
    if (digest.getSize() != kDigestLength)
        return std::nullopt;
    std::string text (static_cast<const char*> (digest.getData()), digest.getSize());
    for (const char c : text)
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    return text;
}
