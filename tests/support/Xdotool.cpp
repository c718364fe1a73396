/*
 * Runs xdotool command lines through the shell and quotes text so it passes as one shell word.
 */
#include "support/Xdotool.h"

#include <cstdlib>

namespace testsupport
{
int xdotool (const juce::String& args)
{
    return std::system (("xdotool " + args).toRawUTF8());
}

juce::String shellQuoted (const juce::String& text)
{
    // Each quote closes the word, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
    return "'" + text.replace ("'", "'\\''") + "'";
}
} // namespace testsupport
