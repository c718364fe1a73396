#include "engine/filters/VoiceFilter.h"

#include "core/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr int kInterval = VoiceFilter::kControlInterval;

// Low-cutoff smoothing: an extra averaging low-pass that blends in below a
// quarter of the control range, unless the resonance is high.
constexpr double kSmoothingMaxCoefficient = 0.25;
constexpr double kSmoothingMaxResonance = 0.8;

// Type 0: the feedback two-pole.
constexpr double kTwoPoleMaxControl = 0.995;
constexpr double kTwoPoleMinCoefficient = 0.01; // what lets sound through at cutoff 0
constexpr double kTwoPoleMaxResonance = 0.95;
constexpr double kTwoPoleDriveLimit = 0.5, kTwoPoleDriveLimitPerDrive = 0.35;
constexpr double kTwoPoleDriveFeedbackBoost = 0.05;

// Types 2 and 4: state-variable filter, F = 2 sin(f * 0.25 * 1.570796).
constexpr double kSvfMaxControl = 0.995;
constexpr double kSvfQuarterTurn = 0.25 * 1.570796;
constexpr double kHighPassDamping = 0.95;
constexpr double kHighPassDriveLimit = 0.8, kHighPassDriveLimitPerDrive = 0.7;
constexpr double kBandPassBaseDamping = 2.0, kBandPassDamping = 1.95;
constexpr double kBandPassDriveLimitPerRootDrive = 0.75;
constexpr double kBandPassShaperEnvelopeOffset = 2.5, kBandPassShaperGain = 2.5, kBandPassShaperBias = 0.5;
constexpr double kBandPassOutputOffset = 0.5;

// Types 1 and 3: the ladders, each input sample run twice through the stages.
constexpr int kLadderPasses = 2;
constexpr double kLadderMinCoefficient = 0.002, kLadderMaxCoefficient = 0.995;
constexpr double kLadderExtraStageShare = 0.95; // the resonant extra stage is a little slower
constexpr double kLadderLimit = 0.3, kLadderLimitPerDrive = 0.2;
constexpr double kLadderShaperGain = 6.0;

struct LadderVoicing
{
    double controlScale;  // c = scale * f
    double feedbackSlope; // K = slope * (1 - c) + base
    double feedbackBase;
    bool lowCutoffSmoothing;
};
constexpr LadderVoicing kLadder4 { 0.7, 1.5, 1.7, true };
constexpr LadderVoicing kLadder8 { 0.85, 0.35, 1.4, false };

template <int Stages>
constexpr const LadderVoicing& voicingFor() noexcept
{
    return Stages == 4 ? kLadder4 : kLadder8;
}

// Type 5: zero-delay-feedback ladder with a rational tanh(v)/v gain per stage.
constexpr double kPi = 3.14159265358979323846;
constexpr double kZdfFeedbackPerResonance = 0.85 * 4.444444444444445;

inline double saturationGain (double v) noexcept
{
    const double v2 = v * v;
    return ((v2 + 105.0) * v2 + 945.0) / ((15.0 * v2 + 420.0) * v2 + 945.0);
}

inline double clampUnit (double v, double lo, double hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}
} // namespace

struct VoiceFilter::TypeEntry
{
    const char* label;
    void (*run) (VoiceFilter&, const BlockSettings&, double*, int, const double*, const double*) noexcept;
};

// The one place that knows which algorithm a type code selects.
const VoiceFilter::TypeEntry VoiceFilter::typeTable[kNumTypes] = {
    { "lowpass 12db",
      [] (VoiceFilter& f, const BlockSettings& s, double* x, int n, const double* c, const double* r) noexcept {
          s.drive > 0.0 ? f.runTwoPole<true> (s, x, n, c, r) : f.runTwoPole<false> (s, x, n, c, r);
      } },
    { "moog ladder lowpass 24db",
      [] (VoiceFilter& f, const BlockSettings& s, double* x, int n, const double* c, const double* r) noexcept {
          s.drive > 0.0 ? f.runLadder<4, true> (s, x, n, c, r) : f.runLadder<4, false> (s, x, n, c, r);
      } },
    { "highpass 12db",
      [] (VoiceFilter& f, const BlockSettings& s, double* x, int n, const double* c, const double* r) noexcept {
          s.drive > 0.0 ? f.runHighPass<true> (s, x, n, c, r) : f.runHighPass<false> (s, x, n, c, r);
      } },
    { "double ladder lowpass 24db",
      [] (VoiceFilter& f, const BlockSettings& s, double* x, int n, const double* c, const double* r) noexcept {
          s.drive > 0.0 ? f.runLadder<8, true> (s, x, n, c, r) : f.runLadder<8, false> (s, x, n, c, r);
      } },
    { "bandpass",
      [] (VoiceFilter& f, const BlockSettings& s, double* x, int n, const double* c, const double* r) noexcept {
          s.drive > 0.0 ? f.runBandPass<true> (s, x, n, c, r) : f.runBandPass<false> (s, x, n, c, r);
      } },
    { "",
      [] (VoiceFilter& f, const BlockSettings& s, double* x, int n, const double* c, const double* r) noexcept {
          f.runZeroDelayLadder (s, x, n, c, r);
      } },
};

const char* VoiceFilter::typeLabel (int type) noexcept
{
    return filtersSound (type) ? typeTable[type].label : nullptr;
}

bool VoiceFilter::filtersSound (int type) noexcept
{
    return type >= 0 && type < kNumTypes;
}

void VoiceFilter::prepare (const ParameterValue* p) noexcept
{
    parameters = p;
    reset();
}

void VoiceFilter::reset() noexcept
{
    b0 = b1 = z0 = z1 = 0.0;
    low = high = band = 0.0;
    s1 = s2 = s1Input = s2Input = 0.0;
    stage.fill (0.0);
    stageInput.fill (0.0);
    zdfInput = 0.0;
    zdf.fill (0.0);
    follower.reset();
}

void VoiceFilter::process (int type, double* samples, int n, const double* cutoffSlots, const double* resonanceRow) noexcept
{
    if (! filtersSound (type) || n <= 0 || parameters == nullptr)
        return;

    BlockSettings s;
    s.drive = parameters[param::overdrive];
    s.resonance = parameters[param::resonance];
    s.smoothingAllowed = s.resonance < kSmoothingMaxResonance;
    typeTable[type].run (*this, s, samples, n, cutoffSlots, resonanceRow);
}

double VoiceFilter::resonanceAt (const BlockSettings& s, const double* row, int slot) const noexcept
{
    return row != nullptr ? clampUnit (s.resonance * row[slot], 0.0, 1.0) : s.resonance;
}

inline void VoiceFilter::lowCutoffSmoothing (double& y, double g) noexcept
{
    const double a = 2.0 * g;
    z1 = (y + z0) * a * 0.5 + (1.0 - a) * z1;
    z0 = y;
    const double w = 1.0 - 4.0 * g;
    y = (1.0 - w) * y + w * z1;
}

template <bool Drive>
void VoiceFilter::runTwoPole (const BlockSettings& s, double* x, int n, const double* cutoff, const double* row) noexcept
{
    const double limit = kTwoPoleDriveLimit - kTwoPoleDriveLimitPerDrive * s.drive;
    const double feedbackBoost = 1.0 + kTwoPoleDriveFeedbackBoost * s.drive;
    double lb0 = b0, lb1 = b1;

    for (int start = 0; start < n; start += kInterval)
    {
        const int slot = start / kInterval;
        const double g = clampUnit (std::min (cutoff[slot], kTwoPoleMaxControl), kTwoPoleMinCoefficient, 1.0);
        const double r = clampUnit (resonanceAt (s, row, slot), 0.0, kTwoPoleMaxResonance);
        const double fb = r / (1.0 - g) + r;
        const bool smooth = g < kSmoothingMaxCoefficient && s.smoothingAllowed;
        const int end = std::min (start + kInterval, n);

        for (int i = start; i < end; ++i)
        {
            if constexpr (Drive)
            {
                const double d = clampUnit (lb0 - lb1, -limit, limit);
                lb0 = clampUnit (lb0 + g * ((x[i] - lb0) + d * fb * feedbackBoost), -2.0 * limit, 2.0 * limit);
                lb1 = clampUnit (lb1 + g * (lb0 - lb1), -2.0 * limit, 2.0 * limit);
            }
            else
            {
                lb0 = clampUnit (lb0 + g * ((x[i] - lb0) + fb * (lb0 - lb1)), -1.0, 1.0);
                lb1 = clampUnit (lb1 + g * (lb0 - lb1), -1.0, 1.0);
            }
            double y = lb1;
            if (smooth)
                lowCutoffSmoothing (y, g);
            x[i] = y;
        }
    }
    b0 = lb0;
    b1 = lb1;
}

template <bool Drive>
void VoiceFilter::runHighPass (const BlockSettings& s, double* x, int n, const double* cutoff, const double* row) noexcept
{
    const double limit = kHighPassDriveLimit - kHighPassDriveLimitPerDrive * s.drive;
    double lLow = low, lHigh = high, lBand = band;

    for (int start = 0; start < n; start += kInterval)
    {
        const int slot = start / kInterval;
        const double F = 2.0 * std::sin (std::min (cutoff[slot], kSvfMaxControl) * kSvfQuarterTurn);
        double q = 1.0 - kHighPassDamping * resonanceAt (s, row, slot);
        if constexpr (Drive)
            q *= 1.0 + s.drive;
        const int end = std::min (start + kInterval, n);

        for (int i = start; i < end; ++i)
        {
            lLow += F * lBand;
            if constexpr (Drive)
                lHigh = x[i] - lLow - clampUnit (q * lBand, -limit, limit);
            else
                lHigh = x[i] - lLow - q * lBand;
            lBand = F * lHigh + lBand;
            if constexpr (Drive)
                lBand = clampUnit (lBand, -limit, limit);
            x[i] = lHigh;
        }
    }
    low = lLow;
    high = lHigh;
    band = lBand;
}

template <bool Drive>
void VoiceFilter::runBandPass (const BlockSettings& s, double* x, int n, const double* cutoff, const double* row) noexcept
{
    const double od = s.drive;
    const double limit = 1.0 - kBandPassDriveLimitPerRootDrive * std::sqrt (std::max (od, 0.0));
    const double shaperOut = 1.0 / (kBandPassShaperGain * od + kBandPassShaperBias);
    double lLow = low, lHigh = high, lBand = band;

    for (int start = 0; start < n; start += kInterval)
    {
        const int slot = start / kInterval;
        const double F = 2.0 * std::sin (std::min (cutoff[slot], kSvfMaxControl) * kSvfQuarterTurn);
        const double r = resonanceAt (s, row, slot);
        const double q = kBandPassBaseDamping - kBandPassDamping * r;
        const double a1 = std::min ((2.0 - r) * F, 1.0);
        const double a2 = std::max (r * F, 0.0);
        const double outGain = 1.0 / (r + kBandPassOutputOffset);
        double shaperIn = 0.0;
        if constexpr (Drive)
        {
            follower.updateBandPass (od, limit);
            shaperIn = (follower.getEnvelope() + kBandPassShaperEnvelopeOffset) * od + kBandPassShaperBias;
        }
        const int end = std::min (start + kInterval, n);

        for (int i = start; i < end; ++i)
        {
            const double in = x[i];
            lLow += F * lBand;
            lHigh = in - lLow - q * lBand;
            lBand = F * lHigh + lBand;

            const double newS1 = (in + s1Input) * a1 * 0.5 + (1.0 - a1) * s1;
            s1Input = in;
            s2 = (newS1 + s2Input) * a2 * 0.5 + (1.0 - a2) * s2;
            s2Input = newS1;
            s1 = newS1;

            if constexpr (Drive)
            {
                follower.observe (in);
                const double t = shaperIn * lBand;
                lBand = clampUnit ((t / (std::abs (t) + 1.0)) * shaperOut, -limit, limit);
            }
            x[i] = ((s1 - s2) + lBand) * outGain;
        }
    }
    low = lLow;
    high = lHigh;
    band = lBand;
}

template <int Stages, bool Drive>
void VoiceFilter::runLadder (const BlockSettings& s, double* x, int n, const double* cutoff, const double* row) noexcept
{
    constexpr const LadderVoicing& voicing = voicingFor<Stages>();
    const double od = s.drive;
    const double limit = kLadderLimit - kLadderLimitPerDrive * od;

    // The stages live in locals for the block: the samples cannot alias them then.
    double y[Stages + 1], previous[Stages + 1];
    for (int k = 0; k <= Stages; ++k)
    {
        y[k] = stage[(size_t) k];
        previous[k] = stageInput[(size_t) k];
    }
    double lz0 = z0, lz1 = z1;

    for (int start = 0; start < n; start += kInterval)
    {
        const int slot = start / kInterval;
        const double raw = voicing.controlScale * cutoff[slot];
        const double feedback = voicing.feedbackSlope * (1.0 - raw) + voicing.feedbackBase;
        const double c = clampUnit (raw, kLadderMinCoefficient, kLadderMaxCoefficient);
        const double halfC = 0.5 * c, keep = 1.0 - c;
        const double extraC = kLadderExtraStageShare * c;
        const double halfExtraC = 0.5 * extraC, extraKeep = 1.0 - extraC;
        const double r = resonanceAt (s, row, slot);
        const double loop = feedback * r;
        const double twoR = 2.0 * r;
        const bool smooth = voicing.lowCutoffSmoothing && c < kSmoothingMaxCoefficient && s.smoothingAllowed;
        const double a = 2.0 * c, w = 1.0 - 4.0 * c;

        double envelope = 0.0, shaper = 0.0;
        if constexpr (Drive)
        {
            follower.updateLadder (od, limit);
            envelope = follower.getEnvelope();
            shaper = kLadderShaperGain * od * follower.getDriveAmount();
        }
        const int end = std::min (start + kInterval, n);

        for (int i = start; i < end; ++i)
        {
            const double in = x[i];
            double sum = 0.0;
            for (int pass = 0; pass < kLadderPasses; ++pass)
            {
                double source = y[Stages - 1];
                if constexpr (Drive)
                    source = clampUnit (source, -envelope, envelope);
                double u = in - loop * source;
                if constexpr (Drive)
                {
                    const double t = shaper * u;
                    u += t / (std::abs (t) + 1.0);
                }
                // Each stage is (in + previous in) c / 2 + (1 - c) y. The part that
                // does not wait for this pass's input is summed first, so the chain
                // through the stages is one multiply-add per stage.
                for (int k = 0; k < Stages; ++k)
                {
                    const double next = halfC * u + (halfC * previous[k] + keep * y[k]);
                    previous[k] = u;
                    y[k] = next;
                    u = next;
                }
                const double extra = halfExtraC * u + (halfExtraC * previous[Stages] + extraKeep * y[Stages]);
                previous[Stages] = u;
                y[Stages] = extra;

                double out = u + twoR * extra;
                if (smooth)
                {
                    // the low-cutoff smoothing of the two-pole, with g = c
                    lz1 = (out + lz0) * a * 0.5 + (1.0 - a) * lz1;
                    lz0 = out;
                    out = (1.0 - w) * out + w * lz1;
                }
                sum += out;
            }
            if constexpr (Drive)
                follower.observe (in);
            x[i] = sum * (1.0 / kLadderPasses);
        }
    }

    for (int k = 0; k <= Stages; ++k)
    {
        stage[(size_t) k] = y[k];
        stageInput[(size_t) k] = previous[k];
    }
    z0 = lz0;
    z1 = lz1;
}

void VoiceFilter::runZeroDelayLadder (const BlockSettings& s, double* x, int n, const double* cutoff, const double* row) noexcept
{
    double xp = zdfInput;
    double a1 = zdf[0], a2 = zdf[1], a3 = zdf[2], a4 = zdf[3];

    for (int start = 0; start < n; start += kInterval)
    {
        const int slot = start / kInterval;
        const double g = std::tan (cutoff[slot] * kPi * 0.5);
        const double k = kZdfFeedbackPerResonance * resonanceAt (s, row, slot);
        const double gain = 2.0 * (row != nullptr ? row[slot] : s.resonance) + 1.0;
        const double twoG = 2.0 * g;
        const int end = std::min (start + kInterval, n);

        for (int i = start; i < end; ++i)
        {
            const double in = x[i];
            const double u = (in + xp) * 0.5 - k * a4;
            xp = in;
            const double t0 = saturationGain (u), t1 = saturationGain (a1), t2 = saturationGain (a2),
                         t3 = saturationGain (a3), t4 = saturationGain (a4);
            const double c1 = 1.0 / (1.0 + g * t1), c2 = 1.0 / (1.0 + g * t2), c3 = 1.0 / (1.0 + g * t3),
                         c4 = 1.0 / (1.0 + g * t4);
            const double G3 = g * t3 * c4;
            const double G2 = g * t2 * c3 * G3;
            const double G1 = g * t1 * c2 * G2;
            const double G0 = g * t0 * c1 * G1;
            const double y = (G3 * c3 * a3 + c4 * a4 + G2 * c2 * a2 + G1 * c1 * a1 + G0 * in) / (1.0 + k * G0);

            const double m0 = (in - k * y) * t0;
            const double m1 = (g * m0 + a1) * c1 * t1;
            const double m2 = (g * m1 + a2) * c2 * t2;
            const double m3 = (g * m2 + a3) * c3 * t3;
            a1 += twoG * (m0 - m1);
            a2 += twoG * (m1 - m2);
            a3 += twoG * (m2 - m3);
            a4 += twoG * (m3 - y * t4);

            x[i] = clampUnit (y, -1.0, 1.0) * gain;
        }
    }
    zdfInput = xp;
    zdf = { a1, a2, a3, a4 };
}
} // namespace solvane
