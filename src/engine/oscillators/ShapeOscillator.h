#pragma once
#include "engine/WaveTables.h"
#include "engine/oscillators/ShapeTableCache.h"

#include <array>

namespace solvane
{
// Oscillators 1 and 2: a shape that morphs sine -> triangle -> saw -> square
// (or, in "switch" mode, jumps from one table to the next part way through the
// cycle), pulse-width modulation from a per-copy LFO, and a stack of up to ten
// detuned copies per unison layer.
class ShapeOscillator
{
public:
    static constexpr int kMaxLayers = 4;
    static constexpr int kMaxCopies = 10;
    static constexpr double kCycle = WaveTables::kLength;

    enum Kind
    {
        kCrossfade,   // (1 - f) B + f A
        kSawMinusSaw, // B - f B shifted half a cycle: f = 1 is a square
        kPulse,       // the same with a moving width
        kSwitch       // A up to a point of the cycle, B after it
    };

    struct Shape
    {
        const double* a = nullptr;
        const double* b = nullptr;
        int mode = 0;
        double fraction = 0.0;
    };

    // hasSwitch: oscillator 1 follows the "switch" mode; oscillator 2 always morphs.
    explicit ShapeOscillator (bool hasSwitch) noexcept;

    // Tables A and B, mode and fraction for shape value x in zone z.
    static Shape selectShape (const WaveTables& tables, double x, int zone) noexcept;
    // 1 + floor(9 v) copies, computed in single precision.
    static int copiesFor (double countParameter) noexcept;

    // Once per block, before process().
    void configure (const WaveTables& tables, double shapeValue, int zone, bool switchOn, double countParameter,
                    double detuneParameter, double pwmDepth, double pwmSpeedParameter, double sampleRate,
                    bool pwmModulated) noexcept;

    // Adds n samples of every layer (even layers left, odd right). pitch: the
    // voice's per-sample pitch factor; baseIncrement: per layer; rows (one value
    // per 8 samples, or nullptr): pitch, level and pulse width. Returns the
    // number of samples rendered: fewer than n when a pitch or phase turned
    // out not to be a number.
    int process (int n, const double* pitch, const double* baseIncrement, int layers, const double* pitchRow,
                 const double* levelRow, const double* pwmRow, double levelParameter, double* left, double* right) noexcept;

    // The engine's cache of mixed cycles (nullptr: every value is mixed as it is read).
    void setTableCache (ShapeTableCache* cache) noexcept { tableCache = cache; }

    // What a stack reads from a mixed cycle; a and b only at a switching
    // cycle's boundary entry (boundary -1: none).
    struct MixedRead
    {
        const double* table = nullptr;
        const double* a = nullptr;
        const double* b = nullptr;
        int boundary = -1;
        double switchPoint = 0.0;
    };

    // One layer's block for the vector loop.
    struct LayerRun
    {
        MixedRead read;
        int n = 0;
        const double* pitch = nullptr;
        double base = 0.0;
        const double* pitchRow = nullptr;
        const double* levelRow = nullptr;
        double levelParameter = 0.0;
        double stackGain = 1.0;
        const double* spread = nullptr;
        int copies = 1;
        double* dst = nullptr;
    };

    Kind getKind() const noexcept { return kind; }
    int getCopies() const noexcept { return copies; }
    bool isPwmActive() const noexcept { return pwmActive; }
    double& phase (int layer, int copy) noexcept { return phases[(size_t) layer][(size_t) copy]; }
    double& pwmPhase (int copy) noexcept { return pwmPhases[(size_t) copy]; }

private:
    // Without pulse-width modulation the layers share no state: each layer runs
    // through the whole block with its phases held locally.
    template <Kind K>
    int runLayers (int n, const double* pitch, const double* baseIncrement, int layers, const double* pitchRow,
                   const double* levelRow, double levelParameter, double* left, double* right) noexcept;

    template <Kind K, bool Mixed>
    int runLayersReading (int n, const double* pitch, const double* baseIncrement, int layers, const double* pitchRow,
                          const double* levelRow, double levelParameter, double* left, double* right,
                          const double* mixed) noexcept;
    // One layer of a stack read from a mixed cycle, its copies four to a
    // vector register; the same samples as the plain loop. Returns the samples
    // rendered, as process() does.
    static int runLayerInLanes (const LayerRun& run, double* phasesOfLayer) noexcept;

    // With pulse-width modulation: the widths of a slot are worked out first
    // (layer 0 reads them before the LFOs move, the other layers after), then
    // the layers run as without it.
    template <Kind K>
    int runPwmLayers (int n, const double* pitch, const double* baseIncrement, int layers, const double* pitchRow,
                      const double* levelRow, const double* pwmRow, double levelParameter, double* left,
                      double* right) noexcept;

    bool hasSwitch;
    ShapeTableCache* tableCache = nullptr;
    Kind kind = kCrossfade;
    Shape shape;
    const double* sine = nullptr;
    int copies = 1;
    double pwmDepth = 0.0;
    double pwmIncrement = 0.0;
    bool pwmActive = false;
    std::array<double, kMaxCopies> pitchSpread {};
    std::array<double, kMaxCopies> pwmSpread {};
    std::array<std::array<double, kMaxCopies>, kMaxLayers> phases {};
    std::array<double, kMaxCopies> pwmPhases {};
};
} // namespace solvane
