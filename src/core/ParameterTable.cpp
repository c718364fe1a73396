/*
 * Builds the table of parameter rows at compile time and answers, by index, what the host, engine
 * and synth page ask of it: names, value texts, option labels, derived engine state and reactions.
 * Each entry of kRows starts as a Row, and each chained builder call returns a modified copy.
 * buildTable fills all 1770 slots with unnamed defaults, then marks the spline blocks, then lays
 * the written rows over them, so a written row replaces the whole generated one. A static_assert
 * rejects duplicate or out-of-range rows before kTable is formed. programReactions joins every
 * set-up any row names with the interrupting flags of rows whose value changed.
 */
#include "core/ParameterTable.h"

#include "core/Solvane.h"
#include "engine/Envelope.h"
#include "engine/Lfo.h"
#include "engine/TempoDivisions.h"
#include "protocol/ProgramImage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace solvane
{
namespace
{
using HostText = ParameterRow::HostText;
using PageText = ParameterRow::PageText;
using Derive = ParameterRow::Derive;

// Texts of indices up to here reach the host cut to 8 characters, which a
// value in [0, 1] fills exactly; older hosts gave them no more room.
constexpr int kLastShortHostText = param::velocityToVolume;
// These are the characters a host text keeps. copyText writes one more byte for the terminator, so
// 51 needs 52 of the 128 bytes a text holds.
constexpr int kShortText = 8, kLongText = 51;
// A small exponent keeps the coefficient near 1 for most of the range: 0.5 gives about 0.979, 0
// gives 0 and 1 gives 1.
constexpr double kEnvelopeCoefficientExponent = 0.03;

// Copies until the source ends or maxChars characters are copied, whichever comes first, and
// always terminates; dst must hold maxChars + 1 bytes.
void copyText (char* dst, const char* src, int maxChars) noexcept
{
    int i = 0;
    for (; i < maxChars && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

//==============================================================================
// Host texts
void semitonesForHost (double v, char* text) { std::snprintf (text, 128, "%i", semitoneShift (v)); }
// floor(4 v) puts 0.25 at 1, 0.99 at 3 and only 1.0 at 4. The 128 matches the size HostText
// promises.
void quartersForHost (double v, char* text) { std::snprintf (text, 128, "%i", (int) std::floor (4.0 * v)); }
// Truncates toward zero: 0.03 gives 0 and 1.0 gives 1.
void wholeNumberForHost (double v, char* text) { std::snprintf (text, 128, "%i", (int) v); }

//==============================================================================
// Value texts of the synth page
void oscillatorCountText (double x, const ParameterValue*, double, char* t, std::size_t n)
{
    // 1 + trunc(9 x) spans the ten steps: 0 gives 1, 0.5 gives 5 and 1.0 gives 10.
    std::snprintf (t, n, "%i oscillator(s)", 1 + (int) (9.0 * x));
}

void semitonesText (double x, const ParameterValue*, double, char* t, std::size_t n)
{
    // Uses the same margin-corrected rounding as the host text and the derived note shift, so all
    // three agree. For example, x = 26/48 gives "2 note(s) up".
    const int shift = semitoneShift (x);
    if (shift == 0)
        std::snprintf (t, n, "same note");
    else if (shift > 0)
        std::snprintf (t, n, "%i note(s) up", shift);
    else
        std::snprintf (t, n, "%i note(s) down", -shift);
}

void fineTuneText (double x, const ParameterValue*, double, char* t, std::size_t n)
{
    // Only exactly 0.5 reads "center". Otherwise the distance from the centre is doubled, so 0.75
    // gives "0.50 note up", and a value just off 0.5 prints "0.00 note up" or "0.00 note down".
    if (x == 0.5)
        std::snprintf (t, n, "center");
    else if (x > 0.5)
        std::snprintf (t, n, "%.2f note up", (x - 0.5) * 2.0);
    else
        std::snprintf (t, n, "%.2f note down", (0.5 - x) * 2.0);
}

void beatsText (double x, const ParameterValue*, double, char* t, std::size_t n)
{
    // The multiplier is 2 x, so 0.25 reads "0.50 x beat". Only exactly 0.5 gets the "1x" wording.
    if (x == 0.5)
        std::snprintf (t, n, "1x beat");
    else
        std::snprintf (t, n, "%.2f x beat", 2.0 * x);
}

void panText (double x, const ParameterValue*, double, char* t, std::size_t n)
{
    // The distance from the centre is scaled to a percentage: 0.25 reads "50% left" and 1.0 reads
    // "100% right".
    if (x == 0.5)
        std::snprintf (t, n, "center");
    else if (x < 0.5)
        std::snprintf (t, n, "%.0f%% left", (0.5 - x) * 200.0);
    else
        std::snprintf (t, n, "%.0f%% right", (x - 0.5) * 200.0);
}

void samplesPerPixelText (double x, const ParameterValue*, double, char* t, std::size_t n)
{
    // trunc(150 x + 1) runs from 1 at 0, through 38 at the default 0.25, to 151 at 1.
    std::snprintf (t, n, "%i sample/px", (int) (150.0 * x + 1.0));
}

void eqBandText (double x, const ParameterValue*, double, char* t, std::size_t n)
{
    // %g drops trailing zeros, so 0.25 reads "cut 0.5" and 0.75 reads "boost 0.5".
    if (x == 0.5)
        std::snprintf (t, n, "+/- 0");
    else if (x < 0.5)
        std::snprintf (t, n, "cut %g", (0.5 - x) * 2.0);
    else
        std::snprintf (t, n, "boost %g", (x - 0.5) * 2.0);
}

void lfoRateText (double x, bool synced, double bpm, char* t, std::size_t n)
{
    // The cubic curve gives fine control at slow rates: 0 gives 0.05 Hz, 0.5 gives 3.8 Hz and 1
    // gives 30.05 Hz.
    const double hz = 30.0 * x * x * x + 0.05;
    if (synced)
    {
        // The division shown is the one TempoDivisions picks for this free rate at the given
        // tempo.
        const auto& d = TempoDivisions::lookup (hz, bpm);
        std::snprintf (t, n, "%i/%i beat", d.numerator, d.denominator);
    }
    else
        std::snprintf (t, n, "%.3f Hz", hz);
}

void lfo1RateText (double x, const ParameterValue* p, double bpm, char* t, std::size_t n)
{
    // Without a parameter array the switch counts as off, so the rate shows in Hz.
    lfoRateText (x, p != nullptr && (double) p[param::lfo1Sync] != 0.0, bpm, t, n);
}

void lfo2RateText (double x, const ParameterValue* p, double bpm, char* t, std::size_t n)
{
    lfoRateText (x, p != nullptr && (double) p[param::lfo2Sync] != 0.0, bpm, t, n);
}

// 100 x squared: 0.5 reads 25 Hz.
void hiddenRateText (double x, const ParameterValue*, double, char* t, std::size_t n) { std::snprintf (t, n, "%.3f Hz", 100.0 * x * x); }

void ohSnapFlagText (double x, const ParameterValue*, double, char* t, std::size_t n)
{
    // Any positive value shows the label; zero or a negative value prints as a number.
    if (x > 0.0)
        std::snprintf (t, n, "OH SNAP!");
    else
        std::snprintf (t, n, "%.3f", x);
}

//==============================================================================
// Derived values
double envelopeCoefficient (double v) { return std::pow (v, kEnvelopeCoefficientExponent); }

// The value itself is unused; any shape change just has the engine update its envelope exponents.
void envelopeShapes (Solvane& e, double, float) { e.updateEnvelopeExponents(); }
// v arrives already clamped into [0, 1], and its coefficient goes into the derived settings the
// audio thread reads.
void ampAttack (Solvane& e, double v, float) { e.getDerivedSettings().ampAttackCoefficient = envelopeCoefficient (v); }
void ampDecay (Solvane& e, double v, float) { e.getDerivedSettings().ampDecayCoefficient = envelopeCoefficient (v); }
void ampRelease (Solvane& e, double v, float)
{
    // The release curve depends on the release setting too.
    e.getDerivedSettings().ampReleaseCoefficient = envelopeCoefficient (v);
    e.updateEnvelopeExponents();
}
void filterAttack (Solvane& e, double v, float) { e.getDerivedSettings().filterAttackCoefficient = envelopeCoefficient (v); }
void filterDecay (Solvane& e, double v, float) { e.getDerivedSettings().filterDecayCoefficient = envelopeCoefficient (v); }
void filterRelease (Solvane& e, double v, float)
{
    e.getDerivedSettings().filterReleaseCoefficient = envelopeCoefficient (v);
    // As with the amp release, the exponents are updated after the new coefficient is stored.
    e.updateEnvelopeExponents();
}
// For v in [0, 1] this gives -24 to 24 semitones; 1.0 gives floor(48.0001) - 24 = 24.
void noteShift (Solvane& e, double v, float) { e.getDerivedSettings().noteShift = semitoneShift (v); }
// Truncates 4 v, the same step as quartersForHost for values in [0, 1]: 0.25 gives mode 1.
void oscilloscopeMode (Solvane& e, double v, float) { e.getDerivedSettings().oscilloscopeMode = (std::int32_t) (4.0 * v); }
// Rounds to the nearest option, so 0.02 selects 2, "monophonic".
void notesMode (Solvane& e, double v, float) { e.getDerivedSettings().notesMode = decodeChoice (v); }
// Scales in single precision and truncates rather than rounding, unlike decodeChoice.
void filterType (Solvane& e, double v, float) { e.getDerivedSettings().filterType = (std::int32_t) ((float) v * 100.0f); }
void lfo1Rate (Solvane& e, double v, float) { e.getMasterLfo1().setRateFromParameter (v); }
void lfo2Rate (Solvane& e, double v, float) { e.getMasterLfo2().setRateFromParameter (v); }
// A rate is the free rate or, synced, a division of the tempo: the switch
// derives it again, so a program gives one rate whichever of the two it sets
// first (LFO 2's rate comes before its switch, LFO 1's after).
void syncLfo (Lfo& lfo, bool on, double rateParameter)
{
    lfo.setSync (on);
    // The rate comes from the live array, not through the clamp that Derive applies to the
    // switch's own value, so it is clamped here. 1.5 becomes 1.0, and a negative value or NaN
    // fails the comparison and becomes 0.
    lfo.setRateFromParameter (rateParameter >= 0.0 ? std::min (rateParameter, 1.0) : 0.0);
}
// The switch is on for any value above 0.
void lfo1Sync (Solvane& e, double v, float) { syncLfo (e.getMasterLfo1(), v > 0.0, e.getParameters()[param::lfo1Rate]); }
void lfo2Sync (Solvane& e, double v, float) { syncLfo (e.getMasterLfo2(), v > 0.0, e.getParameters()[param::lfo2Rate]); }
// The shape index comes from the same single-precision truncation as filterType.
void lfo1Shape (Solvane& e, double v, float) { e.getMasterLfo1().shape = (std::int32_t) ((float) v * 100.0f); }
void lfo2Shape (Solvane& e, double v, float) { e.getMasterLfo2().shape = (std::int32_t) ((float) v * 100.0f); }
// The offset is a fraction of Lfo::kCycle, except that exactly 1.0 maps to 0 instead of a whole
// kCycle.
double phaseOffset (double v) { return v == 1.0 ? 0.0 : v * Lfo::kCycle; }
void lfo1Offset (Solvane& e, double v, float) { e.getMasterLfo1().phaseOffset = phaseOffset (v); }
void lfo2Offset (Solvane& e, double v, float) { e.getMasterLfo2().phaseOffset = phaseOffset (v); }

void osc3Octave (Solvane& e, double, float value)
{
    // Read unclamped: a value past the five steps (k = 5 for 1.2) leaves the
    // octave as it is, which is what hosts have seen.
    const double k = std::floor (4.0 * (double) value + 0.5);
    // Both tables are indexed by the rounded step. Value 0.5 gives k = 2, a ratio of 1 and 0
    // semitones; 0.125 gives k = 1, a ratio of 0.5 and -12; a negative value gives k below 0 and
    // changes nothing.
    static constexpr double ratios[] = { 0.25, 0.5, 1.0, 2.0, 4.0 };
    static constexpr double semitones[] = { -24, -12, 0, 12, 24 };
    if (k >= 0.0 && k <= 4.0)
    {
        e.octaveRatio = ratios[(int) k];
        e.octaveSemitones = semitones[(int) k];
    }
}

//==============================================================================
constexpr int countOptions (const char* labels)
{
    // The count is the number of bars plus one: kLfoShapes has five bars, so six options. An empty
    // string counts as one.
    int n = 1;
    for (; *labels != 0; ++labels)
        n += *labels == '|' ? 1 : 0;
    return n;
}

// One parameter's row as written below: its index, then what differs from an
// unnamed, silent, continuous parameter with default 0.
struct Row
{
    // -1 marks a Row that names no parameter; every Row built here gets its index from the
    // constructor.
    int index = -1;
    ParameterRow r {};

    constexpr Row (int i, const char* name, float defaultValue) : index (i)
    {
        r.hostName = name;
        r.defaultValue = defaultValue;
        // Indices up to velocityToVolume (48) keep 8 characters of value text; all later ones keep
        // 51.
        r.hostTextLength = i <= kLastShortHostText ? kShortText : kLongText;
    }
    // Lets the host receive up to 51 characters of the name instead of 8.
    constexpr Row wholeName() const
    {
        auto c = *this;
        c.r.hostNameLength = kLongText;
        return c;
    }
    // A later choice or toggle call replaces this with the option count, so steps only sticks when
    // it comes after them or stands alone.
    constexpr Row steps (int n) const
    {
        auto c = *this;
        c.r.steps = n;
        return c;
    }
    constexpr Row choice (const char* labels, const char* longLabels = nullptr) const
    {
        return options (ParameterKind::choice, labels, longLabels);
    }
    constexpr Row toggle (const char* labels, const char* longLabels = nullptr) const
    {
        return options (ParameterKind::toggle, labels, longLabels);
    }
    constexpr Row host (HostText f) const
    {
        auto c = *this;
        c.r.hostText = f;
        return c;
    }
    constexpr Row page (PageText f) const
    {
        auto c = *this;
        c.r.pageText = f;
        return c;
    }
    constexpr Row derive (Derive f) const
    {
        auto c = *this;
        c.r.derive = f;
        return c;
    }
    constexpr Row reacts (std::uint32_t flags) const
    {
        auto c = *this;
        c.r.reactions = flags;
        return c;
    }

private:
    constexpr Row options (ParameterKind kind, const char* labels, const char* longLabels) const
    {
        auto c = *this;
        c.r.kind = kind;
        c.r.options = labels;
        c.r.longOptions = longLabels;
        // Steps equal the option count, e.g. five for filterType. Without labels a row has no
        // steps.
        c.r.steps = labels != nullptr ? countOptions (labels) : 0;
        return c;
    }
};

using namespace reaction;
namespace p = param;

constexpr const char* kLfoShapes = "sine|rev saw|saw|triangle|square|OH SNAP!";
constexpr const char* kLoopOrOneShot = "loop|one shot";
// There are 24 options. The default 0.11f decodes to option 11, labelled "12".
constexpr const char* kPitchBendRanges = "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24";
// The short names keep the reacts calls of the envelope rows brief.
constexpr auto kAmpEnv = ampEnvelopeNotice, kFilterEnv = filterEnvelopeNotice;

// Defaults are single-precision constants: 0.1f is stored as
// 0.10000000149011612 in the live array, and the record holds exactly these floats.
constexpr Row kRows[] = {
    Row (p::decimate, "decimate", 0.0f),
    Row (p::cutoff, "cutoff", 0.5f),
    Row (p::resonance, "resonance", 0.5f),
    Row (p::cutoffEnvAmount, "cut. env. amnt.", 0.25f),
    Row (p::glide, "Glide", 0.1f),
    Row (p::ampAttack, "amp attack", 0.01f).derive (ampAttack).reacts (kAmpEnv),
    Row (p::ampDecay, "amp decay", 0.5f).derive (ampDecay).reacts (kAmpEnv),
    Row (p::ampSustain, "amp sustain", 0.5f).reacts (kAmpEnv),
    Row (p::ampRelease, "amp release", 0.5f).derive (ampRelease).reacts (kAmpEnv),
    Row (p::filterAttack, "filter attack", 0.1f).derive (filterAttack).reacts (kFilterEnv),
    Row (p::filterDecay, "filter decay", 0.5f).derive (filterDecay).reacts (kFilterEnv),
    Row (p::filterSustain, "filter sustain", 0.5f).reacts (kFilterEnv),
    Row (p::filterRelease, "filter release", 0.5f).derive (filterRelease).reacts (kFilterEnv),
    Row (p::osc1Detune, "Freq 1", 0.25f),
    Row (p::osc1Level, "Levl 1", 0.5f),
    Row (p::osc1Count, "nrOf osc", 0.0f).steps (10).page (oscillatorCountText),
    Row (p::osc1PwmAmount, "pwm amount", 0.0f),
    Row (p::osc1PwmSpeed, "pwm speed", 0.25f),
    Row (p::osc1Shape, "shape morph", 0.65f),
    Row (p::osc2Detune, "Freq 2", 0.4f),
    Row (p::osc2Level, "Levl 2", 0.5f),
    Row (p::osc2Count, "nrOf osc", 0.0f).steps (10).page (oscillatorCountText),
    Row (p::osc2PwmAmount, "pwm amount", 0.0f),
    Row (p::osc2PwmSpeed, "pwm speed", 0.25f),
    Row (p::osc2Shape, "shape morph", 0.65f),
    Row (p::osc2NoteShift, "Note shift", 0.5f).steps (49).host (semitonesForHost).page (semitonesText).derive (noteShift),
    Row (p::osc2FineTune, "osc 2 detune", 0.5f).page (fineTuneText),
    Row (p::echoMix, "echo amount", 0.0f).reacts (echoSetUp),
    Row (p::echoTime, "echo mode", 0.5f).page (beatsText).reacts (echoSetUp),
    Row (p::echoStereo, "echo stereo", 0.05f).reacts (echoSetUp),
    Row (p::reverbMix, "reverb mix", 0.0f).reacts (reverbSetUp),
    Row (p::reverbSize, "reverb Size", 0.5f).reacts (reverbSetUp),
    Row (p::reverbColour, "reverb Color", 0.5f).reacts (reverbSetUp),
    Row (p::volume, "Volume", 0.5f),
    Row (p::panning, "Panning", 0.5f).page (panText),
    Row (p::saturation, "Saturation", 0.0f),
    Row (p::oscilloscopeMode, "OscilloscopeMode", 0.25f).host (quartersForHost).page (samplesPerPixelText).derive (oscilloscopeMode),
    Row (p::notesMode, "NotesMode", 0.0f)
        .choice ("polyphonic|retrig|monophonic", "polyphonic|retrigger|monophonic")
        .host (quartersForHost)
        .derive (notesMode),
    Row (p::filterType, "filter type", 0.0f)
        .choice ("lowpass|ladder lowp.|highpass|2*ladder lowp|bandpass",
                 "lowpass 12db|moog ladder lowpass 24db|highpass 12db|double ladder lowpass 24db|bandpass")
        .derive (filterType),
    Row (p::filterKeyFollow, "filter key follow", 0.0f),
    Row (p::chorusMix, "Chorus mix", 0.0f),
    Row (p::chorusMod, "Chorus Mod", 0.0f),
    Row (p::chorusRate, "Chorus rate", 0.0f),
    Row (p::chorusTime, "Chorus fdbk", 0.0f),
    Row (p::voiceSaturation, "voice saturation", 0.1f),
    Row (p::eqLow, "warm eq low", 0.5f).page (eqBandText),
    Row (p::eqMid, "warm eq mid", 0.5f).page (eqBandText),
    Row (p::eqHigh, "warm eq high", 0.5f).page (eqBandText),
    Row (p::velocityToVolume, "vel2vol", 0.5f),
    Row (p::filterEffect, "filter effect", 0.0f)
        .choice ("dec 1|dec 2|dec 3|dec 4", "decimate 1|decimate 2|decimate 3|decimate 4")
        .host (wholeNumberForHost),
    Row (p::noiseVolume, "noise volume", 0.0f),
    Row (p::oscMorphMode, "osc morph mode", 0.0f).wholeName().toggle ("morph|switch"),
    Row (p::lfo2OneShot, "lfo 2 dest 2", 0.0f).choice (kLoopOrOneShot).reacts (tempoResync),
    Row (p::lfo2Rate, "lfo 2 rate", 0.0f).page (lfo2RateText).derive (lfo2Rate).reacts (tempoResync),
    Row (p::lfo2Sync, nullptr, 0.0f).toggle ("free|sync", "free|tempo sync").derive (lfo2Sync).reacts (tempoResync),
    Row (p::spareLfo2Dest2, "lfo 2 dest 2", 0.0f),
    Row (p::lfo1Sync, nullptr, 0.0f).toggle ("free|sync").derive (lfo1Sync).reacts (tempoResync),
    Row (p::lfo1OneShot, nullptr, 0.0f).choice (kLoopOrOneShot).reacts (tempoResync),
    Row (p::lfo2Shape, nullptr, 0.0f).choice (kLfoShapes).derive (lfo2Shape),
    Row (p::lfo1Offset, nullptr, 0.0f).derive (lfo1Offset),
    Row (p::ohSnapFlag, nullptr, 0.0f).page (ohSnapFlagText),
    Row (p::osc3Shape, nullptr, 0.0f).choice ("sine|triangle|saw|square|OH SNAP!"),
    Row (p::osc3Level, nullptr, 0.0f),
    Row (p::osc3Octave, nullptr, 0.5f).steps (5).derive (osc3Octave),
    Row (p::lfo1Rate, "lfo 1 rate", 0.5f).page (lfo1RateText).derive (lfo1Rate).reacts (tempoResync),
    Row (p::lfo1ToLfo2, nullptr, 0.0f),
    Row (p::echoColour, nullptr, 0.5f).reacts (echoSetUp),
    Row (p::echoFeedback, nullptr, 0.5f).reacts (echoSetUp),
    Row (p::lfo1Shape, nullptr, 0.0f).choice (kLfoShapes).derive (lfo1Shape),
    Row (p::pitchBendRange, nullptr, 0.11f).choice (kPitchBendRanges),
    Row (p::ampAttackShape, nullptr, 0.5f).derive (envelopeShapes).reacts (kAmpEnv),
    Row (p::ampDecayShape, nullptr, 0.5f).derive (envelopeShapes).reacts (kAmpEnv),
    Row (p::ampSustainShape, nullptr, 0.5f).reacts (kAmpEnv),
    Row (p::ampReleaseShape, nullptr, 0.5f).derive (envelopeShapes).reacts (kAmpEnv),
    Row (p::filterAttackShape, nullptr, 0.5f).derive (envelopeShapes).reacts (kFilterEnv),
    Row (p::filterDecayShape, nullptr, 0.5f).derive (envelopeShapes).reacts (kFilterEnv),
    Row (p::filterSustainShape, nullptr, 0.5f).reacts (kFilterEnv),
    Row (p::filterReleaseShape, nullptr, 0.5f).derive (envelopeShapes).reacts (kFilterEnv),
    Row (p::osc4Level, nullptr, 0.0f),
    Row (p::osc4NoteShift, nullptr, 0.5f).steps (49).page (semitonesText),
    Row (p::osc4FineTune, nullptr, 0.5f).page (fineTuneText),
    Row (p::saturationType, nullptr, 0.0f)
        .choice ("cl.1|cl.2|tube1|tube2|comp|D.Tube", "classic 1|classic 2|tube 1|tube 2|compressor|VaruZ Tube"),
    Row (p::lfo2Offset, nullptr, 0.0f).derive (lfo2Offset),
    Row (p::overdrive, "overdrive", 0.0f),
    Row (p::reverbType, nullptr, 0.01f).choice ("mix 1|mix 2", "reverb type 1|reverb type 2").reacts (reverbSetUp | reverbClear),
    Row (p::hiddenRate, nullptr, 0.0f).page (hiddenRateText),
    Row (p::formatVersion, nullptr, (float) image::kVersion / 10000.0f),
    Row (p::captureSize, nullptr, 0.5f),
    Row (p::unison, nullptr, 0.0f)
        .choice ("1 unison|2 unison|4 unison", "1 voice|2 unison voices|4 unison voices")
        .reacts (saturatorReset | voiceRelease),
    Row (p::unisonDetune, nullptr, 0.3f),
};

using Table = std::array<ParameterRow, kNumParameters>;

// Offsets within a spline point's block of 30.
constexpr int kSplineKind = 7, kSplineGroups = 8, kSplineGroupSize = 5, kSplineGroupCount = 3;
constexpr int kSplineGroupChoices[] = { 0, 2, 4 }; // axis, mode and wave; depth and speed are continuous

constexpr Table buildTable()
{
    // Every slot starts as Row(i, nullptr, 0).r, so even reserved indices get the host text length
    // their index calls for.
    Table t {};
    for (int i = 0; i < kNumParameters; ++i)
        t[(size_t) i] = Row (i, nullptr, 0.0f).r;

    // The spline points: automation moves them without the editor's help, so
    // every value of a block asks for the points to be rebuilt.
    for (int k = 0; k < param::splinePoints; ++k)
    {
        // For the last point (k = 15), b = 540, and its block covers 540 to 569.
        const int b = param::splineFirst + param::splineBlockSize * k;
        for (int o = 0; o < param::splineBlockSize; ++o)
            t[(size_t) (b + o)].reactions = splineRebuild;
        // Every point is present, always: hosts that read the flag before
        // the first block (or ask for the default) must see 1 too.
        t[(size_t) b].defaultValue = 1.0f;
        // Offset 7 of each block is a choice.
        t[(size_t) (b + kSplineKind)].kind = ParameterKind::choice;
        for (int g = 0; g < kSplineGroupCount; ++g)
        {
            // For the first block (b = 90), the groups start at 98, 103 and 108, and the choices
            // land on 98, 100, 102, 103, 105, 107, 108, 110 and 112.
            const int o = b + kSplineGroups + kSplineGroupSize * g;
            for (int c : kSplineGroupChoices)
                t[(size_t) (o + c)].kind = ParameterKind::choice;
        }
    }

    // The written rows come last and replace the whole generated row, reactions included.
    for (const auto& row : kRows)
        t[(size_t) row.index] = row.r;
    return t;
}

constexpr bool rowsAreDistinctAndInRange()
{
    for (size_t a = 0; a < std::size (kRows); ++a)
    {
        // An index outside 0 to 1769 would address outside the table in buildTable, so it fails
        // the check.
        if (kRows[a].index < 0 || kRows[a].index >= kNumParameters)
            return false;
        // Checking every pair is quadratic, but it runs only during compilation.
        for (size_t b = a + 1; b < std::size (kRows); ++b)
            if (kRows[a].index == kRows[b].index)
                return false;
    }
    return true;
}
static_assert (rowsAreDistinctAndInRange(), "every written row names its own parameter once");

// Built during compilation, so lookups never pay for construction.
constexpr Table kTable = buildTable();

// Every set-up a row asks for: the whole of them is what a new program needs.
constexpr std::uint32_t allReactions()
{
    // The union of every row's reaction flags.
    std::uint32_t all = 0;
    for (const auto& row : kTable)
        all |= row.reactions;
    return all;
}
// Removing the interrupting and notice bits leaves echoSetUp, reverbSetUp, tempoResync and
// splineRebuild, which every program applies unconditionally.
constexpr std::uint32_t kProgramSetUps = allReactions() & ~(interrupting | notices);

// A bad index gets this default row: no name, continuous, no callbacks, no reactions.
const ParameterRow kOutOfRange {};
} // namespace

const ParameterRow& ParameterTable::row (int index) noexcept
{
    return index >= 0 && index < kNumParameters ? kTable[(size_t) index] : kOutOfRange;
}

void ParameterTable::hostName (int index, char* text) noexcept
{
    // Emptied first, so an out-of-range index leaves an empty string.
    text[0] = 0;
    if (index < 0 || index >= kNumParameters)
        return;
    const auto& r = row (index);
    if (r.hostName != nullptr)
    {
        copyText (text, r.hostName, r.hostNameLength);
        return;
    }
    // "par 1769", the longest such name, is exactly 8 characters, so the cut never shortens one.
    char full[32];
    std::snprintf (full, sizeof full, "par %d", index);
    copyText (text, full, kShortText);
}

void ParameterTable::hostText (int index, double v, char* text) noexcept
{
    text[0] = 0;
    if (index < 0 || index >= kNumParameters)
        return;
    const auto& r = row (index);
    if (r.hostText != nullptr)
    {
        // A custom formatter writes the whole text itself, without the length cut.
        r.hostText (v, text);
        return;
    }
    char full[128];
    // The value is rounded to single precision before printing, so 0.1 shows as "0.100000" rather
    // than a double's tail.
    std::snprintf (full, sizeof full, "%f", (double) (float) v);
    copyText (text, full, r.hostTextLength);
}

void ParameterTable::pageText (int index, double v, const ParameterValue* parameters, double bpm, char* text,
                               std::size_t size) noexcept
{
    // With no room the text is left untouched; otherwise an unknown index falls back to "%.3f"
    // through the empty row.
    if (size == 0)
        return;
    if (auto f = row (index).pageText)
        f (v, parameters, bpm, text, size);
    else
        std::snprintf (text, size, "%.3f", v);
}

const char* ParameterTable::longOptionLabels (int index) noexcept
{
    const auto& r = row (index);
    // Both are nullptr for a row without options.
    return r.longOptions != nullptr ? r.longOptions : r.options;
}

std::uint32_t ParameterTable::programReactions (const double* before, const ParameterValue* after) noexcept
{
    // Every index from 0 to 1769 of before is read, so it must hold all of them.
    std::uint32_t reactions = kProgramSetUps;
    for (int i = 0; i < kNumParameters; ++i)
        if ((kTable[(size_t) i].reactions & interrupting) != 0 && before[i] != (double) after[i])
            reactions |= kTable[(size_t) i].reactions & interrupting;
    return reactions;
}
} // namespace solvane
