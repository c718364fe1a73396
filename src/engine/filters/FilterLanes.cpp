#include "engine/filters/FilterLanes.h"

#include "engine/VectorPath.h"

#include <cstddef>

namespace solvane
{
namespace
{
struct Lane
{
    VoiceFilter* filter = nullptr;
    double* x = nullptr;
    const double* cutoff = nullptr;
    const double* resonanceRow = nullptr;
};

// A voice's channels on their own: a stereo voice's two side by side.
void filterVoice (const FilterChannels& c) noexcept
{
    if (c.count == 2)
        VoiceFilter::processPair (*c.filter[0], *c.filter[1], c.type, c.samples[0], c.samples[1], c.n, c.cutoff, c.resonanceRow);
    else if (c.count == 1)
        c.filter[0]->process (c.type, c.samples[0], c.n, c.cutoff, c.resonanceRow);
}

// Four channels of one type side by side: the two-pole and the ladders keep
// four feedback chains in flight as two SSE2 pairs. (Eight ladder channels as
// four SSE2 pairs measured half as fast: their stages no longer fit the
// registers; as two AVX2 registers they do.) False when that type has no
// group form: nothing is touched then.
bool runFour (int type, const Lane* lanes, int n) noexcept
{
    return VoiceFilter::processQuad ({ lanes[0].filter, lanes[1].filter, lanes[2].filter, lanes[3].filter }, type,
                                     { lanes[0].x, lanes[1].x, lanes[2].x, lanes[3].x }, n,
                                     { lanes[0].cutoff, lanes[1].cutoff, lanes[2].cutoff, lanes[3].cutoff },
                                     { lanes[0].resonanceRow, lanes[1].resonanceRow, lanes[2].resonanceRow, lanes[3].resonanceRow });
}

void runFourOrEach (int type, const Lane* lanes, int n) noexcept
{
    if (! runFour (type, lanes, n))
        for (int k = 0; k < 4; ++k)
            lanes[k].filter->process (type, lanes[k].x, n, lanes[k].cutoff, lanes[k].resonanceRow);
}

// N lanes as the arrays the group forms take.
template <std::size_t N>
struct LaneArrays
{
    std::array<VoiceFilter*, N> filters {};
    std::array<double*, N> samples {};
    std::array<const double*, N> cutoff {}, rows {};

    explicit LaneArrays (const Lane* lanes) noexcept
    {
        for (std::size_t k = 0; k < N; ++k)
        {
            filters[k] = lanes[k].filter;
            samples[k] = lanes[k].x;
            cutoff[k] = lanes[k].cutoff;
            rows[k] = lanes[k].resonanceRow;
        }
    }
};

// Eight channels as two AVX2 registers: eight chains in the registers the
// four SSE2 channels take.
bool runEight (int type, const Lane* lanes, int n) noexcept
{
    const LaneArrays<8> a (lanes);
    return VoiceFilter::processOcto (a.filters, type, a.samples, n, a.cutoff, a.rows);
}

void runEightOrFours (int type, const Lane* lanes, int n) noexcept
{
    if (! runEight (type, lanes, n))
        for (int k = 0; k < 8; k += 4)
            runFourOrEach (type, lanes + k, n);
}

// Sixteen channels as two AVX-512 registers, or eight and eight.
void runSixteenOrEights (int type, const Lane* lanes, int n) noexcept
{
    const LaneArrays<16> a (lanes);
    if (! VoiceFilter::processSixteen (a.filters, type, a.samples, n, a.cutoff, a.rows))
        for (int k = 0; k < 16; k += 8)
            runEightOrFours (type, lanes + k, n);
}

bool hasGroups (int type) noexcept
{
    return type == VoiceFilter::kLowPass12 || type == VoiceFilter::kLadder || type == VoiceFilter::kDoubleLadder;
}
} // namespace

void filterSideBySide (const FilterChannels* voices, int count) noexcept
{
    if (count <= 0)
        return;
    const int type = voices[0].type;
    const int n = voices[0].n;
    bool together = hasGroups (type) && n > 0;
    for (int v = 0; v < count && together; ++v)
        together = voices[v].type == type && voices[v].n == n && voices[v].cutoff != nullptr;
    if (! together)
    {
        for (int v = 0; v < count; ++v)
            filterVoice (voices[v]);
        return;
    }

    // Sixteen channels to a group where the AVX-512 form runs, eight where
    // the AVX2 one does, else four.
    int group = 4;
    if (vectorPath::avx512Enabled())
        group = 16;
    else if (vectorPath::avx2Enabled())
        group = 8;
    Lane lanes[16];
    int voiceOf[16] = {};
    int filled = 0;
    for (int v = 0; v < count; ++v)
    {
        const FilterChannels& c = voices[v];
        for (int ch = 0; ch < c.count; ++ch)
        {
            voiceOf[filled] = v;
            lanes[filled++] = { c.filter[(std::size_t) ch], c.samples[(std::size_t) ch], c.cutoff, c.resonanceRow };
            if (filled == group)
            {
                if (group == 16)
                    runSixteenOrEights (type, lanes, n);
                else if (group == 8)
                    runEightOrFours (type, lanes, n);
                else
                    runFourOrEach (type, lanes, n);
                filled = 0;
            }
        }
    }
    // Fewer than a group left over: eight together where that form runs,
    // then four, then a voice's two channels as a pair, a single channel alone.
    int k = 0;
    if (filled >= 8 && group > 8)
    {
        runEightOrFours (type, lanes, n);
        k = 8;
    }
    if (filled - k >= 4)
    {
        runFourOrEach (type, lanes + k, n);
        k += 4;
    }
    for (; k < filled; ++k)
    {
        if (k + 1 < filled && voiceOf[k + 1] == voiceOf[k])
        {
            VoiceFilter::processPair (*lanes[k].filter, *lanes[k + 1].filter, type, lanes[k].x, lanes[k + 1].x, n,
                                      lanes[k].cutoff, lanes[k].resonanceRow);
            ++k;
        }
        else
        {
            lanes[k].filter->process (type, lanes[k].x, n, lanes[k].cutoff, lanes[k].resonanceRow);
        }
    }
}
} // namespace solvane
