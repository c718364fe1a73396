/*
 * Two stereo reverbs, each worked in place on left and right float blocks and mixed back with a
 * dry gain of sqrt(1 - mix) and a wet gain of mix; a block is left untouched when mix is below
 * 0.01. ReverbTwoReference keeps all its state in one interleaved ring, even slots for the left
 * side and odd slots for the right, recirculated crosswise. ReverbOneReference chains a pre-delay,
 * an input high-pass, six averaged combs, four shared allpasses, three more per side and a colour
 * filter per side. setup must run before process: it sets the high-pass coefficient, and for
 * reverb one every delay, gain and colour setting.
 */
#pragma once
// Reference reverbs, typed from the written formulas and tables.
//
// Reverb two: one circulating line of 32768 interleaved stereo frames; per
// sample eight in-place allpass pairs per side (gain 0.4) at 6 x the table
// values behind the current entry, three of them tapped one frame earlier,
// damped feedback read 10851 / 11337 frames back, fed crosswise with
// g = 0.6 x size + 0.2 and damping 0.9 x colour^2 + 0.1, an output high-pass
// and a square-root dry law.
//
// Reverb one: a modulated pre-delay, an input high-pass, six sine-modulated
// combs with feedback 10^(-3 d / 44100 / T), T = 4 x size, ten allpasses in
// a series part and a left and right split, then the bright / dark colour
// filters and the same mix law.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace solvane::reference
{
class ReverbTwoReference
{
public:
    ReverbTwoReference() : line (65536, 0.0) {}

    // Only the output high-pass coefficient depends on the rate; any rate outside the two ranges,
    // 80000 itself included, leaves k as it was, 0 until first set, and with 0 the high-pass
    // passes the wet signal unchanged.
    void setup (double rate)
    {
        if (rate > 40000.0 && rate < 80000.0)
            k = 0.003644f;
        else if (rate > 80000.0)
            k = 0.002122f;
    }

    void process (float* left, float* right, int n, double mix, double size, double colour)
    {
        if (mix < 0.01)
            return;
        static const int leftPairs[8][2] = { { 180, 361 }, { 1, 372 }, { 377, 568 }, { 801, 1078 }, { 377, 1457 }, { 1888, 2355 }, { 2384, 2437 }, { 2450, 3559 } };
        static const int rightPairs[8][2] = { { 140, 333 }, { 1, 346 }, { 351, 574 }, { 813, 1106 }, { 351, 1503 }, { 1900, 2363 }, { 2400, 2471 }, { 2448, 3599 } };
        // Size 0 gives g = 0.2 and size 1 gives 0.8; colour 1 gives d = 1, so the feedback is read
        // undamped, while colour 0 gives d = 0.1, a heavy low-pass.
        const double g = 0.6 * size + 0.2;
        const double d = 0.9 * colour * colour + 0.1;
        const double kk = k;
        for (int i = 0; i < n; ++i)
        {
            // Only the left input enters the line, written into both slots of the newest frame.
            const double x = left[i];
            counter = (counter + 1) % 32768;
            // e is the left slot of the newest frame and e + 1 its right slot; every offset 6 x
            // table value is even, so left pairs touch only left slots and right pairs only right
            // slots.
            const int e = 2 * counter;
            double leftTaps = 0.0, rightTaps = 0.0;
            for (int side = 0; side < 2; ++side)
                for (int p = 0; p < 8; ++p)
                {
                    const int* pair = side == 0 ? leftPairs[p] : rightPairs[p];
                    const int A = at (e + side - 6 * pair[0]), B = at (e + side - 6 * pair[1]);
                    // In-place allpass pair: A takes A - 0.4 B, then B adds 0.4 of that new value,
                    // so the order matters, and pairs sharing an entry (377 on the left, 351 on
                    // the right) see each other's updates.
                    const double t = line[(size_t) A] - 0.4 * line[(size_t) B];
                    line[(size_t) A] = t;
                    line[(size_t) B] = line[(size_t) B] + 0.4 * t;
                    // Pairs 1, 4 and 7 also tap the entry two slots before B, the same side one
                    // frame earlier, after B was updated.
                    if (p == 1 || p == 4 || p == 7)
                        (side == 0 ? leftTaps : rightTaps) += line[(size_t) at (B - 2)];
                }
            // Reading 43834 slots ahead wraps to 10851 frames back on the left side; the read at
            // 42863 lands on an odd slot 11337 frames back.
            fL = d * line[(size_t) at (e + 43834)] + (1.0 - d) * fL;
            fR = d * line[(size_t) at (e + 42863)] + (1.0 - d) * fR;
            // Crosswise feedback: the left slot takes the right damped value and the right slot
            // the left one.
            line[(size_t) e] = g * fR + x;
            line[(size_t) at (e + 1)] = g * fL + x;
            double wetL = 0.5 * rightTaps + fL, wetR = 0.5 * leftTaps + fR;
            // A one-pole low-pass subtracted from the wet signal forms the output high-pass; the
            // taps are crossed too, left wet taking the right taps.
            hL = (1.0 - kk) * hL + kk * wetL;
            wetL -= hL;
            hR = (1.0 - kk) * hR + kk * wetR;
            wetR -= hR;
            // At mix 0.5 about 0.707 of the dry signal is kept and 0.5 of the wet added.
            left[i] = (float) ((double) left[i] * std::sqrt (1.0 - mix) + mix * wetL);
            right[i] = (float) ((double) right[i] * std::sqrt (1.0 - mix) + mix * wetR);
        }
    }

private:
    std::vector<double> line;
    int counter = 0;
    double fL = 0.0, fR = 0.0, hL = 0.0, hR = 0.0;
    float k = 0.0f;
    // Wraps any index, negative ones included, into the 65536-slot ring; -6 becomes 65530.
    static int at (int v) { return ((v % 65536) + 65536) % 65536; }
};

class ReverbOneReference
{
public:
    ReverbOneReference() : preRing (44100, 0.0f)
    {
        for (auto& comb : combs)
            comb.ring.assign (1 << 15, 0.0);
        for (auto& a : allpasses)
            a.ring.assign (1 << 15, 0.0);
    }

    void setup (double size, double colour, double rate)
    {
        // size is rounded through float before use.
        const double s = (float) size;
        const double r = rate / 44100.0;
        const double combDelay[6] = { 1307, 1637, 1811, 1931, 991, 613 };
        const double combRate[6] = { 2.44, 3.16, 3.56, 4.28, 5.08, 5.96 };
        const int allpassDelay[10] = { 1601, 1051, 337, 113, 67, 37, 47, 89, 1291, 1367 };
        const double allpassGain[10] = { 0.4, 0.55, 0.55, 0.55, 0.55, 0.6, 0.55, 0.5, 0.5, 0.5 };
        const double T = 4.0 * s;
        for (int k = 0; k < 6; ++k)
        {
            // At size 0.5, T = 2 and the 1307-sample comb gets 10^(-3 x 1307 / 44100 / 2), about
            // 0.903. Above size 0.8 the feedback moves toward 1 by 3 (s - 0.8) of the remaining
            // gap, 0.6 of it at size 1, then is capped at 0.999.
            double f = std::pow (10.0, -3.0 * combDelay[k] / 44100.0 / T);
            if (s > 0.8)
                f = f + 3.0 * (s - 0.8) * (1.0 - f);
            combs[(size_t) k].feedback = std::min (f, 0.999);
            // Delays scale with rate / 44100 and are capped at 4096 samples, well inside the
            // 32768-entry rings; the modulation rates in Hz become steps of 4096 phase units per
            // cycle.
            combs[(size_t) k].delay = std::min (combDelay[k] * r, 4096.0);
            combs[(size_t) k].depth = 5.0 * r;
            combs[(size_t) k].increment = combRate[k] * 4096.0 / rate;
        }
        for (int k = 0; k < 10; ++k)
        {
            allpasses[(size_t) k].delay = std::min ((int) (allpassDelay[k] * r), 4096);
            allpasses[(size_t) k].gain = allpassGain[k];
        }
        c = colour;
        // At 44100 Hz, colour 1 gives brightAmount 1 and brightCoefficient 7500 / 44100, about
        // 0.17; colour 0 gives darkAmount 1 and darkCoefficient 40 / 44100, about 0.0009.
        brightAmount = 2.0 * (colour - 0.5);
        brightCoefficient = (brightAmount * brightAmount * 5000.0 + 2500.0) / rate;
        darkAmount = 1.0 - 2.0 * colour;
        darkCoefficient = ((2.0 * colour) * (2.0 * colour) * 2500.0 + 40.0) / rate;
        // Pre-delay in samples, at least 16: at 44100 Hz and size 0.5 it is 441 + 1102.5 = 1543.5.
        preDelay = std::max (rate / 100.0 + s * s * rate / 10.0, 16.0);
        modulationPhase = 4096.0;
        modulationIncrement = 4915.2 / rate;
        ratio = r;
        if (rate > 40000.0 && rate < 80000.0)
            inputCoefficient = 0.003644f;
        else if (rate > 80000.0)
            inputCoefficient = 0.002122f;
    }

    void process (float* left, float* right, int n, double mix)
    {
        if (mix < 0.01)
            return;
        // The whole block is written into the pre-delay ring before any read, so read positions
        // count from first, the ring index of the block's first sample; the block and pre-delay
        // must fit the 44100-sample ring.
        const int first = preIndex;
        for (int i = 0; i < n; ++i)
        {
            preRing[(size_t) preIndex] = left[i];
            preIndex = (preIndex + 1) % 44100;
        }
        for (int i = 0; i < n; ++i)
        {
            modulationPhase += modulationIncrement;
            if (modulationPhase >= 1024.0)
                modulationPhase -= 1024.0;
            // The read lags by the pre-delay, swung by up to 7 x ratio samples, is wrapped into
            // the ring and interpolated linearly, its upper neighbour wrapping to 0.
            double position = (first + i) - preDelay + 7.0 * ratio * sine ((int) modulationPhase);
            position = std::fmod (position, 44100.0);
            if (position < 0.0)
                position += 44100.0;
            const int i0 = (int) position;
            const double frac = position - i0;
            const double delayed = (1.0 - frac) * preRing[(size_t) i0] + frac * preRing[(size_t) ((i0 + 1) % 44100)];
            double w = (double) left[i] + delayed;
            inputState = (1.0 - inputCoefficient) * inputState + inputCoefficient * w;
            w -= inputState;

            double sum = 0.0;
            for (auto& comb : combs)
            {
                const int size = (int) comb.ring.size();
                comb.index = (comb.index + 1) % size;
                comb.phase += comb.increment;
                if (comb.phase >= 4096.0)
                    comb.phase -= 4096.0;
                // Each comb interpolates between the entries D and D + 1 behind its freshly
                // advanced index, then writes there.
                const double d = comb.delay + comb.depth * sine ((int) comb.phase);
                const int D = (int) d;
                const double f = d - D;
                const double back = (1.0 - f) * comb.ring[(size_t) ((comb.index - D + size) % size)]
                                    + f * comb.ring[(size_t) ((comb.index - D - 1 + size) % size)];
                comb.ring[(size_t) comb.index] = w + comb.feedback * back;
                sum += comb.ring[(size_t) comb.index];
            }
            // The comb average runs through allpasses 0 to 3 in series, then splits: 4, 6, 8 for
            // the right, 5, 7, 9 for the left.
            double y = sum / 6.0;
            for (int k = 0; k < 4; ++k)
                y = allpass (k, y);
            double wetRight = y, wetLeft = y;
            for (int k : { 4, 6, 8 })
                wetRight = allpass (k, wetRight);
            for (int k : { 5, 7, 9 })
                wetLeft = allpass (k, wetLeft);
            wetLeft = tone (colourLeft, (float) wetLeft);
            wetRight = tone (colourRight, (float) wetRight);
            left[i] = (float) ((double) left[i] * std::sqrt (1.0 - mix) + mix * wetLeft);
            right[i] = (float) ((double) right[i] * std::sqrt (1.0 - mix) + mix * wetRight);
        }
    }

private:
    struct Comb
    {
        std::vector<double> ring;
        int index = 0;
        double phase = 0.0, delay = 1.0, depth = 0.0, increment = 0.0, feedback = 0.0;
    };
    struct Allpass
    {
        std::vector<double> ring;
        int index = 0, delay = 1;
        double gain = 0.0;
    };
    struct Colour
    {
        double low = 0.0, high = 0.0, previous = 0.0;
    };
    std::array<Comb, 6> combs;
    std::array<Allpass, 10> allpasses;
    std::vector<float> preRing;
    int preIndex = 0;
    double preDelay = 16.0, modulationPhase = 0.0, modulationIncrement = 0.0, ratio = 1.0, inputState = 0.0;
    float inputCoefficient = 0.5f;
    double c = 0.5, brightAmount = 0.0, brightCoefficient = 0.0, darkAmount = 0.0, darkCoefficient = 0.0;
    Colour colourLeft, colourRight;

    static double sine (int k) { return std::sin (2.0 * 3.14159265358979323846 * k / 4096.0); }

    // Delayed value fed into the write and subtracted from the output: w = input + g x back,
    // result back - g x w.
    double allpass (int k, double input)
    {
        auto& a = allpasses[(size_t) k];
        const int size = (int) a.ring.size();
        a.index = (a.index + 1) % size;
        const double back = a.ring[(size_t) ((a.index - a.delay + size) % size)];
        const double w = input + a.gain * back;
        a.ring[(size_t) a.index] = w;
        return back - a.gain * w;
    }

    double tone (Colour& s, double y)
    {
        // Between colour 0.49 and 0.51 the wet signal passes unchanged; above, a one-pole low-pass
        // is removed by brightAmount; below, a one-pole high-pass is removed by darkAmount and the
        // result scaled by 1 + darkAmount, doubled at colour 0.
        if (c > 0.51)
        {
            s.low = s.low + (y - s.low) * brightCoefficient;
            return y - brightAmount * s.low;
        }
        if (c < 0.49)
        {
            s.high = (1.0 - darkCoefficient / 2.0) * (y - s.previous) + (1.0 - darkCoefficient) * s.high;
            s.previous = y;
            return (y - darkAmount * s.high) * (1.0 + darkAmount);
        }
        return y;
    }
};
} // namespace solvane::reference
