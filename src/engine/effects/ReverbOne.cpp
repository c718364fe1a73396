/*
 * Builds a reverb that takes only the left channel as input and produces a stereo result. The
 * signal goes through a modulated pre-delay and a one-pole input high-pass, then six modulated
 * comb filters that are averaged. Four allpasses in series follow, then two three-allpass chains
 * that split the tail into left and right, and each tail passes a colour filter before the dry/wet
 * mix. prepare() carves every comb and allpass ring out of one resident block, at a power-of-two
 * length so indexes wrap with a mask. setup() derives delays, feedback, colour and pre-delay from
 * size, colour and rate, and may run on another thread, so processChunk() copies those values once
 * per piece. While nothing has sounded since the last reset, blocks of left-channel zeros skip the
 * filtering and only advance indexes and phases.
 */
#include "engine/effects/ReverbOne.h"

#include "engine/effects/EffectSineTable.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr double kReferenceRate = 44100.0; // the tables are in samples at this rate

// Comb lengths in samples at 44.1 kHz; the longest, 1931, sets the ring size.
constexpr std::array<double, ReverbOne::kNumCombs> kCombDelays { 1307, 1637, 1811, 1931, 991, 613 };
// Each comb sweeps its delay at its own frequency in hertz.
constexpr std::array<double, ReverbOne::kNumCombs> kCombRatesHz { 2.44, 3.16, 3.56, 4.28, 5.08, 5.96 };
constexpr std::array<int, ReverbOne::kNumAllpasses> kAllpassDelays { 1601, 1051, 337, 113, 67, 37, 47, 89, 1291, 1367 };
constexpr std::array<double, ReverbOne::kNumAllpasses> kAllpassGains { 0.4, 0.55, 0.55, 0.55, 0.55,
                                                                       0.6, 0.55, 0.5, 0.5, 0.5 };

constexpr double kTimePerSize = 4.0;   // reverberation time 4 s at size 1
constexpr double kDecayDecades = 3.0;  // 60 dB over the reverberation time
constexpr double kLargeRoomSize = 0.8; // above this the combs are pushed toward ringing
constexpr double kLargeRoomPush = 3.0;
constexpr double kMaxFeedback = 0.999;
constexpr double kCombDepth = 5.0; // samples of comb modulation at 44.1 kHz

constexpr double kPreDelayBase = 0.01;    // seconds
constexpr double kPreDelayPerSize2 = 0.1; // seconds at size 1
constexpr double kMinPreDelay = 16.0;
constexpr double kPreModulationDepth = 7.0;    // samples at 44.1 kHz
constexpr double kPreModulationRange = 1024.0; // a quarter of the sine cycle
constexpr double kPreModulationRestart = 4096.0;
// 4915.2 units per second over a 1024-unit range repeats the pre-delay sweep every 1024 / 4915.2 =
// 0.208 s.
constexpr double kPreModulationSpeed = 4915.2; // phase units per second

constexpr double kBrightSpread = 5000.0, kBrightBase = 2500.0;
constexpr double kDarkSpread = 2500.0, kDarkBase = 40.0;
constexpr double kColourUpper = 0.51, kColourLower = 0.49;

// The input high-pass only has coefficients for the 48 and 96 kHz families;
// other rates keep the one they had.
constexpr float kHighPassMidRates = 0.003644f, kHighPassHighRates = 0.002122f;
constexpr double kMidRatesFrom = 40000.0, kMidRatesTo = 80000.0;

// Indexes into the allpass array: the series chain comes first, then the two tail chains, which
// both start from the series output.
constexpr std::array<size_t, 4> kSeriesChain { 0, 1, 2, 3 };
constexpr std::array<size_t, 3> kRightChain { 4, 6, 8 };
constexpr std::array<size_t, 3> kLeftChain { 5, 7, 9 };

static_assert ((ReverbOne::kRingLength & (ReverbOne::kRingLength - 1)) == 0, "rings are indexed with a mask");
// Smallest ring any rate gets; ringLengthFor doubles it from here.
constexpr int kShortestRing = 2048;
constexpr int kSineMask = EffectSineTable::kSize - 1;
} // namespace

// The pre-delay ring and the work buffer have the same size at every rate. The comb and allpass
// rings are sized by prepare(), which also empties everything, after the allpass gains are in
// place.
ReverbOne::ReverbOne (double sampleRate) : preDelayRing ((size_t) kPreDelayLength), work ((size_t) kMaxChunk)
{
    for (size_t k = 0; k < allpasses.size(); ++k)
        allpasses[k].gain = kAllpassGains[k];
    prepare (sampleRate);
}

int ReverbOne::ringLengthFor (double sampleRate) noexcept
{
    // The longest comb reads its delay plus the modulation depth plus the
    // sample after it; the allpass delays are all shorter.
    const double r = sampleRate / kReferenceRate;
    // (One sample more keeps rounding away from the cap the set-up applies.)
    const double longestDelay = *std::max_element (kCombDelays.begin(), kCombDelays.end());
    const double longest = longestDelay * r + kCombDepth * r + 3.0;
    // A NaN rate fails this test and gets kRingLength, as does any rate whose longest read passes
    // it; setup() then caps the delays to fit.
    if (! (longest <= (double) kRingLength))
        return kRingLength;
    // Doubling from 2048: at 44.1 kHz, 1931 + 5 + 3 = 1939 fits 2048; at 96 kHz, 4203.5 + 10.9 + 3
    // = 4217.4 needs 8192.
    int length = kShortestRing;
    while ((double) length < longest)
        length *= 2;
    return length;
}

void ReverbOne::prepare (double sampleRate)
{
    const int length = ringLengthFor (sampleRate);
    // Rings are reallocated only when the length changes, or when the first comb's ring does not
    // have it yet. A repeated prepare at the same rate keeps the memory. Each ring is a span of n
    // doubles taken one after another from a single block.
    if (length != ringLength || combs[0].ring.size() != (size_t) length)
    {
        const auto n = (size_t) length;
        ringMemory = ResidentArray<double> (n * (kNumCombs + kNumAllpasses));
        double* next = ringMemory.data();
        for (auto& comb : combs)
        {
            comb.ring = { next, n };
            next += n;
        }
        for (auto& allpass : allpasses)
        {
            allpass.ring = { next, n };
            next += n;
        }
        ringLength = length;
    }
    // Both paths end here, so prepare always leaves empty rings and zero phases.
    reset();
}

void ReverbOne::setup (double sizeParameter, double colourParameter, double sampleRate) noexcept
{
    // The size is rounded to single precision before use.
    const double s = (float) sizeParameter;
    const double r = sampleRate / kReferenceRate;
    const double time = kTimePerSize * s;
    // Delays stay inside the rings as they are, also for a rate they were not prepared for.
    const int length = ringLength;

    for (size_t k = 0; k < combs.size(); ++k)
    {
        const double d = kCombDelays[k];
        // Feedback that falls by 60 dB over the reverberation time: 10^(-3 d / 44100 / time) per
        // pass. Size 0.5 (2 s) with d = 1307 gives 0.903; size 0 gives 0.
        double f = time > 0.0 ? std::pow (10.0, -kDecayDecades * d / kReferenceRate / time) : 0.0;
        if (s > kLargeRoomSize)
            f = f + kLargeRoomPush * (s - kLargeRoomSize) * (1.0 - f);
        auto& comb = combs[k];
        comb.feedback = std::min (f, kMaxFeedback);
        const double depth = kCombDepth * r;
        comb.depth = depth;
        // The cap keeps delay plus depth at length - 2 at most, so the interpolated read of one
        // more sample still lands inside the ring.
        comb.delay = std::min (d * r, (double) length - 2.0 - depth);
        // Phase units per sample: 2.44 Hz at 44.1 kHz is 2.44 x 4096 / 44100 = 0.227.
        comb.increment = kCombRatesHz[k] * EffectSineTable::kSize / sampleRate;
    }
    for (size_t k = 0; k < allpasses.size(); ++k)
        allpasses[k].delay = std::clamp ((int) (kAllpassDelays[k] * r), 1, length - 1);

    const double c = colourParameter;
    colour = c;
    // e runs from -1 at colour 0 to 1 at colour 1. Colour 0.75 gives e = 0.5 and a bright
    // coefficient of (0.25 x 5000 + 2500) / 44100 = 0.085.
    const double e = 2.0 * (c - 0.5);
    brightAmount = e;
    brightCoefficient = (e * e * kBrightSpread + kBrightBase) / sampleRate;
    // Colour 0.25 gives a dark amount of 0.5 and a dark coefficient of (0.25 x 2500 + 40) / 44100
    // = 0.0151.
    darkAmount = 1.0 - 2.0 * c;
    darkCoefficient = ((2.0 * c) * (2.0 * c) * kDarkSpread + kDarkBase) / sampleRate;

    // Pre-delay in samples: 10 ms plus 100 ms times size squared, at least 16. Size 0.5 at 44.1
    // kHz gives 441 + 1102.5 = 1543.5.
    preDelay = std::max (kPreDelayBase * sampleRate + s * s * kPreDelayPerSize2 * sampleRate, kMinPreDelay);
    preModulationDepth = kPreModulationDepth * r;
    modulationIncrement = kPreModulationSpeed / sampleRate;
    // The next block puts the pre-delay sweep back at its restart phase, unless restartAt() runs
    // first and clears this request.
    phaseRestartRequested = true;

    if (sampleRate > kMidRatesFrom && sampleRate < kMidRatesTo)
        inputHighPass = kHighPassMidRates;
    else if (sampleRate > kMidRatesTo)
        inputHighPass = kHighPassHighRates;
}

void ReverbOne::restartAt (double samples) noexcept
{
    // NaN, infinite and negative positions count as 0.
    if (! (samples >= 0.0 && std::isfinite (samples)))
        samples = 0.0;
    phaseRestartRequested = false;
    // Empty rings start writing from the front, as after an emptying: the
    // read positions are worked out from the write indexes in floating point,
    // whose last bits would otherwise depend on where the silence left them.
    if (! holdsSignal)
    {
        preDelayIndex = 0;
        for (auto& comb : combs)
            comb.index = 0;
        for (auto& allpass : allpasses)
            allpass.index = 0;
    }
    // The sweeps stand where this many samples from phase zero would put them: the pre-delay sweep
    // within its 1024-unit range, offset by the restart value, and each comb within the whole
    // table.
    modulationPhase = kPreModulationRestart + std::fmod (samples * modulationIncrement, kPreModulationRange);
    for (auto& comb : combs)
        comb.phase = std::fmod (samples * comb.increment, (double) EffectSineTable::kSize);
}

void ReverbOne::reset() noexcept
{
    // This clear satisfies any pending request, so process() will not clear again.
    clearRequested = false;
    std::fill (preDelayRing.begin(), preDelayRing.end(), 0.0f);
    preDelayIndex = 0;
    modulationPhase = 0.0;
    inputState = 0.0;
    for (auto& comb : combs)
    {
        std::fill (comb.ring.begin(), comb.ring.end(), 0.0);
        comb.index = 0;
        comb.phase = 0.0;
    }
    for (auto& allpass : allpasses)
    {
        std::fill (allpass.ring.begin(), allpass.ring.end(), 0.0);
        allpass.index = 0;
    }
    colourLeft = {};
    colourRight = {};
    // With holdsSignal false, the silent shortcut may be taken again.
    holdsSignal = false;
}

void ReverbOne::process (float* left, float* right, int n, double mix) noexcept
{
    // A requested clear is carried out here, on the audio thread, before the block reads any ring.
    if (clearRequested)
        reset();
    if (phaseRestartRequested)
    {
        phaseRestartRequested = false;
        modulationPhase = kPreModulationRestart;
    }
    // Below the minimum mix the block is left as it is, and no index or phase moves.
    if (! (mix >= kMinimumMix))
        return;
    // Once a block has gone through the full path, holdsSignal stays true until a reset, so the
    // shortcut never cuts a tail.
    if (! holdsSignal && staysSilent (left, n, mix))
    {
        passSilence (left, right, n, mix);
        return;
    }
    holdsSignal = true;
    // Pieces are at most kMaxChunk long, the length of the work buffer.
    for (int done = 0; done < n; done += kMaxChunk)
        processChunk (left + done, right + done, std::min (kMaxChunk, n - done), mix);
}

bool ReverbOne::staysSilent (const float* left, int n, double mix) const noexcept
{
    // Within these ranges every factor that meets a zero state is
    // non-negative and finite, so zeros stay +0 and never turn into NaN.
    auto unit = [] (double v) { return v >= 0.0 && v <= 1.0; };
    // Only the left channel is checked, because only it feeds the reverb.
    if (! (mix <= 1.0 && unit (inputHighPass.get()) && unit (colour) && unit (brightCoefficient) && unit (darkCoefficient)
           && std::isfinite (brightAmount.get()) && std::isfinite (darkAmount.get())))
        return false;
    for (const auto& comb : combs)
        if (! (unit (comb.feedback) && std::isfinite (comb.delay.get()) && std::isfinite (comb.depth.get())))
            return false;
    for (int i = 0; i < n; ++i)
        if (left[i] != 0.0f)
            return false;
    return true;
}

void ReverbOne::passSilence (float* left, float* right, int n, double mix) noexcept
{
    // Empty rings and filters fed zeros stay empty and the wet signal is
    // exactly +0. The pre-delay ring records the zeros as they came, and the
    // indexes and modulation phases move exactly as a processed block moves them.
    int w = preDelayIndex;
    for (int i = 0; i < n; ++i)
    {
        if (++w == kPreDelayLength)
            w = 0;
        // The samples are recorded as given, so the ring holds what a processed block would have
        // written.
        preDelayRing[(size_t) w] = left[i];
    }
    preDelayIndex = w;

    const double increment = modulationIncrement;
    double phase = modulationPhase;
    for (int i = 0; i < n; ++i)
    {
        phase += increment;
        if (phase >= kPreModulationRange)
            phase -= kPreModulationRange;
    }
    modulationPhase = phase;

    const int mask = ringLength - 1;
    for (auto& comb : combs)
    {
        // Each index would advance once per sample, so adding n and masking gives the same index.
        comb.index = (comb.index + n) & mask;
        const double combIncrement = comb.increment;
        double p = comb.phase;
        for (int i = 0; i < n; ++i)
        {
            p += combIncrement;
            if (p >= EffectSineTable::kSize)
                p -= EffectSineTable::kSize;
        }
        comb.phase = p;
    }
    for (auto& allpass : allpasses)
        allpass.index = (allpass.index + n) & mask;

    // The dry gain matches processChunk. Adding 0.0 turns a -0 product into +0, as the wet term
    // does there, and left is +0, which is what the full path gives for a zero input.
    const double dryGain = std::sqrt (1.0 - mix);
    for (int i = 0; i < n; ++i)
    {
        left[i] = 0.0f;
        right[i] = (float) (right[i] * dryGain + 0.0);
    }
}

double ReverbOne::colourFilter (ColourState& st, const Tone& tone, double y) noexcept
{
    // Bright: subtracts e times a one-pole lowpass of y; at colour 1 the whole lowpassed part is
    // removed.
    if (tone.colour > kColourUpper)
    {
        st.lowpass += (y - st.lowpass) * tone.brightCoefficient;
        return y - tone.brightAmount * st.lowpass;
    }
    if (tone.colour < kColourLower)
    {
        // Dark: a one-pole high-pass of y whose corner k2 sets. A share a of it is removed and the
        // result is scaled by 1 + a, so colour 0 (a = 1) gives 2 (y - highpass).
        const double k2 = tone.darkCoefficient, a = tone.darkAmount;
        st.highpass = (1.0 - k2 / 2.0) * (y - st.previous) + (1.0 - k2) * st.highpass;
        st.previous = y;
        return (y - a * st.highpass) * (1.0 + a);
    }
    // Colours from 0.49 to 0.51 pass unchanged and leave the filter states untouched.
    return y;
}

void ReverbOne::processChunk (float* left, float* right, int n, double mix) noexcept
{
    const double* sine = EffectSineTable::get();

    // Pre-delay: the whole piece goes into the ring first, then each sample
    // reads it back from a slowly wandering position.
    const int start = preDelayIndex;
    int w = start;
    for (int i = 0; i < n; ++i)
    {
        if (++w == kPreDelayLength)
            w = 0;
        preDelayRing[(size_t) w] = left[i];
    }
    preDelayIndex = w;

    const double length = preDelay, depth = preModulationDepth, increment = modulationIncrement;
    double phase = modulationPhase;
    int index = start;
    for (int i = 0; i < n; ++i)
    {
        if (++index == kPreDelayLength)
            index = 0;
        phase += increment;
        if (phase >= kPreModulationRange)
            phase -= kPreModulationRange;
        // The read slot lies preDelay samples behind the index and moves by up to depth samples
        // along the sine, with the phase masked into the table.
        double position = index - length + depth * sine[(int) phase & kSineMask];
        // These loops wrap the position into [0, kPreDelayLength) from either side.
        while (position < 0.0)
            position += kPreDelayLength;
        while (position >= kPreDelayLength)
            position -= kPreDelayLength;
        // The min guards a position that rounds up to the ring length; i1 wraps to slot 0 at the
        // end.
        const int i0 = std::min ((int) position, kPreDelayLength - 1);
        const int i1 = i0 + 1 == kPreDelayLength ? 0 : i0 + 1;
        const double frac = position - i0;
        // The reverb input is the dry left sample plus the linearly interpolated pre-delayed one.
        work[(size_t) i] = left[i] + (1.0 - frac) * preDelayRing[(size_t) i0] + frac * preDelayRing[(size_t) i1];
    }
    modulationPhase = phase;

    const double k = inputHighPass.get();
    double h = inputState;
    for (int i = 0; i < n; ++i)
    {
        // h is a one-pole lowpass of the input, so subtracting it leaves a high-pass; k comes from
        // setup().
        h = (1.0 - k) * h + k * work[(size_t) i];
        work[(size_t) i] -= h;
    }
    inputState = h;

    // Per-block copies of the set-up values, which another thread may change.
    double combDelay[kNumCombs], combDepth[kNumCombs], combIncrement[kNumCombs], combFeedback[kNumCombs];
    for (size_t c = 0; c < combs.size(); ++c)
    {
        combDelay[c] = combs[c].delay;
        combDepth[c] = combs[c].depth;
        combIncrement[c] = combs[c].increment;
        // The feedback is capped again here because these copies are what the loop uses.
        combFeedback[c] = std::min (combs[c].feedback.get(), kMaxFeedback);
    }
    int allpassDelay[kNumAllpasses];
    for (size_t a = 0; a < allpasses.size(); ++a)
        allpassDelay[a] = allpasses[a].delay;

    const int mask = ringLength - 1;
    auto runAllpass = [&] (size_t a, double input) noexcept {
        auto& ap = allpasses[a];
        ap.index = (ap.index + 1) & mask;
        // Reads the slot allpassDelay behind the new index, stores input + g x delayed, and
        // returns delayed - g x stored.
        const double delayed = ap.ring[(size_t) ((ap.index - allpassDelay[a]) & mask)];
        const double stored = input + ap.gain * delayed;
        ap.ring[(size_t) ap.index] = stored;
        return delayed - ap.gain * stored;
    };

    const Tone tone { colour, brightAmount, brightCoefficient, darkAmount, darkCoefficient };
    const double dryGain = std::sqrt (1.0 - mix);
    for (int i = 0; i < n; ++i)
    {
        const double input = work[(size_t) i];
        double sum = 0.0;
        for (size_t c = 0; c < combs.size(); ++c)
        {
            auto& comb = combs[c];
            comb.index = (comb.index + 1) & mask;
            comb.phase += combIncrement[c];
            if (comb.phase >= EffectSineTable::kSize)
                comb.phase -= EffectSineTable::kSize;
            // The integer part of the swept delay picks a slot, and the fraction blends it with
            // the sample one further back; 1307.4 weights 1307 and 1308 by 0.6 and 0.4.
            const double d = combDelay[c] + combDepth[c] * sine[(int) comb.phase & kSineMask];
            const int whole = (int) d;
            const double frac = d - whole;
            const double delayed = (1.0 - frac) * comb.ring[(size_t) ((comb.index - whole) & mask)]
                                   + frac * comb.ring[(size_t) ((comb.index - whole - 1) & mask)];
            // Each comb adds the new input to its scaled, delayed output; the six written values
            // are averaged below.
            const double written = input + combFeedback[c] * delayed;
            comb.ring[(size_t) comb.index] = written;
            sum += written;
        }

        double diffused = sum / kNumCombs;
        for (const size_t a : kSeriesChain)
            diffused = runAllpass (a, diffused);

        // Allpasses 5, 7, 9 make the right tail; 6, 8, 10 the left one.
        double rightTail = diffused, leftTail = diffused;
        for (const size_t a : kRightChain)
            rightTail = runAllpass (a, rightTail);
        for (const size_t a : kLeftChain)
            leftTail = runAllpass (a, leftTail);

        // The tails are rounded to single precision before the colour filter.
        const double wetLeft = colourFilter (colourLeft, tone, (float) leftTail);
        const double wetRight = colourFilter (colourRight, tone, (float) rightTail);
        // Dry gain is sqrt(1 - mix) and wet gain is mix: mix 0.5 gives 0.707 dry and 0.5 wet.
        left[i] = (float) (left[i] * dryGain + mix * wetLeft);
        right[i] = (float) (right[i] * dryGain + mix * wetRight);
    }
}
} // namespace solvane
