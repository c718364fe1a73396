#pragma once
#include "core/Relaxed.h"
#include "engine/filters/OverdriveFollower.h"

#include <array>

namespace solvane
{
// One channel's filter of a voice. The type is chosen per block; coefficients
// come straight from the 0..1 cutoff control (one value per 8 samples) and do
// not depend on the sample rate. State persists from note to note.
class VoiceFilter
{
public:
    // Cutoff, resonance and coefficients change once per this many samples.
    static constexpr int kControlInterval = 8;
    static constexpr int kMaxLadderStages = 8;

    enum Type
    {
        kLowPass12 = 0,
        kLadder = 1,
        kHighPass12 = 2,
        kDoubleLadder = 3,
        kBandPass = 4,
        kZeroDelayLadder = 5,
        kNumTypes = 6
    };

    // The label a type shows, "" for the unlabelled type 5, nullptr for codes
    // that leave the sound unfiltered.
    static const char* typeLabel (int type) noexcept;
    // False for codes that pass the sound through untouched.
    static bool filtersSound (int type) noexcept;

    // The filter reads resonance (2) and overdrive (85) from the live parameters.
    void prepare (const ParameterValue* parameters) noexcept;
    void reset() noexcept;

    // Filters n samples in place. cutoffSlots holds one control value in [0, 1]
    // per 8 samples; resonanceRow is the resonance modulation row (one value
    // per 8 samples) or nullptr when resonance is not modulated.
    void process (int type, double* samples, int n, const double* cutoffSlots, const double* resonanceRow) noexcept;

    // Filters a stereo voice's two channels with the same settings: the same
    // samples and end states as left.process (l) followed by right.process (r),
    // bit for bit. Both channels' arithmetic runs side by side in one vector
    // register where the machine has one (SSE2 on every x86-64), which roughly
    // halves the cost of the feedback chains. Filters that do not share one
    // parameter array, or a pair that is one filter or one buffer twice, take
    // the two single calls; two distinct buffers must not overlap.
    static void processPair (VoiceFilter& left, VoiceFilter& right, int type, double* leftSamples, double* rightSamples,
                             int n, const double* cutoffSlots, const double* resonanceRow) noexcept;

    // Four channels of any voices, each with its own cutoff slots and
    // resonance row, through the two-pole or a ladder (types 0, 1 and 3): the same samples and end
    // states as four single calls, bit for bit, with four feedback chains in
    // flight. Returns false, touching nothing, for other types, machines
    // without SSE2, filters on different parameter arrays, or a filter or
    // buffer named twice.
    static bool processQuad (const std::array<VoiceFilter*, 4>& filters, int type, const std::array<double*, 4>& samples,
                             int n, const std::array<const double*, 4>& cutoffSlots,
                             const std::array<const double*, 4>& resonanceRows) noexcept;

    // The same for eight channels, with eight feedback chains in flight, on
    // processors with AVX2 (and where the tests have not switched it off);
    // false, touching nothing, elsewhere and in the cases processQuad refuses.
    static bool processOcto (const std::array<VoiceFilter*, 8>& filters, int type, const std::array<double*, 8>& samples,
                             int n, const std::array<const double*, 8>& cutoffSlots,
                             const std::array<const double*, 8>& resonanceRows) noexcept;

    // The same for sixteen channels as two AVX-512 registers, where the
    // processor has AVX-512 (and AVX2 is not switched off): the ladders are
    // bound by their chains through the stages, and sixteen chains keep the
    // processor as busy as eight did, for twice the channels.
    static bool processSixteen (const std::array<VoiceFilter*, 16>& filters, int type, const std::array<double*, 16>& samples,
                                int n, const std::array<const double*, 16>& cutoffSlots,
                                const std::array<const double*, 16>& resonanceRows) noexcept;

private:
    struct BlockSettings
    {
        double drive;          // od
        double resonance;      // parameter 2
        bool smoothingAllowed; // low-cutoff smoothing needs parameter 2 below 0.8
    };

    static BlockSettings settingsFrom (const ParameterValue* parameters) noexcept;
    static double resonanceAt (const BlockSettings& s, const double* row, int slot) noexcept;

    // The algorithms are written once for a channel set: Mono runs one filter
    // on doubles, Stereo runs two filters in the two lanes of a vector.
    struct Mono;
    struct Stereo;
    // Any N channels of any voices, each with its own control rows, N to a
    // group of vector registers (four as two SSE2 pairs, eight as two AVX2
    // registers); runOcto is compiled for AVX2.
    template <class V, int N>
    struct Group;
    static bool runOcto (int type, VoiceFilter* const* filters, double* const* samples, int n, const double* const* cutoffSlots,
                         const double* const* resonanceRows) noexcept;
    static bool runSixteen (int type, VoiceFilter* const* filters, double* const* samples, int n,
                            const double* const* cutoffSlots, const double* const* resonanceRows) noexcept;

    template <bool Drive, class Channels>
    static void runTwoPole (Channels&, const BlockSettings&, int, const double*, const double*) noexcept;
    template <bool Drive, class Channels>
    static void runHighPass (Channels&, const BlockSettings&, int, const double*, const double*) noexcept;
    template <bool Drive, class Channels>
    static void runBandPass (Channels&, const BlockSettings&, int, const double*, const double*) noexcept;
    template <int Stages, bool Drive, class Channels>
    static void runLadder (Channels&, const BlockSettings&, int, const double*, const double*) noexcept;
    template <class Channels>
    static void runZeroDelayLadder (Channels&, const BlockSettings&, int, const double*, const double*) noexcept;

    struct TypeEntry;
    static const TypeEntry typeTable[kNumTypes];

    const ParameterValue* parameters = nullptr;

    // type 0
    double b0 = 0.0, b1 = 0.0;
    // low-cutoff smoothing (types 0 and 1)
    double z0 = 0.0, z1 = 0.0;
    // state-variable filter (types 2 and 4)
    double low = 0.0, high = 0.0, band = 0.0;
    // type 4 input smoothers
    double s1 = 0.0, s2 = 0.0, s1Input = 0.0, s2Input = 0.0;
    // ladders (types 1 and 3): the stages plus the extra stage, and each stage's previous input
    std::array<double, kMaxLadderStages + 1> stage {};
    std::array<double, kMaxLadderStages + 1> stageInput {};
    // type 5: previous input and four integrators
    double zdfInput = 0.0;
    std::array<double, 4> zdf {};

    OverdriveFollower follower;
};
} // namespace solvane
