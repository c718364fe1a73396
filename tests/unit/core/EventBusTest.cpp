/*
 * Exercises EventAggregator, a bus that keeps (event id, listener) registrations and calls each
 * listener's onEvent with the id and an int value. The local Recorder listener logs every delivery
 * and can run a reaction inside it. The tests use that reaction to post, remove or broadcast from
 * within a delivery. The single-thread tests cover duplicate registration, per-id delivery order,
 * removal, nested posts dropped while a delivery runs, and the static set of live buses reached by
 * broadcastToAllBuses. The last two tests fix the threading rules: a post does not wait for
 * another thread's delivery, but removeListener does.
 */
#include "core/EventAggregator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{
// Logs the (id, value) pair before running the reaction, so a reaction that posts again still
// finds its own event recorded first.
struct Recorder : EventListener
{
    // The name goes to EventListener and comes back through getListenerName, which the ordering
    // test records.
    explicit Recorder (std::string name = "recorder") : EventListener (std::move (name)) {}
    void onEvent (int id, int value) override
    {
        received.emplace_back (id, value);
        // The reaction is empty unless a test sets one, and calling an empty std::function would
        // throw.
        if (reaction)
            reaction (id, value);
    }
    std::vector<std::pair<int, int>> received;
    std::function<void (int, int)> reaction;
};
} // namespace

TEST (EventBus, DuplicateRegistrationIsKeptOnce)
{
    EventAggregator bus ("bus");
    Recorder r;
    bus.addListener (events::kParameterChanged, &r);
    bus.addListener (events::kParameterChanged, &r);
    // The count is of id/listener registrations, so adding the same pair twice still gives 1.
    EXPECT_EQ (bus.getNumRegistrations(), 1u);
    bus.postUnlessBusy (events::kParameterChanged, 7);
    ASSERT_EQ (r.received.size(), 1u);
    EXPECT_EQ (r.received[0], std::make_pair (events::kParameterChanged, 7));
}

TEST (EventBus, OnlyListenersOfTheIdAreCalledInRegistrationOrder)
{
    EventAggregator bus ("bus");
    std::vector<std::string> order;
    Recorder a ("a"), b ("b"), c ("c");
    // Each reaction records its listener's name, so the order vector shows the call order.
    for (auto* r : { &a, &b, &c })
        r->reaction = [&order, r] (int, int) { order.push_back (r->getListenerName()); };
    // b is registered before a, so "b" then "a" shows registration order, not construction order;
    // c listens to another id and must stay silent.
    bus.addListener (events::kLookChanged, &b);
    bus.addListener (events::kLookChanged, &a);
    bus.addListener (events::kChoiceMade, &c);
    bus.post (events::kLookChanged, 0);
    EXPECT_EQ (order, (std::vector<std::string> { "b", "a" }));
}

TEST (EventBus, RemoveListenerDropsEveryRegistration)
{
    EventAggregator bus ("bus");
    Recorder r, other;
    // r holds two registrations under different ids; one removeListener call must drop both,
    // leaving only other's single registration.
    bus.addListener (events::kChoiceMade, &r);
    bus.addListener (events::kLookChanged, &other);
    bus.addListener (events::kLookChanged, &r);
    bus.removeListener (&r);
    EXPECT_EQ (bus.getNumRegistrations(), 1u);
    bus.post (events::kChoiceMade, 1);
    bus.post (events::kLookChanged, 1);
    EXPECT_TRUE (r.received.empty());
    EXPECT_EQ (other.received.size(), 1u);
}

TEST (EventBus, NestedPostsAreDroppedNotQueued)
{
    EventAggregator bus ("bus");
    Recorder r;
    // Runs inside the outer delivery, so isBusy is true and the post of 99 must be discarded.
    r.reaction = [&bus] (int id, int) {
        if (id == events::kParameterChanged)
        {
            EXPECT_TRUE (EventAggregator::isBusy());
            bus.postUnlessBusy (events::kParameterChanged, 99);
        }
    };
    bus.addListener (events::kParameterChanged, &r);
    bus.postUnlessBusy (events::kParameterChanged, 1);
    ASSERT_EQ (r.received.size(), 1u);
    // The busy flag is cleared once the outermost post returns.
    EXPECT_FALSE (EventAggregator::isBusy());
    // The dropped event is lost for good.
    bus.postUnlessBusy (events::kParameterChanged, 2);
    // A size of 2 with 2 as the last value shows that 99 was neither queued nor delivered late.
    EXPECT_EQ (r.received.size(), 2u);
    EXPECT_EQ (r.received.back().second, 2);
}

TEST (EventBus, ListenerRemovedDuringDeliveryIsNotCalled)
{
    EventAggregator bus ("bus");
    Recorder first, second;
    // second is registered after first and would be called next in the same post, so this removal
    // takes effect while the delivery loop is still running.
    first.reaction = [&bus, &second] (int, int) { bus.removeListener (&second); };
    bus.addListener (events::kLookChanged, &first);
    bus.addListener (events::kLookChanged, &second);
    bus.post (events::kLookChanged, 0);
    EXPECT_EQ (first.received.size(), 1u);
    EXPECT_TRUE (second.received.empty());
}

TEST (EventBus, EmptyNameReportsNoDebugName)
{
    // An empty name reports the placeholder text, and any other name is returned as given.
    EventAggregator unnamed ("");
    EventAggregator named ("EventAggregator");
    EXPECT_EQ (unnamed.getDebugName(), "no debug name");
    EXPECT_EQ (named.getDebugName(), "EventAggregator");
}

TEST (EventBus, BroadcastReachesEveryBusButNotWhileOneDelivers)
{
    EventAggregator one ("one"), two ("two");
    Recorder a, b;
    one.addListener (events::kSettingsChangedEverywhere, &a);
    two.addListener (events::kSettingsChangedEverywhere, &b);
    EventAggregator::broadcastToAllBuses();
    EXPECT_EQ (a.received.size(), 1u);
    EXPECT_EQ (b.received.size(), 1u);
    // A broadcast carries kSettingsChangedEverywhere with the value 0.
    EXPECT_EQ (a.received[0], std::make_pair (events::kSettingsChangedEverywhere, 0));

    // A broadcast started while another bus delivers is dropped whole.
    Recorder trigger;
    // Runs while bus one is delivering kChoiceMade; neither a nor b gains an entry, so bus two is
    // skipped even though it is idle.
    trigger.reaction = [] (int, int) { EventAggregator::broadcastToAllBuses(); };
    one.addListener (events::kChoiceMade, &trigger);
    one.post (events::kChoiceMade, 0);
    EXPECT_EQ (a.received.size(), 1u);
    EXPECT_EQ (b.received.size(), 1u);
}

TEST (EventBus, DestroyedBusLeavesTheRegistry)
{
    Recorder a;
    {
        // The bus leaves scope before the broadcast; a receives nothing, so the destructor took
        // the bus out of the set that broadcastToAllBuses walks.
        EventAggregator temporary ("temporary");
        temporary.addListener (events::kSettingsChangedEverywhere, &a);
    }
    EventAggregator::broadcastToAllBuses();
    EXPECT_TRUE (a.received.empty());
}

// Hosts post parameter events from their audio thread: a post must never wait,
// neither for a slow listener running on another thread nor for a page that
// is leaving the bus.
TEST (EventBus, APostNeverWaitsForAnotherThreadsDelivery)
{
    EventAggregator bus ("bus");
    std::atomic<bool> insideSlowListener { false }, releaseSlowListener { false };
    Recorder slow, fast;
    // Spins until released, with a 20 s cap so a broken bus makes the test fail instead of
    // hanging.
    slow.reaction = [&] (int, int) {
        insideSlowListener = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! releaseSlowListener && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    bus.addListener (events::kLookChanged, &slow);
    bus.addListener (events::kParameterChanged, &fast);

    // This thread parks inside slow while delivering kLookChanged on the same bus.
    std::thread message ([&] { bus.post (events::kLookChanged, 0); });
    // Wait until the first delivery is really in progress before the second post starts.
    while (! insideSlowListener)
        std::this_thread::yield();

    std::atomic<bool> posted { false };
    std::thread host ([&] {
        bus.post (events::kParameterChanged, 5);
        posted = true;
    });
    // The host post gets up to 10 s to finish while slow is still held.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! posted && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    // Sampled before the release, because after it the host post would finish in any case.
    const bool postedWhileTheOtherDelivered = posted;
    releaseSlowListener = true;
    // host is joined first; if its post were blocked, only the release above would free it.
    host.join();
    message.join();

    EXPECT_TRUE (postedWhileTheOtherDelivered);
    ASSERT_EQ (fast.received.size(), 1u);
    EXPECT_EQ (fast.received[0], std::make_pair (events::kParameterChanged, 5));
}

// The other side of the same guarantee: once removeListener has returned, a
// post running on another thread no longer calls the listener, so its owner
// may delete it at once.
TEST (EventBus, RemoveListenerWaitsForADeliveryInProgressOnAnotherThread)
{
    EventAggregator bus ("bus");
    std::atomic<bool> inside { false }, finished { false };
    Recorder leaving;
    // The 200 ms sleep leaves time for removeListener to be called while this delivery is still
    // inside.
    leaving.reaction = [&] (int, int) {
        inside = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        finished = true;
    };
    bus.addListener (events::kParameterChanged, &leaving);
    std::thread host ([&] { bus.post (events::kParameterChanged, 1); });
    while (! inside)
        std::this_thread::yield();
    // Called while the host thread is inside leaving's onEvent; finished must already be true on
    // return, so removeListener waited for that delivery to end.
    bus.removeListener (&leaving);
    EXPECT_TRUE (finished.load());
    host.join();
    bus.post (events::kParameterChanged, 2);
    // The post of 2 after removal does not reach the listener, so only the first value is logged.
    EXPECT_EQ (leaving.received.size(), 1u);
}
