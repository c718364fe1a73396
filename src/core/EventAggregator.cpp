#include "core/EventAggregator.h"

#include <algorithm>
#include <thread>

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

// The deliveries this thread is inside of, innermost last: a registration
// change made from a callback must not wait for its own delivery to end.
struct InFlight
{
    const void* bus;
    int parity;
};
constexpr int kMaxNesting = 64;
thread_local InFlight inFlight[kMaxNesting];
thread_local int inFlightDepth = 0;

int ownReaders (const void* bus, int parity) noexcept
{
    int n = 0;
    for (int i = 0; i < std::min (inFlightDepth, kMaxNesting); ++i)
        if (inFlight[i].bus == bus && inFlight[i].parity == parity)
            ++n;
    return n;
}

bool insideAnyDelivery (const void* bus) noexcept
{
    return ownReaders (bus, 0) + ownReaders (bus, 1) > 0;
}
} // namespace

// Counts one post among the readers of the registrations for its whole length.
class EventAggregator::ReadScope
{
public:
    explicit ReadScope (const EventAggregator& b) noexcept : bus (b)
    {
        parity = (int) (bus.epoch.load() & 1u);
        bus.readers[parity].fetch_add (1);
        if (inFlightDepth < kMaxNesting)
            inFlight[inFlightDepth] = { &bus, parity };
        ++inFlightDepth;
    }
    ~ReadScope()
    {
        --inFlightDepth;
        bus.readers[parity].fetch_sub (1);
    }
    ReadScope (const ReadScope&) = delete;
    ReadScope& operator= (const ReadScope&) = delete;

private:
    const EventAggregator& bus;
    int parity = 0;
};

EventAggregator::EventAggregator (const std::string& name)
    : debugName (name.empty() ? std::string ("no debug name") : name), current (new Registrations())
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
    std::lock_guard<std::mutex> g (writerLock);
    waitForReaders (0);
    waitForReaders (1);
    delete current.exchange (nullptr);
    retired.clear();
}

void EventAggregator::waitForReaders (int parity) const
{
    const int own = ownReaders (this, parity);
    while (readers[parity].load() > own)
        std::this_thread::yield();
}

void EventAggregator::replaceRegistrations (std::unique_ptr<Registrations> next)
{
    std::unique_ptr<Registrations> old (current.exchange (next.release()));

    // Two flips: posts that began before the exchange counted themselves in
    // one of the two parities; after both have drained, none of them is left.
    for (int flip = 0; flip < 2; ++flip)
    {
        const unsigned before = epoch.fetch_add (1u);
        waitForReaders ((int) (before & 1u));
    }

    if (insideAnyDelivery (this))
    {
        retired.push_back (std::move (old));
        return;
    }
    retired.clear();
}

void EventAggregator::addListener (int id, EventListener* listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard<std::mutex> g (writerLock);
    const auto* list = current.load();
    for (auto& r : *list)
        if (r.listener == listener && r.id == id)
            return;
    auto next = std::make_unique<Registrations> (*list);
    next->push_back ({ listener, id });
    busyFlag.store (true);
    replaceRegistrations (std::move (next));
    busyFlag.store (false);
}

void EventAggregator::removeListener (EventListener* listener)
{
    std::lock_guard<std::mutex> g (writerLock);
    const auto* list = current.load();
    auto next = std::make_unique<Registrations>();
    next->reserve (list->size());
    for (auto& r : *list)
        if (r.listener != listener)
            next->push_back (r);
    if (next->size() == list->size())
        return;
    replaceRegistrations (std::move (next));
}

size_t EventAggregator::getNumRegistrations() const
{
    ReadScope scope (*this);
    return current.load()->size();
}

bool EventAggregator::stillRegistered (const EventListener* listener) const noexcept
{
    // A listener removed by an earlier callback of the same post must not be called.
    for (auto& r : *current.load())
        if (r.listener == listener)
            return true;
    return false;
}

void EventAggregator::deliver (int id, int value)
{
    // Walks the list present when the post began; a listener added from inside
    // a callback takes effect at the next post.
    ReadScope scope (*this);
    const auto* list = current.load();
    for (auto& r : *list)
        if (r.id == id && stillRegistered (r.listener))
            r.listener->onEvent (id, value);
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
