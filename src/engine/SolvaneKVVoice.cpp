/*
 * Renders one synthesiser voice for each host block. A note start (fresh, or legato with a glide)
 * sets pitch, unison layers and envelopes. Each block then runs renderSources, which fills
 * per-sample buffers with oscillators 1 to 4 and noise and applies the amplitude and DC stages;
 * then the filter, either alone or beside other voices through a Channels job; then renderFinish,
 * which applies the filter effect and mixes into the host buffer with gain or soft saturation. The
 * buffers hold one value per 8-sample slot for envelopes, cutoff and modulation rows. A silence
 * countdown, reset while the envelope runs, decides when endBlock frees the voice.
 */
#include "engine/SolvaneKVVoice.h"

#include "core/ParameterIds.h"
#include "core/TimeBase.h"
#include "engine/CapturedTableBank.h"
#include "engine/SolvaneKVSound.h"
#include "engine/VectorFour.h"
#include "engine/VectorPath.h"
#include "engine/WaveTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace solvane
{
namespace
{
// Velocity when "vel2vol" is 0: every note plays as velocity 99.
constexpr double kFixedVelocity = 0.7874;
// The centre of the 14-bit MIDI pitch wheel (0 to 16383), where bendRatio returns exactly 1.
constexpr int kWheelCentre = 8192;
// The detune parameter is scaled by this into octaves in updateUnison; the floor keeps layers
// apart even at zero detune.
constexpr double kUnisonDetuneScale = 1.0 / 64.0;
constexpr double kUnisonDetuneFloor = 0.0001;
// Lower bound of the squared glide parameter: the shortest glide lasts 2 × 0.005 = 10 ms (see
// noteStart).
constexpr double kGlideMinimum = 0.005;
constexpr double kGlideRestStep = 0.1;
// Per-sample weight of the one-pole smoother that moves smoothedBend toward bendTarget.
constexpr double kBendSmoothing = 0.002;
constexpr double kVibratoScale = 0.05;
// Per-sample weight of the amplitude glide in finishChannels: from 0 toward a target of 1 it gives
// 0.125, then 0.234375, then about 0.33.
constexpr double kAmpSmoothing = 0.125;
// Each oscillator level must exceed this for the oscillator to render; if none does, the block is
// silent.
constexpr double kAudibleLevel = 0.005;
constexpr double kNoiseAudible = 0.001;
constexpr double kAlignLevel = 0.01;
// Compared against samples of the mixed output in probeSilence.
constexpr double kSilenceThreshold = 0.01;
constexpr double kSaturationOff = 0.005;
constexpr double kOutputGain = 2.0;
// Samples per control slot. Envelope and row lookups elsewhere use i >> 3 and start >> 3, which
// agree with kSlot only while it is 8.
constexpr int kSlot = 8;
// Zone of the captured and shared tables that the voice's own LFOs read.
constexpr int kLfoCapturedZone = 3;
constexpr int kSplineCapturedZone = 6;
// Oscillator 4 sounds above this level; its pitch factor is refreshed above the lower one.
constexpr double kSplineAudible = 0.05;
constexpr double kSplineRefresh = 0.005;

// False for NaN and for both infinities.
bool isFiniteNumber (double v) noexcept
{
    return std::isfinite (v);
}

// The amplitude glide (a one-pole glide to each 8-sample envelope value), the
// overall level row and the DC blocker for C channels, in one pass. The DC
// blocker is a chain from sample to sample that leaves the processor mostly
// idle; the glide's and the level's products fill that time instead of
// passes of their own. Each sample takes the same operations in the same order
// as three passes would.
template <int C, bool Row>
void finishChannels (double* const (&x)[C], double (&ampState)[C], double (&dcState)[C], int n, const double* env,
                     const double* row, double smoothing, double c) noexcept
{
    // The states in locals: the samples' stores cannot alias them then, and
    // the chains stay in registers.
    double amp[C], dc[C];
    // Copy the caller's state arrays into locals, as explained above.
    for (int ch = 0; ch < C; ++ch)
    {
        amp[ch] = ampState[ch];
        dc[ch] = dcState[ch];
    }
    // keep + c = 1, so the DC state is a one-pole low-pass of the signal and the output, v − dc,
    // is the signal with that slow part removed.
    const double keep = 1.0 - c;
    // One amplitude target per slot; the last slot may be shorter than 8 samples when n is not a
    // multiple of 8.
    for (int start = 0; start < n; start += kSlot)
    {
        // Slot index by shift: sample 24 reads env[3].
        const double target = env[start >> 3];
        const double level = Row ? row[start >> 3] : 1.0;
        const int end = std::min (start + kSlot, n);
        // A glide that one more step leaves where it is stays there for the
        // whole slot (the target holds for the slot): the sustain, mostly.
        bool gliding = false;
#pragma GCC unroll 2
        // Floating point can make a step a no-op: once amp equals target, or sits close enough
        // that the product rounds away, no further update changes it within the slot.
        for (int ch = 0; ch < C; ++ch)
            gliding = gliding || amp[ch] + (target - amp[ch]) * smoothing != amp[ch];
        for (int i = start; i < end; ++i)
#pragma GCC unroll 2
            for (int ch = 0; ch < C; ++ch)
            {
                // While gliding, every sample takes one step. With smoothing 0.125 this closes 1/8
                // of the remaining gap per sample.
                if (gliding)
                    amp[ch] += (target - amp[ch]) * smoothing;
                double v = x[ch][i] * amp[ch];
                if constexpr (Row)
                    v *= level;
                // The low-pass state follows the scaled sample; subtracting it is the DC blocker.
                dc[ch] = keep * dc[ch] + c * v;
                x[ch][i] = v - dc[ch];
            }
    }
    // Write the updated chains back so the next block continues from them.
    for (int ch = 0; ch < C; ++ch)
    {
        ampState[ch] = amp[ch];
        dcState[ch] = dc[ch];
    }
}

template <int C>
void finishChannels (double* const (&x)[C], double (&amp)[C], double (&dc)[C], int n, const double* env, const double* row,
                     double smoothing, double c) noexcept
{
    if (row != nullptr)
        finishChannels<C, true> (x, amp, dc, n, env, row, smoothing, c);
    else
        finishChannels<C, false> (x, amp, dc, n, env, row, smoothing, c);
}

#if defined(__GNUC__) && defined(__x86_64__)
 // The AVX2 copy of mixInto exists only for GCC-compatible x86-64 builds; writeOutput still checks
 // at run time whether the processor has it.
 #define SOLVANE_VOICE_AVX2 1
#else
 #define SOLVANE_VOICE_AVX2 0
#endif

// The voice's samples onto the host's buffer: a gain, or the soft saturation,
// then the sum in double precision and one rounding to float. Four samples to
// a vector value of the compiler's (one AVX2 register, or SSE2 pairs), then
// one at a time: the same conversions and operations per sample.
typedef float FourFloats __attribute__ ((vector_size (16)));
// Four 64-bit integers, the same 32 bytes as four doubles, so the sign bits of a Four can be
// cleared with a mask.
typedef long long FourBits __attribute__ ((vector_size (32)));

// Forced inline so that each wrapper below gets its own copy compiled with its own target options.
__attribute__ ((always_inline)) inline void mixInto (float* dst, const double* src, int n, const SolvaneKVVoice::OutputShape& shape) noexcept
{
    const double gain = shape.gain, k = shape.k;
    // Groups of four samples first; the scalar loop at the end handles the last n mod 4.
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Four x;
        FourFloats mixedFloats;
        loadFour (x, src + i);
        // The host's floats are copied in with memcpy, so dst needs no vector alignment.
        std::memcpy (&mixedFloats, dst + i, sizeof mixedFloats);
        // Each float is widened to double, so the sum is formed in double and rounded once on the
        // way back.
        const Four mixed = __builtin_convertvector(mixedFloats, Four);
        Four sum;
        if (shape.saturate)
        {
            const Four y = gain * x;
            const Four ky = k * y;
            // |k y| by clearing the sign bit, as std::abs does (NaNs included).
            Four magnitude;
            FourBits bits;
            std::memcpy (&bits, &ky, sizeof bits);
            // All bits but the top one kept: the sign is cleared, giving the absolute value
            // without a branch.
            bits &= 0x7fffffffffffffffLL;
            std::memcpy (&magnitude, &bits, sizeof magnitude);
            // The same expression and order as the scalar branch, (1 + k) y / (|k y| + 1) times
            // kOutputGain, so a sample gives the same result in either loop.
            sum = mixed + kOutputGain * ((1.0 + k) * y / (magnitude + 1.0));
        }
        else
        {
            sum = mixed + x * gain;
        }
        const FourFloats out = __builtin_convertvector(sum, FourFloats);
        std::memcpy (dst + i, &out, sizeof out);
    }
    // Remaining one to three samples, using the same formula in scalar form.
    for (; i < n; ++i)
    {
        if (shape.saturate)
        {
            double y = gain * src[i];
            y = (1.0 + k) * y / (std::abs (k * y) + 1.0);
            dst[i] = (float) ((double) dst[i] + kOutputGain * y);
        }
        else
        {
            dst[i] = (float) ((double) dst[i] + src[i] * gain);
        }
    }
}

// Baseline instruction set copy, used when AVX2 is not compiled in or not reported at run time.
void mixIntoPlain (float* dst, const double* src, int n, const SolvaneKVVoice::OutputShape& shape) noexcept
{
    mixInto (dst, src, n, shape);
}
#if SOLVANE_VOICE_AVX2
// The target attribute lets the inlined body use AVX2 instructions in this function only; it must
// be called only where vectorPath::avx2Enabled() is true.
__attribute__ ((target ("avx2"))) void mixIntoAvx2 (float* dst, const double* src, int n, const SolvaneKVVoice::OutputShape& shape) noexcept
{
    mixInto (dst, src, n, shape);
}
#endif
} // namespace

// The two noise generators of voice i are seeded 2i + 1 and 2i + 2, so no two voices share a noise
// seed (voice 0: 1 and 2; voice 1: 3 and 4).
SolvaneKVVoice::SolvaneKVVoice (int index, const VoiceLinks& l)
    : EventListener ("SolvaneKVVoice"), voiceIndex (index), links (l), p (l.parameters),
      noiseLeft ((std::uint32_t) (2 * index + 1)), noiseRight ((std::uint32_t) (2 * index + 2))
{
    // The own LFOs get identifiers offset by the voice index, one per voice.
    ownLfo1.identifier = kLfo1IdBase + index;
    ownLfo2.identifier = kLfo2IdBase + index;
    for (size_t L = 0; L < spline.size(); ++L)
        spline[L].seedRandom ((std::uint32_t) (index * (int) spline.size()) + (std::uint32_t) L);
    // Both own LFOs run one-shot and share the engine's masters and time base.
    ownLfo1.oneShot = 1;
    ownLfo2.oneShot = 1;
    ownLfo1.master = links.master1;
    ownLfo2.master = links.master2;
    ownLfo1.timeBase = links.timeBase;
    ownLfo2.timeBase = links.timeBase;
    // The shape tables are attached only if the shared tables exist now; otherwise the LFOs are
    // left without them.
    if (WaveTables::isBuilt())
    {
        const auto& t = WaveTables::shared();
        constexpr auto z = (size_t) kLfoCapturedZone;
        ownLfo1.setShapeTables (t.sine.data(), t.saw[z].data(), t.triangle[z].data(), t.square[z].data());
        ownLfo2.setShapeTables (t.sine.data(), t.saw[z].data(), t.triangle[z].data(), t.square[z].data());
    }

    // The envelopes keep pointers to the derived coefficients and the sustain parameter, so later
    // changes reach them without copying.
    if (links.derived != nullptr && p != nullptr)
    {
        auto& d = *links.derived;
        ampEnvelope.link (&d.ampAttackCoefficient, &d.ampDecayCoefficient, &d.ampReleaseCoefficient,
                          &p[param::ampSustain], &d.ampExponents);
        filterEnvelope.link (&d.filterAttackCoefficient, &d.filterDecayCoefficient, &d.filterReleaseCoefficient,
                             &p[param::filterSustain], &d.filterExponents);
    }
    osc1.setTableCache (links.shapeTables);
    osc2.setTableCache (links.shapeTables);
    // Cutoff control, filters and decimators read the parameter array p directly.
    cutoffControl.link (p);
    for (auto& f : filters)
        f.prepare (p);
    for (auto& d : decimators)
        d.prepare (p);
    linkSplineOscillators();
    // The router receives the addresses of the envelope data pointers, not their values, so
    // growBuffers can reallocate and repoint them without linking again.
    router.link (p, &ampEnvelopeData, &filterEnvelopeData, &rawVelocity);
    // A first coefficient from the rate at construction; renderSources recomputes it each block.
    dcCoefficient = dcCoefficientFor (TimeBase::rateOf (links.timeBase));
    // Allocates buffers of at least kInitialCapacity so that the first block normally needs no
    // growth.
    prepare (kInitialCapacity);

    // Listens for pitch-text events, which onEvent turns into a refresh request; the destructor
    // removes the listener.
    if (links.bus != nullptr)
    {
        links.bus->addListener (events::kPitchTextShown, this);
    }
}

SolvaneKVVoice::~SolvaneKVVoice()
{
    if (links.bus != nullptr)
        links.bus->removeListener (this);
}

// Picks a DC blocker coefficient by sample-rate band: 44100 and 48000 Hz take 0.001854, 88200 and
// 96000 Hz take 0.001375, and rates below 40000 Hz take 0.001.
double SolvaneKVVoice::dcCoefficientFor (double rate) noexcept
{
    if (rate > 40000.0 && rate < 80000.0)
        return 0.001854;
    if (rate > 80000.0)
        return 0.001375;
    return 0.001;
}

// Blends the fixed velocity with the played one by weight g and scales to 0–127, truncating. With
// g = 1 and v = 1 this gives 127; with g = 0.5 and v = 0.5 it gives (0.3937 + 0.25) × 127 ≈ 81.7,
// so 81.
int SolvaneKVVoice::integerVelocity (double g, float v) noexcept
{
    return (int) (float) (((1.0 - g) * kFixedVelocity + g * (double) v) * 127.0);
}

// Maps the wheel to a ratio over ±range semitones. Below centre it divides by 8192, above by 8191,
// so both 0 and 16383 reach exactly ∓1 and ±1. Range 2 at 16383 gives 2^(2/12) ≈ 1.1225.
double SolvaneKVVoice::bendRatio (int w, double range) noexcept
{
    if (w == kWheelCentre)
        return 1.0;
    const double d = w < kWheelCentre + 1 ? (w - kWheelCentre) / 8192.0 : (w - kWheelCentre) / 8191.0;
    return std::pow (2.0, d * range / 12.0);
}

// Accepts only this synthesiser's own sound type.
bool SolvaneKVVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SolvaneKVSound*> (sound) != nullptr;
}

// Only sets a flag; the relink it asks for happens at the next renderSources on the audio thread.
void SolvaneKVVoice::onEvent (int id, int)
{
    if (id == events::kPitchTextShown)
        refreshRequested = true;
}

// Rebuilds the links of all spline oscillators, except when the captured zone-6 table is the same
// non-null pointer as last time. A null table never takes the short cut, so every call prepares
// the oscillators again.
void SolvaneKVVoice::linkSplineOscillators() noexcept
{
    const double* captured = links.captured != nullptr ? links.captured->table (kSplineCapturedZone) : nullptr;
    if (captured == splineCapturedTable && splineCapturedTable != nullptr)
        return;
    splineCapturedTable = captured;
    SplineOscillator::Links l;
    l.masterPoints = links.splinePoints;
    l.routingWord = links.routingWord;
    l.parameters = links.parameters;
    l.capturedTable = captured;
    l.timeBase = links.timeBase;
    for (auto& osc : spline)
        osc.prepare (l);
}

// True when either the overall pitch or oscillator 4's own pitch has an active route; noteStart
// uses it to choose oversampling.
bool SolvaneKVVoice::splinePitchModulated() noexcept
{
    return router.isActive (ModulationRouter::kPitch) || router.isActive (ModulationRouter::kOsc4Pitch);
}

void SolvaneKVVoice::setSamplesPerBeat (int samples) noexcept
{
    samplesPerBeat = samples;
    for (auto& osc : spline)
        osc.setSamplesPerBeat (samples);
}

// Unlike growBuffers, this always re-prepares the LFOs and router, even when the capacity stays as
// it is.
void SolvaneKVVoice::prepare (int maxBlock)
{
    growBuffers (std::max (maxBlock, kInitialCapacity));
    ownLfo1.prepare (capacity);
    ownLfo2.prepare (capacity);
    router.prepare (capacity);
}

// Capacity only grows, to the next power of two of at least 16: n = 300 gives 512, then 512 / 8 +
// 2 = 66 slots and 66 / 2 + 2 = 35 filter envelope values.
void SolvaneKVVoice::growBuffers (int n)
{
    if (n <= capacity)
        return;
    int needed = 16;
    while (needed < n)
        needed <<= 1;
    capacity = needed;
    const auto samples = (size_t) capacity;
    const auto slots = (size_t) (capacity / kSlot + 2);
    // assign both resizes and clears; the pitch factors start at 1, a neutral ratio.
    left.assign (samples, 0.0);
    right.assign (samples, 0.0);
    pitchFactor.assign (samples, 1.0);
    cutoffBuffer.assign (slots, 0.0);
    ampEnvelopeBuffer.assign (slots, 0.0);
    filterEnvelopeBuffer.assign (slots / 2 + 2, 0.0);
    // Repoint after the assign, because it may have moved the storage that the router reads
    // through these pointers.
    ampEnvelopeData = ampEnvelopeBuffer.data();
    filterEnvelopeData = filterEnvelopeBuffer.data();
    ownLfo1.prepare (capacity);
    ownLfo2.prepare (capacity);
    router.prepare (capacity);
}

// Unison choice 0, 1 or 2 gives 1, 2 or 4 layers. Returns the current count when there are no
// parameters.
int SolvaneKVVoice::updateUnison() noexcept
{
    if (p == nullptr)
        return layers;
    layers = 1 << std::clamp (decodeChoiceFloat (p[param::unison]), 0, 2);
    if (layers == 1)
    {
        layerRatio = { { 1.0, 1.0, 1.0, 1.0 } };
        return layers;
    }
    // Detune in octaves. A detune of 1.0 gives 1/64 + 0.0001 ≈ 0.0157, so the outer layers sit
    // about ±19 cents and the inner ones at half that.
    const double e = p[param::unisonDetune] * kUnisonDetuneScale + kUnisonDetuneFloor;
    // Layers 0 and 1 take +e and −e, so two-layer unison is symmetric; layers 2 and 3 add −e/2 and
    // +e/2.
    layerRatio = { { std::pow (2.0, e), std::pow (2.0, -e), std::pow (2.0, -e / 2.0), std::pow (2.0, e / 2.0) } };
    return layers;
}

// The MIDI note is shifted down by kNoteOffset and clamped at 0. The integer velocity comes from
// vel, while rawVelocity, used by the router, is clamped to [0, 1].
void SolvaneKVVoice::startNote (int midiNote, float vel, juce::SynthesiserSound*, int wheel)
{
    if (p == nullptr)
        return;
    const int n = std::max (0, midiNote - kNoteOffset);
    rawVelocity = std::clamp ((double) vel, 0.0, 1.0);
    noteStart (n, integerVelocity (p[param::velocityToVolume], vel));
    // Applies the wheel position the synthesiser reports for the new note.
    pitchWheelMoved (wheel);
    silenceCountdown = kSilenceBlocks;
}

void SolvaneKVVoice::noteStart (int n, int v)
{
    // A fresh note, only from an idle envelope: resets envelopes, unison, increments, phases, LFOs
    // and spline oscillators, and takes the octave settings as they are now.
    if (ampEnvelope.getState() == Envelope::kIdle)
    {
        ampEnvelope.reset();
        filterEnvelope.reset();
        noteIndex = n;
        pitchNote = n;
        velocity = v;
        updateUnison();
        computeIncrements();
        // Must follow computeIncrements and updateUnison: alignment copies osc1's phases for all
        // kMaxLayers layers.
        alignPhases();
        ownLfo1.restart();
        ownLfo2.restart();
        if (links.octaveRatio != nullptr)
            octaveFactor = *links.octaveRatio;
        if (links.octaveSemitones != nullptr)
            octaveSemitones = *links.octaveSemitones;
        cutoffControl.startNote();
        const bool pitchModulated = splinePitchModulated();
        for (auto& osc : spline)
        {
            osc.reset();
            osc.setOversamplingFromNote (n, pitchModulated);
        }
        return;
    }

    // Legato: glide from the sounding note, envelopes keep running.
    if (n == pitchNote)
    {
        // Same note again: no glide, ratio exactly 1.
        glideOn = false;
        glideRatio = 1.0;
        glideStep = kGlideRestStep;
    }
    else
    {
        glideOn = true;
        // The glide starts at the old pitch relative to the new one. From note 60 to 72, c =
        // 2^(−1) = 0.5, which rises to 1.
        const double c = std::pow (2.0, (pitchNote - n) / 12.0);
        const double g = p[param::glide];
        const double f = std::clamp (g * g, kGlideMinimum, 1.0);
        glideRatio = c;
        // glideRatio moves by glideStep each sample across |c − 1|, so the glide lasts 2f seconds
        // whatever the interval: glide 0.5 gives f = 0.25, a 0.5 s glide.
        glideStep = std::abs (c - 1.0) * (0.5 / f) / TimeBase::rateOf (links.timeBase);
        pitchNote = n;
    }
    noteIndex = n;

    const bool filterWasReleasing = filterEnvelope.getState() == Envelope::kRelease;
    const bool ampWasReleasing = ampEnvelope.getState() == Envelope::kRelease;
    // Legato: envelopes restart from release rather than reset, so the level carries on from where
    // it is.
    ampEnvelope.restartFromRelease();
    filterEnvelope.restartFromRelease();
    // If only the amp envelope was releasing, the filter envelope is reset.
    if (ampWasReleasing && ! filterWasReleasing)
        filterEnvelope.reset();

    // Oscillator 4 only takes the glide when it is loud enough to be heard; otherwise its glide
    // state is left as it was.
    if (p[param::osc4Level] > kSplineAudible)
        for (auto& osc : spline)
            osc.setGlide (glideOn, glideRatio, glideStep);

    computeIncrements();
}

void SolvaneKVVoice::computeIncrements() noexcept
{
    // Without tables or derived values the increments keep their previous values.
    if (! WaveTables::isBuilt() || links.derived == nullptr)
        return;
    const auto& t = WaveTables::shared();
    const double rate = TimeBase::rateOf (links.timeBase);
    const int n = std::clamp (pitchNote, 0, WaveTables::kNotes - 1);
    // Oscillator 2's note is shifted by the derived noteShift and masked with kNotes − 1, keeping
    // the result inside the table.
    const int shifted = (n + (int) links.derived->noteShift) & (WaveTables::kNotes - 1);

    // Fine tune at 0.5 is neutral. Above 0.5 it blends linearly toward one equal-tempered semitone
    // up, below toward one semitone down: v = 0.75 gives 0.5 × 1.05946 + 0.5 ≈ 1.0297.
    const double v = p[param::osc2FineTune];
    double fine = 1.0;
    if (v > 0.5)
    {
        const double up = 2.0 * (v - 0.5);
        fine = up * 1.0594630943592953 + (1.0 - up);
    }
    else if (v < 0.5)
    {
        const double down = 2.0 * (0.5 - v);
        fine = down * 0.9438743126816935 + (1.0 - down);
    }

    // Table positions per output sample: kLength table samples make one cycle, so the increment is
    // kLength × frequency / rate.
    const double base1 = WaveTables::kLength * t.frequency[(size_t) n] / rate;
    const double base2 = WaveTables::kLength * t.frequency[(size_t) shifted] / rate * fine;
    // All kMaxLayers are filled, even those not in use, so raising the layer count later finds
    // valid increments.
    for (int L = 0; L < kMaxLayers; ++L)
    {
        osc1Increment[(size_t) L] = base1 * layerRatio[(size_t) L];
        osc2Increment[(size_t) L] = base2 * layerRatio[(size_t) L];
    }
}

void SolvaneKVVoice::alignPhases() noexcept
{
    // Aligns only when oscillator 2 is exactly untuned and oscillator 1 is above kAlignLevel,
    // compared in float; any fine tune leaves the phases free.
    if (p[param::osc2FineTune] != 0.5 || ! ((float) p[param::osc1Level] > (float) kAlignLevel))
        return;
    for (int L = 0; L < kMaxLayers; ++L)
    {
        // Every copy of every layer of osc2, and osc3's layer, start where osc1's do, so
        // oscillators at the same pitch do not start out of phase.
        for (int k = 0; k < ShapeOscillator::kMaxCopies; ++k)
            osc2.phase (L, k) = osc1.phase (L, k);
        osc3.phase (L) = osc1.phase (L, 0);
    }
}

void SolvaneKVVoice::stopNote (float, bool allowTailOff)
{
    // A set legatoFlag consumes this one stop and is cleared.
    if (legatoFlag != 0)
    {
        legatoFlag = 0;
        return;
    }
    // A stop without tail-off marks the note as gone; the envelope still releases below.
    if (! allowTailOff)
        noteIndex = -1;
    // An already-idle voice is freed at once; otherwise both envelopes release, unless a hard stop
    // arrives during a release that is already running.
    if (ampEnvelope.getState() == Envelope::kIdle && getCurrentlyPlayingSound() != nullptr)
    {
        clearCurrentNote();
    }
    else if (noteIndex != -1 || ampEnvelope.getState() != Envelope::kRelease)
    {
        ampEnvelope.release();
        filterEnvelope.release();
    }
}

void SolvaneKVVoice::pitchWheelMoved (int w)
{
    if (p == nullptr)
        return;
    // Bend range in semitones is 1 + 100 × parameter: a parameter of 0.01 gives 2 semitones.
    bendTarget = bendRatio (w, 1.0 + 100.0 * p[param::pitchBendRange]);
}

void SolvaneKVVoice::relinkLfos() noexcept
{
    auto pick = [this] (int parameter, Lfo* master, Lfo* own) -> Lfo* {
        // Choice 0 follows the engine's master LFO, 1 the voice's own, and any other value none.
        switch (decodeChoice (p[parameter]))
        {
            case 0: return master;
            case 1: return own;
            default: return nullptr;
        }
    };
    lfo1Source = pick (param::lfo1OneShot, links.master1, &ownLfo1);
    lfo2Source = pick (param::lfo2OneShot, links.master2, &ownLfo2);
    if (lfo2Source != nullptr)
    {
        // LFO 1 modulates LFO 2 only above an amount of 0.001; the amount is linked by pointer, so
        // it follows the parameter.
        lfo2Source->modulator = p[param::lfo1ToLfo2] > 0.001 ? lfo1Source : nullptr;
        lfo2Source->modulationAmount = &p[param::lfo1ToLfo2];
    }
    for (auto& osc : spline)
        osc.setLfoSources (lfo1Source, lfo2Source, links.vibrato);
    // The router keeps its previous sources unless both LFOs exist.
    if (lfo1Source != nullptr && lfo2Source != nullptr)
        router.setLfoSources (lfo1Source, lfo2Source);
}

void SolvaneKVVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (getCurrentlyPlayingSound() == nullptr || numSamples <= 0)
        return;
    // The unison layer count is read every block, so a change takes effect while a note is held.
    updateUnison();
    render (output, startSample, numSamples);
    endBlock();
}

void SolvaneKVVoice::endBlock()
{
    // Frees the voice only after the envelope is idle and probeSilence has counted down every
    // block.
    if (ampEnvelope.getState() == Envelope::kIdle && silenceCountdown <= 0)
        clearCurrentNote();
}

void SolvaneKVVoice::probeSilence (const float* out, int n) noexcept
{
    // The probes read the mix of every voice rendered so far: a voice lingers
    // while the output is loud, so its end is not heard as a click.
    if (silenceCountdown != kSilenceBlocks)
        for (int at : { n / 2, n / 4, 0 })
            if (std::abs (out[at]) > kSilenceThreshold)
            {
                // Any loud probe restarts the full countdown.
                silenceCountdown = kSilenceBlocks;
                return;
            }
    // The block in which the envelope ended counts as the first silent one.
    if (ampEnvelope.getState() == Envelope::kIdle)
        --silenceCountdown;
}

void SolvaneKVVoice::computePitchFactors (int n, int start, const double* pitchRow) noexcept
{
    // Vibrato is used only with a positive depth and a vibrato buffer long enough to cover this
    // block's offset and length.
    const double depth = links.derived != nullptr ? (double) links.derived->modulationDepth : 0.0;
    const double* vibrato = nullptr;
    if (links.vibrato != nullptr && depth > 0.0 && links.vibrato->getCapacity() >= start + n)
        vibrato = links.vibrato->getBuffer() + start;

    // Glide and bend, then vibrato, then the pitch row; a NaN plays as 1.
    const auto storeFactor = [&] (int i, double factor) noexcept {
        // Vibrato scales the factor by 1 ± depth × 0.05 at full swing.
        if (vibrato != nullptr)
            factor *= 1.0 + depth * kVibratoScale * vibrato[i];
        // The pitch row holds one value per 8-sample slot.
        if (pitchRow != nullptr)
            factor *= pitchRow[i >> 3];
        pitchFactor[(size_t) i] = std::isnan (factor) ? 1.0 : factor;
    };

    // Settled: no glide, and the bend smoother at a value one more step leaves
    // as it is. Every sample then starts from the same product, and only the
    // vibrato and the pitch row move it.
    if (! glideOn && kBendSmoothing * bendTarget + (1.0 - kBendSmoothing) * smoothedBend == smoothedBend)
    {
        // Settled case: one product for the whole block, with no per-sample smoothing arithmetic.
        const double settled = glideRatio * smoothedBend;
        for (int i = 0; i < n; ++i)
            storeFactor (i, settled);
        // A bend that became NaN or infinite is reset to 1 for the next block.
        if (! isFiniteNumber (smoothedBend))
            smoothedBend = 1.0;
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        if (glideOn)
        {
            // The ratio walks toward 1 from the side it started on and ends the glide when it
            // reaches or passes 1.
            if (glideRatio > 1.0)
            {
                glideRatio -= glideStep;
                if (glideRatio <= 1.0)
                    glideOn = false;
            }
            else
            {
                glideRatio += glideStep;
                if (glideRatio >= 1.0)
                    glideOn = false;
            }
            // On ending, or on a non-finite value, the ratio is set exactly to 1, so no rounding
            // residue remains.
            if (! glideOn || ! isFiniteNumber (glideRatio))
            {
                glideOn = false;
                glideRatio = 1.0;
            }
        }
        // One smoothing step per sample, applied after the glide step.
        smoothedBend = kBendSmoothing * bendTarget + (1.0 - kBendSmoothing) * smoothedBend;
        storeFactor (i, glideRatio * smoothedBend);
    }
    if (! isFiniteNumber (smoothedBend))
        smoothedBend = 1.0;
}

// The single-voice path; filterChannels builds the same job that the synthesiser can run for
// several voices side by side.
void SolvaneKVVoice::render (juce::AudioBuffer<float>& output, int start, int n)
{
    if (! renderSources (start, n))
        return;
    const Channels c = filterChannels();
    filterSideBySide (&c, 1);
    renderFinish (output, start, n);
}

SolvaneKVVoice::Channels SolvaneKVVoice::filterChannels() noexcept
{
    Channels c;
    // Filter type 0 when no derived values are linked. Two channels only in unison; a mono voice
    // uses left alone.
    c.type = links.derived != nullptr ? (int) links.derived->filterType : 0;
    c.count = layers > 1 ? 2 : 1;
    c.filter[0] = &filters[0];
    c.filter[1] = &filters[1];
    c.samples[0] = left.data();
    c.samples[1] = right.data();
    c.cutoff = cutoffBuffer.data();
    c.resonanceRow = router.row (ModulationRouter::kResonance);
    // blockLength is 0 after a block that renderSources gave up, which marks the job as empty.
    c.n = blockLength;
    return c;
}

bool SolvaneKVVoice::renderSources (int start, int n)
{
    // Cleared first, so every early return leaves an empty block.
    blockLength = 0;
    // 1. Readiness.
    if (! ampEnvelope.isReady() || ! filterEnvelope.isReady() || p == nullptr || ! WaveTables::isBuilt())
        return false;
    // Once idle and counted out, the glide and the cutoff note are closed.
    if (ampEnvelope.getState() == Envelope::kIdle && silenceCountdown <= 0)
    {
        glideOn = false;
        glideRatio = 1.0;
        cutoffControl.finishNote (noteIndex);
        return false;
    }
    // A running envelope keeps the countdown full, which probeSilence treats as not yet counting.
    if (ampEnvelope.getState() != Envelope::kIdle)
        silenceCountdown = kSilenceBlocks;

    // 2. Router and buffers.
    growBuffers (n);
    // The buffers hold values from earlier blocks, so the used part is cleared before anything is
    // summed into it.
    router.beginBlock (n, start);
    const bool stereo = layers > 1;
    const int slots = n / kSlot + 2;
    std::fill (left.begin(), left.begin() + n, 0.0);
    if (stereo)
        std::fill (right.begin(), right.begin() + n, 0.0);
    std::fill (cutoffBuffer.begin(), cutoffBuffer.begin() + slots, 0.0);
    std::fill (ampEnvelopeBuffer.begin(), ampEnvelopeBuffer.begin() + slots, 0.0);
    std::fill (filterEnvelopeBuffer.begin(), filterEnvelopeBuffer.begin() + slots / 2 + 1, 0.0);

    // 3. Nothing audible: the block counts as silent. The envelope still runs
    // its course, so a released note ends and frees its voice.
    const double rate = TimeBase::rateOf (links.timeBase);
    // Envelopes are prepared with the current rate every block.
    ampEnvelope.prepare (rate);
    filterEnvelope.prepare (rate);
    // From the rate the host plays at, not the one current when the voice was
    // built: an instance created before the host prepared it sounds the same.
    dcCoefficient = dcCoefficientFor (rate);
    const double level1 = p[param::osc1Level], level2 = p[param::osc2Level];
    const double level3 = p[param::osc3Level], level4 = p[param::osc4Level];
    // A NaN level also counts as inaudible here.
    if (! (level1 > kAudibleLevel || level2 > kAudibleLevel || level3 > kAudibleLevel || level4 > kAudibleLevel))
    {
        // One envelope step per slot, as in the audible path, so a release takes as long whether
        // heard or not.
        for (int i = 0; i < n; i += kSlot)
        {
            ampEnvelope.update();
            ampEnvelope.value();
        }
        if (ampEnvelope.getState() == Envelope::kIdle)
            --silenceCountdown;
        return false;
    }

    // 4. Increments, stacks and shapes for this block.
    computeIncrements();
    // The wave zone follows the sounding pitch note, so a glide selects tables for its target.
    const auto& tables = WaveTables::shared();
    const int zone = WaveTables::zoneForNote (std::max (0, pitchNote));
    const bool switchMode = p[param::oscMorphMode] > 0.0;
    osc1.configure (tables, p[param::osc1Shape], zone, switchMode, p[param::osc1Count], p[param::osc1Detune],
                    p[param::osc1PwmAmount], p[param::osc1PwmSpeed], rate, router.isActive (ModulationRouter::kOsc1Pwm));
    osc2.configure (tables, p[param::osc2Shape], zone, false, p[param::osc2Count], p[param::osc2Detune],
                    p[param::osc2PwmAmount], p[param::osc2PwmSpeed], rate, router.isActive (ModulationRouter::kOsc2Pwm));

    // 5. Periodic refresh and relinking.
    refreshCounter += n;
    // The LFO relink and the oscillator 4 pitch refresh run at most once per kRefreshInterval
    // samples, or at once when an event requested it.
    if (refreshCounter > kRefreshInterval || refreshRequested)
    {
        refreshCounter = 0;
        refreshRequested = false;
        relinkLfos();
        if (p[param::osc4Level] > kSplineRefresh)
            for (auto& osc : spline)
                osc.refreshPitchFactor();
    }

    // 6. One-shot LFOs in use.
    const double* capturedZones[WaveTables::kZones] = {};
    // A missing captured bank leaves every zone null.
    if (links.captured != nullptr)
        for (int z = 0; z < WaveTables::kZones; ++z)
            capturedZones[z] = links.captured->table (z);
    // Only own LFOs that are selected as a source render this block.
    for (Lfo* own : { &ownLfo1, &ownLfo2 })
        if (own == lfo1Source || own == lfo2Source)
        {
            own->setCapturedTable (capturedZones[kLfoCapturedZone]);
            own->renderOneShot (n);
        }

    // 7. Scope period.
    const double lastIncrement = osc1Increment[(size_t) (layers - 1)];
    // Samples per cycle of the last layer, kept only when the increment is positive and finite.
    if (lastIncrement > 0.0 && isFiniteNumber (lastIncrement))
        scopePeriod = WaveTables::kLength / lastIncrement;

    // 8. Cutoff control and filter envelope.
    cutoffControl.process (n, filterEnvelope, noteIndex, 1.0, cutoffBuffer.data(), filterEnvelopeBuffer.data());
    // One cutoff value per slot, ⌈n / 8⌉ of them, scaled by the row and clamped to [0, 1].
    if (const double* row = router.row (ModulationRouter::kCutoff))
        for (int k = 0; k < (n + kSlot - 1) / kSlot; ++k)
            cutoffBuffer[(size_t) k] = std::clamp (cutoffBuffer[(size_t) k] * row[k], 0.0, 1.0);

    // 9. Amplitude envelope.
    for (int i = 0; i < n; i += kSlot)
    {
        ampEnvelope.update();
        // One amplitude target per slot for finishChannels and oscillator 4.
        ampEnvelopeBuffer[(size_t) (i / kSlot)] = ampEnvelope.value();
    }

    // 10. Oscillator 4 follows the bend as it stands at the start of the block.
    const double depth = links.derived != nullptr ? (double) links.derived->modulationDepth : 0.0;
    // smoothedBend is read before computePitchFactors advances it for this block.
    if (p[param::osc4Level] > kSplineAudible)
        for (auto& osc : spline)
            osc.setBend (smoothedBend, depth);

    // 11. Oscillators 1 to 3 with the shared pitch factor.
    computePitchFactors (n, start, router.row (ModulationRouter::kPitch));
    const double* pitch = pitchFactor.data();
    double* l = left.data();
    // In mono r aliases l, so the oscillators' right-channel output lands in the same buffer.
    double* r = stereo ? right.data() : left.data();
    if (level1 > kAudibleLevel)
    {
        const int done = osc1.process (n, pitch, osc1Increment.data(), layers, router.row (ModulationRouter::kOsc1Pitch),
                                       router.row (ModulationRouter::kOsc1Level), router.row (ModulationRouter::kOsc1Pwm),
                                       level1, l, r);
        // The rest of the block is skipped and blockLength stays 0.
        if (done < n)
            return false; // a pitch or phase that is not a number: the rest of the block is abandoned
    }
    if (level2 > kAudibleLevel)
        if (osc2.process (n, pitch, osc2Increment.data(), layers, router.row (ModulationRouter::kOsc2Pitch),
                          router.row (ModulationRouter::kOsc2Level), router.row (ModulationRouter::kOsc2Pwm), level2, l, r)
            < n)
            return false;
    const double* osc3LevelRow = router.row (ModulationRouter::kOsc3Level);
    // Oscillator 3 also runs when a level row is routed to it, even with its own level at zero.
    if (level3 > kAudibleLevel || osc3LevelRow != nullptr)
    {
        const int zone3 = OctaveOscillator::zoneFor (std::max (0, pitchNote), octaveSemitones);
        // The captured zones are passed only if zone 0 exists; otherwise the shared tables are
        // used.
        const double* table = OctaveOscillator::tableFor (tables, capturedZones[0] != nullptr ? capturedZones : nullptr,
                                                          decodeChoice (p[param::osc3Shape]), zone3);
        if (osc3.process (n, table, pitch, osc1Increment.data(), layers, octaveFactor,
                          router.row (ModulationRouter::kOsc3Pitch), osc3LevelRow, level3, l, r)
            < n)
            return false;
    }

    // 12. Noise.
    const double noise = p[param::noiseVolume];
    const double* noiseRow = router.row (ModulationRouter::kNoise);
    if (noiseRow != nullptr || noise > kNoiseAudible)
    {
        // In stereo both noise generators run together; in mono only the left one runs.
        if (stereo)
            NoiseSource::processPair (noiseLeft, noiseRight, n, noise, noiseRow, l, r);
        else
            noiseLeft.process (n, noise, noiseRow, l);
    }

    // 13. Oscillator 4, one spline oscillator per layer.
    linkSplineOscillators();
    // Oscillator 4 needs both an audible level and spline points.
    if (p[param::osc4Level] > kSplineAudible && links.splinePoints != nullptr)
    {
        SplineOscillator::BlockInputs in;
        in.overallPitch = router.row (ModulationRouter::kPitch);
        in.pitch = router.row (ModulationRouter::kOsc4Pitch);
        in.level = router.row (ModulationRouter::kOsc4Level);
        in.ampEnvelope = ampEnvelopeBuffer.data();
        in.filterEnvelope = filterEnvelopeBuffer.data();
        in.masterOffset = start;
        // Even layers write to left and odd ones to right; each layer uses osc1's increment for
        // that layer.
        for (int L = 0; L < layers; ++L)
        {
            // An empty spline switches oscillator 4 off by zeroing its level.
            const double amplitude = 2.0 * p[param::osc4Level];
            if (amplitude > 2.0 * kSplineAudible)
                spline[(size_t) L].process (n, (L & 1) == 0 ? l : r, osc1Increment[(size_t) L], amplitude, in);
        }
    }

    // 14.-16. Amplitude glide, overall level and DC blocker.
    {
        // Amplitude glide, level row and DC blocker in one pass; the member states are copied into
        // arrays and back.
        const double* env = ampEnvelopeBuffer.data();
        const double* row = router.row (ModulationRouter::kLevel);
        if (stereo)
        {
            double* const x[2] = { l, r };
            double amp[2] = { ampSmoothLeft, ampSmoothRight }, dc[2] = { dcLeft, dcRight };
            finishChannels<2> (x, amp, dc, n, env, row, kAmpSmoothing, dcCoefficient);
            ampSmoothLeft = amp[0];
            ampSmoothRight = amp[1];
            dcLeft = dc[0];
            dcRight = dc[1];
        }
        else
        {
            double* const x[1] = { l };
            double amp[1] = { ampSmoothLeft }, dc[1] = { dcLeft };
            finishChannels<1> (x, amp, dc, n, env, row, kAmpSmoothing, dcCoefficient);
            ampSmoothLeft = amp[0];
            dcLeft = dc[0];
        }
    }

    // A full block now, for the filter and the output stage.
    blockLength = n;
    return true;
}

bool SolvaneKVVoice::filterEffectStereo (Decimator::Stereo& job) noexcept
{
    // Mono voices have no stereo job; they take the single-decimator path.
    if (layers <= 1)
        return false;
    job = { &decimators[0], &decimators[1], left.data(), right.data(), cutoffBuffer.data(),
            router.row (ModulationRouter::kFilterEffect) };
    return true;
}

void SolvaneKVVoice::applyFilterEffect() noexcept
{
    const int n = blockLength;
    const double* amountRow = router.row (ModulationRouter::kFilterEffect);
    // An inactive effect leaves the samples unchanged.
    if (! decimators[0].isActive (amountRow))
        return;
    Decimator::Stereo job;
    if (filterEffectStereo (job))
        Decimator::processPair (job, n);
    else
        decimators[0].process (left.data(), n, cutoffBuffer.data(), amountRow);
}

void SolvaneKVVoice::applyFilterEffects (SolvaneKVVoice* const* voices, int count) noexcept
{
    // Stereo voices two at a time: each voice's hold modes walk one phase, a
    // chain from sample to sample, and two voices' chains overlap.
    Decimator::Stereo waiting;
    // −1 means no stereo job is waiting for a partner.
    int waitingLength = -1;
    for (int v = 0; v < count; ++v)
    {
        SolvaneKVVoice& voice = *voices[v];
        Decimator::Stereo job;
        // Voices that cannot be paired are handled at once, in their loop order.
        if (! voice.filterEffectStereo (job) || ! voice.decimators[0].isActive (job.amountRow))
        {
            voice.applyFilterEffect();
            continue;
        }
        // Two stereo jobs of the same length run together. Lengths 256, 256, 128: the first two
        // pair, and the 128 runs alone at the end.
        if (waitingLength == voice.blockLength)
        {
            Decimator::processPairs (waiting, job, waitingLength);
            waitingLength = -1;
            continue;
        }
        // A waiting job whose length does not match is run alone before the new one takes its
        // place.
        if (waitingLength >= 0)
            Decimator::processPair (waiting, waitingLength);
        waiting = job;
        waitingLength = voice.blockLength;
    }
    if (waitingLength >= 0)
        Decimator::processPair (waiting, waitingLength);
}

void SolvaneKVVoice::renderFinish (juce::AudioBuffer<float>& output, int start, int n, bool effectApplied)
{
    // 17. (The filter has run; see filterChannels.) The filter effect, each
    // channel with its own state, unless the synthesiser ran it beside
    // other voices' (applyFilterEffects).
    if (! effectApplied)
        applyFilterEffect();

    // 18. Output stage.
    writeOutput (output, start, n);

    // 19. Silence countdown.
    probeSilence (output.getWritePointer (0, start), n);
}

// Velocity enters squared: 127 gives 1, and 64 gives about 0.254.
void SolvaneKVVoice::writeOutput (juce::AudioBuffer<float>& output, int start, int n) noexcept
{
    const double v = velocity / 127.0;
    const double s = p[param::voiceSaturation];
    // A unison voice writes two channels only to a stereo output; otherwise only its left buffer
    // reaches channel 0.
    const bool stereo = layers > 1 && output.getNumChannels() > 1;
    OutputShape shape;
    // Saturation turns on above 0.005.
    shape.saturate = s > kSaturationOff;
    // Soft saturation: y -> (1 + k) y / (|k y| + 1), bounded by (1 + k) / k.
    shape.k = 3.0 * s;
    // Saturating gain falls as k grows: s = 0.5 gives k = 1.5 and (1 − 0.4 × 1.2247) ≈ 0.51 times
    // v². Without saturation the gain is 2v².
    shape.gain = shape.saturate ? (1.0 - 0.4 * std::sqrt (shape.k)) * v * v : kOutputGain * v * v;
    for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
    {
        const double* src = ch == 0 ? left.data() : right.data();
        float* dst = output.getWritePointer (ch, start);
#if SOLVANE_VOICE_AVX2
        // The processor is checked at run time; the AVX2 copy is used only where it reports
        // support.
        if (vectorPath::avx2Enabled())
        {
            mixIntoAvx2 (dst, src, n, shape);
            continue;
        }
#endif
        mixIntoPlain (dst, src, n, shape);
    }
}
} // namespace solvane
