#pragma once
// The program's global operator new and delete, counting the allocations made
// by a thread while it has allocation::counting switched on (a test or
// benchmark around the audio thread's work); every other allocation of the
// program passes untouched. They replace the program's own: include this in
// exactly one source file of a program.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace allocation
{
thread_local bool counting = false;
std::atomic<long> count { 0 };

void* take (std::size_t size, std::size_t alignment) noexcept
{
    if (counting)
        ++count;
    if (size == 0)
        size = 1;
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}
} // namespace allocation

void* operator new (std::size_t size)
{
    if (void* p = allocation::take (size, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocation::take (size, 0); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocation::take (size, 0); }
void* operator new (std::size_t size, std::align_val_t a)
{
    if (void* p = allocation::take (size, (std::size_t) a))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t a) { return operator new (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocation::take (size, (std::size_t) a);
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocation::take (size, (std::size_t) a);
}
// Every operator new above takes its memory from malloc or aligned_alloc, so
// free is the matching release; GCC cannot see that once it inlines a delete
// into a framework's new and takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
#pragma GCC diagnostic pop
