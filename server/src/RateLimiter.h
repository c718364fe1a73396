#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

// At most `perSecond` requests per second from one client address, with
// bursts up to that many (a token bucket per address). 0 turns it off.
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter (double perSecond) : rate (perSecond) {}

    bool allow (const std::string& address) { return allow (address, Clock::now()); }
    bool allow (const std::string& address, Clock::time_point now);

private:
    struct Bucket
    {
        double tokens;
        Clock::time_point last;
    };
    static constexpr std::size_t kPruneAbove = 100000;

    const double rate;
    std::mutex lock;
    std::unordered_map<std::string, Bucket> buckets;
};
