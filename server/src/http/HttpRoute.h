#pragma once
#include "Log.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One complete request as a route sees it: everything copied out of the
// connection, so a worker thread may read it while the connection waits.
struct HttpRequest
{
    std::string method;
    std::string path;          // without the query
    std::string clientAddress; // the peer, or the address a trusted proxy vouches for
    std::map<std::string, std::string> query;
    std::string host;  // the Host header
    std::string range; // the Range header as sent: only routes that serve media read it
    std::string body;

    // The query parameter's value, or the empty text.
    std::string parameter (const std::string& name) const
    {
        const auto it = query.find (name);
        return it == query.end() ? std::string() : it->second;
    }
};

struct HttpReply
{
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool closeConnection = false;
    // The request's one log line; the front fills in the address and the time.
    RequestLogEntry log;
};

// What one method and path lead to. `onWorker` routes touch the storage or
// check passwords: they run on the worker threads while their connection is
// suspended, never on the threads that move bytes.
struct HttpRoute
{
    std::string method;
    std::string path;
    std::string name; // the request type in the log when the front refuses it
    bool takesBody = false;
    bool onWorker = true;
    std::function<HttpReply (const HttpRequest&)> handle;
};
