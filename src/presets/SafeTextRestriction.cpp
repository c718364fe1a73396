#include "presets/SafeTextRestriction.h"

namespace
{
struct WordPair
{
    const char* first;
    const char* second;
};
// Checked in this order; only the first pair found in the text is removed.
constexpr WordPair kForbiddenPairs[] = { { "insert", "into" }, { "drop", "table" } };
} // namespace

SafeTextRestriction::SafeTextRestriction (int limit, const juce::String& allowedCharacters)
    : maxLength (limit), allowed (allowedCharacters)
{
}

juce::String SafeTextRestriction::removeForbiddenPairs (const juce::String& text)
{
    for (const auto& pair : kForbiddenPairs)
        if (text.contains (pair.first) && text.contains (pair.second))
            return text.replace (pair.first, {}).replace (pair.second, {});
    return text;
}

juce::String SafeTextRestriction::filterNewText (juce::TextEditor& editor, const juce::String& newInput)
{
    auto input = newInput.retainCharacters (allowed);

    const auto selection = editor.getHighlightedRegion();
    const auto current = editor.getText();
    if (maxLength >= 1)
    {
        const int room = maxLength - (current.length() - selection.getLength());
        input = input.substring (0, juce::jmax (0, room));
    }

    const auto result = current.substring (0, selection.getStart()) + input + current.substring (selection.getEnd());
    const auto cleaned = removeForbiddenPairs (result);
    if (cleaned == result)
        return input;

    // Show the cleaned text as it is: the editor then inserts nothing at an
    // empty selection, so the input is not put in a second time.
    editor.setText (cleaned, false);
    editor.setCaretPosition (cleaned.length());
    return {};
}
