#include "ServerOptions.h"

#include <cstdlib>

const char* const kServerUsage =
    "usage:\n"
    "  solvane-preset-server [--port N] [--storage URL] [options]   serve presets\n"
    "  solvane-preset-server [--storage URL] user add EMAIL          create an account; the password is read from standard input\n"
    "  solvane-preset-server [--storage URL] user remove EMAIL       remove an account and its presets\n"
    "      [--give-presets-to OTHER]                                  ...or hand its presets to the account OTHER\n"
    "  solvane-preset-server [--storage URL] user list               list the accounts\n"
    "  solvane-preset-server [--storage URL] check                   check the storage's consistency (after a crash)\n"
    "  solvane-preset-server [--storage URL] import [--author EMAIL] [--private] FILE_OR_DIR...\n"
    "                                                                 import .SolvaneKVPreset files (a preset of the same\n"
    "                                                                 name and author is replaced; bad files are skipped)\n"
    "\n"
    "options:\n"
    "  --port N               port to listen on (default 8888; 0 picks a free one)\n"
    "  --storage URL          sqlite://FILE (default sqlite://presets.db) or postgresql://USER:PASSWORD@HOST:PORT/DATABASE\n"
    "  --bind ADDRESS         address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)\n"
    "  --public-host HOST     host the address lookup page answers (default: the host the client asked)\n"
    "  --rate-limit N         requests per second per client address (default 10; 0 for no limit)\n"
    "  --threads N            worker threads that answer complete requests (storage, passwords; default 8)\n"
    "  --open-registration    an unknown e-mail becomes an account on its first upload\n"
    "  --latest-version N     program version announced to clients (default: this build's)\n"
    "  --rotate-key           replace the server's key pair before serving\n"
    "  --max-connections-per-address N  open connections one client address (IPv6: one /64) may hold (default 16)\n"
    "  --max-connections N    open connections in all (default 1024)\n"
    "  --request-timeout S    seconds a client has to send a whole request, header and body (default 10)\n"
    "  --reply-timeout S      seconds a client has to read a reply (default 10)\n"
    "  --trusted-proxy ADDRESS  take the client address from X-Forwarded-For on connections from this proxy\n"
    "  --log-format text|json one line per event as plain text (default) or as a JSON object\n"
    "  --failure-budget N     wrong passwords a client address, and an account, may send before new\n"
    "                         passwords are refused unchecked; one more every 30 s (default 10)\n"
    "  --preview-workers N    previews rendered at once by this process (default 1; 0 makes none)\n"
    "  --preview-budget S     seconds one preview's render may take before it is given up (default 5)\n"
    "  --help                 this text\n"
    "  --version              the server's version\n";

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
        else if (a == "--version")
            o.showVersion = true;
        else if (a == "--open-registration")
            o.openRegistration = true;
        else if (a == "--rotate-key")
            o.rotateKey = true;
        else if (a == "--private")
            o.importPrivate = true;
        else if (a == "--port" || a == "--storage" || a == "--bind" || a == "--public-host" || a == "--rate-limit"
                 || a == "--threads" || a == "--latest-version" || a == "--give-presets-to" || a == "--log-format"
                 || a == "--max-connections-per-address" || a == "--request-timeout" || a == "--reply-timeout" || a == "--max-connections" || a == "--trusted-proxy" || a == "--failure-budget"
                 || a == "--author" || a == "--preview-workers" || a == "--preview-budget")
        {
            if (! hasValue)
                return fail (a + " needs a value");
            const std::string& v = value();
            if (a == "--port" && ! parseInt (v, 0, 65535, o.http.port))
                return fail ("--port wants a number from 0 to 65535");
            if (a == "--threads" && ! parseInt (v, 1, 256, o.http.workerThreads))
                return fail ("--threads wants a number from 1 to 256");
            if (a == "--latest-version" && ! parseInt (v, 1, 1000000, o.latestProgramVersion))
                return fail ("--latest-version wants a positive number");
            if (a == "--rate-limit" && ! parseRate (v, o.http.requestsPerSecond))
                return fail ("--rate-limit wants a number of requests per second (0 for no limit)");
            if (a == "--max-connections-per-address" && ! parseInt (v, 1, 10000, o.http.maxConnectionsPerAddress))
                return fail ("--max-connections-per-address wants a number from 1 to 10000");
            if (a == "--request-timeout" && (! parseRate (v, o.http.requestTimeoutSeconds) || o.http.requestTimeoutSeconds < 0.1 || o.http.requestTimeoutSeconds > 3600))
                return fail ("--request-timeout wants a number of seconds from 0.1 to 3600");
            if (a == "--max-connections" && ! parseInt (v, 1, 100000, o.http.maxConnections))
                return fail ("--max-connections wants a number from 1 to 100000");
            if (a == "--reply-timeout" && (! parseRate (v, o.http.replyTimeoutSeconds) || o.http.replyTimeoutSeconds < 0.1 || o.http.replyTimeoutSeconds > 3600))
                return fail ("--reply-timeout wants a number of seconds from 0.1 to 3600");
            if (a == "--preview-workers" && ! parseInt (v, 0, 64, o.previewWorkers))
                return fail ("--preview-workers wants a number from 0 to 64");
            if (a == "--preview-budget" && (! parseRate (v, o.previewBudgetSeconds) || o.previewBudgetSeconds < 0.1 || o.previewBudgetSeconds > 600))
                return fail ("--preview-budget wants a number of seconds from 0.1 to 600");
            if (a == "--failure-budget")
            {
                int failures = 0;
                if (! parseInt (v, 1, 1000000, failures))
                    return fail ("--failure-budget wants a positive number of failed password checks");
                o.credentialLimits.perAddress.capacity = failures;
                o.credentialLimits.perAccount.capacity = failures;
            }
            if (a == "--log-format")
            {
                if (v != "text" && v != "json")
                    return fail ("--log-format wants text or json");
                o.jsonLog = v == "json";
            }
            if (a == "--give-presets-to")
                o.heir = v;
            if (a == "--author")
            {
                if (v.empty())
                    return fail ("--author wants an account e-mail");
                o.importAuthor = v;
            }
            if (a == "--trusted-proxy")
                o.http.trustedProxy = v;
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
        const bool valid = (c[0] == "user"
                            && ((c.size() == 3 && (c[1] == "add" || c[1] == "remove")) || (c.size() == 2 && c[1] == "list")))
                           || (c[0] == "check" && c.size() == 1) || (c[0] == "import" && c.size() >= 2);
        if (! valid)
            return fail ("unknown command");
    }
    if (! o.heir.empty() && (o.command.size() != 3 || o.command[1] != "remove"))
        return fail ("--give-presets-to belongs to user remove");
    const bool importing = ! o.command.empty() && o.command[0] == "import";
    if ((! o.importAuthor.empty() || o.importPrivate) && ! importing)
        return fail ("--author and --private belong to import");
    return ParsedOptions { o, {} };
}
