#pragma once

namespace solvane
{
// Three-band "warm eq" for one channel: two cascaded one-pole splits give low,
// mid and high bands; cutting scales a band, boosting adds a soft-saturated
// copy of it. With all three levels at exactly 0.5 it does nothing at all.
class WarmEq
{
public:
    static constexpr double kNeutral = 0.5;

    struct Settings
    {
        double low = kNeutral;  // parameter 45
        double mid = kNeutral;  // parameter 46
        double high = kNeutral; // parameter 47
    };

    void reset() noexcept;
    void process (float* samples, int n, const Settings& settings) noexcept;

    // A level above 0.5 is bent to 0.5 + 0.5 (2 (v - 0.5))^2 so the boost starts gently.
    static double remapLevel (double v) noexcept;
    // What band signal b contributes at (remapped) level v.
    static double bandContribution (double v, double b) noexcept;

private:
    double previousInput = 0.0;
    double low1 = 0.0, low2 = 0.0;
    double previousRest = 0.0;
    double mid1 = 0.0, mid2 = 0.0;
};
} // namespace solvane
