/*
 * Runs a program as a child with posix_spawnp, with its standard input, output and error on pipes.
 * All of the given input is written and closed at once. Two reader threads then gather output and
 * error into strings under one mutex and signal a condition variable. waitForLine blocks on that
 * until a wanted line of the error stream appears, and stop ends the child with SIGTERM, then
 * SIGKILL. run is a one-shot helper, and findFreePort picks a loopback port.
 */
#include "support/ChildProcess.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

ChildProcess::ChildProcess (const std::vector<std::string>& argv, const std::string& standardInput)
{
    int in[2], out[2], err[2];
    if (pipe (in) != 0 || pipe (out) != 0 || pipe (err) != 0)
        throw std::runtime_error ("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, err[1], STDERR_FILENO);
    // Once the three pipe ends are copied onto descriptors 0 to 2, the child closes all six
    // originals. A leftover copy of the input's write end would stop the child's reads from ever
    // reaching end of file.
    for (int fd : { in[0], in[1], out[0], out[1], err[0], err[1] })
        posix_spawn_file_actions_addclose (&actions, fd);

    // The child starts with no blocked signals whatever the test thread had.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none;
    sigemptyset (&none);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    // posix_spawnp searches PATH and returns an error number rather than setting errno, hence
    // strerror (rc).
    const int rc = posix_spawnp (&child, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    // The parent closes the child's ends so its reads see end of file once the child exits.
    close (in[0]);
    close (out[1]);
    close (err[1]);
    if (rc != 0)
    {
        close (in[1]);
        close (out[0]);
        close (err[0]);
        throw std::runtime_error ("cannot start " + argv[0] + ": " + std::strerror (rc));
    }

    // Feed standard input and close it, so a reader sees its end.
    std::size_t written = 0;
    while (written < standardInput.size())
    {
        const ssize_t n = ::write (in[1], standardInput.data() + written, standardInput.size() - written);
        // A partial write is continued, and an error or zero return gives up on the rest of the
        // input.
        if (n <= 0)
            break;
        written += (std::size_t) n;
    }
    close (in[1]);

    // The reader threads capture this, so they must be joined before the object goes; the
    // destructor does so after stop.
    errReader = std::thread ([this, fd = err[0]] { readPipe (fd, true); });
    outReader = std::thread ([this, fd = out[0]] { readPipe (fd, false); });
}

ChildProcess::~ChildProcess()
{
    stop();
    if (errReader.joinable())
        errReader.join();
    if (outReader.joinable())
        outReader.join();
}

void ChildProcess::readPipe (int fd, bool isError)
{
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = ::read (fd, buffer, sizeof buffer);
        // Zero at end of file and -1 on error both end the loop.
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> g (lock);
        (isError ? errText : outText).append (buffer, (std::size_t) n);
        changed.notify_all();
    }
    close (fd);
    std::lock_guard<std::mutex> g (lock);
    // Only the error stream's closing is recorded, because waitForLine watches only the error
    // text.
    if (isError)
        errClosed = true;
    changed.notify_all();
}

std::string ChildProcess::waitForLine (const std::string& needle, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g (lock);
    std::string line;
    // A match counts only once a newline follows it. The line runs from just after the previous
    // newline, or from the start of the text, to that newline.
    auto found = [&] {
        const auto at = errText.find (needle);
        if (at == std::string::npos)
            return false;
        const auto start = errText.rfind ('\n', at);
        const auto end = errText.find ('\n', at);
        if (end == std::string::npos)
            return false; // wait for the whole line
        line = errText.substr (start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
        return true;
    };
    // Returns the empty string on timeout, or when the error stream closes without the needle.
    changed.wait_for (g, timeout, [&] { return found() || errClosed; });
    return line;
}

std::string ChildProcess::errorOutput() const
{
    std::lock_guard<std::mutex> g (lock);
    return errText;
}

std::string ChildProcess::standardOutput() const
{
    std::lock_guard<std::mutex> g (lock);
    return outText;
}

int ChildProcess::wait()
{
    if (! ended && child > 0)
    {
        int s = 0;
        if (waitpid (child, &s, 0) == child)
            status = WIFEXITED (s) ? WEXITSTATUS (s) : -1;
        ended = true;
    }
    return status;
}

int ChildProcess::stop()
{
    if (ended || child <= 0)
        return status;
    kill (child, SIGTERM);
    // The child has 200 checks 50 ms apart, about 10 seconds, to exit on SIGTERM before SIGKILL.
    for (int i = 0; i < 200; ++i)
    {
        int s = 0;
        if (waitpid (child, &s, WNOHANG) == child)
        {
            status = WIFEXITED (s) ? WEXITSTATUS (s) : -1;
            ended = true;
            return status;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    kill (child, SIGKILL);
    return wait();
}

int ChildProcess::run (const std::vector<std::string>& argv, const std::string& standardInput, std::string& output)
{
    ChildProcess p (argv, standardInput);
    const int code = p.wait();
    // Joining both readers first ensures all output has been gathered; the destructor then skips
    // them because they are no longer joinable.
    p.errReader.join();
    p.outReader.join();
    output = p.standardOutput() + p.errorOutput();
    return code;
}

int findFreePort()
{
    // Binding to port 0 on loopback lets the kernel choose a free port, which getsockname reads
    // back before the socket is closed.
    const int fd = socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof address) != 0
        || getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        throw std::runtime_error ("no free port");
    const int port = ntohs (address.sin_port);
    close (fd);
    return port;
}
