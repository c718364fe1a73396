#pragma once
#include "core/ParameterIds.h"
#include "core/Relaxed.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace solvane
{
class Solvane;

// What setting a parameter asks of the rest of the plug-in besides storing it.
namespace reaction
{
constexpr std::uint32_t echoSetUp = 1u << 0;
constexpr std::uint32_t reverbSetUp = 1u << 1;
constexpr std::uint32_t reverbClear = 1u << 2;
constexpr std::uint32_t saturatorReset = 1u << 3;
constexpr std::uint32_t tempoResync = 1u << 4;
constexpr std::uint32_t splineRebuild = 1u << 5;
constexpr std::uint32_t voiceRelease = 1u << 6;
// Notices for the pages that draw an envelope; they are not set-ups.
constexpr std::uint32_t ampEnvelopeNotice = 1u << 7;
constexpr std::uint32_t filterEnvelopeNotice = 1u << 8;

// Reactions that cut into what is sounding: a whole program only asks for
// them where its value differs from the one it replaces (a program with the
// reverb type it replaces lets the tails ring on).
constexpr std::uint32_t interrupting = voiceRelease | saturatorReset | reverbClear;
constexpr std::uint32_t notices = ampEnvelopeNotice | filterEnvelopeNotice;
} // namespace reaction

enum class ParameterKind : std::uint8_t
{
    continuous, // any value in [0, 1], possibly in steps
    choice,     // option k stored as k / 100
    toggle      // on when above 0
};

// Transposition of the note-shift parameters, in semitones: floor(48 v) - 24.
// The knob's positions and a host's steps are k / 48, the very edges of the
// bands, and values cross the plug-in as floats: 31 / 48 as a float is below
// 31 / 48, which floor read as one note lower (15 of the 49 positions). A
// margin far below a float's error at any band edge keeps each edge in its band.
inline int semitoneShift (double v) noexcept { return (int) std::floor (48.0 * v + 1.0e-4) - 24; }

// One parameter: everything the host, the engine, the processor and the synth
// page need to know about it. The rows are built in ParameterTable.cpp; a row
// left as it is generated is an unnamed, silent, continuous parameter with
// default 0 (the reserved ones).
struct ParameterRow
{
    // text holds at least 128 bytes.
    using HostText = void (*) (double v, char* text);
    // bpm: the instance's tempo, which synced rates are shown at.
    using PageText = void (*) (double v, const ParameterValue* parameters, double bpm, char* text, std::size_t size);
    // v is the value clamped into [0, 1]; value is what was sent.
    using Derive = void (*) (Solvane& engine, double v, float value);

    const char* hostName = nullptr; // nullptr: the host sees "par N"
    int hostNameLength = 8;         // characters of the name the host receives
    float defaultValue = 0.0f;      // single precision, as the program record stores it
    ParameterKind kind = ParameterKind::continuous;
    int steps = 0;                     // positions of a stepped control; 0 for a fine one
    const char* options = nullptr;     // '|'-separated labels of a choice or toggle
    const char* longOptions = nullptr; // the labels the value display uses; nullptr: as options
    HostText hostText = nullptr;       // nullptr: "%f" of the value as float
    int hostTextLength = 51;           // characters of that text the host receives
    PageText pageText = nullptr;       // nullptr: "%.3f"
    Derive derive = nullptr;           // derived values the engine keeps for the audio thread
    std::uint32_t reactions = 0;       // reaction:: flags
};

struct ParameterTable
{
    // The row of index; indices outside 0-1769 get an empty row.
    static const ParameterRow& row (int index) noexcept;

    // The name string before the host's cut, or nullptr for "par N".
    static const char* nameString (int index) noexcept { return row (index).hostName; }
    // Default values exactly as the record stores them (single precision).
    static float defaultValue (int index) noexcept { return row (index).defaultValue; }
    // Value a freshly constructed engine holds in its live array.
    static double liveDefault (int index) noexcept { return (double) defaultValue (index); }
    static std::uint32_t reactions (int index) noexcept { return row (index).reactions; }

    // The name and value text the host shows; text holds at least 128 bytes.
    static void hostName (int index, char* text) noexcept;
    static void hostText (int index, double v, char* text) noexcept;
    // The synth page's value text of a continuous control, for an instance
    // whose parameters and tempo are given.
    static void pageText (int index, double v, const ParameterValue* parameters, double bpm, char* text,
                          std::size_t size) noexcept;
    // Option labels, '|'-separated; the long ones fall back to the short ones.
    static const char* optionLabels (int index) noexcept { return row (index).options; }
    static const char* longOptionLabels (int index) noexcept;

    // What applying a whole program asks for: every set-up any row names, and
    // the interrupting ones only where a row's value changed. before holds the
    // 1770 values the program replaced.
    static std::uint32_t programReactions (const double* before, const ParameterValue* after) noexcept;
};
} // namespace solvane
