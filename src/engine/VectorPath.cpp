/*
 * Probes the processor for AVX2 and AVX-512F once, during static initialisation, and combines the
 * result with a switch callers may flip at any time; the AVX-512 answer also requires the AVX2
 * one.
 */
#include "engine/VectorPath.h"

#include <atomic>

namespace solvane::vectorPath
{
namespace
{
bool detectAvx2() noexcept
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    // __builtin_cpu_init must run before __builtin_cpu_supports when it is called from a static
    // initialiser, as here.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}

bool detectAvx512() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") != 0;
#else
    return false;
#endif
}

// Worked out when the library loads, so the audio thread never waits on a
// first-use guard.
const bool available = detectAvx2();
// Short-circuits, so AVX-512F is not probed on a processor without AVX2.
const bool wideAvailable = available && detectAvx512();
std::atomic<bool> allowedByCaller { true };
} // namespace

bool avx2Available() noexcept
{
    return available;
}

bool avx2Enabled() noexcept
{
    return avx2Available() && allowedByCaller.load (std::memory_order_relaxed);
}

bool avx512Enabled() noexcept
{
    return wideAvailable && avx2Enabled();
}

void setAvx2Allowed (bool allowed) noexcept
{
    allowedByCaller.store (allowed, std::memory_order_relaxed);
}
} // namespace solvane::vectorPath
