// The engine without a host: instances that keep their own rate and tempo,
// and parameter reactions that wait for the audio thread while it runs.
#include "core/ParameterIds.h"
#include "engine/SynthEngine.h"
#include "engine/TempoDivisions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace solvane;

struct Instance
{
    double rate;
    double bpm;
    int block;
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
    std::vector<float> left, right;
    int clock = 0;

    Instance (double r, double b, int n) : rate (r), bpm (b), block (n) {}

    void prepare()
    {
        engine->prepare (rate, block);
        auto set = [this] (int i, double v) { engine->setParameter (i, (float) v); };
        // Every stage whose timing comes from the rate or the tempo.
        set (param::lfo1Sync, 1.0);
        set (param::lfo1Rate, 0.7);
        set (param::modMatrixFirst + 1 + 20 * 0, 0.5);
        set (param::echoMix, 0.4);
        set (param::echoTime, 0.1);
        set (param::chorusMix, 0.5);
        set (param::chorusRate, 0.6);
        set (param::reverbMix, 0.4);
        set (param::glide, 0.5);
        set (param::osc1Count, 0.4);
    }

    void renderBlock()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const int noteAt = (int) (0.01 * rate), offAt = (int) (0.2 * rate);
        for (const auto& [at, message] : { std::pair { noteAt, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100) },
                                           std::pair { noteAt + 100, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
                                           std::pair { offAt, juce::MidiMessage::noteOff (1, 57) } })
            if (at >= clock && at < clock + block)
                midi.addEvent (message, at - clock);
        HostTime time;
        time.known = true;
        time.hasBpm = true;
        time.bpm = bpm;
        time.ppq = (double) clock / rate * bpm / 60.0;
        time.playing = true;
        engine->process (buffer, midi, &time);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
        clock += block;
    }
};

constexpr double kSeconds = 0.3;

void expectSameSamples (const Instance& a, const Instance& b)
{
    ASSERT_EQ (a.left.size(), b.left.size());
    double loudest = 0.0;
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        loudest = std::max (loudest, (double) std::fabs (a.left[i]));
        ASSERT_EQ (a.left[i], b.left[i]) << "left sample " << i << " at " << a.rate << " Hz";
        ASSERT_EQ (a.right[i], b.right[i]) << "right sample " << i << " at " << a.rate << " Hz";
    }
    EXPECT_GT (loudest, 0.01) << "the instance at " << a.rate << " Hz played nothing";
}
} // namespace

TEST (SynthEngine, InstancesAtTwoRatesAndTempiInterleavedRenderWhatEachRendersAlone)
{
    Instance alone44 (44100.0, 100.0, 256), alone96 (96000.0, 140.0, 512);
    for (auto* instance : { &alone44, &alone96 })
    {
        instance->prepare();
        while (instance->clock < (int) (kSeconds * instance->rate))
            instance->renderBlock();
        instance->engine.reset();
    }

    // Both exist and are prepared before either plays; their blocks alternate
    // as a host's would on one audio thread.
    Instance mixed44 (44100.0, 100.0, 256), mixed96 (96000.0, 140.0, 512);
    mixed44.prepare();
    mixed96.prepare();
    while (mixed44.clock < (int) (kSeconds * mixed44.rate) || mixed96.clock < (int) (kSeconds * mixed96.rate))
    {
        if (mixed44.clock < (int) (kSeconds * mixed44.rate))
            mixed44.renderBlock();
        if (mixed96.clock < (int) (kSeconds * mixed96.rate))
            mixed96.renderBlock();
    }

    expectSameSamples (alone44, mixed44);
    expectSameSamples (alone96, mixed96);
    EXPECT_EQ (mixed44.engine->getTimeBase().rate(), 44100.0);
    EXPECT_EQ (mixed96.engine->getTimeBase().rate(), 96000.0);
    EXPECT_EQ (mixed44.engine->getTimeBase().bpm(), 100.0);
    EXPECT_EQ (mixed96.engine->getTimeBase().bpm(), 140.0);
}

// A synced LFO plays the division its own host's tempo gives: for a free
// rate of 1.1 Hz, "4/3" of a beat at 90 bpm (1.125 Hz) and "5/3" at 120 (1.2 Hz).
TEST (SynthEngine, SyncedLfoRateFollowsItsOwnHostTempo)
{
    SynthEngine slow, standard;
    slow.prepare (44100.0, 64);
    standard.prepare (44100.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    HostTime time;
    time.known = time.hasBpm = true;
    time.bpm = 90.0;
    slow.process (buffer, midi, &time);
    time.bpm = 120.0;
    standard.process (buffer, midi, &time);

    const float x = (float) std::cbrt ((1.1 - 0.05) / 30.0);
    for (auto* e : { &slow, &standard })
    {
        e->setParameter (param::lfo1Sync, 1.0f);
        e->setParameter (param::lfo1Rate, x);
    }
    EXPECT_NEAR (slow.getFacade().getMasterLfo1().rate, 90.0 / 60.0 / (4.0 / 3.0), 1e-9);
    EXPECT_NEAR (standard.getFacade().getMasterLfo1().rate, 120.0 / 60.0 / (5.0 / 3.0), 1e-9);
}

// The echo's delay is 2 beats per unit of its time parameter (stereo spread
// 0): set up at once while no audio runs, and by the audio thread at its next
// block once the host plays.
TEST (SynthEngine, ReactionsRunAtOnceWithoutAudioAndAtTheNextBlockWithIt)
{
    SynthEngine e;
    e.setParameter (param::echoStereo, 0.0f);
    e.setParameter (param::echoTime, 0.25f);
    const auto& echo = e.getMasterChain().getEcho();
    EXPECT_EQ (echo.getDelay (0), (int) std::lround (2.0 * 0.25 * 44100.0 / 2.0)); // 44.1 kHz, 2 beats/s until told

    e.prepare (48000.0, 128);
    EXPECT_EQ (echo.getDelay (0), (int) std::lround (2.0 * 0.25 * 48000.0 / 2.0));

    e.setParameter (param::echoTime, 0.5f);
    EXPECT_EQ (echo.getDelay (0), (int) std::lround (2.0 * 0.25 * 48000.0 / 2.0)) << "set up outside the audio thread";

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    HostTime time;
    time.known = time.hasBpm = true;
    time.bpm = 90.0;
    e.process (buffer, midi, &time);
    EXPECT_EQ (echo.getDelay (0), (int) std::lround (2.0 * 0.5 * 48000.0 / 1.5));

    // Stopped: the next change is set up at once again, at the tempo last heard.
    e.release();
    e.setParameter (param::echoTime, 0.125f);
    EXPECT_EQ (echo.getDelay (0), (int) std::lround (2.0 * 0.125 * 48000.0 / 1.5));
}

// A block without a host position runs at the default tempo and never
// resyncs; a damaged state keeps the sound; a state taken is the program.
TEST (SynthEngine, StateRoundTripsAndDamagedStateIsIgnored)
{
    SynthEngine a, b;
    a.setParameter (param::cutoff, 0.3f);
    a.setParameter (param::filterType, 0.02f);
    juce::MemoryBlock state;
    a.getState (state);
    EXPECT_EQ (state.getSize(), 23758u);

    b.setState (state.getData(), (int) state.getSize() - 1); // wrong size: ignored
    EXPECT_NE (b.getParameter (param::cutoff), 0.3f);
    EXPECT_EQ (b.getProgramLoadCount(), 0u);
    b.setState (state.getData(), (int) state.getSize());
    EXPECT_EQ (b.getParameter (param::cutoff), 0.3f);
    EXPECT_EQ (b.getParameter (param::filterType), 0.02f);
    EXPECT_EQ (b.getProgramLoadCount(), 1u);

    b.prepare (44100.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    b.process (buffer, midi, nullptr);
    EXPECT_FALSE (b.hasBadBuffer());
    EXPECT_EQ (b.getTimeBase().bpm(), TempoDivisions::kDefaultBpm);
    juce::AudioBuffer<float> mono (1, 64);
    b.process (mono, midi, nullptr);
    EXPECT_TRUE (b.hasStereoError());
}
