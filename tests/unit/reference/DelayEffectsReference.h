#pragma once
// Reference echo and chorus, typed from the written formulas.
//
// Echo: delay L = 2 x time x rate / (beats per second) samples, spread by
// +-0.05 x stereo x L, each side at least ceil(rate / (64 x beats per second))
// and rounded; feedback with 1 taken as 0.99; per sample the line is read at
// the write index, the feedback sum runs through a one-pole low-pass whose
// colour glides every 8th index, and a blend of filtered and plain signal is
// written delay samples ahead. A wet level below 0.01 empties the lines and
// filters and returns the write index to 0.
//
// Chorus: three taps (17, 43, 67 samples at 44.1 kHz, times the channel's
// scale and t^2 + 0.025) into a 2048-sample ring, all moved by one sine LFO
// (0.1 + 10 x rate hertz, read from sin(2 pi k / 4096) at the integer part of
// the phase) with depth (0.75 - 0.7 sqrt(t)) x mod, linearly interpolated,
// summed and divided by sqrt 3, then mixed by square-root law.
#include <algorithm>
#include <cmath>
#include <vector>

namespace solvane::reference
{
class EchoReference
{
public:
    static constexpr int kLine = 352800;

    EchoReference() : line { std::vector<double> (kLine, 0.0), std::vector<double> (kLine, 0.0) } {}

    void configure (double mix, double time, double stereo, double colourParameter, double feedbackParameter, double rate,
                    double beatsPerSecond)
    {
        const double T = (beatsPerSecond < 0.01 || beatsPerSecond > 16.0) ? 2.0 : beatsPerSecond;
        const double L = 2.0 * time * rate / T;
        const double e = 0.05 * stereo * L;
        const double shortest = std::ceil (rate / (64.0 * T));
        delay[0] = (int) std::lround (std::max (L - e, shortest));
        delay[1] = (int) std::lround (std::max (L + e, shortest));
        wet = mix;
        feedback = feedbackParameter == 1.0 ? 0.99 : (feedbackParameter < 0.0 || feedbackParameter > 1.0 ? 0.0 : feedbackParameter);
        colourTarget = colourParameter;
        // Below 0.01 the lines and low-pass states are emptied and the write index returns to 0.
        if (mix < 0.01)
        {
            for (auto& l : line)
                std::fill (l.begin(), l.end(), 0.0);
            lowpass[0] = lowpass[1] = 0.0;
            index = 0;
        }
    }

    void process (float* left, float* right, int n)
    {
        if (wet < 0.01)
            return;
        const int startIndex = index;
        const double startColour = colour;
        float* channels[2] = { left, right };
        for (int ch = 0; ch < 2; ++ch)
        {
            index = startIndex;
            colour = startColour;
            auto& l = line[(size_t) ch];
            double cc = colour * colour, k = 0.75 * colour + 0.25;
            for (int i = 0; i < n; ++i)
            {
                index = (index + 1) % kLine;
                if (index % 8 == 0)
                {
                    colour = 0.005 * colourTarget + 0.995 * colour;
                    cc = colour * colour;
                    k = 0.75 * colour + 0.25;
                }
                const double x = channels[ch][i];
                const double v = feedback * l[(size_t) index] + x;
                lowpass[ch] = (1.0 - cc) * lowpass[ch] + cc * v;
                l[(size_t) ((index + delay[ch]) % kLine)] = (1.0 - k) * lowpass[ch] + k * v;
                channels[ch][i] = (float) (x + wet * l[(size_t) index]);
            }
        }
    }

    int delay[2] { 1, 1 };

private:
    std::vector<double> line[2];
    double wet = 0.0, feedback = 0.0, colourTarget = 0.0, colour = 0.0, lowpass[2] {};
    int index = 0;
};

class ChorusReference
{
public:
    explicit ChorusReference (double tapScale) : scale (tapScale), ring (2048, 0.0f) {}

    void process (float* x, int n, double mix, double mod, double rateParameter, double t, double sampleRate, bool mono)
    {
        const double depth = (0.75 - 0.7 * std::sqrt (t)) * mod;
        const double rateHz = 0.1 + 10.0 * rateParameter;
        const double increment = rateHz * 4096.0 / sampleRate;
        const double base[3] = { 17.0, 43.0, 67.0 };
        double delay[3];
        for (int k = 0; k < 3; ++k)
            delay[k] = base[k] * (sampleRate / 44100.0) * scale * (t * t + 0.025);
        for (int i = 0; i < n; ++i)
        {
            const double m = std::sin (2.0 * 3.14159265358979323846 * (int) lfoPhase / 4096.0);
            lfoPhase += increment;
            if (lfoPhase >= 4096.0)
                lfoPhase -= 4096.0;
            write = (write + 1) % 2048;
            ring[(size_t) write] = x[i];
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
            {
                const double d = delay[k] * (1.0 + m * depth);
                const int D = (int) d;
                const double f = d - D;
                sum += (1.0 - f) * ring[(size_t) (((write - D) % 2048 + 2048) % 2048)]
                       + f * ring[(size_t) (((write - D - 1) % 2048 + 2048) % 2048)];
            }
            const double wetSample = sum / std::sqrt (3.0);
            if (mix < 0.01)
                continue;
            double a = mix;
            if (mono)
            {
                monoMix = 0.99 * monoMix + 0.01 * mix;
                a = monoMix;
            }
            x[i] = (float) (std::sqrt (a) * wetSample + std::sqrt (1.0 - a) * (double) x[i]);
        }
    }

private:
    const double scale;
    std::vector<float> ring;
    int write = 0;
    double lfoPhase = 0.0, monoMix = 0.0;
};
} // namespace solvane::reference
