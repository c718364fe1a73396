/*
 * Turns a password into the form the preset server expects. The password's MD5 hex digest is
 * loaded as a number, the server's RSA public key is applied to it, and the result is written as
 * base64 text. Before any key is used it must be "e,n" in hexadecimal with a non-zero exponent and
 * a modulus of allowed size. Every failure gives the empty text.
 */
#include "protocol/PasswordEncoding.h"

#include "protocol/Base64.h"
#include "protocol/PresetServerAddress.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

namespace presetservice
{
namespace
{
bool isHexNumberText (const juce::String& s)
{
    return s.isNotEmpty() && s.containsOnly ("0123456789abcdefABCDEF");
}
} // namespace

std::string passwordDigestHex (const std::string& password)
{
    const juce::String text = juce::String::fromUTF8 (password.data(), (int) password.size());
    return juce::MD5 (text.toUTF8()).toHexString().toStdString();
}

bool isUsablePublicKeyText (const std::string& keyText)
{
    const juce::String text (keyText);
    if (! text.containsChar (','))
        return false;
    // Both parts are split at the first comma, so a second comma puts a non-hex character into the
    // modulus text and the key is rejected.
    const auto exponentText = text.upToFirstOccurrenceOf (",", false, false);
    const auto modulusText = text.fromFirstOccurrenceOf (",", false, false);
    if (! isHexNumberText (exponentText) || ! isHexNumberText (modulusText))
        return false;

    juce::BigInteger exponent, modulus;
    exponent.parseString (exponentText, 16);
    modulus.parseString (modulusText, 16);
    // A zero modulus has no set bit, so getHighestBit() gives -1 and the bit count is 0, which is
    // below the minimum.
    const int modulusBits = modulus.getHighestBit() + 1;
    return ! exponent.isZero() && modulusBits >= kMinModulusBits && modulusBits <= kMaxModulusBits;
}

std::string encodePasswordWithKey (const std::string& password, const std::string& publicKeyText)
{
    if (publicKeyText.empty() || ! isUsablePublicKeyText (publicKeyText))
        return {};

    const std::string digest = passwordDigestHex (password);
    juce::BigInteger value;
    // The 32 ASCII digest characters fill 256 bits, which is why the modulus needs at least 264
    // bits.
    value.loadFromMemoryBlock (juce::MemoryBlock (digest.data(), digest.size()));

    const juce::RSAKey key { juce::String (publicKeyText) };
    // An empty result is returned when the key cannot be applied, so a half-encoded value never
    // reaches the caller.
    if (! key.applyToValue (value))
        return {};

    const juce::MemoryBlock bytes = value.toMemoryBlock();
    return base64::encode (bytes.getData(), bytes.getSize());
}

std::string encodePassword (const std::string& password)
{
    return encodePasswordWithKey (password, getServerPublicKey());
}
} // namespace presetservice
