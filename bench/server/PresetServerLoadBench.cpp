// Load test of the preset server: N clients upload and list concurrently for a
// bounded time, then every preset a client was told was stored is listed and
// downloaded again and compared byte for byte.
//
//   solvane_preset_server_bench [--clients=N] [--seconds=S] [--storage=sqlite|postgresql|both]
//                               [--benchmark_out=FILE]   (a JSON summary, as `make bench` asks)
#include "Percentile.h"
#include "support/PresetFixtures.h"
#include "support/PresetServerProcess.h"
#include "support/TemporaryPostgres.h"
#include "support/WireRequests.h"

#include "protocol/ProgramImage.h"
#include "protocol/Base64.h"
#include "protocol/PasswordEncoding.h"
#include "protocol/commonData.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Command-line settings with their defaults: 8 clients for 20 seconds against both storages. An
// empty jsonOut means no JSON summary is written.
struct Settings
{
    int clients = 8;
    double seconds = 20.0;
    // The storages run in this order, each with its own fresh database and its own server process.
    std::vector<std::string> storages { "sqlite", "postgresql" };
    std::string jsonOut;
};

using wire::formEscape;
using wire::uploadRequest;

// The password here is already encoded with the server's public key, so post sends only that
// encoded form.
struct Credentials
{
    std::string email, encodedPassword;
};

// One request the way the plug-in posts it; the decoded reply, or nothing.
std::unique_ptr<RequestResponse> post (httplib::Client& http, const std::vector<std::uint8_t>& request, const Credentials& who,
                                       const std::string* search)
{
    // Each field is form-escaped because the base64 text and the email may contain characters such
    // as '+', '/', '=' or '@' that have their own meaning in a form body, and a raw '+' would be
    // read as a space.
    std::string body = "requestData=" + formEscape (base64::encode (request.data(), request.size())) + "&email="
                       + formEscape (who.email) + "&password=" + formEscape (who.encodedPassword);
    // A null search leaves the field out entirely. Uploads and downloads pass null, and listings
    // pass the client's name prefix.
    if (search != nullptr)
        body += "&search=" + formEscape (*search);
    body += "&version=1.3";
    const auto res = http.Post ("/synth_request", body, "application/x-www-form-urlencoded");
    // A transport error and a non-200 status both give null, which callers count as a failure or a
    // lost preset. A 200 reply can still carry the wrong response type, so callers check that
    // separately.
    if (! res || res->status != 200)
        return nullptr;
    const auto bytes = base64::decode (res->body);
    return requestResponseFromBuffer (bytes.data(), bytes.size());
}

// Fixed width plus a trailing space: client 7 gives "load 007 ". One client's prefix is then never
// the start of another client's names, as "load 001 " is not the start of "load 010 3".
std::string clientPrefix (int k)
{
    char text[32];
    std::snprintf (text, sizeof text, "load %03d ", k);
    return text;
}

// Deterministic, so verification can rebuild the exact image that was uploaded. For example,
// client 2 and index 5 give 2000011, and pairs stay distinct while the index is below 1000003.
unsigned seedFor (int client, int index)
{
    return 1000003u * (unsigned) client + (unsigned) index;
}

// Request durations in milliseconds, one sample per request, kept apart by request kind.
struct Latencies
{
    std::vector<double> upload, list;
    // Appends the other's samples. This is used only after the worker threads have joined, so no
    // locking is needed.
    void add (const Latencies& other)
    {
        upload.insert (upload.end(), other.upload.begin(), other.upload.end());
        list.insert (list.end(), other.list.begin(), other.list.end());
    }
};

// The tallies of one storage run. The counts from stored onward are filled in by verification,
// after the timed phase.
struct Result
{
    std::string storage;
    int clients = 0;
    double seconds = 0;
    std::size_t uploads = 0, lists = 0, failures = 0;
    Latencies latencies;
    // Lost covers both a stored name missing from the listing and a failed download. Unexpected
    // counts listed names that no acknowledged upload produced.
    std::size_t stored = 0, verified = 0, lost = 0, corrupted = 0, unexpected = 0;
};

// Each worker thread writes only its own ClientOutcome.
struct ClientOutcome
{
    // Only uploads answered with OK_RESPONSE are recorded here, and verification expects each of
    // them to be listed and downloadable.
    std::vector<int> storedIndices;
    Latencies latencies;
    std::size_t failures = 0;
};

// Alternates uploads and list pages until the deadline. A request already in flight at the
// deadline still finishes, so a client can run slightly past it.
ClientOutcome runClient (int port, int k, const Credentials& who, Clock::time_point deadline)
{
    ClientOutcome outcome;
    httplib::Client http ("127.0.0.1", port);
    http.set_keep_alive (true);
    http.set_tcp_nodelay (true);
    // Seeded per client, so the sequence of random list offsets differs between clients.
    std::mt19937 rng ((unsigned) k);
    const std::string prefix = clientPrefix (k);

    for (int step = 0; Clock::now() < deadline; ++step)
    {
        // Step 0 uploads, steps 1 and 2 list, step 3 uploads, and so on.
        const bool isUpload = step % 3 == 0; // one upload for every two list pages
        const auto start = Clock::now();
        if (isUpload)
        {
            // Both stored uploads and every failure, list failures included, raise this count, so
            // no upload ever reuses an index. For example, after 3 stored uploads and 1 failure
            // the next name is "load 007 4".
            const int index = (int) outcome.storedIndices.size() + (int) outcome.failures;
            const auto image = makeValidImage (seedFor (k, index));
            // The fourth argument cycles through 1, 2, 4, 8 and 16 as the index grows.
            const PresetMetaData d = describeUpload (prefix + std::to_string (index), who.email, "load test", 1 << (index % 5), true);
            const auto reply = post (http, uploadRequest (image, d), who, nullptr);
            // The time is recorded whether or not the upload succeeded.
            outcome.latencies.upload.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
            if (reply != nullptr && reply->type == OK_RESPONSE)
                outcome.storedIndices.push_back (index);
            else
                ++outcome.failures;
        }
        else
        {
            PresetMetaData search = makeEmptyPresetMetaData();
            // The page count is one more than the number of full pages of stored presets. With
            // nothing stored, the offset is always 0. Once exactly one page's worth is stored, the
            // second page may come back empty.
            const int pages = (int) outcome.storedIndices.size() / kPresetsPerListPage + 1;
            search.listOffset = (int) (rng() % (unsigned) pages) * kPresetsPerListPage;
            const auto request = buildRequestBytes (LIST_PRESETS, "", 0, &search);
            // Searching by the prefix confines the listing to this client's own presets.
            const auto reply = post (http, *request, who, &prefix);
            outcome.latencies.list.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
            // Only the reply type is checked here. The listed contents are checked later, in
            // verifyClient.
            if (reply == nullptr || reply->type != LIST_PRESETS_RESPONSE)
                ++outcome.failures;
        }
    }
    return outcome;
}

// Lists everything the client stored and downloads it again.
void verifyClient (int port, int k, const Credentials& who, const ClientOutcome& outcome, Result& result)
{
    // Runs after every worker has joined, so none of these requests count toward the timings.
    httplib::Client http ("127.0.0.1", port);
    const std::string prefix = clientPrefix (k);
    std::map<std::string, PresetMetaData> listed;
    // Pages through the listing until a page comes back shorter than a full page. When the last
    // page is exactly full, one more request returns an empty page and ends the loop.
    for (int offset = 0;; offset += kPresetsPerListPage)
    {
        PresetMetaData search = makeEmptyPresetMetaData();
        search.listOffset = offset;
        const auto reply = post (http, *buildRequestBytes (LIST_PRESETS, "", 0, &search), who, &prefix);
        const auto page = interpretListReply (reply.get());
        for (const auto& m : page)
            listed[fieldText (m.name)] = m;
        if (page.size() < (std::size_t) kPresetsPerListPage)
            break;
    }

    // The names this client was told were stored. It is used afterwards to find listed names that
    // were never acknowledged.
    std::set<std::string> expected;
    for (const int index : outcome.storedIndices)
    {
        const std::string name = prefix + std::to_string (index);
        expected.insert (name);
        ++result.stored;
        const auto it = listed.find (name);
        // A stored name missing from the listing counts as lost, with no download attempted.
        if (it == listed.end())
        {
            ++result.lost;
            continue;
        }
        // Downloads by the metadata exactly as the listing returned it.
        const auto reply = post (http, *buildRequestBytes (DOWNLOAD_PRESET, nullptr, 0, &it->second), who, nullptr);
        if (reply == nullptr || reply->type != DOWNLOAD_PRESET_RESPONSE)
            ++result.lost;
        else if (reply->data != makeValidImage (seedFor (k, index)))
            ++result.corrupted;
        else
            ++result.verified;
    }
    // A listed name that is not in the expected set, for example an upload the server kept
    // although its reply never arrived, counts as unexpected.
    for (const auto& [name, m] : listed)
        if (expected.count (name) == 0)
            ++result.unexpected;
}

// Runs one storage end to end: accounts, server start, warm-up, the timed load, tallies,
// verification, then shutdown.
Result runStorage (const std::string& storage, const Settings& settings)
{
    Result result;
    result.storage = storage;
    result.clients = settings.clients;

    // Declared before the server, so the server object is destroyed first and the temporary
    // database outlives it.
    std::unique_ptr<TemporaryPostgres> postgres;
    std::string folder;
    std::string url;
    if (storage == "postgresql")
    {
        postgres = std::make_unique<TemporaryPostgres>();
        url = postgres->url();
    }
    else
    {
        // mkdtemp fills in the XXXXXX in place, and the folder is removed after a normal return.
        char name[] = "/tmp/solvane-load-XXXXXX";
        if (mkdtemp (name) == nullptr)
            throw std::runtime_error ("no temporary folder");
        folder = name;
        url = "sqlite://" + folder + "/presets.db";
    }

    std::fprintf (stderr, "[%s] creating %d accounts\n", storage.c_str(), settings.clients);
    std::vector<std::string> passwords;
    for (int k = 0; k < settings.clients; ++k)
    {
        passwords.push_back ("load password " + std::to_string (k));
        // Accounts are written straight into the storage before the server starts.
        PresetServerProcess::addUser (url, "load" + std::to_string (k) + "@example.org", passwords.back());
    }

    // At least 8 server threads, and one per client when there are more clients.
    const int threads = std::max (8, settings.clients);
    // Every client comes from 127.0.0.1: let all of them (and the key page) connect at once.
    PresetServerProcess server (url, { "--rate-limit", "0", "--threads", std::to_string (threads), "--max-connections-per-address",
                                       std::to_string (settings.clients + 2) });
    httplib::Client keyPage ("127.0.0.1", server.port());
    const auto key = keyPage.Get ("/public_key");
    if (! key || key->status != 200)
        throw std::runtime_error ("no public key");

    std::vector<Credentials> who;
    // Every password is encoded with the one key fetched above.
    for (int k = 0; k < settings.clients; ++k)
        who.push_back ({ "load" + std::to_string (k) + "@example.org", presetservice::encodePasswordWithKey (passwords[(std::size_t) k], key->body) });

    // Each client's first request proves its password, a deliberately slow
    // check the server runs only a few at a time: done before the clock starts.
    for (int k = 0; k < settings.clients; ++k)
    {
        // A fresh connection for each client's warm-up request. If any client fails it, the whole
        // run is abandoned.
        httplib::Client http ("127.0.0.1", server.port());
        const std::string prefix = clientPrefix (k);
        PresetMetaData search = makeEmptyPresetMetaData();
        if (post (http, *buildRequestBytes (LIST_PRESETS, "", 0, &search), who[(std::size_t) k], &prefix) == nullptr)
            throw std::runtime_error ("client " + std::to_string (k) + " cannot list");
    }

    std::fprintf (stderr, "[%s] %d clients for %.0f s\n", storage.c_str(), settings.clients, settings.seconds);
    const auto start = Clock::now();
    // Converts the fractional seconds into the clock's own duration type.
    const auto deadline = start + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (settings.seconds));
    // Sized up front so each thread writes only its own slot and the vector never reallocates
    // while the threads run.
    std::vector<ClientOutcome> outcomes ((std::size_t) settings.clients);
    {
        std::vector<std::thread> workers;
        for (int k = 0; k < settings.clients; ++k)
            workers.emplace_back ([&, k] { outcomes[(std::size_t) k] = runClient (server.port(), k, who[(std::size_t) k], deadline); });
        for (auto& t : workers)
            t.join();
    }
    // Measured rather than taken from the settings, because the requests in flight at the deadline
    // run a little past it.
    result.seconds = std::chrono::duration<double> (Clock::now() - start).count();

    for (const auto& o : outcomes)
    {
        result.latencies.add (o.latencies);
        result.failures += o.failures;
    }
    // Every request adds exactly one latency sample, so the sample counts are the request counts.
    result.uploads = result.latencies.upload.size();
    result.lists = result.latencies.list.size();

    std::fprintf (stderr, "[%s] verifying\n", storage.c_str());
    // Verification runs one client at a time, after the load has stopped.
    for (int k = 0; k < settings.clients; ++k)
        verifyClient (server.port(), k, who[(std::size_t) k], outcomes[(std::size_t) k], result);

    server.stop();
    if (! folder.empty())
        std::filesystem::remove_all (folder);
    return result;
}

void print (const Result& r)
{
    // Requests per second use the measured seconds, which are always positive because the loop
    // runs for at least one second.
    const double total = (double) (r.uploads + r.lists);
    std::printf ("storage %-10s clients %d, %.1f s: %zu requests, %.0f requests/s (%zu uploads, %zu lists, %zu failed)\n",
                 r.storage.c_str(), r.clients, r.seconds, r.uploads + r.lists, total / r.seconds, r.uploads, r.lists, r.failures);
    // Percentile 100 is the maximum: ceil(1.0 * n) - 1 = n - 1.
    for (const auto& [label, v] : { std::pair<const char*, const std::vector<double>*> { "upload", &r.latencies.upload },
                                    { "list", &r.latencies.list } })
        std::printf ("  %-6s latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", label, percentile (*v, 50), percentile (*v, 90),
                     percentile (*v, 99), percentile (*v, 100));
    std::printf ("  stored %zu presets: %zu verified byte for byte, %zu lost, %zu corrupted, %zu unexpected\n", r.stored, r.verified,
                 r.lost, r.corrupted, r.unexpected);
}

void writeJson (const std::string& path, const std::vector<Result>& results)
{
    std::ofstream out (path);
    // Writes a summary with a context object and a benchmarks array, one entry per storage.
    out << "{\n  \"context\": {\"name\": \"preset server load test\"},\n  \"benchmarks\": [\n";
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        const auto& r = results[i];
        char line[1024];
        // The iterations field reports the total request count, and real_time reports the measured
        // seconds. Every entry except the last ends with a comma.
        std::snprintf (line, sizeof line,
                       "    {\"name\": \"load/%s/clients:%d\", \"run_type\": \"iteration\", \"iterations\": %zu, \"real_time\": %.3f,"
                       " \"time_unit\": \"s\", \"requests_per_second\": %.1f, \"upload_p50_ms\": %.3f, \"upload_p99_ms\": %.3f,"
                       " \"list_p50_ms\": %.3f, \"list_p99_ms\": %.3f, \"failures\": %zu, \"stored\": %zu, \"verified\": %zu,"
                       " \"lost\": %zu, \"corrupted\": %zu}%s\n",
                       r.storage.c_str(), r.clients, r.uploads + r.lists, r.seconds, (double) (r.uploads + r.lists) / r.seconds,
                       percentile (r.latencies.upload, 50), percentile (r.latencies.upload, 99), percentile (r.latencies.list, 50),
                       percentile (r.latencies.list, 99), r.failures, r.stored, r.verified, r.lost, r.corrupted,
                       i + 1 < results.size() ? "," : "");
        out << line;
    }
    out << "  ]\n}\n";
}

bool startsWith (const std::string& s, const std::string& prefix)
{
    // compare compares at most prefix.size() characters of s. A shorter s matches only if it
    // equals the prefix.
    return s.compare (0, prefix.size(), prefix) == 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN); // a refused or broken connection must not end the run
    Settings settings;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // The offset 10 is the length of "--clients=". Unparsable text reads as 0 and is raised to
        // 1.
        if (startsWith (a, "--clients="))
            settings.clients = std::max (1, std::atoi (a.c_str() + 10));
        else if (startsWith (a, "--seconds="))
            settings.seconds = std::max (1.0, std::atof (a.c_str() + 10));
        else if (a == "--storage=sqlite" || a == "--storage=postgresql")
            settings.storages = { a.substr (10) };
        else if (a == "--storage=both")
            settings.storages = { "sqlite", "postgresql" };
        else if (startsWith (a, "--benchmark_out="))
            settings.jsonOut = a.substr (16);
        else if (startsWith (a, "--benchmark_"))
            continue; // other options of the benchmark runner do not apply
        else
        {
            std::fprintf (stderr, "usage: %s [--clients=N] [--seconds=S] [--storage=sqlite|postgresql|both] [--benchmark_out=FILE]\n", argv[0]);
            return 2;
        }
    }

    std::vector<Result> results;
    // Stays true only if every storage keeps every acknowledged preset intact.
    bool intact = true;
    try
    {
        for (const auto& storage : settings.storages)
        {
            // The storages run one after another. An exception abandons the storages still to run
            // and skips the JSON file.
            results.push_back (runStorage (storage, settings));
            print (results.back());
            const auto& r = results.back();
            intact = intact && r.lost == 0 && r.corrupted == 0 && r.unexpected == 0 && r.verified == r.stored;
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "load test failed: %s\n", e.what());
        return 1;
    }
    // The JSON file is written even when presets were lost, so a failing run still leaves its
    // numbers.
    if (! settings.jsonOut.empty())
        writeJson (settings.jsonOut, results);
    if (! intact)
        std::printf ("STORED PRESETS WERE LOST OR CORRUPTED\n");
    // The exit status reflects preset integrity only. Failed requests during the load do not
    // change it.
    return intact ? 0 : 1;
}
