/*
 * Unit tests of the plug-in processor as a host drives it: its reported identity and bus layouts,
 * status flags for wrong layouts and empty blocks, parameter clamping, mod wheel handling, the
 * oscilloscope ring index, spline point rebuilds after events, and the tempo resync of the master
 * LFOs. The output gain law and the limiter are tested on their own, as are the values and events
 * of a freshly built processor. The Fixture prepares one processor at 44.1 kHz with 256-sample
 * blocks. Its runBlock renders one block through the shared stereo buffer and then empties the
 * MIDI buffer, so events a test queues reach exactly one block.
 */
#include "core/ParameterIds.h"
#include "engine/TempoDivisions.h"
#include "engine/effects/OutputLimiter.h"
#include "plugin/PluginProcessor.h"

#include "support/HostPosition.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace solvane;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

struct Fixture : ::testing::Test
{
    ZuviDevi2AudioProcessor processor;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;

    // The stored rate and block details and prepareToPlay are both set, as a host does, before any
    // block is rendered.
    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails (kRate, kBlock);
        processor.prepareToPlay (kRate, kBlock);
    }
    // setSize keeps no content and avoids reallocating, so n may be 0 or 1 without a new
    // allocation. The samples left in the buffer are not cleared here. Clearing midi after the
    // call means each queued event is delivered once.
    void runBlock (int n = kBlock)
    {
        buffer.setSize (2, n, false, false, true);
        processor.processBlock (buffer, midi);
        midi.clear();
    }
};

// A host position we control, for the tempo resync.
using TestPlayHead = solvane::testing::HostPosition;
} // namespace

TEST_F (Fixture, IdentityAsTheHostSeesIt)
{
    EXPECT_EQ (processor.getName(), "SolvaneKV");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 1.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getOutputChannelName (1), "2");
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    EXPECT_EQ (processor.getNumParameters(), 1770);
    EXPECT_EQ (processor.getParameterName (5), "amp atta");
    // Parameter 1 defaults to 0.5, and its text is printed with six decimals.
    EXPECT_EQ (processor.getParameterText (1), "0.500000");
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_FALSE (processor.isBusesLayoutSupported (mono));
    juce::AudioProcessor::BusesLayout many;
    many.outputBuses.add (juce::AudioChannelSet::discreteChannels (8));
    EXPECT_FALSE (processor.isBusesLayoutSupported (many));
}

// A one-channel buffer raises the stereo error and is left as it was. The next correct block
// lowers the flag again. A zero-length block raises the bad-buffer flag, which stays up over a
// second empty block and drops on a 64-sample block.
TEST_F (Fixture, StatusFlagsForBadLayoutsAndEmptyBlocks)
{
    juce::AudioBuffer<float> mono (1, kBlock);
    mono.clear();
    mono.setSample (0, 3, 0.5f);
    processor.processBlock (mono, midi);
    EXPECT_TRUE (processor.hasStereoError());
    EXPECT_EQ (mono.getSample (0, 3), 0.5f) << "a wrong layout leaves the buffer untouched";

    runBlock();
    EXPECT_FALSE (processor.hasStereoError());

    runBlock (0);
    EXPECT_TRUE (processor.hasBadBuffer());
    runBlock (0);
    EXPECT_TRUE (processor.hasBadBuffer());
    runBlock (64);
    EXPECT_FALSE (processor.hasBadBuffer());
}

TEST_F (Fixture, ParametersOutsideTheRangeAreClampedAtTheNextBlock)
{
    // setParameter stores the value unclamped. The float 1.7f widened to double is what the
    // parameter holds, hence the (double) 1.7f comparison. Clamping to 0..1 only happens inside
    // processBlock.
    processor.setParameter (param::cutoff, 1.7f);
    EXPECT_EQ (processor.getParameters()[param::cutoff].get(), (double) 1.7f);
    processor.setParameter (param::resonance, -0.5f);
    runBlock();
    EXPECT_EQ (processor.getParameters()[param::cutoff].get(), 1.0);
    EXPECT_EQ (processor.getParameters()[param::resonance].get(), 0.0);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // The state image holds one float per parameter at byte offset 4 × index, so it sees the
    // clamped 1.0.
    EXPECT_EQ (image::readFloat (state.getData(), 4 * param::cutoff), 1.0f);
}

TEST_F (Fixture, ModulationWheelOnChannelOneOnly)
{
    auto& vibrato = processor.getVibratoLfo();
    const double before = vibrato.rate;
    // Controller 1 on MIDI channel 2 changes neither the vibrato rate nor the modulation depth.
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 1, 127), 0);
    runBlock();
    EXPECT_EQ (vibrato.rate.get(), before);
    EXPECT_EQ (processor.getEngine()->getDerivedSettings().modulationDepth.get(), 0.0);

    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 0);
    runBlock();
    EXPECT_EQ (processor.getEngine()->getDerivedSettings().modulationDepth.get(), 1.0);
    EXPECT_DOUBLE_EQ (vibrato.rate.get(), 6.0);

    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 0);
    runBlock();
    // The depth is the wheel value squared: 64/127 ≈ 0.504 gives d ≈ 0.254, so the vibrato rate is
    // 4 + 2d ≈ 4.508 Hz. A full wheel of 127 gives d = 1 and 6 Hz.
    const double d = std::pow (64.0 / 127.0, 2.0);
    EXPECT_DOUBLE_EQ (processor.getEngine()->getDerivedSettings().modulationDepth.get(), d);
    EXPECT_DOUBLE_EQ (vibrato.rate.get(), 4.0 + 2.0 * d);
}

TEST_F (Fixture, OutputRingStartsAtSlotOneAndWraps)
{
    auto& feed = processor.getOscilloscopeFeed();
    runBlock (1);
    // writeIndex counts the samples written modulo kRingSize: one sample leaves it at 1. The loop
    // then adds kRingSize − 1 more samples, in blocks of at most 256, bringing it back to 0, and
    // five more give 5.
    EXPECT_EQ (feed.writeIndex.get(), 1);
    const int remaining = OscilloscopeFeed::kRingSize - 1;
    for (int done = 0; done < remaining;)
    {
        const int n = std::min (kBlock, remaining - done);
        runBlock (n);
        done += n;
    }
    EXPECT_EQ (feed.writeIndex.get(), 0);
    runBlock (5);
    EXPECT_EQ (feed.writeIndex.get(), 5);
}

TEST_F (Fixture, SplinePointsAreRebuiltAfterTheirEvents)
{
    runBlock();
    const int generation = processor.getRoutingWord() & kRoutingGenerationMask;
    EXPECT_EQ (processor.getRoutingWord() & kRoutingModulatedBit, 0);

    auto* p = processor.getParameters();
    // Point 2's block starts at splineFirst + 30 × 2. The modulation groups begin at offset 8 and
    // take five slots each, so b + 13 is group 1's axis and b + 14 its depth.
    const int b = param::splineFirst + 30 * 2;
    p[b] = 0.0;
    p[b + 1] = 0.25;
    p[b + 7] = 0.03;        // kind 3
    p[b + 8 + 5] = 0.02;    // group 1 axis 2
    p[b + 8 + 5 + 1] = 0.7; // its depth
    runBlock();
    // Editing the point's parameters alone leaves the generation unchanged. Only the events in the
    // loop below trigger a rebuild.
    EXPECT_EQ (processor.getRoutingWord() & kRoutingGenerationMask, generation) << "no event, no rebuild";

    for (int id : { events::kSplinePointsEdited, events::kPresetLoaded, events::kPageCreated })
    {
        const int g = processor.getRoutingWord() & kRoutingGenerationMask;
        processor.getEventBus()->postUnlessBusy (id, 0);
        runBlock();
        // Each of the three events bumps the four-bit generation once, wrapping 15 to 0.
        EXPECT_EQ (processor.getRoutingWord() & kRoutingGenerationMask, (g + 1) % 16) << id;
    }
    const auto& point = processor.getSplinePoints()[2];
    EXPECT_EQ (point.x, 0.25);
    // The kind is stored as kind/100 and the axis the same way: 0.03 gives kind 3 and 0.02 gives
    // axis 2.
    EXPECT_EQ (point.kind, 3);
    EXPECT_EQ (point.group[1].axis, 2);
    EXPECT_EQ (point.group[1].depth, 0.7);
    EXPECT_EQ (p[b].get(), 1.0);
    // The rebuilt point carries a nonzero modulation depth, so the routing word now sets its
    // modulated bit.
    EXPECT_NE (processor.getRoutingWord() & kRoutingModulatedBit, 0);
}

TEST_F (Fixture, TempoResyncPutsBothMasterLfosOnTheBeatGrid)
{
    TestPlayHead head;
    head.bpm = 120.0;
    head.ppq = 0.5;
    processor.setPlayHead (&head);
    processor.setParameter (param::lfo1Rate, 0.5f);
    processor.setParameter (param::lfo1Sync, 1.0f); // sets second tick
    runBlock();
    // 3.8 Hz free rate at 120 bpm: the first division at least that fast.
    auto& lfo1 = processor.getEngine()->getMasterLfo1();
    auto& lfo2 = processor.getEngine()->getMasterLfo2();
    const auto& division = TempoDivisions::lookup (lfo1.rate);
    const double a = division.beatsPerCycle();
    const double samplesPerBeat = kRate / 2.0;
    // At 120 bpm a beat is 22050 samples. The countdown runs to the next cycle boundary after ppq
    // 0.5. For example, with a = 0.25 beats per cycle: floor(2) + 1 = 3, 3 × 0.25 − 0.5 = 0.25
    // beat, giving 5512 samples.
    const int expected = (int) (samplesPerBeat * ((std::floor (0.5 / a) + 1.0) * a - 0.5));
    // The countdown ran down through the block just rendered.
    EXPECT_EQ (lfo1.syncCountdown.get(), expected - kBlock);
    // LFO 1 has already run down by one block, while LFO 2's countdown still equals the full
    // distance.
    EXPECT_EQ (lfo2.syncCountdown.get(), expected);
    EXPECT_EQ (lfo1.samplesPerBeat.get(), samplesPerBeat);
    EXPECT_EQ (processor.getSynthesiser().getSamplesPerBeat(), (int) samplesPerBeat);
    processor.setPlayHead (nullptr);
}

TEST (OutputStage, VolumeAndPanGains)
{
    struct Case
    {
        double volume, pan;
        float left, right;
    };
    // At centre each side gets √2, the same total power as 2 on one side: 2 + 2 = 4 = 2².
    const Case table[] = { { 1.0, 0.5, (float) std::sqrt (2.0), (float) std::sqrt (2.0) },
                           { 1.0, 0.0, 2.0f, 0.0f },
                           { 0.5, 1.0, 0.0f, 0.5f },
                           { 0.0, 0.5, 0.0f, 0.0f } };
    for (auto& c : table)
    {
        float l, r;
        MasterGain::gains (c.volume, c.pan, l, r);
        EXPECT_NEAR (l, c.left, 1e-6) << c.volume << "/" << c.pan;
        EXPECT_NEAR (r, c.right, 1e-6) << c.volume << "/" << c.pan;
    }
}

TEST (OutputStage, LimiterHoldsFullScaleAndRecovers)
{
    OutputLimiter limiter;
    float block[4] = { 2.0f, 0.5f, 0.5f, -3.0f };
    // process returns how many samples were above full scale. The 2.0 is brought to 1.0, and the
    // gain drops to 0.5, then moves one step back toward 1 as g × 0.9999 + 0.0001.
    EXPECT_EQ (limiter.process (block, 1), 1);
    EXPECT_FLOAT_EQ (block[0], 1.0f);
    EXPECT_FLOAT_EQ (limiter.getGain(), 0.5f * 0.9999f + 0.0001f);
    float g = limiter.getGain();
    EXPECT_EQ (limiter.process (block + 1, 2), 0);
    // Samples under full scale are only scaled by the current gain, which recovers by the same
    // step after each sample.
    EXPECT_FLOAT_EQ (block[1], 0.5f * g);
    g = g * 0.9999f + 0.0001f;
    EXPECT_FLOAT_EQ (block[2], 0.5f * g);
    EXPECT_EQ (limiter.process (block + 3, 1), 1);
    EXPECT_LE (std::fabs (block[3]), 1.0f);

    float hot[512];
    for (int i = 0; i < 512; ++i)
        hot[i] = (i % 2 ? 1.0f : -1.0f) * 1.5f;
    EXPECT_EQ (limiter.process (hot, 512), 512);
    for (float s : hot)
        ASSERT_LE (std::fabs (s), 1.0f);

    // After reset, a NaN input is output as 0 and does not leave the gain non-finite.
    float broken[2] = { std::numeric_limits<float>::quiet_NaN(), 0.25f };
    limiter.reset();
    limiter.process (broken, 2);
    EXPECT_EQ (broken[0], 0.0f);
    EXPECT_TRUE (std::isfinite (limiter.getGain()));
}

TEST (ProcessorConstruction, StartValuesOfTheProcessor)
{
    ZuviDevi2AudioProcessor p;
    // The envelopes of a fresh instance follow its parameters (stage setting
    // = value^0.03), exactly as the same program restored from a saved state.
    const auto& d = p.getEngine()->getDerivedSettings();
    // The amp attack default is the float 0.01f, so the expected value widens that float rather
    // than the double 0.01. The filter attack uses 0.1f the same way.
    EXPECT_DOUBLE_EQ (d.ampAttackCoefficient.get(), std::pow ((double) 0.01f, 0.03));
    EXPECT_DOUBLE_EQ (d.ampDecayCoefficient.get(), std::pow (0.5, 0.03));
    EXPECT_DOUBLE_EQ (d.ampReleaseCoefficient.get(), std::pow (0.5, 0.03));
    EXPECT_DOUBLE_EQ (d.filterAttackCoefficient.get(), std::pow ((double) 0.1f, 0.03));
    EXPECT_DOUBLE_EQ (d.filterDecayCoefficient.get(), std::pow (0.5, 0.03));
    // Shapes of 0.5: attack 1 - 0.7/2, decay 3.5 (1 - 1/4) + 1; release with q = 0.3.
    const double sr = std::pow (0.5, 0.03);
    EXPECT_DOUBLE_EQ (d.ampExponents.attack.get(), 0.65);
    EXPECT_DOUBLE_EQ (d.ampExponents.decay.get(), 3.625);
    EXPECT_NEAR (d.ampExponents.release.get(), (1.0 - sr) * 1.3 + 2.5 * sr, 1e-12);
    EXPECT_EQ (p.getScopePeriod(), 100.0);
    EXPECT_EQ (p.getEngine()->getMasterLfo1().name, "master LFO1");
    EXPECT_EQ (p.getEngine()->getMasterLfo2().name, "master LFO2");
    EXPECT_EQ (p.getOscilloscopeFeed().peakReset.get(), 0);
    for (auto& point : p.getSplinePoints())
        EXPECT_EQ (point.kind, SplinePoint::kKindEnd);
}

TEST (ProcessorConstruction, ParameterEventsAndTheirValues)
{
    ZuviDevi2AudioProcessor p;
    struct Listener : EventListener
    {
        Listener() : EventListener ("test") {}
        void onEvent (int id, int value) override { seen.emplace_back (id, value); }
        std::vector<std::pair<int, int>> seen;
    } l;
    auto* bus = p.getEventBus();
    for (int id : { events::kParameterChanged, events::kAmpEnvelopeChanged, events::kFilterEnvelopeChanged })
        bus->addListener (id, &l);

    struct Case
    {
        int index;
        int extraEvent;
    };
    // Indices 5 and 75 are amp envelope parameters and 9 and 79 filter envelope parameters.
    // Indices 1 and 1769 post only the general change.
    const Case table[] = { { 5, events::kAmpEnvelopeChanged }, { 75, events::kAmpEnvelopeChanged }, { 9, events::kFilterEnvelopeChanged }, { 79, events::kFilterEnvelopeChanged }, { 1, 0 }, { 1769, 0 } };
    for (auto& c : table)
    {
        l.seen.clear();
        p.setParameter (c.index, 0.3f);
        std::vector<std::pair<int, int>> expected;
        if (c.extraEvent != 0)
            expected.emplace_back (c.extraEvent, c.index);
        // The envelope event, when there is one, arrives before kParameterChanged, each carrying
        // the parameter index as its value.
        expected.emplace_back (events::kParameterChanged, c.index);
        EXPECT_EQ (l.seen, expected) << c.index;
    }
    bus->removeListener (&l);
}
