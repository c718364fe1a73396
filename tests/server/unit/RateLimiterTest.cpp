/*
 * Checks the per-address token bucket behind the server's rate limit. Each address refills at the
 * given rate up to a burst of that many tokens, spends one per allowed request, and a rate of zero
 * lets everything through. The clock is passed in, so all timing is exact.
 */
#include "RateLimiter.h"

#include <gtest/gtest.h>

TEST (RateLimiter, TokenBucketPerAddress)
{
    RateLimiter limiter (3.0);
    const auto t0 = RateLimiter::Clock::time_point {} + std::chrono::hours (1);
    using std::chrono::milliseconds;

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (limiter.allow ("10.0.0.1", t0)) << i; // a burst as large as the rate
    EXPECT_FALSE (limiter.allow ("10.0.0.1", t0));
    EXPECT_TRUE (limiter.allow ("10.0.0.2", t0)); // other addresses are not affected

    // At 3 tokens per second, 300 ms refills 3 × 0.3 = 0.9 tokens and 340 ms refills 1.02, so only
    // the later call has the whole token a request costs.
    EXPECT_FALSE (limiter.allow ("10.0.0.1", t0 + milliseconds (300))); // 0.9 tokens
    EXPECT_TRUE (limiter.allow ("10.0.0.1", t0 + milliseconds (340)));  // 1.02 tokens
    EXPECT_FALSE (limiter.allow ("10.0.0.1", t0 + milliseconds (340)));

    // A long pause refills only up to the burst size.
    const auto later = t0 + std::chrono::seconds (60);
    // Sixty seconds at 3 per second would give 180 tokens without a cap; exactly 3 requests
    // passing shows the bucket stops at its burst size.
    int allowed = 0;
    for (int i = 0; i < 10; ++i)
        allowed += limiter.allow ("10.0.0.1", later) ? 1 : 0;
    EXPECT_EQ (allowed, 3);
}

TEST (RateLimiter, SlowRatesAndNoLimit)
{
    const auto t0 = RateLimiter::Clock::time_point {} + std::chrono::hours (1);
    RateLimiter slow (0.5);
    EXPECT_TRUE (slow.allow ("a", t0));
    // At 0.5 per second, 1.9 s refills 0.95 tokens and 2.0 s exactly 1, so a bucket that reaches
    // exactly one token allows the request.
    EXPECT_FALSE (slow.allow ("a", t0 + std::chrono::milliseconds (1900)));
    EXPECT_TRUE (slow.allow ("a", t0 + std::chrono::milliseconds (2000)));

    // A rate of 0 turns limiting off: a thousand calls at the same instant all pass.
    RateLimiter off (0.0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE (off.allow ("a", t0));
}
