#include "engine/filters/FilterLanes.h"

#include <cstddef>

namespace solvane
{
void filterSideBySide (const FilterChannels* voices, int count) noexcept
{
    for (int v = 0; v < count; ++v)
    {
        const FilterChannels& c = voices[v];
        for (int ch = 0; ch < c.count; ++ch)
            c.filter[(std::size_t) ch]->process (c.type, c.samples[(std::size_t) ch], c.n, c.cutoff, c.resonanceRow);
    }
}
} // namespace solvane
