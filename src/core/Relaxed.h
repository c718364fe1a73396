#pragma once
#include <atomic>

namespace solvane
{
// A value written by one thread (host automation, editor, preset loader) and
// read by the audio thread without a lock. Each access is one relaxed atomic
// load or store of an aligned word: a reader sees the old or the new value,
// never a torn one, and it costs what a plain access costs on x86-64.
// Compound assignments are load-then-store: they assume a single writer.
template <typename T>
class Relaxed
{
public:
    constexpr Relaxed (T initial = T {}) noexcept : value (initial) {}
    Relaxed (const Relaxed& other) noexcept : value (other.get()) {}
    Relaxed& operator= (const Relaxed& other) noexcept
    {
        set (other.get());
        return *this;
    }
    Relaxed& operator= (T v) noexcept
    {
        set (v);
        return *this;
    }

    T get() const noexcept { return value.load (std::memory_order_relaxed); }
    void set (T v) noexcept { value.store (v, std::memory_order_relaxed); }
    operator T() const noexcept { return get(); }

    Relaxed& operator+= (T v) noexcept
    {
        set (get() + v);
        return *this;
    }
    Relaxed& operator-= (T v) noexcept
    {
        set (get() - v);
        return *this;
    }
    Relaxed& operator*= (T v) noexcept
    {
        set (get() * v);
        return *this;
    }

private:
    std::atomic<T> value;
    static_assert (std::atomic<T>::is_always_lock_free, "Relaxed values must be lock-free");
};

// One live parameter value, normally in [0, 1].
using ParameterValue = Relaxed<double>;
} // namespace solvane
