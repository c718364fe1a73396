#include "ui/XvfbSession.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int kFirstDisplay = 91, kLastDisplay = 190;
constexpr auto kStartTimeout = std::chrono::seconds (20);

bool exists (const std::string& path)
{
    struct stat st {};
    return ::stat (path.c_str(), &st) == 0;
}

bool childAlive (pid_t pid)
{
    int status = 0;
    return pid > 0 && ::waitpid (pid, &status, WNOHANG) == 0;
}

bool windowManagerReady()
{
    // openbox publishes its (empty) client list on the root window as the last
    // step of taking over the screen.
    return std::system ("xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q '_NET_CLIENT_LIST(WINDOW)'") == 0;
}
} // namespace

pid_t XvfbSession::spawn (const char* const argv[])
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The display goes away with the test, even when the test crashes.
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit (1);
        ::execvp (argv[0], const_cast<char* const*> (argv));
        ::_exit (127);
    }
    return pid;
}

void XvfbSession::stop (pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill (pid, SIGTERM);
    int status = 0;
    ::waitpid (pid, &status, 0);
    pid = -1;
}

XvfbSession::XvfbSession()
{
    // Another test run may claim the same free number at the same moment: when
    // our Xvfb gives up, try the next number.
    for (int number = kFirstDisplay; number <= kLastDisplay && xvfb <= 0; ++number)
    {
        if (exists ("/tmp/.X11-unix/X" + std::to_string (number)) || exists ("/tmp/.X" + std::to_string (number) + "-lock"))
            continue;
        displayName = ":" + std::to_string (number);
        const std::string screen = std::to_string (kScreenWidth) + "x" + std::to_string (kScreenHeight) + "x24";
        // TrueColor as the default visual (-cc 4), as on any desktop: with a
        // DirectColor default the framework's colours come out grey.
        const char* xvfbArgs[] = { "Xvfb", displayName.c_str(), "-screen", "0", screen.c_str(), "-cc", "4", "-nolisten", "tcp", nullptr };
        xvfb = spawn (xvfbArgs);
        if (xvfb <= 0)
        {
            error = "Xvfb could not be started (is the xvfb package installed?)";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        const std::string probe = "xprop -display " + displayName + " -root >/dev/null 2>&1";
        while (std::system (probe.c_str()) != 0)
        {
            if (! childAlive (xvfb))
            {
                xvfb = -1; // lost the race for this number
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                error = "Xvfb did not come up on " + displayName;
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }
    if (xvfb <= 0)
    {
        error = "no X display could be started (is the xvfb package installed?)";
        return;
    }
    ::setenv ("DISPLAY", displayName.c_str(), 1);

    const char* wmArgs[] = { "openbox", "--sm-disable", nullptr };
    windowManager = spawn (wmArgs);
    if (windowManager <= 0)
    {
        error = "openbox could not be started (is the openbox package installed?)";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (! windowManagerReady())
    {
        if (! childAlive (windowManager) || std::chrono::steady_clock::now() > deadline)
        {
            error = "openbox did not take over " + displayName;
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    running = true;
}

XvfbSession::~XvfbSession()
{
    stop (windowManager);
    stop (xvfb);
}
