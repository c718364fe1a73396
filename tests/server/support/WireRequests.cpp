/*
 * Builds the binary requests of the preset protocol, wraps them as Base64 in a form body and posts
 * them, either through an httplib client or over a hand-made socket. Upload and delete append the
 * raw bytes of a PresetMetaData after a header record; list and download go through
 * buildRequestBytes. RawConnection gives tests low-level control: a chosen loopback source
 * address, partial sends, stalls, and reading until the peer closes or one whole reply arrives.
 * exchangeFrom and postFrom use one fresh connection per request.
 */
#include "WireRequests.h"

#include "protocol/Base64.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

namespace wire
{
std::string formEscape (const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : s)
    {
        const auto u = static_cast<unsigned char> (c);
        // The cast keeps isalnum defined for bytes above 127 and the hex indices in 0 to 15; e.g.
        // a space becomes %20 and '@' becomes %40.
        if (std::isalnum (u) || c == '_' || c == '-' || c == '.' || c == '~')
            out += c;
        else
        {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

std::vector<std::uint8_t> uploadRequest (const std::vector<std::uint8_t>& image, const PresetMetaData& description)
{
    // Built from the header record directly: the client's builder prints a log line per upload.
    std::vector<std::uint8_t> bytes = makeReply (UPLOAD_PRESET, image.data(), image.size())->toBytes();
    // The metadata struct is copied byte for byte, so the request follows its in-memory layout,
    // including any padding.
    const auto* d = reinterpret_cast<const std::uint8_t*> (&description);
    bytes.insert (bytes.end(), d, d + sizeof description);
    return bytes;
}

std::vector<std::uint8_t> listRequest (int offset)
{
    PresetMetaData search = makeEmptyPresetMetaData();
    // Only listOffset differs from the empty record; the search text travels as its own form
    // field.
    search.listOffset = offset;
    return *buildRequestBytes (LIST_PRESETS, "", 0, &search);
}

std::vector<std::uint8_t> downloadRequest (const PresetMetaData& wanted)
{
    return *buildRequestBytes (DOWNLOAD_PRESET, nullptr, 0, &wanted);
}

std::vector<std::uint8_t> deleteRequest (const PresetMetaData& description)
{
    std::vector<std::uint8_t> bytes = makeReply (DELETE_PRESET, nullptr, 0)->toBytes();
    const auto* d = reinterpret_cast<const std::uint8_t*> (&description);
    bytes.insert (bytes.end(), d, d + sizeof description);
    return bytes;
}

std::string formBody (const std::vector<std::uint8_t>& request, const Credentials& who, const std::string* search)
{
    // Escaping comes after Base64 because its '+', '/' and '=' would otherwise be changed by a
    // form decoder.
    std::string body = "requestData=" + formEscape (base64::encode (request.data(), request.size())) + "&email=" + formEscape (who.email)
                       + "&password=" + formEscape (who.encodedPassword);
    if (search != nullptr)
        body += "&search=" + formEscape (*search);
    return body + "&version=1.3";
}

std::unique_ptr<RequestResponse> post (httplib::Client& http, const std::vector<std::uint8_t>& request, const Credentials& who,
                                       const std::string* search)
{
    const auto res = http.Post ("/synth_request", formBody (request, who, search), "application/x-www-form-urlencoded");
    // A failed connection and any non-200 status both give null.
    if (! res || res->status != 200)
        return nullptr;
    const auto bytes = base64::decode (res->body);
    return requestResponseFromBuffer (bytes.data(), bytes.size());
}

std::vector<PresetMetaData> listAll (httplib::Client& http, const Credentials& who, const std::string& search)
{
    std::vector<PresetMetaData> all;
    for (int offset = 0;; offset += kPresetsPerListPage)
    {
        const auto reply = post (http, listRequest (offset), who, &search);
        const auto page = interpretListReply (reply.get());
        all.insert (all.end(), page.begin(), page.end());
        // A page shorter than kPresetsPerListPage ends the listing; a full last page costs one
        // more request.
        if (page.size() < (std::size_t) kPresetsPerListPage)
            return all;
    }
}

RawConnection::RawConnection (int port, const std::string& fromAddress)
{
    fd = ::socket (AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    // Binding fromAddress makes the server see it as the client's address; the zero port lets the
    // kernel pick the source port.
    inet_pton (AF_INET, fromAddress.c_str(), &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons ((std::uint16_t) port);
    inet_pton (AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind (fd, reinterpret_cast<sockaddr*> (&local), sizeof local) != 0
        || ::connect (fd, reinterpret_cast<sockaddr*> (&remote), sizeof remote) != 0)
    {
        ::close (fd);
        fd = -1;
    }
}

void RawConnection::shrinkReceiveBuffer (int bytes)
{
    if (fd >= 0)
        setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

RawConnection::~RawConnection()
{
    if (fd >= 0)
        ::close (fd);
}

bool RawConnection::send (const std::string& bytes)
{
    std::size_t sent = 0;
    while (fd >= 0 && sent < bytes.size())
    {
        // MSG_NOSIGNAL turns a send on a closed connection into an error instead of SIGPIPE, which
        // would end the test process.
        const ssize_t n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (std::size_t) n;
    }
    return fd >= 0;
}

bool RawConnection::closedByPeerWithin (std::chrono::milliseconds timeout, std::string* received)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (fd >= 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        pollfd p { fd, POLLIN, 0 };
        // What has already arrived is read even when the time is up.
        if (poll (&p, 1, (int) std::max<long long> (0, left)) <= 0)
        {
            // poll gave nothing or failed: give up only once the deadline has passed, otherwise
            // poll again, so one final zero-wait poll reads what is already there.
            if (left <= 0)
                return false;
            continue;
        }
        const ssize_t n = ::recv (fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative result a reset or error; both count as closed by
        // the peer.
        if (n <= 0)
            return true;
        if (received != nullptr)
            received->append (buffer, (std::size_t) n);
    }
    return true;
}

std::size_t RawConnection::sendRepeatedly (const std::string& piece, std::size_t total, std::chrono::milliseconds stall)
{
    std::size_t sent = 0;
    while (fd >= 0 && sent < total)
    {
        pollfd p { fd, POLLOUT, 0 };
        if (poll (&p, 1, (int) stall.count()) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0)
            break;
        // The position in piece follows the total sent, so a partial send resumes mid-piece; e.g.
        // with a 10-byte piece and 23 bytes sent, the next send starts at offset 3 and sends at
        // most 7.
        const std::size_t offset = sent % piece.size();
        // MSG_DONTWAIT keeps send from blocking after poll; EAGAIN loops back to poll, so stall
        // bounds every wait.
        const ssize_t n = ::send (fd, piece.data() + offset, std::min (piece.size() - offset, total - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        sent += (std::size_t) n;
    }
    return sent;
}

std::string RawConnection::receiveReply (std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string received;
    char buffer[4096];
    while (fd >= 0)
    {
        const auto headEnd = received.find ("\r\n\r\n");
        if (headEnd != std::string::npos)
        {
            const auto lengthAt = received.find ("Content-Length: ");
            // Content-Length counts only inside the head and only in this exact spelling; missing
            // means an empty body. The 16 skips the name and its space, e.g. "Content-Length: 42"
            // needs 42 bytes after the blank line.
            const std::size_t length = lengthAt == std::string::npos || lengthAt > headEnd ? 0 : std::stoul (received.substr (lengthAt + 16));
            if (received.size() >= headEnd + 4 + length)
                return received;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        pollfd p { fd, POLLIN, 0 };
        // A timeout, close or error before the reply is whole returns the empty text and drops the
        // partial reply.
        if (left <= 0 || poll (&p, 1, (int) left) <= 0)
            return {};
        const ssize_t n = ::recv (fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        received.append (buffer, (std::size_t) n);
    }
    return {};
}

std::string RawConnection::receiveUntilClosed (std::chrono::milliseconds timeout)
{
    std::string received;
    closedByPeerWithin (timeout, &received);
    return received;
}
HttpAnswer exchangeFrom (int port, const std::string& fromAddress, const std::string& method, const std::string& path,
                         const std::string& body, std::chrono::milliseconds timeout, const std::string& extraHeaders)
{
    RawConnection connection (port, fromAddress);
    HttpAnswer answer;
    // Connection: close makes the server end the connection after its reply, which
    // receiveUntilClosed waits for; extraHeaders goes in verbatim, so each of its headers needs
    // its own CRLF.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders;
    if (method == "POST")
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string (body.size()) + "\r\n";
    request += "\r\n" + body;
    if (! connection.isOpen() || ! connection.send (request))
        return answer;
    const std::string text = connection.receiveUntilClosed (timeout);
    const auto headEnd = text.find ("\r\n\r\n");
    // Anything but an HTTP/1.1 status line with a complete head leaves status 0, meaning no
    // answer.
    if (text.compare (0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos)
        return answer;
    // atoi reads the digits after the prefix, e.g. "HTTP/1.1 404 Not Found" gives 404.
    answer.status = std::atoi (text.c_str() + 9);
    answer.body = text.substr (headEnd + 4);
    return answer;
}

std::unique_ptr<RequestResponse> postFrom (int port, const std::string& fromAddress, const std::vector<std::uint8_t>& request,
                                           const Credentials& who, const std::string* search)
{
    // The same form body and decoding as post, but from fromAddress, so tests can act as several
    // client addresses on loopback.
    const HttpAnswer answer = exchangeFrom (port, fromAddress, "POST", "/synth_request", formBody (request, who, search));
    if (answer.status != 200)
        return nullptr;
    const auto bytes = base64::decode (answer.body);
    return requestResponseFromBuffer (bytes.data(), bytes.size());
}
} // namespace wire
