#pragma once
#include "protocol/commonData.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace httplib
{
class Client;
}

// Requests built and posted the way the plug-in's client does, but from any
// thread and without the client's process-wide state or its log lines.
namespace wire
{
struct Credentials
{
    std::string email, encodedPassword;
};

// The framework's parameter escaping, as the plug-in's client sends forms.
std::string formEscape (const std::string& text);

std::vector<std::uint8_t> uploadRequest (const std::vector<std::uint8_t>& image, const PresetMetaData& description);
std::vector<std::uint8_t> listRequest (int offset);
std::vector<std::uint8_t> downloadRequest (const PresetMetaData& wanted);
std::vector<std::uint8_t> deleteRequest (const PresetMetaData& description);

std::string formBody (const std::vector<std::uint8_t>& request, const Credentials& who, const std::string* search);

// One POST to "/synth_request"; the decoded reply, or nothing when no
// answer came (connection refused or broken, HTTP error).
std::unique_ptr<RequestResponse> post (httplib::Client& http, const std::vector<std::uint8_t>& request, const Credentials& who,
                                       const std::string* search = nullptr);

// Every preset the search text finds, all pages.
std::vector<PresetMetaData> listAll (httplib::Client& http, const Credentials& who, const std::string& search);

// A plain TCP connection to 127.0.0.1:port from a chosen loopback address,
// for clients that misbehave on purpose.
class RawConnection
{
public:
    RawConnection (int port, const std::string& fromAddress = "127.0.0.1");
    ~RawConnection();
    RawConnection (const RawConnection&) = delete;
    RawConnection& operator= (const RawConnection&) = delete;

    bool isOpen() const noexcept { return fd >= 0; }
    // A small receive buffer: replies left unread soon fill what the kernels hold.
    void shrinkReceiveBuffer (int bytes);
    // False when the peer has closed or reset the connection.
    bool send (const std::string& bytes);
    // Everything that arrives until the peer closes or the timeout passes.
    std::string receiveUntilClosed (std::chrono::milliseconds timeout);
    // Sends `piece` again and again until `total` bytes went out, the peer
    // stops taking them for `stall`, or it closes; returns the bytes sent.
    std::size_t sendRepeatedly (const std::string& piece, std::size_t total, std::chrono::milliseconds stall);
    // One whole reply (head and Content-Length bytes of body) on a connection
    // kept alive; the empty text when none came within the timeout.
    std::string receiveReply (std::chrono::milliseconds timeout);
    // True when the peer closed (or reset) the connection within the timeout;
    // any bytes it sent first are appended to `received`.
    bool closedByPeerWithin (std::chrono::milliseconds timeout, std::string* received = nullptr);

private:
    int fd = -1;
};

struct HttpAnswer
{
    int status = 0; // 0: no answer
    std::string body;
};

// One HTTP/1.1 exchange over a fresh RawConnection from a chosen loopback
// address ("Connection: close"); body empty for a GET.
HttpAnswer exchangeFrom (int port, const std::string& fromAddress, const std::string& method, const std::string& path,
                         const std::string& body = {}, std::chrono::milliseconds timeout = std::chrono::seconds (30),
                         const std::string& extraHeaders = {});

// A POST to "/synth_request" from a chosen loopback address.
std::unique_ptr<RequestResponse> postFrom (int port, const std::string& fromAddress, const std::vector<std::uint8_t>& request,
                                           const Credentials& who, const std::string* search = nullptr);
} // namespace wire
