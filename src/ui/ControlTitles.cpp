/*
 * Maps parameter numbers to spoken control names. Fixed parameters are found by searching a flat
 * table. The modulation-matrix block is handled by arithmetic, since it is laid out source by
 * source with modMatrixDestinations slots each. A number matching neither yields an empty string.
 */
#include "ui/ControlTitles.h"

#include "core/ParameterIds.h"

#include <iterator>

namespace
{
namespace param = solvane::param;

// One entry of the lookup: a parameter number and the text announced for it.
struct Title
{
    int parameter;
    // Points at a string literal, so entries need no ownership.
    const char* text;
};

// Searched front to back by forParameter, so if a parameter number appeared twice only its first
// text would be used; the order otherwise has no effect.
constexpr Title kTitles[] = {
    { param::decimate, "filter decimate" },
    { param::cutoff, "filter cutoff" },
    { param::resonance, "filter resonance" },
    { param::cutoffEnvAmount, "filter envelope amount" },
    { param::glide, "glide" },
    { param::ampAttack, "amplitude attack" },
    { param::ampDecay, "amplitude decay" },
    { param::ampSustain, "amplitude sustain" },
    { param::ampRelease, "amplitude release" },
    { param::filterAttack, "filter envelope attack" },
    { param::filterDecay, "filter envelope decay" },
    { param::filterSustain, "filter envelope sustain" },
    { param::filterRelease, "filter envelope release" },
    { param::osc1Detune, "oscillator 1 detune" },
    { param::osc1Level, "oscillator 1 volume" },
    { param::osc1Count, "oscillator 1 voices" },
    { param::osc1PwmAmount, "oscillator 1 pulse width amount" },
    { param::osc1PwmSpeed, "oscillator 1 pulse width speed" },
    { param::osc1Shape, "oscillator 1 shape" },
    { param::osc2Detune, "oscillator 2 detune" },
    { param::osc2Level, "oscillator 2 volume" },
    { param::osc2Count, "oscillator 2 voices" },
    { param::osc2PwmAmount, "oscillator 2 pulse width amount" },
    { param::osc2PwmSpeed, "oscillator 2 pulse width speed" },
    { param::osc2Shape, "oscillator 2 shape" },
    { param::osc2NoteShift, "oscillator 2 pitch" },
    { param::osc2FineTune, "oscillator 2 fine tune" },
    { param::echoMix, "echo mix" },
    { param::echoTime, "echo time" },
    { param::echoStereo, "echo stereo" },
    { param::reverbMix, "reverb mix" },
    { param::reverbSize, "reverb size" },
    { param::reverbColour, "reverb colour" },
    { param::volume, "master volume" },
    { param::panning, "master panning" },
    { param::saturation, "saturation amount" },
    { param::oscilloscopeMode, "oscilloscope zoom" },
    { param::notesMode, "notes mode" },
    { param::filterType, "filter type" },
    { param::filterKeyFollow, "filter key follow" },
    { param::chorusMix, "chorus mix" },
    { param::chorusMod, "chorus modulation" },
    { param::chorusRate, "chorus rate" },
    { param::chorusTime, "chorus time" },
    { param::voiceSaturation, "voice saturation" },
    { param::eqLow, "warm eq low" },
    { param::eqMid, "warm eq mid" },
    { param::eqHigh, "warm eq high" },
    { param::velocityToVolume, "velocity to volume" },
    { param::filterEffect, "filter effect" },
    { param::noiseVolume, "noise volume" },
    { param::oscMorphMode, "shape morph mode" },
    { param::lfo2OneShot, "lfo 2 loop or one shot" },
    { param::lfo2Rate, "lfo 2 rate" },
    { param::lfo2Sync, "lfo 2 tempo sync" },
    { param::lfo1Sync, "lfo 1 tempo sync" },
    { param::lfo1OneShot, "lfo 1 loop or one shot" },
    { param::lfo2Shape, "lfo 2 shape" },
    { param::lfo1Offset, "lfo 1 offset" },
    { param::osc3Shape, "oscillator 3 shape" },
    { param::osc3Level, "oscillator 3 volume" },
    { param::osc3Octave, "oscillator 3 octave" },
    { param::lfo1Rate, "lfo 1 rate" },
    { param::lfo1ToLfo2, "lfo 1 to lfo 2 rate" },
    { param::echoColour, "echo colour" },
    { param::echoFeedback, "echo feedback" },
    { param::lfo1Shape, "lfo 1 shape" },
    { param::pitchBendRange, "pitch bend range" },
    { param::ampAttackShape, "amplitude attack curve" },
    { param::ampDecayShape, "amplitude decay curve" },
    { param::ampSustainShape, "amplitude sustain curve" },
    { param::ampReleaseShape, "amplitude release curve" },
    { param::filterAttackShape, "filter envelope attack curve" },
    { param::filterDecayShape, "filter envelope decay curve" },
    { param::filterSustainShape, "filter envelope sustain curve" },
    { param::filterReleaseShape, "filter envelope release curve" },
    { param::osc4Level, "oscillator 4 volume" },
    { param::osc4NoteShift, "oscillator 4 pitch" },
    { param::osc4FineTune, "oscillator 4 fine tune" },
    { param::saturationType, "saturation type" },
    { param::lfo2Offset, "lfo 2 offset" },
    { param::overdrive, "filter overdrive" },
    { param::reverbType, "reverb type" },
    { param::hiddenRate, "spline modulation speed" },
    { param::captureSize, "oh snap capture size" },
    { param::unison, "unison" },
    { param::unisonDetune, "unison detune" },
};

// Indexed by source number, which forParameter derives as the quotient of the offset into the
// matrix block.
constexpr const char* kMatrixSources[] = { "lfo 1", "lfo 2", "amplitude envelope", "filter envelope", "velocity" };
// By destination number, as the matrix stores them.
constexpr const char* kMatrixDestinations[] = {
    "overall volume",
    "overall pitch",
    "noise volume",
    "oscillator 1 volume",
    "oscillator 2 volume",
    "oscillator 3 volume",
    "oscillator 4 volume",
    "oscillator 1 pitch",
    "oscillator 2 pitch",
    "oscillator 3 pitch",
    "oscillator 4 pitch",
    "oscillator 1 pulse width",
    "oscillator 2 pulse width",
    "filter cutoff",
    "filter resonance",
    "filter envelope decay",
};
// The counts come from the arrays, so adding a name widens the accepted matrix range without
// touching forParameter.
constexpr int kMatrixSourceCount = (int) std::size (kMatrixSources);
constexpr int kMatrixDestinationCount = (int) std::size (kMatrixDestinations);
} // namespace

juce::String ControlTitles::forParameter (int parameter)
{
    // A linear scan over the table; a parameter found here never reaches the matrix arithmetic
    // below.
    for (const auto& t : kTitles)
        if (t.parameter == parameter)
            return t.text;
    // Offset into the matrix block; a parameter below modMatrixFirst gives a negative m and is
    // rejected next.
    const int m = parameter - param::modMatrixFirst;
    // The upper bound is destinations per source times five sources, so source always lands in
    // 0..4.
    if (m >= 0 && m < param::modMatrixDestinations * kMatrixSourceCount)
    {
        // Source-major layout: m = source * modMatrixDestinations + destination. For instance,
        // when modMatrixDestinations exceeds 13, m = modMatrixDestinations + 13 gives source 1 and
        // destination 13, announced as modulation from lfo 2 to filter cutoff.
        const int source = m / param::modMatrixDestinations, destination = m % param::modMatrixDestinations;
        // Destination slots beyond the sixteen named ones get no title, even though they lie
        // inside the block.
        if (destination < kMatrixDestinationCount)
            return juce::String ("modulation from ") + kMatrixSources[source] + " to " + kMatrixDestinations[destination];
    }
    // Empty for numbers outside both the table and the named matrix slots.
    return {};
}
