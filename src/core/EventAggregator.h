#pragma once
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
    void deliver (int id, int value);
    bool stillRegistered (const EventListener* listener) const;

    std::string debugName;
    std::vector<std::pair<EventListener*, int>> registrations;
    // Held while this bus calls its listeners. A listener leaving from another
    // thread (a page closing on the message thread while a host thread posts a
    // parameter change) waits until the call in progress has returned.
    std::recursive_mutex deliveryLock;
};
