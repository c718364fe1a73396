#pragma once

namespace solvane
{
// The last stage before the host: holds a channel at or below full scale and
// lets the gain recover slowly afterwards. Single precision, like the samples.
class OutputLimiter
{
public:
    // After a clip the gain recovers as g = 0.9999 g + 0.0001 per sample.
    static constexpr float kRecovery = 0.9999f;
    static constexpr float kRecoveryStep = 0.0001f;

    void reset() noexcept { gain = 1.0f; }
    // Returns the number of samples found at magnitude 1 or more.
    int process (float* samples, int n) noexcept;
    float getGain() const noexcept { return gain; }

private:
    float gain = 1.0f;
};

// Output level and balance: gL = 2 sqrt(1 - p) v^2, gR = 2 sqrt(p) v^2.
struct MasterGain
{
    static void gains (double volume, double pan, float& left, float& right) noexcept;
};
} // namespace solvane
