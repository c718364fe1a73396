#include "support/XvfbSession.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr auto kStartTimeout = std::chrono::seconds (20);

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
    // Xvfb picks a free display number itself and reports it on a pipe once it
    // accepts connections, so parallel test runs never claim the same one.
    int pipeFds[2];
    if (::pipe (pipeFds) != 0)
    {
        error = "no pipe for Xvfb";
        return;
    }
    const std::string fdText = std::to_string (pipeFds[1]);
    const std::string screen = std::to_string (kScreenWidth) + "x" + std::to_string (kScreenHeight) + "x24";
    // TrueColor as the default visual (-cc 4), as on any desktop: with a
    // DirectColor default the framework's colours come out grey. Without the
    // shared-memory extension the framework paints with plain image requests;
    // with it, a window whose shared-memory completion went missing stopped
    // repainting for good now and then. The server never resets itself when
    // its last client leaves (the readiness probes below come and go).
    const char* xvfbArgs[] = { "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-cc", "4",
                               "-extension", "MIT-SHM", "-nolisten", "tcp", "-noreset", nullptr };
    xvfb = spawn (xvfbArgs);
    ::close (pipeFds[1]);
    if (xvfb <= 0)
    {
        ::close (pipeFds[0]);
        error = "Xvfb could not be started (is the xvfb package installed?)";
        return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;)
    {
        pollfd p { pipeFds[0], POLLIN, 0 };
        if (std::chrono::steady_clock::now() > deadline || ::poll (&p, 1, 100) < 0)
            break;
        char c = 0;
        if ((p.revents & (POLLIN | POLLHUP)) != 0)
        {
            const auto n = ::read (pipeFds[0], &c, 1);
            if (n <= 0 || c == '\n')
                break; // closed (Xvfb missing or failed) or the number is complete
            number += c;
        }
    }
    ::close (pipeFds[0]);
    if (number.empty())
    {
        error = "Xvfb did not come up (is the xvfb package installed?)";
        return;
    }
    displayName = ":" + number;
    ::setenv ("DISPLAY", displayName.c_str(), 1);

    const char* wmArgs[] = { "openbox", "--sm-disable", nullptr };
    windowManager = spawn (wmArgs);
    if (windowManager <= 0)
    {
        error = "openbox could not be started (is the openbox package installed?)";
        return;
    }
    const auto managerDeadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (! windowManagerReady())
    {
        if (! childAlive (windowManager) || std::chrono::steady_clock::now() > managerDeadline)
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
