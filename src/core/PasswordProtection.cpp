/*
 * Seals a password for storage and opens it again: on Windows with the system data-protection API,
 * elsewhere with a libsodium secretbox whose key lives in keyFile. Both protect paths return an
 * empty string instead of plain text when sealing fails, and both put kPrefix before the Base64 of
 * the sealed bytes. unprotect returns any string isProtected rejects unchanged, and an empty
 * string whenever decoding or opening fails. Outside Windows, protect creates the key file on
 * first use, while unprotect only reads it.
 */
#include "core/PasswordProtection.h"

#if JUCE_WINDOWS
 #include <windows.h>
 #include <wincrypt.h>
#else
 #include <sodium.h>
 #include <sys/stat.h>
#endif

namespace solvane
{
#if JUCE_WINDOWS
namespace
{
// Ties the sealed value to this use: a blob another program protected for the
// same user does not open here, and ours does not open there.
constexpr char kEntropy[] = "SolvaneKV preset service password";

DATA_BLOB entropyBlob()
{
    // The terminating null is left out of the entropy bytes.
    return { (DWORD) (sizeof (kEntropy) - 1), (BYTE*) kEntropy };
}
} // namespace

PasswordProtection::PasswordProtection (const juce::File& file) : keyFile (file) {}

juce::String PasswordProtection::protect (const juce::String& plain) const
{
    if (plain.isEmpty())
        return {};
    // The UTF-8 bytes are sealed without their terminator.
    DATA_BLOB in { (DWORD) plain.getNumBytesAsUTF8(), (BYTE*) plain.toRawUTF8() };
    auto entropy = entropyBlob();
    DATA_BLOB out {};
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail instead of showing a prompt.
    if (! CryptProtectData (&in, L"SolvaneKV", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {}; // never fall back to storing it readable
    auto sealed = kPrefix + juce::Base64::toBase64 (out.pbData, out.cbData);
    // CryptProtectData allocates the output, so it is freed with LocalFree once copied into the
    // Base64 string.
    LocalFree (out.pbData);
    return sealed;
}

juce::String PasswordProtection::unprotect (const juce::String& stored) const
{
    if (! isProtected (stored))
        return stored;

    juce::MemoryOutputStream decoded;
    // The prefix is stripped before decoding, and an empty payload is rejected.
    if (! juce::Base64::convertFromBase64 (decoded, stored.substring ((int) std::strlen (kPrefix))) || decoded.getDataSize() == 0)
        return {};
    DATA_BLOB in { (DWORD) decoded.getDataSize(), (BYTE*) decoded.getData() };
    auto entropy = entropyBlob();
    DATA_BLOB out {};
    if (! CryptUnprotectData (&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    auto plain = juce::String::fromUTF8 ((const char*) out.pbData, (int) out.cbData);
    // The decrypted bytes are wiped before the buffer is freed.
    SecureZeroMemory (out.pbData, out.cbData);
    LocalFree (out.pbData);
    return plain;
}
#else
PasswordProtection::PasswordProtection (const juce::File& file) : keyFile (file)
{
    // jassertfalse only reports the failure in debug builds; construction goes on either way.
    if (sodium_init() < 0)
        jassertfalse;
}

bool PasswordProtection::loadOrCreateKey (bool create, unsigned char* key) const
{
    juce::MemoryBlock existing;
    // An existing file counts only if it holds exactly one key's bytes; otherwise, when create is
    // set, a fresh random key replaces it.
    if (keyFile.existsAsFile() && keyFile.loadFileAsData (existing) && existing.getSize() == crypto_secretbox_KEYBYTES)
    {
        std::memcpy (key, existing.getData(), crypto_secretbox_KEYBYTES);
        return true;
    }
    if (! create)
        return false;

    randombytes_buf (key, crypto_secretbox_KEYBYTES);
    keyFile.getParentDirectory().createDirectory();
    // Create the file owner-only before any key byte is written to it.
    const auto path = keyFile.getFullPathName();
    // With umask 077 a newly created file gets no group or other bits, and chmod 0600 narrows a
    // file that already existed. The result reports only the write.
    const mode_t old = ::umask (077);
    const bool written = keyFile.replaceWithData (key, crypto_secretbox_KEYBYTES);
    ::umask (old);
    ::chmod (path.toRawUTF8(), 0600);
    return written;
}

juce::String PasswordProtection::protect (const juce::String& plain) const
{
    if (plain.isEmpty())
        return {};
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (! loadOrCreateKey (true, key))
        return {}; // never fall back to storing it readable

    const auto* message = reinterpret_cast<const unsigned char*> (plain.toRawUTF8());
    const size_t messageLength = plain.getNumBytesAsUTF8();
    // The layout is nonce, then MAC, then ciphertext, all in one buffer.
    juce::HeapBlock<unsigned char> sealed (crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + messageLength);
    // A fresh random nonce each call makes the same password seal differently every time.
    randombytes_buf (sealed.get(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy (sealed.get() + crypto_secretbox_NONCEBYTES, message, messageLength, sealed.get(), key);
    sodium_memzero (key, sizeof key);
    return kPrefix + juce::Base64::toBase64 (sealed.get(), crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + messageLength);
}

juce::String PasswordProtection::unprotect (const juce::String& stored) const
{
    if (! isProtected (stored))
        return stored;

    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, stored.substring ((int) std::strlen (kPrefix))))
        return {};
    const auto* bytes = static_cast<const unsigned char*> (decoded.getData());
    const size_t size = decoded.getDataSize();
    // Anything shorter than a nonce and a MAC cannot hold even an empty message.
    if (size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return {};

    unsigned char key[crypto_secretbox_KEYBYTES];
    // create is false so that a missing key fails here instead of making a new key that could not
    // open this value.
    if (! loadOrCreateKey (false, key))
        return {};
    const size_t plainLength = size - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    // One extra zero-filled byte keeps the result terminated.
    juce::HeapBlock<char> plain (plainLength + 1, true);
    // Opening checks the MAC, so tampered or foreign data returns non-zero and yields an empty
    // string.
    const int ok = crypto_secretbox_open_easy (reinterpret_cast<unsigned char*> (plain.get()), bytes + crypto_secretbox_NONCEBYTES,
                                               size - crypto_secretbox_NONCEBYTES, bytes, key);
    sodium_memzero (key, sizeof key);
    if (ok != 0)
        return {};
    return juce::String::fromUTF8 (plain.get(), (int) plainLength);
}
#endif
} // namespace solvane
