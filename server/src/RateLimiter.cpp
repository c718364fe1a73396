#include "RateLimiter.h"

#include <algorithm>

bool RateLimiter::allow (const std::string& address, Clock::time_point now)
{
    if (rate <= 0.0)
        return true;
    const double capacity = std::max (1.0, rate);

    std::lock_guard<std::mutex> g (lock);
    if (buckets.size() > kPruneAbove)
    {
        // Full buckets carry no information: forget them.
        for (auto it = buckets.begin(); it != buckets.end();)
        {
            const double elapsed = std::chrono::duration<double> (now - it->second.last).count();
            it = it->second.tokens + elapsed * rate >= capacity ? buckets.erase (it) : std::next (it);
        }
    }

    auto [it, inserted] = buckets.try_emplace (address, Bucket { capacity, now });
    Bucket& b = it->second;
    if (! inserted)
    {
        const double elapsed = std::chrono::duration<double> (now - b.last).count();
        b.tokens = std::min (capacity, b.tokens + elapsed * rate);
        b.last = now;
    }
    if (b.tokens < 1.0)
        return false;
    b.tokens -= 1.0;
    return true;
}
