#include "page/PreviewPhrase.h"

namespace preview
{
PhraseKind phraseKindFor (std::int32_t categories) noexcept
{
    // Keys and pads play the chord, as a preset with no category does.
    constexpr std::int32_t bass = 1, drums = 8, lead = 16;
    if ((categories & drums) != 0)
        return PhraseKind::pattern;
    if ((categories & bass) != 0)
        return PhraseKind::bassLine;
    if ((categories & lead) != 0)
        return PhraseKind::melody;
    return PhraseKind::chord;
}

const char* phraseKindName (PhraseKind kind) noexcept
{
    switch (kind)
    {
        case PhraseKind::chord: return "chord";
        case PhraseKind::bassLine: return "bass line";
        case PhraseKind::pattern: return "pattern";
        case PhraseKind::melody: return "melody";
    }
    return "chord";
}

std::vector<PhraseNote> phraseNotes (PhraseKind kind)
{
    switch (kind)
    {
        case PhraseKind::bassLine:
            // Octave eighths over A, then F, the last note held into its release.
            return { { 33, 0.0, 0.4, 110 }, { 45, 0.5, 0.4, 85 }, { 33, 1.0, 0.4, 105 }, { 45, 1.5, 0.4, 85 }, { 29, 2.0, 0.4, 110 }, { 41, 2.5, 0.4, 85 }, { 29, 3.0, 0.4, 105 }, { 41, 3.5, 0.4, 85 }, { 33, 4.0, 2.0, 110 } };
        case PhraseKind::pattern:
            // A kick on the beats with a pushed one, then a fill on higher keys.
            return { { 36, 0.0, 0.2, 120 }, { 36, 1.0, 0.2, 110 }, { 36, 1.75, 0.2, 90 }, { 36, 2.0, 0.2, 120 }, { 36, 3.0, 0.2, 110 }, { 43, 3.5, 0.2, 100 }, { 41, 4.0, 0.2, 100 }, { 38, 4.5, 0.2, 110 }, { 36, 5.0, 0.2, 120 } };
        case PhraseKind::melody:
            // Overlapping notes, so monophonic leads glide; the last one is held.
            return { { 69, 0.0, 1.1, 100 }, { 72, 1.0, 0.6, 95 }, { 76, 1.5, 1.6, 100 }, { 74, 3.0, 0.5, 90 }, { 72, 3.5, 0.6, 90 }, { 71, 4.0, 2.0, 100 } };
        case PhraseKind::chord:
            break;
    }
    // A minor, held for three seconds, then its release.
    return { { 45, 0.0, 6.0, 85 }, { 57, 0.0, 6.0, 80 }, { 60, 0.0, 6.0, 80 }, { 64, 0.0, 6.0, 80 } };
}
} // namespace preview
