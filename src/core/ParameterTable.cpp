#include "core/ParameterTable.h"

#include "protocol/ProgramImage.h"

namespace solvane
{
namespace
{
struct Row
{
    const char* name;
    float defaultValue;
};

// Indices 0-89. Defaults are single-precision constants: 0.1f is stored as
// 0.10000000149011612 in the live array, and the record holds exactly these floats.
constexpr Row kRows[90] = {
    { "decimate", 0.0f },          { "cutoff", 0.5f },        { "resonance", 0.5f },
    { "cut. env. amnt.", 0.25f },  { "Glide", 0.1f },         { "amp attack", 0.01f },
    { "amp decay", 0.5f },         { "amp sustain", 0.5f },   { "amp release", 0.5f },
    { "filter attack", 0.1f },     { "filter decay", 0.5f },  { "filter sustain", 0.5f },
    { "filter release", 0.5f },    { "Freq 1", 0.25f },       { "Levl 1", 0.5f },
    { "nrOf osc", 0.0f },          { "pwm amount", 0.0f },    { "pwm speed", 0.25f },
    { "shape morph", 0.65f },      { "Freq 2", 0.4f },        { "Levl 2", 0.5f },
    { "nrOf osc", 0.0f },          { "pwm amount", 0.0f },    { "pwm speed", 0.25f },
    { "shape morph", 0.65f },      { "Note shift", 0.5f },    { "osc 2 detune", 0.5f },
    { "echo amount", 0.0f },       { "echo mode", 0.5f },     { "echo stereo", 0.05f },
    { "reverb mix", 0.0f },        { "reverb Size", 0.5f },   { "reverb Color", 0.5f },
    { "Volume", 0.5f },            { "Panning", 0.5f },       { "Saturation", 0.0f },
    { "OscilloscopeMode", 0.25f }, { "NotesMode", 0.0f },     { "filter type", 0.0f },
    { "filter key follow", 0.0f }, { "Chorus mix", 0.0f },    { "Chorus Mod", 0.0f },
    { "Chorus rate", 0.0f },       { "Chorus fdbk", 0.0f },   { "voice saturation", 0.1f },
    { "warm eq low", 0.5f },       { "warm eq mid", 0.5f },   { "warm eq high", 0.5f },
    { "vel2vol", 0.5f },           { "filter effect", 0.0f }, { "noise volume", 0.0f },
    { "osc morph mode", 0.0f },    { "lfo 2 dest 2", 0.0f },  { "lfo 2 rate", 0.0f },
    { nullptr, 0.0f },             { "lfo 2 dest 2", 0.0f },  { nullptr, 0.0f },
    { nullptr, 0.0f },             { nullptr, 0.0f },         { nullptr, 0.0f },
    { nullptr, 0.0f },             { nullptr, 0.0f },         { nullptr, 0.0f },
    { nullptr, 0.5f },             { "lfo 1 rate", 0.5f },    { nullptr, 0.0f },
    { nullptr, 0.0f },             { nullptr, 0.0f },         { nullptr, 0.5f },
    { nullptr, 0.5f },             { nullptr, 0.0f },         { nullptr, 0.11f },
    { nullptr, 0.5f },             { nullptr, 0.5f },         { nullptr, 0.5f },
    { nullptr, 0.5f },             { nullptr, 0.5f },         { nullptr, 0.5f },
    { nullptr, 0.5f },             { nullptr, 0.5f },         { nullptr, 0.0f },
    { nullptr, 0.5f },             { nullptr, 0.5f },         { nullptr, 0.0f },
    { nullptr, 0.0f },             { "overdrive", 0.0f },     { nullptr, 0.01f },
    { nullptr, 0.0f },             { nullptr, 0.0f },         { nullptr, 0.0f },
};
} // namespace

const char* ParameterTable::nameString (int index) noexcept
{
    return index >= 0 && index < 90 ? kRows[index].name : nullptr;
}

float ParameterTable::defaultValue (int index) noexcept
{
    if (index >= 0 && index < 90)
        return kRows[index].defaultValue;
    switch (index)
    {
        case param::formatVersion: return (float) image::kVersion / 10000.0f;
        case param::captureSize: return 0.5f;
        case param::unisonDetune: return 0.3f;
        default: return 0.0f;
    }
}
} // namespace solvane
