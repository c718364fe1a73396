// Project recall: a host saves an instance's state and restores it into a new
// instance, before or after preparing it; both must then play exactly the same
// samples for the same MIDI. Driven through JUCE's own hosting code, as hosts
// built on it do.
#include "HostRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Used both to load the plug-in and, in play, to turn MIDI timestamps into sample positions, so
// every instance places each event on the same sample.
constexpr double kRate = 44100.0;
// Passed to loadPlugin and prepareToPlay, and also the size of every block play renders. Original
// and restored instances therefore see identical block boundaries, which a sample-exact comparison
// depends on.
constexpr int kBlock = 256;

// A named set of parameter changes applied to a fresh instance before its state is saved; an empty
// list checks an untouched instance.
struct Patch
{
    const char* name;
    // Indices count from the parameter named "decimate", not from zero; checkRecall adds that
    // offset.
    std::vector<std::pair<int, float>> values; // host parameter index, value
};

// One spline point of oscillator 4: parameters 90 + 30k onwards.
void addSplinePoint (Patch& p, int k, float x, float y, float kind, float c1y = 0.5f, float c2y = 0.5f)
{
    // For k = 2, b is 150 and values go to 151 to 157. The same x is written at b+1, b+3 and b+5,
    // so the point and both of its control points share one x and differ only in y.
    const int b = 90 + 30 * k;
    p.values.insert (p.values.end(), { { b + 1, x }, { b + 2, y }, { b + 3, x }, { b + 4, c1y }, { b + 5, x }, { b + 6, c2y }, { b + 7, kind } });
}

// Every value goes through the host's setValue, so all are normalised values between 0 and 1.
std::vector<Patch> patches()
{
    std::vector<Patch> list;
    list.push_back ({ "default", {} });
    list.push_back ({ "curved envelopes and filter envelope",
                      { { 5, 0.3f }, { 6, 0.6f }, { 7, 0.4f }, { 8, 0.7f }, { 72, 0.9f }, { 73, 0.1f }, { 75, 0.95f }, { 9, 0.2f }, { 10, 0.4f }, { 11, 0.3f }, { 12, 0.6f }, { 76, 0.8f }, { 77, 0.2f }, { 79, 0.1f }, { 1, 0.3f }, { 2, 0.6f }, { 3, 0.8f }, { 38, 0.01f } } });
    list.push_back ({ "echo, chorus and reverb one",
                      { { 27, 0.5f }, { 28, 0.3f }, { 29, 0.6f }, { 68, 0.3f }, { 69, 0.6f }, { 40, 0.6f }, { 41, 0.5f }, { 42, 0.4f }, { 43, 0.3f }, { 30, 0.4f }, { 31, 0.7f }, { 32, 0.4f }, { 86, 0.0f } } });
    list.push_back ({ "reverb two and saturation",
                      { { 30, 0.5f }, { 31, 0.6f }, { 32, 0.3f }, { 86, 0.01f }, { 35, 0.6f }, { 83, 0.02f } } });
    list.push_back ({ "unison of four with stacks",
                      { { 773, 0.02f }, { 774, 0.6f }, { 15, 0.3f }, { 13, 0.4f }, { 21, 0.2f }, { 35, 0.3f } } });
    list.push_back ({ "LFOs and the modulation matrix",
                      { { 64, 0.3f }, { 53, 0.6f }, { 58, 0.02f }, { 590, 0.7f }, { 611, 0.4f }, { 572, 0.3f } } });

    // Parameters 14, 20 and 80 are set before the five points are added.
    Patch spline { "spline oscillator 4 with random point modulation", { { 14, 0.0f }, { 20, 0.0f }, { 80, 0.8f } } };
    addSplinePoint (spline, 0, 0.0f, 0.5f, 0.01f);
    addSplinePoint (spline, 1, 0.3f, 0.95f, 0.03f, 0.9f, 0.1f);
    addSplinePoint (spline, 2, 0.6f, 0.1f, 0.02f, 0.2f, 0.4f);
    addSplinePoint (spline, 3, 1.0f, 0.5f, 0.01f);
    // Points 3 and 4 both sit at x = 1.0 and differ only in kind.
    addSplinePoint (spline, 4, 1.0f, 0.5f, 0.1f);
    // Point 1 moves up and down with random sample-and-hold values.
    spline.values.insert (spline.values.end(), { { 120 + 8, 0.02f }, { 120 + 9, 0.5f }, { 120 + 10, 0.0f }, { 120 + 11, 0.4f }, { 120 + 12, 0.07f } });
    list.push_back (spline);
    return list;
}

juce::MidiMessageSequence phrase()
{
    juce::MidiMessageSequence seq;
    const int notes[] = { 45, 57, 60, 64, 67 };
    for (int i = 0; i < 5; ++i)
    {
        seq.addEvent (juce::MidiMessage::noteOn (1, notes[i], (juce::uint8) (60 + 12 * i)), 0.05 * i);
        seq.addEvent (juce::MidiMessage::noteOff (1, notes[i]), 0.6 + 0.1 * i);
    }
    seq.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 0.3);
    seq.addEvent (juce::MidiMessage::controllerEvent (1, 1, 90), 0.35);
    // Links each note-on to its note-off. play walks the events in order and stops at the first
    // one beyond the block, so it relies on the sequence being sorted by time.
    seq.updateMatchedPairs();
    return seq;
}

// Renders without preparing again: the instance is used as the host left it.
juce::AudioBuffer<float> play (juce::AudioPluginInstance& plugin, const juce::MidiMessageSequence& midi, double seconds)
{
    // For 2.5 s this is 110250 samples: 430 full blocks of 256 and a last block of 170.
    const int total = (int) (seconds * kRate);
    juce::AudioBuffer<float> out (2, total), block (2, kBlock);
    juce::MidiBuffer events;
    int next = 0;
    for (int pos = 0; pos < total; pos += kBlock)
    {
        const int n = juce::jmin (kBlock, total - pos);
        // Shrinks the block for the short final block without reallocating, then clears it, so the
        // plug-in always starts from silence.
        block.setSize (2, n, false, false, true);
        block.clear();
        events.clear();
        while (next < midi.getNumEvents())
        {
            const auto& m = midi.getEventPointer (next)->message;
            // Timestamps are rounded to the nearest sample. For example, 0.05 s becomes sample
            // 2205, which lands in the block at 2048 at offset 157.
            const int at = (int) std::llround (m.getTimeStamp() * kRate);
            // The event belongs to a later block; because events are sorted, none after it can be
            // due now.
            if (at >= pos + n)
                break;
            // The offset is relative to the block start and clamped so it is never negative.
            events.addEvent (m, juce::jmax (0, at - pos));
            ++next;
        }
        // Output replaces the block's contents in place; they are then copied into out at pos.
        plugin.processBlock (block, events);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, pos, block, ch, 0, n);
    }
    return out;
}

// Largest absolute difference, the first sample index where any difference appears (-1 if none),
// and the peak level of the first buffer.
struct Difference
{
    float largest = 0.0f;
    // This is a sample index within a channel. Channel 1 is scanned after channel 0, so if channel
    // 0 matches exactly, the index comes from channel 1.
    int firstAt = -1;
    float peak = 0.0f;
};

// Reads two channels and a's length from b as well, so b must be at least as long as a.
Difference compare (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    Difference d;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float x = a.getSample (ch, i), y = b.getSample (ch, i);
            d.peak = juce::jmax (d.peak, std::fabs (x));
            const float delta = std::fabs (x - y);
            // Written as a negation so that a NaN difference also counts as a difference.
            if (! (delta == 0.0f) && d.firstAt < 0)
                d.firstAt = i;
            // A NaN makes this true as well, and it is stored as infinity so the final EXPECT_EQ
            // against zero fails.
            if (! (delta <= d.largest))
                d.largest = std::isnan (delta) ? INFINITY : delta;
        }
    return d;
}

// LV2 hosts hand parameter changes to the plug-in with the next block, as
// any host may: both instances run one silent block before they are compared,
// so the automation has arrived before the state is taken.
void silentBlock (juce::AudioPluginInstance& plugin)
{
    // One block of silence with no MIDI; its output is discarded.
    juce::AudioBuffer<float> block (2, kBlock);
    block.clear();
    juce::MidiBuffer none;
    plugin.processBlock (block, none);
}

// EXPECT_NE records a load failure without aborting, so callers can test for null and return. Both
// original and restored instances are set to non-realtime rendering.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& where)
{
    juce::String error;
    auto plugin = solvanehost::loadPlugin (where, kRate, kBlock, error);
    EXPECT_NE (plugin, nullptr) << where << ": " << error;
    if (plugin != nullptr)
        plugin->setNonRealtime (true);
    return plugin;
}

// For each patch, a fresh instance is configured, its state saved and a render taken. Two more
// fresh instances, one restored before prepareToPlay and one after, must then reproduce that
// render exactly.
void checkRecall (const juce::String& where, const std::vector<Patch>& table)
{
    const auto midi = phrase();
    for (const auto& patch : table)
    {
        SCOPED_TRACE (where + ": " + patch.name);
        auto original = load (where);
        // Returning ends the remaining patches too; the failure has already been reported by load.
        if (original == nullptr)
            return;
        original->prepareToPlay (kRate, kBlock);
        // VST3 hosts also see the wrapper's MIDI controller parameters after
        // ours, LV2 hosts their own "enabled" parameter before them.
        auto params = original->getParameters();
        // Finds the index of "decimate", which is 0 when the format adds no parameters in front.
        // If the name is absent, first equals the size and the next assertion fails.
        int first = 0;
        while (first < params.size() && params[first]->getName (64) != "decimate")
            ++first;
        // With at least 1770 parameters from first, every index in the patch tables (the largest
        // is 774) is in range.
        ASSERT_GE (params.size(), first + 1770);
        // Confirms the offset: if parameter 5 after first is not the expected one, every patch
        // would change the wrong parameters.
        ASSERT_TRUE (params[first + 5]->getName (64).startsWith ("amp atta")) << params[first + 5]->getName (64);
        for (auto [index, value] : patch.values)
            params[first + index]->setValue (value); // as a host's automation does
        silentBlock (*original);
        juce::MemoryBlock state;
        // The state is taken after the silent block but before playing, so it reflects the
        // automation and none of the playback.
        original->getStateInformation (state);
        const auto heard = play (*original, midi, 2.5);

        for (const bool restoreFirst : { true, false })
        {
            SCOPED_TRACE (restoreFirst ? "restored before prepareToPlay" : "restored after prepareToPlay");
            auto restored = load (where);
            if (restored == nullptr)
                return;
            if (restoreFirst)
                restored->setStateInformation (state.getData(), (int) state.getSize());
            restored->prepareToPlay (kRate, kBlock);
            if (! restoreFirst)
                restored->setStateInformation (state.getData(), (int) state.getSize());
            silentBlock (*restored);
            const auto replayed = play (*restored, midi, 2.5);
            const auto d = compare (heard, replayed);
            // Without this check, two silent renders would compare equal and pass trivially.
            EXPECT_GT (d.peak, 0.001f) << "the patch must be audible for the comparison to mean anything";
            // Exact equality: any difference at all is a recall failure.
            EXPECT_EQ (d.largest, 0.0f) << "first difference at sample " << d.firstAt << ", peak " << d.peak;
        }
    }
}
} // namespace

TEST (ProjectRecall, Vst2RestoredInstancePlaysTheSameSamples)
{
    checkRecall (SOLVANE_VST2_MODULE, patches());
}

TEST (ProjectRecall, Vst3RestoredInstancePlaysTheSameSamples)
{
    checkRecall (SOLVANE_VST3_BUNDLE, patches());
}

TEST (ProjectRecall, Lv2RestoredInstancePlaysTheSameSamples)
{
    // The LV2 instance is identified by its plug-in URI rather than a file path.
    checkRecall ("http://tamoaudio.invalid/plugins/SolvaneKV", patches());
}
