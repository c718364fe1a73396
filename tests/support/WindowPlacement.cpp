#include "support/WindowPlacement.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace windowtests
{
namespace
{
constexpr int kPollMs = 20;
constexpr int kStableMs = 150; // the window manager may still move a new window

struct ServerWindow
{
    bool viewable = false;
    juce::Rectangle<int> bounds;
};

// A connection of our own: the framework's is busy with its own event queue.
Display* queryDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}

ServerWindow serverWindow (::Window window)
{
    ServerWindow result;
    auto* display = queryDisplay();
    if (display == nullptr || window == 0)
        return result;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return result;
    int x = 0, y = 0;
    ::Window child = 0;
    if (! XTranslateCoordinates (display, window, attributes.root, 0, 0, &x, &y, &child))
        return result;
    result.viewable = attributes.map_state == IsViewable;
    result.bounds = { x, y, attributes.width, attributes.height };
    return result;
}

::Window nativeWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? (::Window) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

using Clock = std::chrono::steady_clock;

::testing::AssertionResult waitFor (const std::function<bool()>& ready, int maxMs, const std::function<juce::String()>& describe)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (maxMs);
    auto stableSince = Clock::time_point::max();
    for (;;)
    {
        if (ready())
        {
            const auto now = Clock::now();
            if (stableSince == Clock::time_point::max())
                stableSince = now;
            if (now - stableSince >= std::chrono::milliseconds (kStableMs))
                return ::testing::AssertionSuccess();
        }
        else
        {
            stableSince = Clock::time_point::max();
        }
        if (Clock::now() > deadline)
            return ::testing::AssertionFailure() << describe() << " after " << maxMs << " ms";
        juce::MessageManager::getInstance()->runDispatchLoopUntil (kPollMs);
    }
}

pid_t displayServer = -1;

int onConnectionLost (Display*)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    char what[160] = "the display server is still running";
    int status = 0;
    // A killed server drops its connections a moment before it can be reaped.
    bool ended = false;
    for (int i = 0; i < 50 && displayServer > 0 && ! ended; ++i)
    {
        ended = ::waitpid (displayServer, &status, WNOHANG) == displayServer;
        if (! ended)
            ::usleep (10000);
    }
    if (ended)
    {
        if (WIFSIGNALED (status))
            std::snprintf (what, sizeof (what), "the display server ended by signal %d", WTERMSIG (status));
        else
            std::snprintf (what, sizeof (what), "the display server exited with status %d", WEXITSTATUS (status));
    }
    std::fprintf (stderr, "\n[  FAILED  ] %s%s%s: the connection to the X display was lost (%s); stopping here.\n",
                  test != nullptr ? test->test_suite_name() : "between tests", test != nullptr ? "." : "",
                  test != nullptr ? test->name() : "", what);
    std::fflush (stderr);
    std::fflush (stdout);
    // No return: Xlib would exit() and run destructors of live windows.
    ::_exit (3);
}

// The framework reads its window's place when the window manager reports a
// move. Now and then the report of the final placement never reaches it (seen
// here in 2 of 10 windows: the X server had the window at 101,80 while the
// framework kept 100,60 for good), and every click then lands 20 pixels off.
// The same notice sent once more makes it read the place again.
void askToReadPlace (::Window window)
{
    auto* display = queryDisplay();
    XEvent event {};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.send_event = True;
    event.xconfigure.display = display;
    event.xconfigure.event = window;
    event.xconfigure.window = window;
    XSendEvent (display, window, False, StructureNotifyMask, &event);
    XFlush (display);
}
} // namespace

::testing::AssertionResult waitUntilPlaced (juce::Component& component, int maxMs)
{
    auto* top = component.getTopLevelComponent();
    // First, listed as visible by the window manager (polled through xdotool,
    // as these tests always did: when a program's first window was waited on
    // by the dispatch loop alone, with no child process started meanwhile, it
    // was seen never to start painting, and the presets button, which switches
    // pages at the next paint, seemed dead).
    const auto search = "xdotool search --onlyvisible --name '^" + top->getName() + "$' >/dev/null";
    const auto listed = waitFor ([&] { return std::system (search.toRawUTF8()) == 0; }, maxMs,
                                 [&] { return "the window manager does not list \"" + top->getName() + "\" as visible"; });
    if (! listed)
        return listed;

    ServerWindow last;
    auto serverSteadySince = Clock::now();
    auto lastAsked = Clock::time_point();
    return waitFor (
        [&] {
            const auto window = nativeWindowOf (*top);
            if (window == 0)
                return false;
            const auto now = serverWindow (window);
            if (now.viewable != last.viewable || now.bounds != last.bounds)
                serverSteadySince = Clock::now();
            last = now;
            if (! last.viewable)
                return false;
            if (last.bounds == top->getPeer()->getBounds())
                return true;
            const auto t = Clock::now();
            if (t - serverSteadySince > std::chrono::milliseconds (kStableMs) && t - lastAsked > std::chrono::milliseconds (500))
            {
                std::printf ("window at %s on the X server, %s for the framework: asking it to read its place again\n",
                             last.bounds.toString().toRawUTF8(), top->getPeer()->getBounds().toString().toRawUTF8());
                askToReadPlace (window);
                lastAsked = t;
            }
            return false;
        },
        maxMs,
        [&] {
            auto* peer = top->getPeer();
            return juce::String ("window not placed: the X server shows it ") + (last.viewable ? "viewable" : "unmapped") + " at "
                   + last.bounds.toString() + ", the framework has it at "
                   + (peer != nullptr ? peer->getBounds().toString() : juce::String ("(no window)"));
        });
}

::testing::AssertionResult waitUntilChildShown (juce::Component& window, int width, int height, int maxMs)
{
    auto childShown = [&] {
        auto* display = queryDisplay();
        const auto parent = nativeWindowOf (*window.getTopLevelComponent());
        if (display == nullptr || parent == 0)
            return false;
        // Breadth-first over the window's descendants.
        juce::Array<::Window> pending { parent };
        while (! pending.isEmpty())
        {
            const auto w = pending.removeAndReturn (0);
            ::Window root = 0, up = 0, *children = nullptr;
            unsigned int n = 0;
            if (XQueryTree (display, w, &root, &up, &children, &n) == 0)
                continue;
            for (unsigned int i = 0; i < n; ++i)
                pending.add (children[i]);
            if (children != nullptr)
                XFree (children);
            if (w == parent)
                continue;
            const auto s = serverWindow (w);
            if (s.viewable && s.bounds.getWidth() == width && s.bounds.getHeight() == height)
                return true;
        }
        return false;
    };
    return waitFor (childShown, maxMs, [&] { return "no viewable " + juce::String (width) + "x" + juce::String (height) + " child window"; });
}

void guardXConnection (pid_t serverPid)
{
    displayServer = serverPid;
    XSetIOErrorHandler (onConnectionLost);
}
} // namespace windowtests
