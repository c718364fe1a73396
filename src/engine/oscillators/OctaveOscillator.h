#pragma once
#include "engine/WaveTables.h"

#include <array>

namespace solvane
{
// Oscillator 3: one wave per unison layer at oscillator 1's pitch times an
// octave factor; its wave is a plain table or the captured one.
class OctaveOscillator
{
public:
    static constexpr int kMaxLayers = 4;

    enum Wave
    {
        kSine = 0,
        kTriangle = 1,
        kSaw = 2,
        kSquare = 3,
        kCaptured = 4
    };

    // Table zone for note index n shifted by the octave's semitones.
    static int zoneFor (int noteIndex, double octaveSemitones) noexcept;
    // The table for a wave code (parameter 61 decoded); the captured tables are
    // given per zone. Codes outside the list read the sine.
    static const double* tableFor (const WaveTables& tables, const double* const* captured, int wave, int zone) noexcept;

    // Adds n samples per layer (even layers left, odd right). Returns the
    // number of samples rendered (fewer when the pitch is not a number).
    int process (int n, const double* table, const double* pitch, const double* baseIncrement, int layers,
                 double octaveFactor, const double* pitchRow, const double* levelRow, double levelParameter,
                 double* left, double* right) noexcept;

    double& phase (int layer) noexcept { return phases[(size_t) layer]; }

private:
    template <int Layers>
    void runSideBySide (int n, const double* table, const double* pitch, const double* baseIncrement, double octaveFactor,
                        const double* pitchRow, const double* levelRow, double levelParameter, double* left,
                        double* right) noexcept;

    std::array<double, kMaxLayers> phases {};
};
} // namespace solvane
