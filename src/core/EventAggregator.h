#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Identifiers of the events that travel on the bus, with the value each carries.
namespace events
{
constexpr int kParameterChanged = 1000;      // parameter index
constexpr int kChoiceMade = 1001;            // the choice control's identifier
constexpr int kAmpEnvelopeChanged = 1002;    // parameter index
constexpr int kFilterEnvelopeChanged = 1003; // parameter index
constexpr int kScopeModeCycled = 1004;
constexpr int kPageCreated = 1005;
constexpr int kSplinePointsEdited = 1006;
constexpr int kPresetLoaded = 1008;
constexpr int kPitchTextShown = 1009;
constexpr int kLookChanged = 1010;
constexpr int kSettingsChangedEverywhere = 1011;
constexpr int kLogoClicked = 1013;
} // namespace events

class EventListener
{
public:
    explicit EventListener (std::string debugName) : listenerName (std::move (debugName)) {}
    virtual void onEvent (int id, int value) = 0;
    virtual ~EventListener() = default;

    const std::string& getListenerName() const noexcept { return listenerName; }

private:
    std::string listenerName;
};

// The synchronous bus of one plug-in instance. A post calls every listener
// registered for the id at once, on the posting thread. One process-wide busy
// flag makes nested posts (a listener reacting with another post) drop instead
// of recursing; a dropped event is lost, there is no queue.
//
// Posting takes no lock and never waits: hosts set parameters (and so post)
// from their audio thread. The registrations are an immutable list that a
// change replaces as a whole; a change waits until every post that may still
// be reading the old list has finished, so once removeListener returns the
// listener is never called again and the old list can be freed.
class EventAggregator
{
public:
    explicit EventAggregator (const std::string& debugName);
    ~EventAggregator();

    EventAggregator (const EventAggregator&) = delete;
    EventAggregator& operator= (const EventAggregator&) = delete;

    void addListener (int id, EventListener* listener);
    void removeListener (EventListener* listener);

    void post (int id, int value);
    void postUnlessBusy (int id, int value);
    static bool isBusy() noexcept;

    // Event 1011 to every bus of the process, unless some bus is delivering.
    static void broadcastToAllBuses();

    const std::string& getDebugName() const noexcept { return debugName; }
    size_t getNumRegistrations() const;

private:
    struct Registration
    {
        EventListener* listener;
        int id;
    };
    using Registrations = std::vector<Registration>;
    class ReadScope;

    void deliver (int id, int value);
    bool stillRegistered (const EventListener* listener) const noexcept;
    // Writers hold writerLock. Publishes next and frees the lists no post can
    // still be reading.
    void replaceRegistrations (std::unique_ptr<Registrations> next);
    void waitForReaders (int parity) const;

    std::string debugName;
    std::atomic<Registrations*> current;
    std::mutex writerLock;
    // Posts count themselves in the counter of the epoch's parity when they
    // start; a writer flips the epoch and waits for the old parity to drain.
    std::atomic<unsigned> epoch { 0 };
    mutable std::atomic<int> readers[2] = { { 0 }, { 0 } };
    // Lists replaced from inside a delivery on this thread, which may still be
    // walking them; freed by the next change made outside any delivery.
    std::vector<std::unique_ptr<Registrations>> retired;
};
