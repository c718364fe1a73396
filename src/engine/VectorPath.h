#pragma once

namespace solvane::vectorPath
{
// True when this processor (and the system) can run the AVX2 inner loops.
bool avx2Available() noexcept;
// Whether the engine's AVX2 loops run: available and not switched off. The
// plain loops give the same samples; tests switch the fast ones off to prove it.
bool avx2Enabled() noexcept;
void setAvx2Allowed (bool allowed) noexcept;
} // namespace solvane::vectorPath
