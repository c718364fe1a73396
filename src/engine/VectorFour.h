#pragma once
#include <cstring>

namespace solvane
{
// Four doubles as one value of the compiler's vector type. A loop written with
// it once and compiled into a plain function and an AVX2 one (chosen through
// vectorPath::avx2Enabled()) becomes SSE2 pairs in the first and one 256-bit
// register in the second: the same IEEE operation per element either way, so
// both give the bits of the one-at-a-time loop. Values move in and out by
// reference (a 32-byte vector passed by value would change the plain
// function's calling convention).
typedef double Four __attribute__ ((vector_size (32)));

__attribute__ ((always_inline)) inline void loadFour (Four& v, const double* p) noexcept
{
    std::memcpy (&v, p, sizeof v);
}

__attribute__ ((always_inline)) inline void storeFour (double* p, const Four& v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}
} // namespace solvane
