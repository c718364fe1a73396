// Left and right through the voices: every unison layer on its own channel at
// its own detune, for each oscillator, and the voices' output stage adding
// two or more voices into both channels in blocks of every length.
#include "EngineTestSupport.h"
#include "engine/VectorPath.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace enginetest;
namespace param = solvane::param;

namespace
{
// Magnitude of x's partial at hz over [from, from + length), Hann-windowed and
// normalised so that a sine of amplitude a reads a / 2.
double magnitudeAt (const std::vector<float>& x, size_t from, size_t length, double hz, double rate)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) length);
        const double phase = 2.0 * M_PI * hz * (double) i / rate;
        re += w * x[from + i] * std::cos (phase);
        im += w * x[from + i] * std::sin (phase);
        windowSum += w;
    }
    return std::sqrt (re * re + im * im) / windowSum;
}

// The ratios of the unison layers 0 to 3 at detune value d (single precision, as stored).
std::array<double, 4> layerRatios (double d)
{
    const double e = (double) (float) d / 64.0 + 0.0001;
    return { std::pow (2.0, e), std::pow (2.0, -e), std::pow (2.0, -e / 2.0), std::pow (2.0, e / 2.0) };
}

enum class Source
{
    osc1,
    osc2,
    osc3,
    osc4
};

// Only the chosen oscillator sounds: a sine for 1 to 3, the spline saw for 4.
// Oscillators 1 and 2 stack the given number of copies, all at one pitch.
void onlySource (VoiceRig& rig, Source s, int copies)
{
    rig.plainOscillator1 (0.0);
    const double count = (copies - 1) / 9.0 + 0.01;
    rig.set (param::osc1Level, s == Source::osc1 ? 0.5 : 0.0);
    rig.set (param::osc1Count, count);
    rig.set (param::osc1Detune, 0.0);
    rig.set (param::osc2Level, s == Source::osc2 ? 0.5 : 0.0);
    rig.set (param::osc2Shape, 0.0);
    rig.set (param::osc2Count, count);
    rig.set (param::osc2Detune, 0.0);
    rig.set (param::osc3Level, s == Source::osc3 ? 0.5 : 0.0);
    rig.set (param::osc3Shape, 0.0);
    rig.set (param::osc4Level, s == Source::osc4 ? 0.5 : 0.0);
    rig.set (param::osc4NoteShift, 0.5);
    rig.set (param::osc4FineTune, 0.5);
    if (s == Source::osc4)
        rig.splineSaw();
}

const char* nameOf (Source s)
{
    switch (s)
    {
        case Source::osc1: return "oscillator 1";
        case Source::osc2: return "oscillator 2";
        case Source::osc3: return "oscillator 3";
        case Source::osc4: return "oscillator 4";
    }
    return "";
}
} // namespace

// Even layers sound on the left, odd layers on the right, each at its own
// ratio 2^e, 2^-e, 2^(-e/2), 2^(e/2): measured as the partials at those four
// pitches in each channel, for every oscillator, in blocks that are and are
// not a multiple of four samples, with one and with several stacked copies,
// through the vector loops and the plain ones.
TEST (ChannelPath, EveryLayerSoundsOnItsOwnChannelAtItsOwnDetune)
{
    struct Case
    {
        Source source;
        double unison;
        int layers;
        int block;
        int copies;
        bool vectors;
    };
    const Case cases[] = {
        { Source::osc1, 0.02, 4, 256, 1, true },
        { Source::osc1, 0.02, 4, 256, 3, true },
        { Source::osc2, 0.02, 4, 7, 4, true },
        { Source::osc2, 0.02, 4, 7, 1, false },
        { Source::osc1, 0.02, 4, 64, 3, false },
        { Source::osc3, 0.02, 4, 256, 1, true },
        { Source::osc3, 0.02, 4, 256, 1, false },
        { Source::osc4, 0.02, 4, 256, 1, true },
        { Source::osc4, 0.02, 4, 13, 1, false },
        { Source::osc4, 0.01, 2, 61, 1, true },
        { Source::osc1, 0.01, 2, 30, 2, true },
    };
    const double rate = 44100.0, detune = 1.0;
    const int midiNote = 105; // 1760 Hz: layers an eighth of a semitone apart lie well over ten bins apart
    const size_t settle = 4410, length = 1 << 15;
    const auto ratio = layerRatios (detune);
    for (const auto& c : cases)
    {
        solvane::vectorPath::setAvx2Allowed (c.vectors);
        VoiceRig rig (rate, c.block);
        onlySource (rig, c.source, c.copies);
        rig.set (param::unison, c.unison);
        rig.set (param::unisonDetune, detune);
        const auto out = rig.render ((int) (settle + length), { { 0, noteOn (midiNote, 127) } });
        solvane::vectorPath::setAvx2Allowed (true);
        const std::string what = std::string (nameOf (c.source)) + ", " + std::to_string (c.layers) + " layers, block "
                                 + std::to_string (c.block) + ", " + std::to_string (c.copies) + " copies"
                                 + (c.vectors ? "" : ", plain loops");
        double loudest = 0.0;
        for (int L = 0; L < c.layers; ++L)
        {
            const double hz = noteHz (midiNote - 12) * ratio[(size_t) L];
            const auto& own = L % 2 == 0 ? out.left : out.right;
            const auto& other = L % 2 == 0 ? out.right : out.left;
            const double here = magnitudeAt (own, settle, length, hz, rate);
            const double there = magnitudeAt (other, settle, length, hz, rate);
            EXPECT_GT (here, 0.02) << what << ": layer " << L << " must sound on its own channel";
            EXPECT_LT (there, 0.01 * here) << what << ": layer " << L << " leaks into the other channel";
            loudest = std::max (loudest, here);
        }
        // The layers of one channel are equally loud.
        for (int L = 0; L < c.layers; ++L)
        {
            const double hz = noteHz (midiNote - 12) * ratio[(size_t) L];
            EXPECT_NEAR (magnitudeAt (L % 2 == 0 ? out.left : out.right, settle, length, hz, rate), loudest, 0.1 * loudest)
                << what << ": layer " << L;
        }
    }
}

// The voices' output stage adds each voice into the channels: two voices
// played together give, channel by channel and sample by sample, the sum of
// each played alone, in block lengths that leave one to three samples after
// the last group of four, with and without voice saturation, mono and stereo,
// and with a filter that runs both voices side by side.
TEST (ChannelPath, VoicesAddChannelByChannelInEveryBlockLength)
{
    struct Case
    {
        int block;
        double saturation;
        double unison;
        double filterType;
    };
    const Case cases[] = {
        { 7, 0.0, 0.01, 0.07 },
        { 13, 0.45, 0.01, 0.07 },
        { 30, 0.0, 0.02, 0.0 },
        { 61, 1.0, 0.02, 0.0 },
        { 6, 0.45, 0.0, 0.07 },
        { 256, 0.3, 0.01, 0.07 },
        { 5, 0.0, 0.02, 0.02 },
        { 3, 0.2, 0.01, 0.0 },
    };
    const int total = 6000;
    const std::vector<std::pair<int, int>> notes = { { 52, 127 }, { 59, 107 }, { 66, 87 } };
    for (const auto& c : cases)
    {
        auto play = [&] (const std::vector<std::pair<int, int>>& which) {
            VoiceRig rig (44100.0, c.block);
            rig.plainOscillator1 (0.8);
            rig.set (param::osc1Level, 1.0);
            rig.set (param::voiceSaturation, c.saturation);
            rig.set (param::unison, c.unison);
            rig.set (param::unisonDetune, 0.9);
            rig.set (param::filterType, c.filterType);
            rig.set (param::cutoff, 0.7);
            std::vector<std::pair<int, juce::MidiMessage>> events;
            for (const auto& [note, velocity] : which)
                events.push_back ({ 0, noteOn (note, velocity) });
            return rig.render (total, events);
        };
        // Each note alone starts on voice 0; together they take voices 0, 1
        // and 2. A voice's sound does not depend on its index.
        const auto together = play (notes);
        std::vector<Render> alone;
        for (const auto& note : notes)
            alone.push_back (play ({ note }));
        const std::string what = "block " + std::to_string (c.block) + ", saturation " + std::to_string (c.saturation)
                                 + ", unison " + std::to_string (c.unison);
        const bool stereo = c.unison > 0.005;
        for (int ch = 0; ch < 2; ++ch)
        {
            double loudest = 0.0;
            for (size_t i = 0; i < (size_t) total; ++i)
            {
                double sum = 0.0;
                for (const auto& a : alone)
                    sum += ch == 0 ? a.left[i] : a.right[i];
                const double got = ch == 0 ? together.left[i] : together.right[i];
                // Each render rounds to single precision once per voice added.
                ASSERT_NEAR (got, sum, 1e-6 + 4e-7 * std::fabs (sum)) << what << ", channel " << ch << ", sample " << i;
                loudest = std::max (loudest, std::fabs (sum));
            }
            if (ch == 0 || stereo)
            {
                EXPECT_GT (loudest, 0.1) << what << ", channel " << ch;
            }
            else
            {
                EXPECT_EQ (loudest, 0.0) << what << ": a mono voice leaves the right channel alone";
            }
        }
        // The two channels carry different layers.
        if (stereo)
        {
            EXPECT_NE (together.left, together.right) << what;
        }
    }
}

// The output stage's law sample by sample in blocks with a tail after the
// last group of four, on both channels of a stereo voice: without saturation
// 2 (v / 127)^2 x, with saturation s the soft curve of k = 3s. The voice signal
// x comes from the unsaturated render at velocity 127 (gain 2).
TEST (ChannelPath, OutputLawHoldsOnEverySampleOfBothChannels)
{
    for (const int block : { 7, 13, 30 })
        for (const double s : { 0.0, 0.45, 1.0 })
            for (const int velocity : { 127, 70 })
            {
                auto play = [&] (double saturation, int vel, int& integerVelocity) {
                    VoiceRig rig (44100.0, block);
                    rig.plainOscillator1 (0.8);
                    rig.set (param::osc1Level, 1.0);
                    rig.set (param::velocityToVolume, 1.0);
                    rig.set (param::unison, 0.01);
                    rig.set (param::unisonDetune, 0.9);
                    rig.set (param::voiceSaturation, saturation);
                    const auto r = rig.render (3000, { { 0, noteOn (52, vel) } });
                    integerVelocity = rig.voice (0).getIntegerVelocity();
                    return r;
                };
                int vFull = 0, v = 0;
                const auto plain = play (0.0, 127, vFull);
                const auto shaped = play (s, velocity, v);
                ASSERT_EQ (vFull, 127);
                const double gain = (v / 127.0) * (v / 127.0);
                const double k = 3.0 * s;
                const bool saturate = s > 0.005;
                const double G = saturate ? (1.0 - 0.4 * std::sqrt (k)) * gain : 2.0 * gain;
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto& in = ch == 0 ? plain.left : plain.right;
                    const auto& out = ch == 0 ? shaped.left : shaped.right;
                    for (size_t i = 0; i < in.size(); ++i)
                    {
                        const double x = (double) in[i] / 2.0;
                        const double expected = saturate ? 2.0 * (1.0 + k) * (G * x) / (std::fabs (k * G * x) + 1.0) : G * x;
                        ASSERT_NEAR (out[i], expected, 1e-6) << "block " << block << ", s " << s << ", velocity " << velocity
                                                             << ", channel " << ch << ", sample " << i;
                    }
                }
            }
}
