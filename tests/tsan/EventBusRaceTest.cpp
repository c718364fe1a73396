// A host posts parameter events from its own thread while editors open and
// close on the message thread. Built with ThreadSanitizer, which fails the run
// on any data race or on a listener touched after it was freed.
#include "core/EventAggregator.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{
struct PageListener : EventListener
{
    PageListener() : EventListener ("GuiPage") {}
    void onEvent (int, int value) override
    {
        if (removed.load())
            calledAfterRemoval.fetch_add (1);
        last = value; // a plain field: TSan sees a call racing with the delete
        calls.fetch_add (1);
    }
    std::atomic<bool> removed { false };
    int last = 0;
    static std::atomic<int> calledAfterRemoval;
    static std::atomic<long> calls;
};
std::atomic<int> PageListener::calledAfterRemoval { 0 };
std::atomic<long> PageListener::calls { 0 };

// A widget that leaves the bus from inside its own callback, as a page does
// when a choice closes it.
struct SelfRemovingListener : EventListener
{
    explicit SelfRemovingListener (EventAggregator& b) : EventListener ("MultiChoice"), bus (b) {}
    void onEvent (int, int) override
    {
        bus.removeListener (this);
        gone = true;
    }
    EventAggregator& bus;
    bool gone = false;
};
} // namespace

int main()
{
    EventAggregator bus ("EventAggregator");
    PageListener processor; // stays registered all along, as the processor does
    bus.addListener (events::kParameterChanged, &processor);

    std::atomic<bool> running { true };
    std::atomic<long> posts { 0 };
    std::thread host ([&] {
        for (int i = 0; running.load(); ++i)
        {
            bus.post (i % 2 == 0 ? events::kParameterChanged : events::kAmpEnvelopeChanged, i);
            posts.fetch_add (1);
        }
    });

    // The message thread: editors with a few listeners each come and go.
    int editors = 0;
    for (; editors < 3000; ++editors)
    {
        std::vector<std::unique_ptr<PageListener>> page;
        for (int k = 0; k < 4; ++k)
        {
            page.push_back (std::make_unique<PageListener>());
            bus.addListener (events::kParameterChanged, page.back().get());
            bus.addListener (events::kAmpEnvelopeChanged, page.back().get());
            // Not the look event: the message thread posts that one below,
            // and only the host thread may call a page here.
            bus.addListener (events::kPitchTextShown, page.back().get());
        }
        if (editors % 10 == 0)
        {
            SelfRemovingListener widget (bus);
            bus.addListener (events::kLookChanged, &widget);
            bus.post (events::kLookChanged, 0);
            if (! widget.gone)
            {
                std::printf ("the widget was not called\n");
                running = false;
                host.join();
                return 1;
            }
        }
        for (auto& l : page)
        {
            bus.removeListener (l.get());
            l->removed = true;
        }
        page.clear(); // deleted right away, as a closing editor deletes its pages
    }
    running = false;
    host.join();
    bus.removeListener (&processor);

    const int late = PageListener::calledAfterRemoval.load();
    std::printf ("%d editors opened and closed during %ld posts; %ld deliveries; %d after removal\n", editors,
                 posts.load(), PageListener::calls.load(), late);
    return late == 0 && posts.load() > 0 && bus.getNumRegistrations() == 0 ? 0 : 1;
}
