#include "ServerOptions.h"

#include <cstdlib>

const char* const kServerUsage =
    "usage:\n"
    "  solvane-preset-server [--port N] [--storage URL] [options]   serve presets\n"
    "  solvane-preset-server [--storage URL] user add EMAIL          create an account; the password is read from standard input\n"
    "  solvane-preset-server [--storage URL] user remove EMAIL       remove an account (its presets stay)\n"
    "  solvane-preset-server [--storage URL] user list               list the accounts\n"
    "\n"
    "options:\n"
    "  --port N               port to listen on (default 8888; 0 picks a free one)\n"
    "  --storage URL          sqlite://FILE (default sqlite://presets.db) or postgresql://USER:PASSWORD@HOST:PORT/DATABASE\n"
    "  --bind ADDRESS         address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)\n"
    "  --public-host HOST     host the address lookup page answers (default: the host the client asked)\n"
    "  --rate-limit N         requests per second per client address (default 10; 0 for no limit)\n"
    "  --threads N            request threads (default 8)\n"
    "  --open-registration    an unknown e-mail becomes an account on its first upload\n"
    "  --latest-version N     program version announced to clients (default: this build's)\n"
    "  --rotate-key           replace the server's key pair before serving\n"
    "  --help                 this text\n";

namespace
{
bool parseInt (const std::string& text, int low, int high, int& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol (text.c_str(), &end, 10);
    if (*end != 0 || v < low || v > high)
        return false;
    out = (int) v;
    return true;
}

bool parseRate (const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod (text.c_str(), &end);
    if (*end != 0 || ! (v >= 0.0) || v > 1.0e6)
        return false;
    out = v;
    return true;
}
} // namespace

ParsedOptions parseServerOptions (const std::vector<std::string>& arguments)
{
    ServerOptions o;
    auto fail = [] (const std::string& text) { return ParsedOptions { std::nullopt, text }; };

    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        auto value = [&]() -> const std::string& { return arguments[++i]; };

        if (a == "--help" || a == "-h")
            o.showHelp = true;
        else if (a == "--open-registration")
            o.openRegistration = true;
        else if (a == "--rotate-key")
            o.rotateKey = true;
        else if (a == "--port" || a == "--storage" || a == "--bind" || a == "--public-host" || a == "--rate-limit"
                 || a == "--threads" || a == "--latest-version")
        {
            if (! hasValue)
                return fail (a + " needs a value");
            const std::string& v = value();
            if (a == "--port" && ! parseInt (v, 0, 65535, o.http.port))
                return fail ("--port wants a number from 0 to 65535");
            if (a == "--threads" && ! parseInt (v, 1, 256, o.http.threads))
                return fail ("--threads wants a number from 1 to 256");
            if (a == "--latest-version" && ! parseInt (v, 1, 1000000, o.latestProgramVersion))
                return fail ("--latest-version wants a positive number");
            if (a == "--rate-limit" && ! parseRate (v, o.http.requestsPerSecond))
                return fail ("--rate-limit wants a number of requests per second (0 for no limit)");
            if (a == "--storage")
                o.storage = v;
            if (a == "--bind")
                o.http.bindAddress = v;
            if (a == "--public-host")
                o.http.publicHost = v;
        }
        else if (a.size() > 1 && a[0] == '-')
            return fail ("unknown option " + a);
        else
            o.command.push_back (a);
    }

    if (! o.command.empty())
    {
        const auto& c = o.command;
        const bool valid = c[0] == "user"
                        && ((c.size() == 3 && (c[1] == "add" || c[1] == "remove")) || (c.size() == 2 && c[1] == "list"));
        if (! valid)
            return fail ("unknown command");
    }
    return ParsedOptions { o, {} };
}
