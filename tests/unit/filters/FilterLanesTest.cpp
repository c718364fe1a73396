// The synthesiser filters the channels of all its voices together, in groups
// of four, eight or sixteen channels where the processor allows. Each channel must come out
// exactly as its own single-channel process() call would leave it, whatever
// voice its neighbours in the register belong to.
#include "FilterTestSignals.h"

#include "engine/VectorPath.h"
#include "engine/filters/FilterLanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace filtertest;

// Voices of a stretch: stereo and mono mixed, so register groups cross voices
// and some channels are left over for the pair or single call. 27 channels:
// a group of sixteen, then eight, where AVX-512 runs; three of eight
// with AVX2; six of four otherwise.
constexpr int kChannelsPerVoice[] = { 2, 1, 1, 2, 1, 2, 2, 1, 1, 2, 2, 1, 2, 1, 1, 2, 2, 1 };
constexpr int kVoices = (int) std::size (kChannelsPerVoice);

struct Voice
{
    VoiceFilter filter[2];
    std::vector<double> samples[2];
    std::vector<double> cutoff, row;
};

struct Case
{
    int type;
    double resonance;
    double drive;
    bool rows;
    Signal signal;
};

std::string describe (const Case& c)
{
    return "type " + std::to_string (c.type) + ", resonance " + std::to_string (c.resonance) + ", drive "
           + std::to_string (c.drive) + (c.rows ? ", resonance rows" : "") + ", " + signalName (c.signal);
}

// Runs every voice's channels through in host blocks, either all together or
// each channel on its own; returns every channel's output, then what each
// filter gives afterwards on a fresh signal (its state).
std::vector<std::vector<double>> run (const Case& c, bool together, bool vectorLanes)
{
    constexpr int kLength = 3000;
    const int slots = kLength / VoiceFilter::kControlInterval + kSlotsPerBlock;
    Parameters parameters (c.resonance, c.drive);
    std::vector<Voice> voices ((size_t) kVoices);
    for (int v = 0; v < kVoices; ++v)
    {
        auto& voice = voices[(size_t) v];
        voice.cutoff = makeCutoff (slots, 100u + (unsigned) v);
        voice.row = makeResonanceRow (slots, 200u + (unsigned) v);
        for (int ch = 0; ch < kChannelsPerVoice[v]; ++ch)
        {
            voice.filter[ch].prepare (parameters.values.get());
            voice.samples[ch] = makeSignal (c.signal, kLength, 300u + (unsigned) (2 * v + ch));
        }
    }

    solvane::vectorPath::setAvx2Allowed (vectorLanes);
    runBlocks (kLength, [&] (int start, int n) {
        std::vector<FilterChannels> jobs;
        for (int v = 0; v < kVoices; ++v)
        {
            auto& voice = voices[(size_t) v];
            FilterChannels job;
            job.type = c.type;
            job.count = kChannelsPerVoice[v];
            job.n = n;
            job.cutoff = voice.cutoff.data() + start / VoiceFilter::kControlInterval;
            job.resonanceRow = c.rows && v % 3 != 1 ? voice.row.data() + start / VoiceFilter::kControlInterval : nullptr;
            for (int ch = 0; ch < job.count; ++ch)
            {
                job.filter[(size_t) ch] = &voice.filter[ch];
                job.samples[(size_t) ch] = voice.samples[ch].data() + start;
            }
            jobs.push_back (job);
        }
        if (together)
            filterSideBySide (jobs.data(), (int) jobs.size());
        else
            for (const auto& job : jobs)
                for (int ch = 0; ch < job.count; ++ch)
                    job.filter[(size_t) ch]->process (job.type, job.samples[(size_t) ch], job.n, job.cutoff, job.resonanceRow);
    });
    solvane::vectorPath::setAvx2Allowed (true);

    std::vector<std::vector<double>> out;
    const std::vector<double> flat (kSlotsPerBlock, 0.3);
    for (int v = 0; v < kVoices; ++v)
        for (int ch = 0; ch < kChannelsPerVoice[v]; ++ch)
        {
            auto& voice = voices[(size_t) v];
            out.push_back (voice.samples[ch]);
            auto after = makeSignal (Signal::noise, 200, 400u + (unsigned) v);
            voice.filter[ch].process (c.type, after.data(), (int) after.size(), flat.data(), nullptr);
            out.push_back (after);
        }
    return out;
}
} // namespace

TEST (FilterLanes, EveryChannelMatchesItsOwnSingleCallBitForBit)
{
    std::vector<Case> cases;
    for (int type = 0; type < VoiceFilter::kNumTypes; ++type)
        for (double drive : { 0.0, 0.7 })
            for (bool rows : { false, true })
                for (double resonance : { 0.5, 0.95 })
                    for (Signal s : { Signal::noise, Signal::loud, Signal::zeros })
                        cases.push_back ({ type, resonance, drive, rows, s });
    cases.push_back ({ 0, 1.0, 1.0, false, Signal::loud });
    cases.push_back ({ 0, 0.3, 0.0, true, Signal::nonFinite });
    // The driven ladders clamp their feedback: a value that is not a number
    // must pass the clamp as the single channel's comparisons let it.
    cases.push_back ({ VoiceFilter::kLadder, 0.8, 0.7, true, Signal::nonFinite });
    cases.push_back ({ VoiceFilter::kDoubleLadder, 0.8, 0.7, true, Signal::nonFinite });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c));
        const auto expected = run (c, false, false);
        for (bool lanes : { true, false })
        {
            const auto actual = run (c, true, lanes);
            ASSERT_EQ (actual.size(), expected.size());
            for (size_t k = 0; k < expected.size(); ++k)
                EXPECT_TRUE (sameBits (actual[k], expected[k]))
                    << (lanes ? "vector lanes, " : "plain, ") << (k % 2 == 0 ? "channel " : "state after, channel ") << k / 2;
        }
    }
}
