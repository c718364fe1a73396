#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The p-th percentile (nearest rank) of a set of latencies; 0 for none.
inline double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const auto i = (std::size_t) std::min<double> ((double) v.size() - 1, std::ceil (p / 100.0 * (double) v.size()) - 1);
    return v[i];
}
