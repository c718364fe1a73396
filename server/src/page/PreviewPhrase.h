#pragma once
#include <cstdint>
#include <vector>

// What a preview plays: a short phrase chosen by the preset's category, at 120
// beats per minute, with room after the last note for the release to be heard.
namespace preview
{
constexpr double kBeatsPerSecond = 2.0;
// The whole preview, release included.
constexpr double kPreviewSeconds = 6.0;

struct PhraseNote
{
    int key = 60;           // MIDI note number
    double startBeat = 0.0; // from the start of the preview
    double beats = 1.0;     // held for
    int velocity = 100;     // 1..127
};

enum class PhraseKind
{
    chord, // keys, pads and presets without a category
    bassLine,
    pattern, // drums
    melody   // leads
};

// The phrase for a set of category bits (bass 1, keys 2, pads 4, drums 8,
// lead 16). A preset in several categories plays the first of drums, bass,
// lead, pads, keys it has: the most particular phrase wins.
PhraseKind phraseKindFor (std::int32_t categories) noexcept;
const char* phraseKindName (PhraseKind kind) noexcept;

// Every note of the phrase ends at least two seconds before the preview
// does, so a release is heard.
std::vector<PhraseNote> phraseNotes (PhraseKind kind);
} // namespace preview
