#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// Input filter of the presets page's text fields: only the allowed characters
// pass, the text stays within its length limit, and the word pairs of the two
// classic SQL injection phrases are taken out of the result.
class SafeTextRestriction : public juce::TextEditor::InputFilter
{
public:
    static constexpr const char* kDefaultAllowedCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ,.-_/&#!()1234567890@";

    explicit SafeTextRestriction (int maxLength, const juce::String& allowedCharacters = kDefaultAllowedCharacters);

    juce::String filterNewText (juce::TextEditor& editor, const juce::String& newInput) override;

    // When the text holds both words of a pair ("insert" and "into", else
    // "drop" and "table"), every occurrence of both is removed. Case-sensitive.
    static juce::String removeForbiddenPairs (const juce::String& text);

    int getMaxLength() const noexcept { return maxLength; }

private:
    int maxLength;
    juce::String allowed;
};
