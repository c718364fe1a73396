#pragma once
#include <juce_core/juce_core.h>

namespace solvane
{
// Keeps the preset-service password out of the settings file in readable form.
// On Windows the system's per-user data protection seals it (only the same
// user on the same account can open it, and no key file is needed); elsewhere
// values are sealed with a random per-user key kept in a mode-0600 file beside
// the settings. Sealed values carry a prefix; a value without it was stored as
// plain text by an older build and is taken as it stands.
class PasswordProtection
{
public:
#if JUCE_WINDOWS
    static constexpr const char* kPrefix = "dpapi1:";
#else
    static constexpr const char* kPrefix = "sodium1:";
#endif

    // The key file is where the per-user key lives on systems without a
    // protection service of their own; Windows never creates it.
    explicit PasswordProtection (const juce::File& keyFile);

    juce::String protect (const juce::String& plain) const;
    // Plain text for a sealed value; plain values pass through; a value sealed
    // with another key (or damaged) reads as empty.
    juce::String unprotect (const juce::String& stored) const;

    static bool isProtected (const juce::String& stored) { return stored.startsWith (kPrefix); }

private:
    bool loadOrCreateKey (bool create, unsigned char* key) const;
    juce::File keyFile;
};
} // namespace solvane
