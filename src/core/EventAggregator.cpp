#include "core/EventAggregator.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace
{
std::atomic<bool> busyFlag { false };

struct Registry
{
    std::recursive_mutex lock; // listeners of a broadcast may construct or destroy buses
    std::vector<EventAggregator*> buses;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Registrations are changed on the message thread while posts may run on a
// host automation thread; this lock only guards the vector itself and is never
// held while listeners run, so a post still "takes no lock" in the sense that
// matters: listeners can post, register and remove freely.
std::mutex& registrationLock()
{
    static std::mutex m;
    return m;
}
} // namespace

EventAggregator::EventAggregator (const std::string& name)
    : debugName (name.empty() ? std::string ("no debug name") : name)
{
    busyFlag.store (false);
    auto& r = registry();
    std::lock_guard<std::recursive_mutex> g (r.lock);
    r.buses.push_back (this);
}

EventAggregator::~EventAggregator()
{
    {
        auto& r = registry();
        std::lock_guard<std::recursive_mutex> g (r.lock);
        r.buses.erase (std::remove (r.buses.begin(), r.buses.end(), this), r.buses.end());
    }
    std::lock_guard<std::mutex> g (registrationLock());
    registrations.clear();
}

void EventAggregator::addListener (int id, EventListener* listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard<std::mutex> g (registrationLock());
    for (auto& r : registrations)
        if (r.first == listener && r.second == id)
            return;
    busyFlag.store (true);
    registrations.emplace_back (listener, id);
    busyFlag.store (false);
}

void EventAggregator::removeListener (EventListener* listener)
{
    std::lock_guard<std::recursive_mutex> delivering (deliveryLock);
    std::lock_guard<std::mutex> g (registrationLock());
    registrations.erase (std::remove_if (registrations.begin(), registrations.end(),
                                         [listener] (const auto& r) { return r.first == listener; }),
                         registrations.end());
}

size_t EventAggregator::getNumRegistrations() const
{
    std::lock_guard<std::mutex> g (registrationLock());
    return registrations.size();
}

bool EventAggregator::stillRegistered (const EventListener* listener) const
{
    // A listener destroyed by an earlier callback of the same post must not be called.
    std::lock_guard<std::mutex> g (registrationLock());
    for (auto& r : registrations)
        if (r.first == listener)
            return true;
    return false;
}

void EventAggregator::deliver (int id, int value)
{
    // Walk the listeners present when the post began; a listener added or
    // removed from inside a callback takes effect at the next post.
    EventListener* targets[64];
    size_t count = 0;
    std::vector<EventListener*> overflow;
    {
        std::lock_guard<std::mutex> g (registrationLock());
        for (auto& r : registrations)
        {
            if (r.second != id)
                continue;
            if (count < std::size (targets))
                targets[count++] = r.first;
            else
                overflow.push_back (r.first);
        }
    }
    std::lock_guard<std::recursive_mutex> delivering (deliveryLock);
    for (size_t i = 0; i < count; ++i)
        if (stillRegistered (targets[i]))
            targets[i]->onEvent (id, value);
    for (auto* l : overflow)
        if (stillRegistered (l))
            l->onEvent (id, value);
}

void EventAggregator::post (int id, int value)
{
    busyFlag.store (true);
    deliver (id, value);
    busyFlag.store (false);
}

void EventAggregator::postUnlessBusy (int id, int value)
{
    if (busyFlag.load())
        return;
    post (id, value);
}

bool EventAggregator::isBusy() noexcept
{
    return busyFlag.load();
}

void EventAggregator::broadcastToAllBuses()
{
    auto& r = registry();
    std::lock_guard<std::recursive_mutex> g (r.lock);
    if (busyFlag.load())
        return;
    for (auto* bus : r.buses)
    {
        busyFlag.store (true);
        bus->deliver (events::kSettingsChangedEverywhere, 0);
        busyFlag.store (false);
    }
}
