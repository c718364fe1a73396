/*
 * Gives engine tests two ways to render audio and a few measurements of it. HeadlessSynth drives
 * the whole plugin processor through processBlock, while VoiceRig calls a SynthEngine's
 * renderVoices directly. Both split a requested length into blocks and move events given at
 * absolute sample positions into each block's MIDI buffer at block-relative offsets. Each keeps a
 * running clock, so a later render call continues the same timeline. The free functions reduce the
 * collected channels to RMS, peak, strongest-partial frequency or cents.
 */
#pragma once
// Shared helpers of the engine tests: a headless processor and audio feature
// measurements (strongest partial, RMS, peak).
#include "core/ParameterIds.h"
#include "core/Solvane.h"
#include "engine/SolvaneKVVoice.h"
#include "engine/SolvaneSynthesiser.h"
#include "engine/SynthEngine.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace enginetest
{
// One render's output, one float per sample per channel, in render order.
struct Render
{
    std::vector<float> left, right;
};

// A processor prepared at a rate, with the sound reduced to what a test asks for.
class HeadlessSynth
{
public:
    // The processor is told the rate and block size before prepareToPlay, and block is the largest
    // block render ever sends.
    explicit HeadlessSynth (double rate = 44100.0, int block = 512) : blockSize (block)
    {
        processor = std::make_unique<ZuviDevi2AudioProcessor>();
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
    }

    // Writes go straight to the processor by parameter index; the value is narrowed to float.
    void set (int index, double value) { processor->setParameter (index, (float) value); }

    // One plain oscillator: oscillator 1 at the given shape, everything else off,
    // no master effects beyond the fixed output stage.
    void plainOscillator1 (double shape = 0.0)
    {
        set (solvane::param::osc1Shape, shape);
        set (solvane::param::osc2Level, 0.0);
        set (solvane::param::osc3Level, 0.0);
        set (solvane::param::noiseVolume, 0.0);
        set (solvane::param::osc1Count, 0.0);
        set (solvane::param::filterType, 0.07); // no filter
        set (solvane::param::voiceSaturation, 0.0);
        set (solvane::param::ampAttack, 0.0);
        set (solvane::param::ampSustain, 1.0);
        set (solvane::param::ampDecay, 0.0);
        set (solvane::param::volume, 0.5);
        set (solvane::param::saturation, 0.0);
    }

    // Renders total samples in host blocks; events are (sample, message) pairs
    // with absolute sample positions.
    Render render (int total, const std::vector<std::pair<int, juce::MidiMessage>>& events = {})
    {
        Render r;
        r.left.reserve ((size_t) total);
        r.right.reserve ((size_t) total);
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int done = 0; done < total; done += blockSize)
        {
            // The last block takes whatever is left: for total 1200 and block 512, the blocks are
            // 512, 512 and 176.
            const int n = std::min (blockSize, total - done);
            // With avoidReallocating set, this shrinks or restores the channel length without a
            // new allocation, since n never exceeds the prepared blockSize.
            buffer.setSize (2, n, false, false, true);
            juce::MidiBuffer midi;
            // An event lands in the block whose range [clock, clock + n) holds its position, at
            // offset position - clock. With 512-sample blocks, an event at 600 goes into the
            // second block at offset 88. Events before the clock or past the rendered total are
            // never sent.
            for (const auto& e : events)
                if (e.first >= sampleClock && e.first < sampleClock + n)
                    midi.addEvent (e.second, e.first - sampleClock);
            processor->processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
            {
                r.left.push_back (buffer.getSample (0, i));
                r.right.push_back (buffer.getSample (1, i));
            }
            // The clock is not reset between calls, so event positions count from the first render
            // of this object, not from the current call.
            sampleClock += n;
        }
        return r;
    }

    ZuviDevi2AudioProcessor& proc() { return *processor; }
    solvane::SolvaneSynthesiser& synth() { return processor->getSynthesiser(); }
    // The block length render uses; it must not exceed the size prepared in the constructor.
    int blockSize;

private:
    std::unique_ptr<ZuviDevi2AudioProcessor> processor;
    int sampleClock = 0;
};

// The engine's synthesiser with its 48 voices, as the engine wires them,
// rendered without the master effects and the output stage: what the voices add.
class VoiceRig
{
public:
    // Members are built in declaration order, so owner exists before the pointer and references
    // below are taken from it.
    explicit VoiceRig (double rate = 44100.0, int block = 256)
        : blockSize (block),
          engine (&owner.getFacade()),
          params (owner.getParameters()),
          vibrato (owner.getVibratoLfo()),
          splinePoints (owner.getSplinePoints()),
          synth (owner.getSynthesiser())
    {
        owner.prepare (rate, block);
    }

    // Sets a parameter through the engine, derived values included.
    void set (int index, double value) { engine->setParameter (index, (float) value); }

    void plainOscillator1 (double shape = 0.0)
    {
        set (solvane::param::osc1Shape, shape);
        set (solvane::param::osc2Level, 0.0);
        set (solvane::param::osc3Level, 0.0);
        set (solvane::param::noiseVolume, 0.0);
        set (solvane::param::osc1Count, 0.0);
        set (solvane::param::voiceSaturation, 0.0);
        set (solvane::param::filterType, 0.07); // no filter
        set (solvane::param::ampAttack, 0.0);
        set (solvane::param::ampDecay, 0.0);
        set (solvane::param::ampSustain, 1.0);
    }

    // Renders total samples in blocks, events at absolute sample positions.
    Render render (int total, const std::vector<std::pair<int, juce::MidiMessage>>& events = {})
    {
        Render r;
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int done = 0; done < total; done += blockSize)
        {
            const int n = std::min (blockSize, total - done);
            buffer.setSize (2, n, false, false, true);
            // Each block starts from silence, so nothing from the previous block is read back with
            // this one's voice output.
            buffer.clear();
            juce::MidiBuffer midi;
            for (const auto& e : events)
                if (e.first >= clock && e.first < clock + n)
                    midi.addEvent (e.second, e.first - clock);
            owner.renderVoices (buffer, midi, n);
            for (int i = 0; i < n; ++i)
            {
                r.left.push_back (buffer.getSample (0, i));
                r.right.push_back (buffer.getSample (1, i));
            }
            clock += n;
        }
        return r;
    }

    solvane::SolvaneKVVoice& voice (int i) { return *synth.getSolvaneVoice (i); }
    // Counts every voice from 0 to getNumVoices() that reports itself active.
    int activeVoices()
    {
        int count = 0;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            count += synth.getVoice (i)->isVoiceActive() ? 1 : 0;
        return count;
    }

    // Hand-drawn spline points reach the voices with a new routing generation.
    void setRoutingWord (std::int32_t word) { owner.setRoutingWord (word); }

    // Oscillator 4 draws a rising saw from 0 to 1: one straight segment.
    void splineSaw()
    {
        // Point 0 at (0, 0) and point 1 at (1, 1) form the single straight segment; the routing
        // word is set only after both points are written.
        splinePoints[0].x = 0.0;
        splinePoints[0].y = 0.0;
        splinePoints[0].kind = solvane::SplinePoint::kKindStop;
        splinePoints[1].x = 1.0;
        splinePoints[1].y = 1.0;
        splinePoints[1].kind = solvane::SplinePoint::kKindLinear;
        setRoutingWord (1);
    }

    // Declared first on purpose: each reference member below is bound to something inside it.
    solvane::SynthEngine owner;
    int blockSize;
    solvane::Solvane* engine;
    solvane::ParameterValue* params;
    solvane::Lfo& vibrato;
    std::array<solvane::SplinePoint, solvane::kNumSplinePoints>& splinePoints;
    solvane::SolvaneSynthesiser& synth;
    // Absolute sample position of the next block, kept across render calls as in HeadlessSynth.
    int clock = 0;
};

// Velocity is narrowed to juce::uint8 to match JUCE's integer-velocity overload.
inline juce::MidiMessage noteOn (int note, int velocity = 100, int channel = 1)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}
inline juce::MidiMessage noteOff (int note, int channel = 1)
{
    return juce::MidiMessage::noteOff (channel, note);
}

// Mean square over [from, to), where to of 0 or past the end means the end of x. For {3, 4} the
// result is sqrt(12.5), about 3.54. An empty range gives 0.
inline double rms (const std::vector<float>& x, size_t from = 0, size_t to = 0)
{
    if (to == 0 || to > x.size())
        to = x.size();
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += (double) x[i] * x[i];
    return to > from ? std::sqrt (s / (double) (to - from)) : 0.0;
}

// Largest absolute sample over [from, to), using the same range rule as rms; an empty range gives
// 0.
inline double peak (const std::vector<float>& x, size_t from = 0, size_t to = 0)
{
    if (to == 0 || to > x.size())
        to = x.size();
    double p = 0.0;
    for (size_t i = from; i < to; ++i)
        p = std::max (p, (double) std::abs (x[i]));
    return p;
}

// Frequency of the strongest partial of x[from .. from + 2^k): the largest
// bin of a Hann-windowed FFT, refined by maximising the windowed spectrum's
// magnitude between the neighbouring bins.
inline double strongestPartialHz (const std::vector<float>& x, size_t from, double rate, int log2Length = 16)
{
    // The default length is 65536 samples. If x holds fewer than N samples from from onward, the
    // function returns 0.
    const size_t N = (size_t) 1 << log2Length;
    if (x.size() < from + N)
        return 0.0;
    std::vector<double> w (N);
    // The Hann-windowed samples are kept in w because magnitudeAt sums over them again later.
    for (size_t i = 0; i < N; ++i)
        w[i] = x[from + i] * (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) N));

    std::vector<std::complex<double>> a (w.begin(), w.end());
    // The in-place radix-2 FFT first puts the samples in bit-reversed index order.
    for (size_t i = 1, j = 0; i < N; ++i)
    {
        size_t bit = N >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    // Butterfly passes of length 2, 4, and so on up to N, each using the twiddle factor e^(-2 pi i
    // / len).
    for (size_t len = 2; len <= N; len <<= 1)
    {
        const double ang = -2.0 * M_PI / (double) len;
        const std::complex<double> wl (std::cos (ang), std::sin (ang));
        for (size_t i = 0; i < N; i += len)
        {
            std::complex<double> wk (1.0, 0.0);
            for (size_t j = 0; j < len / 2; ++j)
            {
                const auto u = a[i + j], v = a[i + j + len / 2] * wk;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                wk *= wl;
            }
        }
    }
    // The search skips bin 0 (DC) and stops below N/2, and on a tie it keeps the lower bin.
    size_t best = 1;
    for (size_t k = 2; k < N / 2; ++k)
        if (std::abs (a[k]) > std::abs (a[best]))
            best = k;

    // Evaluates the windowed spectrum at a fractional bin by a direct O(N) sum; only the FFT's
    // whole bins are otherwise available.
    auto magnitudeAt = [&] (double bin) {
        std::complex<double> s (0.0, 0.0);
        const double step = -2.0 * M_PI * bin / (double) N;
        const std::complex<double> rot (std::cos (step), std::sin (step));
        std::complex<double> ph (1.0, 0.0);
        for (size_t i = 0; i < N; ++i)
        {
            s += w[i] * ph;
            ph *= rot;
        }
        return std::abs (s);
    };
    // A golden-section search over one bin on each side of the peak. Each step shrinks the
    // interval by g, about 0.618, so 40 steps leave about 2 x 0.618^40, roughly 9e-9 bins. At
    // 44100 Hz with N = 65536, that is far below a nanohertz.
    double lo = (double) best - 1.0, hi = (double) best + 1.0;
    const double g = 0.5 * (std::sqrt (5.0) - 1.0);
    double c = hi - g * (hi - lo), d = lo + g * (hi - lo);
    double fc = magnitudeAt (c), fd = magnitudeAt (d);
    for (int it = 0; it < 40; ++it)
    {
        if (fc > fd)
        {
            hi = d;
            d = c;
            fd = fc;
            c = hi - g * (hi - lo);
            fc = magnitudeAt (c);
        }
        else
        {
            lo = c;
            c = d;
            fc = fd;
            d = lo + g * (hi - lo);
            fd = magnitudeAt (d);
        }
    }
    // Converts the final bin to hertz: 440 Hz at 44100 Hz with N = 65536 sits near bin 653.87.
    return 0.5 * (lo + hi) * rate / (double) N;
}

inline double cents (double measured, double expected)
{
    // An octave up (880 against 440) gives 1200. A measured 0, which is what a short input
    // returns, gives minus infinity.
    return 1200.0 * std::log2 (measured / expected);
}

// Note frequency of note index n (MIDI note - 12).
inline double noteHz (int n)
{
    // Each step of n multiplies the frequency by 2^(1/12); n = 69 gives 440 Hz.
    return 8.175798915643709 * std::pow (1.0594630943592953, n);
}
} // namespace enginetest
