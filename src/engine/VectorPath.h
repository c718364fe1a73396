#pragma once

namespace solvane::vectorPath
{
// True when this processor (and the system) can run the AVX2 inner loops.
bool avx2Available() noexcept;
// Whether the engine's AVX2 loops run: available and not switched off. The
// plain loops give the same samples; tests switch the fast ones off to prove it.
bool avx2Enabled() noexcept;
void setAvx2Allowed (bool allowed) noexcept;
// The AVX-512 loops run where the processor has AVX-512F and the AVX2 loops
// run: switching AVX2 off switches them off too.
bool avx512Enabled() noexcept;
} // namespace solvane::vectorPath
