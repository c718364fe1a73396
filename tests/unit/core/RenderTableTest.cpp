// A table of patches rendered through the whole host path and compared, sample
// by sample, with what the tree rendered when tests/data/render-table.bin.gz
// was written. Restructuring the code must not change one sample of these.
//
// To write the file again (only when a change of sound is intended):
//   SOLVANE_WRITE_RENDER_TABLE=1 build/tests/solvane_unit_tests --gtest_filter='RenderTable.*'
#include "core/ParameterIds.h"
#include "engine/SplinePoint.h"
#include "engine/VectorPath.h"
#include "plugin/PluginProcessor.h"

#include "support/HostPosition.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace solvane;

// Largest difference allowed between a sample and the stored one. Exact: the
// same operations in the same order give the same bits.
constexpr float kRenderTolerance = 0.0f;

// encode writes this first, and decode refuses any file that does not start with it.
constexpr std::uint32_t kMagic = 0x52564b53; // "SKVR"
// The announced maximum block: the render buffer is allocated at this size and later only shrunk.
constexpr int kMaxBlock = 512;
// Uneven host blocks, one sample long to the announced maximum.
constexpr int kBlockCycle[] = { 37, 256, 1, 129, 512, 7, 300, 64, 211 };

// sample is counted from the start of the render, not from the start of a block.
struct Event
{
    int sample;
    juce::MidiMessage message;
};

// With playing false the play head keeps startPpq for the whole render.
struct HostTime
{
    double bpm = 0.0; // 0: no play head at all
    double startPpq = 0.0;
    bool playing = true;
};

// beforePrepare runs after the rate details are set but before prepareToPlay, and afterPrepare
// runs right after it. name is also stored in the file and compared.
struct Patch
{
    const char* name;
    double rate;
    double seconds;
    HostTime host;
    std::vector<Event> events;
    std::function<void (ZuviDevi2AudioProcessor&)> beforePrepare; // may be empty
    std::function<void (ZuviDevi2AudioProcessor&)> afterPrepare;  // may be empty
};

using PlayHead = solvane::testing::HostPosition;

struct Rendered
{
    std::string name;
    std::vector<float> left, right;
};

// setParameter takes a float, so every value is narrowed before it is stored.
void set (ZuviDevi2AudioProcessor& p, int index, double value) { p.setParameter (index, (float) value); }

// Every note-on is at `on` and every note-off at `off`, all on MIDI channel 1.
std::vector<Event> chord (std::initializer_list<int> notes, int on, int off, int velocity = 100)
{
    std::vector<Event> events;
    for (int n : notes)
        events.push_back ({ on, juce::MidiMessage::noteOn (1, n, (juce::uint8) velocity) });
    for (int n : notes)
        events.push_back ({ off, juce::MidiMessage::noteOff (1, n) });
    return events;
}

// Oscillator 4's points: a three-point shape whose middle point wanders.
void modulatedSpline (ZuviDevi2AudioProcessor& p)
{
    // Slots 1 to 7 of point k's block hold x, y, four values derived from them, and the kind as
    // kind/100. Slot 0 is left alone.
    auto point = [&] (int k, double x, double y, int kind) {
        const int b = param::splineFirst + param::splineBlockSize * k;
        set (p, b + 1, x);
        set (p, b + 2, y);
        set (p, b + 3, x * 0.8);
        set (p, b + 4, y * 0.5);
        set (p, b + 5, x * 0.9);
        set (p, b + 6, 1.0 - y);
        set (p, b + 7, kind / 100.0);
    };
    point (0, 0.0, 0.2, SplinePoint::kKindStop);
    point (1, 0.45, 0.9, SplinePoint::kKindCubic);
    point (2, 1.0, 0.1, SplinePoint::kKindLinear);
    // The remaining points are marked as ends, so the shape has three points.
    for (int k = 3; k < kNumSplinePoints; ++k)
        point (k, 1.0, 0.0, SplinePoint::kKindEnd);
    // point 1: group 0 moves y with a triangle, group 1 moves x with another wave
    const int g0 = param::splineFirst + param::splineBlockSize * 1 + 8;
    set (p, g0 + 0, 0.02); // axis: vertical
    set (p, g0 + 1, 0.35); // depth
    set (p, g0 + 2, 0.0);  // mode
    set (p, g0 + 3, 0.6);  // speed
    set (p, g0 + 4, 0.01); // wave
    const int g1 = g0 + 5;
    set (p, g1 + 0, 0.01);
    set (p, g1 + 1, 0.2);
    set (p, g1 + 2, 0.0);
    set (p, g1 + 3, 0.3);
    set (p, g1 + 4, 0.02);
    set (p, param::osc4Level, 0.7);
    set (p, param::osc4NoteShift, 0.5);
    set (p, param::osc4FineTune, 0.55);
}

// Something the plug-in could have played, in the scope's ring.
void fillRing (ZuviDevi2AudioProcessor& p)
{
    // Writing the ring directly gives captureWaveform a known input without rendering. writeIndex
    // is placed at the last slot.
    auto& feed = p.getOscilloscopeFeed();
    for (int i = 0; i < OscilloscopeFeed::kRingSize; ++i)
        feed.outputRing[i] = (float) (0.55 * std::sin (i * 0.023) + 0.25 * std::sin (i * 0.071 + 0.4)
                                      + 0.15 * ((i % 211) / 105.5 - 1.0));
    feed.writeIndex = OscilloscopeFeed::kRingSize - 1;
}

// The program a saved instance holds: a filter, the echo, a modulation row.
juce::MemoryBlock savedProgram()
{
    // The state is taken straight after setParameter calls, without a block being rendered in
    // between, at 44.1 kHz.
    ZuviDevi2AudioProcessor source;
    source.setRateAndBufferSizeDetails (44100.0, kMaxBlock);
    source.prepareToPlay (44100.0, kMaxBlock);
    set (source, param::filterType, 0.02);
    set (source, param::cutoff, 0.35);
    set (source, param::resonance, 0.7);
    set (source, param::osc1Shape, 0.9);
    set (source, param::osc2Shape, 0.2);
    set (source, param::osc2NoteShift, 0.62);
    set (source, param::echoMix, 0.3);
    set (source, param::echoTime, 0.25);
    set (source, param::unison, 0.01);
    set (source, param::modMatrixFirst + 1 + 20 * 0, 0.4);
    set (source, param::lfo1Rate, 0.7);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}

// The order of this table is the order of the stored file. expectTheStoredSamples compares by
// index and checks name and count, so adding or reordering a patch requires writing the file
// again.
std::vector<Patch> patchTable()
{
    std::vector<Patch> t;
    t.push_back ({ "default patch", 44100.0, 0.4, {}, chord ({ 48, 60, 67 }, 100, 11000), {}, {} });

    t.push_back ({ "plain saw", 44100.0, 0.35, {}, chord ({ 45 }, 0, 9000), {}, [] (ZuviDevi2AudioProcessor& p) {
                      set (p, param::osc1Shape, 0.34);
                      set (p, param::osc2Level, 0.0);
                      set (p, param::osc3Level, 0.0);
                      set (p, param::noiseVolume, 0.0);
                      set (p, param::filterType, 0.07); // no filter
                      set (p, param::voiceSaturation, 0.0);
                      set (p, param::ampAttack, 0.0);
                      set (p, param::ampSustain, 1.0);
                  } });

    t.push_back ({ "unison 4, stacks, ladder", 44100.0, 0.4, {}, chord ({ 40, 52, 59 }, 300, 12000), {}, [] (ZuviDevi2AudioProcessor& p) {
                      set (p, param::unison, 0.03);
                      set (p, param::unisonDetune, 0.45);
                      set (p, param::osc1Count, 0.5);
                      set (p, param::osc1Detune, 0.4);
                      set (p, param::osc2Count, 0.3);
                      set (p, param::osc1PwmAmount, 0.3);
                      set (p, param::filterType, 0.01); // ladder
                      set (p, param::cutoff, 0.4);
                      set (p, param::resonance, 0.75);
                      set (p, param::cutoffEnvAmount, 0.6);
                      set (p, param::overdrive, 0.3);
                  } });

    t.push_back ({ "spline oscillator, modulated points", 44100.0, 0.4, {}, chord ({ 50, 57 }, 20, 13000), {}, [] (ZuviDevi2AudioProcessor& p) {
                      set (p, param::osc1Level, 0.0);
                      set (p, param::osc2Level, 0.0);
                      modulatedSpline (p);
                  } });

    // Two patches differ only in reverbType, 0.0 and 0.01. Both run with a playing host at 97 bpm
    // starting from ppq 3.25.
    for (const double reverb : { 0.0, 0.01 })
        t.push_back ({ reverb == 0.0 ? "reverb one, echo at the host tempo, chorus" : "reverb two, echo at the host tempo, chorus",
                       44100.0,
                       0.45,
                       { 97.0, 3.25, true },
                       chord ({ 55, 62 }, 0, 6000),
                       {},
                       [reverb] (ZuviDevi2AudioProcessor& p) {
                           set (p, param::reverbType, reverb);
                           set (p, param::reverbMix, 0.6);
                           set (p, param::reverbSize, 0.7);
                           set (p, param::reverbColour, 0.35);
                           set (p, param::echoMix, 0.5);
                           set (p, param::echoTime, 0.06);
                           set (p, param::echoStereo, 0.4);
                           set (p, param::echoFeedback, 0.6);
                           set (p, param::echoColour, 0.3);
                           set (p, param::chorusMix, 0.6);
                           set (p, param::chorusMod, 0.5);
                           set (p, param::chorusRate, 0.4);
                           set (p, param::chorusTime, 0.3);
                           set (p, param::eqLow, 0.7);
                           set (p, param::saturation, 0.3);
                       } });

    t.push_back ({ "LFOs synced to a playing host", 44100.0, 0.45, { 132.0, 7.37, true }, chord ({ 43, 55 }, 10, 15000), {}, [] (ZuviDevi2AudioProcessor& p) {
                      // A synced rate is the division at the tempo the instance
                      // knows when it is set: one block lets the host tell it.
                      juce::AudioBuffer<float> first (2, 1);
                      juce::MidiBuffer none;
                      p.processBlock (first, none);
                      set (p, param::lfo1Sync, 1.0);
                      set (p, param::lfo1Rate, 0.8);
                      set (p, param::lfo1Shape, 0.02);
                      set (p, param::lfo2Sync, 1.0);
                      set (p, param::lfo2Rate, 0.6);
                      set (p, param::lfo2Shape, 0.01);
                      set (p, param::modMatrixFirst + 1 + 20 * 0, 0.8);
                      set (p, param::modMatrixFirst + 0 + 20 * 1, 0.3);
                      set (p, param::filterType, 0.0);
                      set (p, param::cutoff, 0.45);
                  } });

    // captureSize is set before captureWaveform so that the capture uses it.
    t.push_back ({ "captured waveform", 44100.0, 0.35, {}, chord ({ 57, 64 }, 0, 10000), {}, [] (ZuviDevi2AudioProcessor& p) {
                      fillRing (p);
                      set (p, param::captureSize, 0.3);
                      p.captureWaveform();
                      set (p, param::osc3Shape, 0.04); // "OH SNAP!"
                      set (p, param::osc3Level, 0.8);
                      set (p, param::osc1Level, 0.1);
                      set (p, param::lfo1Shape, 0.05);
                      set (p, param::modMatrixFirst + 1 + 20 * 0, 0.4);
                  } });

    // The state is restored before prepareToPlay. The host is stopped, so ppq stays at 0.
    t.push_back ({ "program restored from a state chunk", 44100.0, 0.4, { 120.0, 0.0, false }, chord ({ 36, 48, 55 }, 64, 12000), [] (ZuviDevi2AudioProcessor& p) {
                      const auto state = savedProgram();
                      p.setStateInformation (state.getData(), (int) state.getSize());
                  },
                   {} });

    {
        auto events = chord ({ 60, 64 }, 0, 14000);
        events.push_back ({ 3000, juce::MidiMessage::controllerEvent (1, 1, 110) });
        // Pitch wheel values are 14-bit with centre 8192: 13000 bends up and 2000 bends down.
        events.push_back ({ 5000, juce::MidiMessage::pitchWheel (1, 13000) });
        events.push_back ({ 8000, juce::MidiMessage::pitchWheel (1, 2000) });
        events.push_back ({ 11000, juce::MidiMessage::controllerEvent (1, 1, 20) });
        t.push_back ({ "mod wheel and pitch bend", 44100.0, 0.4, {}, std::move (events), {}, [] (ZuviDevi2AudioProcessor& p) {
                          set (p, param::pitchBendRange, 0.3);
                      } });
    }

    t.push_back ({ "filter effect on stereo voices", 44100.0, 0.4, {}, chord ({ 45, 52, 57, 61, 64 }, 400, 12000), {}, [] (ZuviDevi2AudioProcessor& p) {
                      set (p, param::unison, 0.01);
                      set (p, param::filterType, 0.0);
                      set (p, param::cutoff, 0.5);
                      set (p, param::cutoffEnvAmount, 0.5);
                      set (p, param::filterKeyFollow, 0.6);              // each voice's cutoff its own
                      set (p, param::modMatrixFirst + 15 + 20 * 2, 0.4); // and the amplitude envelope on the amount
                      set (p, param::filterEffect, 0.01);                // hold, keeping the overshoot
                      set (p, param::decimate, 0.35);
                      set (p, param::lfo1Rate, 0.6);
                      set (p, param::modMatrixFirst + 15 + 20 * 0, 0.5); // LFO 1 on the effect's amount
                  } });

    // 0.3 s at 96 kHz is 28800 frames.
    t.push_back ({ "96 kHz", 96000.0, 0.3, {}, chord ({ 41, 53, 60, 77 }, 500, 20000), {}, [] (ZuviDevi2AudioProcessor& p) {
                      set (p, param::filterType, 0.03);
                      set (p, param::resonance, 0.6);
                      set (p, param::osc1Count, 0.3);
                      set (p, param::reverbMix, 0.3);
                      set (p, param::chorusMix, 0.4);
                  } });
    return t;
}

Rendered render (const Patch& patch)
{
    Rendered out;
    out.name = patch.name;
    auto processor = std::make_unique<ZuviDevi2AudioProcessor>();
    auto& p = *processor;
    PlayHead head;
    // Without a tempo the processor never gets a play head.
    if (patch.host.bpm > 0.0)
    {
        head.bpm = patch.host.bpm;
        head.ppq = patch.host.startPpq;
        head.playing = patch.host.playing;
        p.setPlayHead (&head);
    }
    p.setRateAndBufferSizeDetails (patch.rate, kMaxBlock);
    if (patch.beforePrepare)
        patch.beforePrepare (p);
    p.prepareToPlay (patch.rate, kMaxBlock);
    if (patch.afterPrepare)
        patch.afterPrepare (p);

    // Rounded frame count: 0.4 s at 44100 Hz gives 17640.
    const int total = (int) std::lround (patch.seconds * patch.rate);
    out.left.reserve ((size_t) total);
    out.right.reserve ((size_t) total);
    juce::AudioBuffer<float> buffer (2, kMaxBlock);
    juce::MidiBuffer midi;
    size_t nextBlock = 0;
    for (int done = 0; done < total;)
    {
        // The block sizes repeat every nine blocks, 1517 samples in total. The last block is cut
        // to what remains.
        const int n = std::min (kBlockCycle[nextBlock++ % std::size (kBlockCycle)], total - done);
        buffer.setSize (2, n, false, false, true);
        midi.clear();
        // An event is delivered in the block whose range [done, done + n) contains its sample, at
        // the offset within that block.
        for (const auto& e : patch.events)
            if (e.sample >= done && e.sample < done + n)
                midi.addEvent (e.message, e.sample - done);
        if (patch.host.playing)
            head.ppq = patch.host.startPpq + (double) done / patch.rate * head.bpm / 60.0;
        p.processBlock (buffer, midi);
        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        done += n;
    }
    // The play head is a local object, so it is detached before it goes out of scope.
    p.setPlayHead (nullptr);
    return out;
}

// The stored form: every float split into its four bytes, each byte position
// stored as one plane, the whole compressed; sound compresses far better so.
juce::MemoryBlock encode (const std::vector<Rendered>& table)
{
    // Header: the magic number and the patch count, then each patch's name and frame count. The
    // samples follow after every header, patch by patch, left before right.
    juce::MemoryOutputStream raw;
    raw.writeInt ((int) kMagic);
    raw.writeInt ((int) table.size());
    std::vector<float> samples;
    for (const auto& r : table)
    {
        raw.writeString (r.name);
        raw.writeInt ((int) r.left.size());
        samples.insert (samples.end(), r.left.begin(), r.left.end());
        samples.insert (samples.end(), r.right.begin(), r.right.end());
    }
    // Byte b of sample i goes to planes[b × N + i], taken by shifts. The layout therefore does not
    // depend on the machine's byte order.
    std::vector<std::uint8_t> planes (samples.size() * 4);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &samples[i], 4);
        for (size_t b = 0; b < 4; ++b)
            planes[b * samples.size() + i] = (std::uint8_t) (bits >> (8 * b));
    }
    raw.write (planes.data(), planes.size());

    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zip (compressed, 9);
        zip.write (raw.getData(), raw.getDataSize());
    }
    return compressed.getMemoryBlock();
}

// Returns false on a wrong magic number, a count outside 1..100, a frame count outside
// 1..10,000,000, or plane data shorter than the headers announce. table may then be partly filled.
bool decode (const juce::MemoryBlock& file, std::vector<Rendered>& table)
{
    juce::MemoryInputStream compressed (file, false);
    juce::GZIPDecompressorInputStream unzip (compressed);
    juce::MemoryBlock rawBlock;
    unzip.readIntoMemoryBlock (rawBlock);
    juce::MemoryInputStream raw (rawBlock, false);
    if ((std::uint32_t) raw.readInt() != kMagic)
        return false;
    const int count = raw.readInt();
    if (count <= 0 || count > 100)
        return false;
    table.assign ((size_t) count, {});
    size_t totalSamples = 0;
    for (auto& r : table)
    {
        r.name = raw.readString().toStdString();
        const int frames = raw.readInt();
        if (frames <= 0 || frames > 10000000)
            return false;
        r.left.resize ((size_t) frames);
        r.right.resize ((size_t) frames);
        totalSamples += 2 * (size_t) frames;
    }
    // Must match encode's N: two channels of each patch's frames, summed over all patches.
    std::vector<std::uint8_t> planes (totalSamples * 4);
    if (raw.read (planes.data(), (int) planes.size()) != (int) planes.size())
        return false;
    size_t i = 0;
    // Walks in encode's order, patch, then left, then right, so that index i refers to the same
    // sample in both.
    for (auto& r : table)
        for (auto* channel : { &r.left, &r.right })
            for (auto& s : *channel)
            {
                std::uint32_t bits = 0;
                for (size_t b = 0; b < 4; ++b)
                    bits |= (std::uint32_t) planes[b * totalSamples + i] << (8 * b);
                std::memcpy (&s, &bits, 4);
                ++i;
            }
    return true;
}

// The path comes from the SOLVANE_RENDER_TABLE_FILE macro.
juce::File storedTable() { return juce::File (SOLVANE_RENDER_TABLE_FILE); }

// Index of the first sample that differs by more than the tolerance (a NaN
// differs from everything but a NaN), or -1.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    // Runs over a's length: callers compare lengths first.
    for (size_t i = 0; i < a.size(); ++i)
    {
        const bool bothNaN = std::isnan (a[i]) && std::isnan (b[i]);
        // The negated <= also catches a NaN difference. With tolerance 0 any change counts, except
        // 0.0 against −0.0, whose difference is 0.
        if (! bothNaN && ! (std::fabs (a[i] - b[i]) <= kRenderTolerance))
            return (long) i;
    }
    return -1;
}
} // namespace

// Every patch against the stored samples, bit for bit.
void expectTheStoredSamples (const std::vector<Rendered>& now)
{
    juce::MemoryBlock file;
    ASSERT_TRUE (storedTable().loadFileAsData (file)) << storedTable().getFullPathName();
    std::vector<Rendered> stored;
    ASSERT_TRUE (decode (file, stored)) << "damaged file " << storedTable().getFullPathName();
    // A different patch count fails here, before any sample is compared.
    ASSERT_EQ (stored.size(), now.size());

    for (size_t k = 0; k < now.size(); ++k)
    {
        SCOPED_TRACE (now[k].name);
        EXPECT_EQ (stored[k].name, now[k].name);
        ASSERT_EQ (stored[k].left.size(), now[k].left.size());
        double peak = 0.0;
        for (float s : now[k].left)
            peak = std::max (peak, (double) std::fabs (s));
        // Only the left channel is checked for silence.
        EXPECT_GT (peak, 1.0e-3) << "a patch of the table plays nothing";
        const long l = firstDifference (now[k].left, stored[k].left);
        const long r = firstDifference (now[k].right, stored[k].right);
        // max(l, 0) keeps the index valid when l is −1. The message is built in either case.
        EXPECT_EQ (l, -1) << "left differs from sample " << l << ": " << now[k].left[(size_t) std::max (l, 0L)]
                          << " instead of " << stored[k].left[(size_t) std::max (l, 0L)];
        EXPECT_EQ (r, -1) << "right differs from sample " << r << ": " << now[k].right[(size_t) std::max (r, 0L)]
                          << " instead of " << stored[k].right[(size_t) std::max (r, 0L)];
    }
}

TEST (RenderTable, EveryPatchRendersTheStoredSamples)
{
    const auto patches = patchTable();
    std::vector<Rendered> now;
    for (const auto& patch : patches)
        now.push_back (render (patch));

    // Only the exact value "1" writes the file. The comparison below still runs, so a writing run
    // checks the file it just wrote.
    if (const char* write = std::getenv ("SOLVANE_WRITE_RENDER_TABLE"); write != nullptr && std::string (write) == "1")
    {
        const auto encoded = encode (now);
        ASSERT_TRUE (storedTable().getParentDirectory().createDirectory());
        ASSERT_TRUE (storedTable().replaceWithData (encoded.getData(), encoded.getSize()));
        std::printf ("wrote %s (%d bytes)\n", storedTable().getFullPathName().toRawUTF8(), (int) encoded.getSize());
    }
    expectTheStoredSamples (now);
}

// The same patches with the AVX2 loops switched off, as on a processor
// without them: the plain loops must give the same bits.
TEST (RenderTable, ThePlainLoopsRenderTheStoredSamplesToo)
{
    solvane::vectorPath::setAvx2Allowed (false);
    std::vector<Rendered> now;
    for (const auto& patch : patchTable())
        now.push_back (render (patch));
    // AVX2 is switched back on before any assertion, since a failing ASSERT returns early and
    // would otherwise leave it off for later tests.
    solvane::vectorPath::setAvx2Allowed (true);
    expectTheStoredSamples (now);
}
