#pragma once
// A TCP peer on 127.0.0.1 for exchanges the real server never produces: it
// accepts every connection and then either never says a word (a server that
// hangs) or answers each request with fixed bytes. Header-only, so the unit
// tests can use it as well as the end-to-end programs.
#include <juce_core/juce_core.h>

#if ! JUCE_WINDOWS
 #include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class LoopbackPeer
{
public:
    // Given the whole request (head and body), the bytes to send back before
    // hanging up, or nothing to keep that connection open and silent. Without
    // an answer function every connection stays silent until the peer is
    // destroyed.
    using Answer = std::function<std::optional<std::string> (const std::string& request)>;

    explicit LoopbackPeer (Answer answerToGive = nullptr) : answer (std::move (answerToGive))
    {
        if (! listener.createListener (0, "127.0.0.1"))
            return;
        listenPort = listener.getBoundPort();
        worker = std::thread ([this] { serve(); });
    }

    ~LoopbackPeer()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        listener.close();
    }

    int port() const noexcept { return listenPort; }
    std::string url (const std::string& path) const { return "http://127.0.0.1:" + std::to_string (listenPort) + path; }
    int connectionsAccepted() const noexcept { return accepted.load(); }
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> g (lock);
        return received;
    }

    // Waits until at least n connections were accepted; false after the deadline.
    bool waitForConnections (int n, int deadlineMs = 10000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (deadlineMs);
        while (accepted.load() < n)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return true;
    }

private:
    void serve()
    {
        std::vector<std::unique_ptr<juce::StreamingSocket>> open;
        while (! stopping)
        {
            if (listener.waitUntilReady (true, 20) != 1)
                continue;
            std::unique_ptr<juce::StreamingSocket> s (listener.waitForNextConnection());
            if (s == nullptr)
                continue;
            ++accepted;
            if (answer == nullptr)
            {
                open.push_back (std::move (s));
                continue;
            }
            const auto request = readRequest (*s);
            {
                std::lock_guard<std::mutex> g (lock);
                received.push_back (request);
            }
            const auto reply = answer (request);
            if (! reply.has_value())
            {
                open.push_back (std::move (s));
                continue;
            }
            writeAll (*s, *reply);
            s->close();
        }
    }

    void writeAll (juce::StreamingSocket& s, const std::string& bytes)
    {
        std::size_t sent = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (sent < bytes.size() && ! stopping && std::chrono::steady_clock::now() < end)
        {
            if (s.waitUntilReady (false, 20) != 1)
                continue;
            const auto chunk = (int) std::min<std::size_t> (bytes.size() - sent, 65536);
#ifdef MSG_NOSIGNAL
            // A client that stops reading early closes on us: that must end
            // this reply, not raise SIGPIPE in the test program.
            const int n = (int) ::send (s.getRawSocketHandle(), bytes.data() + sent, (size_t) chunk, MSG_NOSIGNAL);
#else
            const int n = s.write (bytes.data() + sent, chunk);
#endif
            if (n < 0)
                return;
            sent += (std::size_t) n;
        }
    }

    std::string readRequest (juce::StreamingSocket& s)
    {
        std::string data;
        std::size_t wanted = std::string::npos;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (! stopping && std::chrono::steady_clock::now() < end && (wanted == std::string::npos || data.size() < wanted))
        {
            if (s.waitUntilReady (true, 20) != 1)
                continue;
            char chunk[16384];
            const int n = s.read (chunk, (int) sizeof chunk, false);
            if (n <= 0)
                break;
            data.append (chunk, (std::size_t) n);
            const auto headEnd = data.find ("\r\n\r\n");
            if (headEnd != std::string::npos && wanted == std::string::npos)
            {
                std::size_t length = 0;
                const auto head = juce::String (data.substr (0, headEnd)).toLowerCase();
                const int at = head.indexOf ("content-length:");
                if (at >= 0)
                    length = (std::size_t) head.substring (at + 15).upToFirstOccurrenceOf ("\r\n", false, false).trim().getLargeIntValue();
                wanted = headEnd + 4 + length;
            }
        }
        return data;
    }

    Answer answer;
    juce::StreamingSocket listener;
    int listenPort = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> accepted { 0 };
    mutable std::mutex lock;
    std::vector<std::string> received;
    std::thread worker;
};
