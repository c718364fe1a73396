// The host's transport as the engine follows it: what a block without a
// position or a tempo keeps, where playback starts and jumps, and the phases
// that restart there so a project renders the same from the same place.
#include "core/ParameterIds.h"
#include "engine/SynthEngine.h"
#include "engine/TransportFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace solvane;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kBlockSeconds = kBlock / kRate;

// What a host says in one block; "none" is a block without a play head.
struct Said
{
    bool none = false;
    bool known = true;
    bool hasBpm = true;
    double bpm = 100.0;
    bool playing = true;
    bool hasSeconds = true;
    double seconds = 0.0;
    bool hasPpq = true;
    double ppq = 0.0;
};

struct Step
{
    const char* what;
    Said said;
    bool restart;
    bool playing;
    double bpm;
    double seconds; // where the follower puts the block's start
};
} // namespace

TEST (TransportFollower, StartsJumpsAndWhatBlocksLeaveOut)
{
    const double s0 = 5.0; // where playback starts
    auto at = [&] (int blocks) { return s0 + blocks * kBlockSeconds; };
    const Step steps[] = {
        { "no play head", { true }, false, false, 120.0, 0.0 },
        { "stopped, placed", { false, true, true, 100.0, false, true, s0, true, s0 * 100.0 / 60.0 }, false, false, 100.0, s0 },
        { "stopped again: no motion", { false, true, true, 100.0, false, true, s0, true, 0.0 }, false, false, 100.0, s0 },
        { "play: a start", { false, true, true, 100.0, true, true, s0, true, 0.0 }, true, true, 100.0, s0 },
        { "plays on", { false, true, true, 100.0, true, true, at (1), true, 0.0 }, false, true, 100.0, at (1) },
        { "no position this block (as LV2 hosts do)", { false, false }, false, true, 100.0, at (2) },
        { "no tempo this block", { false, true, false, 0.0, true, true, at (3), true, 0.0 }, false, true, 100.0, at (3) },
        { "a tempo of 0 is none", { false, true, true, 0.0, true, true, at (4), true, 0.0 }, false, true, 100.0, at (4) },
        { "half a millisecond off: rounding", { false, true, true, 100.0, true, true, at (5) + 0.0005, true, 0.0 }, false, true, 100.0, at (5) + 0.0005 },
        { "back to the start: a jump", { false, true, true, 100.0, true, true, s0, true, 0.0 }, true, true, 100.0, s0 },
        { "forward by two seconds: a jump", { false, true, true, 100.0, true, true, s0 + kBlockSeconds + 2.0, true, 0.0 }, true, true, 100.0, s0 + kBlockSeconds + 2.0 },
        { "stop", { false, true, true, 100.0, false, true, 1.0, true, 0.0 }, false, false, 100.0, 1.0 },
        { "play where it stopped: a start", { false, true, true, 100.0, true, true, 1.0, true, 0.0 }, true, true, 100.0, 1.0 },
        { "a new tempo", { false, true, true, 150.0, true, true, 1.0 + kBlockSeconds, true, 0.0 }, false, true, 150.0, 1.0 + kBlockSeconds },
    };

    TransportFollower follower;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        HostTime t;
        t.known = step.said.known;
        t.hasBpm = step.said.hasBpm;
        t.bpm = step.said.bpm;
        t.playing = step.said.playing;
        t.hasSeconds = step.said.hasSeconds;
        t.seconds = step.said.seconds;
        t.hasPpq = step.said.hasPpq;
        t.ppq = step.said.ppq;
        const auto b = follower.follow (step.said.none ? nullptr : &t, kBlock, kRate);
        EXPECT_EQ (b.restart, step.restart);
        EXPECT_EQ (b.playing, step.playing);
        EXPECT_EQ (b.bpm, step.bpm);
        EXPECT_NEAR (b.seconds, step.seconds, 1e-12);
    }
}

// A host giving beats alone: a jump is counted in beats, and a tempo change
// (which moves seconds = beats x 60 / bpm) is none.
TEST (TransportFollower, BeatsOnlyHost)
{
    TransportFollower follower;
    HostTime t;
    t.known = t.hasBpm = t.playing = true;
    t.bpm = 120.0;
    t.ppq = 8.0;
    EXPECT_TRUE (follower.follow (&t, kBlock, kRate).restart);
    t.ppq = 8.0 + kBlockSeconds * 2.0;
    t.bpm = 90.0;
    const auto b = follower.follow (&t, kBlock, kRate);
    EXPECT_FALSE (b.restart);
    EXPECT_DOUBLE_EQ (b.beats, t.ppq);
    t.ppq = 2.0;
    EXPECT_TRUE (follower.follow (&t, kBlock, kRate).restart);
}

namespace
{
// The free rate of an LFO rate parameter, typed from its formula.
double freeRateHz (double x) { return 30.0 * x * x * x + 0.05; }

struct Engine
{
    SynthEngine e;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;

    Engine() { e.prepare (kRate, kBlock); }

    void block (const HostTime* t)
    {
        buffer.clear();
        midi.clear();
        e.process (buffer, midi, t);
    }
};

HostTime playingAt (double seconds, double bpm, bool playing = true)
{
    HostTime t;
    t.known = t.hasBpm = t.hasSeconds = true;
    t.bpm = bpm;
    t.seconds = seconds;
    t.ppq = seconds * bpm / 60.0;
    t.playing = playing;
    return t;
}
} // namespace

// Where each phase stands after the block that starts playback at s: its
// place on the timeline (free LFOs count seconds, a synced one counts beats
// from its offset) plus one block at its increment.
TEST (HostTimeline, PhasesStartFromTheTimelineAndRunFreeWhileStopped)
{
    Engine x;
    auto& e = x.e;
    const double lfo1X = 0.5, lfo2X = std::cbrt ((1.1 - 0.05) / 30.0);
    e.setParameter (param::lfo1Rate, (float) lfo1X);
    e.setParameter (param::lfo2Sync, 1.0f);
    e.setParameter (param::lfo2Rate, (float) lfo2X);
    e.setParameter (param::lfo2Offset, 0.25f);
    auto& lfo1 = e.getFacade().getMasterLfo1();
    auto& lfo2 = e.getFacade().getMasterLfo2();
    auto& vibrato = e.getVibratoLfo();

    // Stopped: the LFOs run on from block to block, as a player expects.
    const auto stopped = playingAt (0.0, 120.0, false);
    double before = lfo1.phase;
    for (int i = 0; i < 3; ++i)
    {
        x.block (&stopped);
        const double step = (double) kBlock * freeRateHz (lfo1X) * 4096.0 / kRate;
        EXPECT_NEAR (std::fmod (before + step, 4096.0), lfo1.phase.get(), 1e-6);
        before = lfo1.phase;
    }

    const double s = 2.345, bpm = 120.0;
    auto expectAt = [&] (double cycles, double offset, double hz) {
        const double start = offset + (cycles - std::floor (cycles)) * 4096.0;
        return std::fmod (start + (double) kBlock * hz * 4096.0 / kRate, 4096.0);
    };
    const auto play = playingAt (s, bpm);
    x.block (&play);
    EXPECT_NEAR (lfo1.phase.get(), expectAt (s * freeRateHz (lfo1X), 0.0, freeRateHz (lfo1X)), 1e-6);
    const double vibratoHz = vibrato.rate;
    EXPECT_NEAR (vibrato.phase.get(), expectAt (s * vibratoHz, 0.0, vibratoHz), 1e-6);
    // Synced: a free 1.1 Hz is the division "5/3" of a beat, 1.2 Hz at 120 bpm.
    const double beats = s * bpm / 60.0, perCycle = 5.0 / 3.0;
    EXPECT_NEAR (lfo2.rate.get(), 1.2, 1e-9);
    EXPECT_NEAR (lfo2.phase.get(), expectAt (beats / perCycle, 0.25 * 4096.0, 1.2), 1e-6);
    // ... and its next cycle boundary is counted from here: at 8 1/3 beats.
    const double toBoundary = (std::ceil (beats / perCycle) * perCycle - beats) * kRate / (bpm / 60.0);
    EXPECT_EQ (lfo2.syncCountdown.get(), (std::int32_t) toBoundary - kBlock);

    const double lfo1AtStart = lfo1.phase, lfo2AtStart = lfo2.phase, vibratoAtStart = vibrato.phase;
    for (int i = 1; i < 40; ++i)
    {
        const auto on = playingAt (s + i * kBlockSeconds, bpm);
        x.block (&on);
    }
    EXPECT_NE (lfo1.phase.get(), lfo1AtStart);
    // Jumping back to s puts every phase where the first start put it.
    x.block (&play);
    EXPECT_EQ (lfo1.phase.get(), lfo1AtStart);
    EXPECT_EQ (lfo2.phase.get(), lfo2AtStart);
    EXPECT_EQ (vibrato.phase.get(), vibratoAtStart);
}

namespace
{
std::vector<float> echoRender (bool tempoEveryBlock, bool positionEveryBlock)
{
    Engine x;
    auto& e = x.e;
    e.setParameter (param::echoMix, 0.6f);
    e.setParameter (param::echoTime, 0.25f);
    e.setParameter (param::echoStereo, 0.0f);
    e.setParameter (param::echoFeedback, 0.7f);
    std::vector<float> out;
    for (int i = 0; i < 120; ++i)
    {
        auto t = playingAt (i * kBlockSeconds, 90.0);
        const bool odd = (i % 2) == 1;
        t.hasBpm = tempoEveryBlock || ! odd;
        t.known = positionEveryBlock || ! odd;
        x.buffer.clear();
        x.midi.clear();
        if (i == 2)
            x.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
        if (i == 12)
            x.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        e.process (x.buffer, x.midi, &t);
        // The delay the host's 90 bpm gives: 2 x 0.25 beats at 1.5 beats/s.
        EXPECT_EQ (e.getMasterChain().getEcho().getDelay (0), (int) std::lround (2.0 * 0.25 * kRate / 1.5)) << "block " << i;
        out.insert (out.end(), x.buffer.getReadPointer (0), x.buffer.getReadPointer (0) + kBlock);
    }
    return out;
}
} // namespace

// A host that leaves the tempo (or the whole position) out of every other
// block: the echo keeps the tempo last given and sounds as if it were given
// every time.
TEST (HostTimeline, EchoKeepsTheLastTempoTheHostGave)
{
    const auto steady = echoRender (true, true);
    double energy = 0.0;
    for (float v : steady)
        energy += (double) v * v;
    ASSERT_GT (energy, 1.0) << "the note and its echoes were not heard";
    for (const auto& [tempo, position] : { std::pair { false, true }, std::pair { true, false } })
    {
        const auto gappy = echoRender (tempo, position);
        ASSERT_EQ (gappy.size(), steady.size());
        for (size_t i = 0; i < steady.size(); ++i)
            ASSERT_EQ (gappy[i], steady[i]) << "sample " << i << (tempo ? " (position left out)" : " (tempo left out)");
    }
}
