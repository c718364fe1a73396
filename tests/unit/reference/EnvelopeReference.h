#pragma once
// Reference attack-decay-sustain-release envelope, typed from the written
// formulas: stage settings s = parameter^0.03; every 8 samples the sustain is
// smoothed (0.01 / 0.99) and the phase of a moving stage grows by
// 8 ((1 - s) k / R + 1 / (5 R)), k = 300 for the attack and 150 for decay and
// release; the curves are phase^e_a, ((1 - phase)(1 - S))^e_d + S, S and
// (1 - phase)^e_r x release start, with e_a = 1 - 0.7 a,
// e_d = 3.5 (1 - d^2) + 1 and e_r = (1 - s_r)(q + 1) + (5q + 1) s_r,
// q = 0.4 (1 - r^2).
#include <algorithm>
#include <cmath>

namespace solvane::reference
{
class EnvelopeReference
{
public:
    // Levels below this count as silence and end the envelope. The written
    // rule ends it only at exactly 0, which the geometric sustain smoothing
    // reaches after some 13 seconds of ever smaller values; the engine takes
    // anything below -180 dB as silence so that a held note with sustain 0
    // frees its voice right after the decay.
    static constexpr double kSilence = 1.0e-9;

    EnvelopeReference (double rate, double attackParameter, double decayParameter, double releaseParameter,
                       double attackShape, double decayShape, double releaseShape)
        : R (rate),
          sa (std::pow (attackParameter, 0.03)),
          sd (std::pow (decayParameter, 0.03)),
          sr (std::pow (releaseParameter, 0.03))
    {
        ea = 1.0 - 0.7 * attackShape;
        ed = 3.5 * (1.0 - decayShape * decayShape) + 1.0;
        const double q = 0.4 * (1.0 - releaseShape * releaseShape);
        er = (1.0 - sr) * (q + 1.0) + (5.0 * q + 1.0) * sr;
    }

    void noteOn()
    {
        state = 0;
        phase = 0.0;
        releaseStart = 0.0;
        last = 0.0;
    }

    void update (double sustainParameter)
    {
        S = 0.01 * sustainParameter + 0.99 * S;
        if (state == 2 || state == 4)
            return;
        const double s = state == 0 ? sa : (state == 1 ? sd : sr);
        const double k = state == 0 ? 300.0 : 150.0;
        if (phase < 1.0)
            phase += 8.0 * ((1.0 - s) * k / R + 1.0 / (5.0 * R));
        if (phase >= 1.0)
        {
            phase = 0.0;
            state = state == 0 ? 1 : (state == 1 ? 2 : 4);
        }
    }

    double value()
    {
        double v = 0.0;
        switch (state)
        {
            case 0: v = power (phase, ea); break;
            case 1: v = power ((1.0 - phase) * (1.0 - S), ed) + S; break;
            case 2: v = S; break;
            case 3: v = power (1.0 - phase, er) * releaseStart; break;
            default: break;
        }
        if (state != 0 && v < kSilence)
        {
            v = 0.0;
            state = 4;
        }
        last = v;
        return v;
    }

    void release()
    {
        if (state <= 2)
        {
            releaseStart = last;
            phase = 0.0;
            state = 3;
        }
    }

    void restartFromRelease()
    {
        if (state == 3)
        {
            state = 0;
            phase = std::clamp (1.0 - phase, 0.0, 1.0);
        }
    }

    int state = 4;

private:
    const double R, sa, sd, sr;
    double ea, ed, er;
    double S = 0.5, phase = 0.0, releaseStart = 0.0, last = 0.0;

    static double power (double base, double exponent) { return base > 0.0 ? std::exp (std::log (base) * exponent) : 0.0; }
};
} // namespace solvane::reference
