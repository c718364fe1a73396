// A wrong-password flood against the real server: attackers on several
// loopback addresses send list requests with well-formed but wrong passwords
// (a new guess each time, so nothing can be answered from memory), several at
// a time, while an honest account lists, downloads and uploads. Reports the
// server's peak memory, the flood's request times, the honest account's
// latency percentiles, and checks the honest uploads byte for byte.
//
//   solvane_preset_flood_bench [--wrong=N] [--addresses=N] [--concurrency=N] [--storage=sqlite|postgresql]
//                              [--server=PATH] [--benchmark_out=FILE]
#include "Percentile.h"
#include "support/PresetFixtures.h"
#include "support/PresetServerProcess.h"
#include "support/TemporaryPostgres.h"
#include "support/WireRequests.h"

#include "protocol/PasswordEncoding.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Defaults: 200 wrong-password requests from 4 source addresses, 8 in flight at once, on SQLite.
struct Settings
{
    int wrong = 200;
    int addresses = 4;
    int concurrency = 8;
    std::string storage = "sqlite";
    std::string jsonOut;
};

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Peak resident memory of a process in MB (VmHWM), or -1.
double peakMegabytes (pid_t pid)
{
    // Reads the Linux process status file. VmHWM is given in kB, so a line such as "VmHWM:  51200
    // kB" yields 50.0. If the file cannot be read or the line is missing, the result is -1.
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atof (line.c_str() + 6) / 1024.0;
    return -1.0;
}

struct Result
{
    double baselineMb = 0, peakMb = 0;
    // The honestDuringFlood samples are the subset of honest samples whose requests finished
    // before the flood ended.
    std::vector<double> flood, honest, honestDuringFlood;
    // Counts flood requests that got no decoded reply at all.
    std::size_t floodUnanswered = 0;
    std::size_t honestRequests = 0, honestFailures = 0;
    std::size_t uploaded = 0, verified = 0, lost = 0;
    double floodSeconds = 0;
};

Result run (const Settings& settings)
{
    Result result;
    std::unique_ptr<TemporaryPostgres> postgres;
    std::string folder, url;
    if (settings.storage == "postgresql")
    {
        postgres = std::make_unique<TemporaryPostgres>();
        url = postgres->url();
    }
    else
    {
        char name[] = "/tmp/solvane-flood-XXXXXX";
        if (mkdtemp (name) == nullptr)
            throw std::runtime_error ("no temporary folder");
        folder = name;
        url = "sqlite://" + folder + "/presets.db";
    }

    const std::string honestEmail = "honest@example.org", honestPassword = "honest password";
    PresetServerProcess::addUser (url, honestEmail, honestPassword);
    std::vector<std::string> victims;
    // Four extra accounts are added, and with the honest one that makes five targets for the wrong
    // guesses.
    for (int i = 0; i < 4; ++i)
    {
        victims.push_back ("victim" + std::to_string (i) + "@example.org");
        PresetServerProcess::addUser (url, victims.back(), "victim password " + std::to_string (i));
    }
    victims.push_back (honestEmail); // the honest account is attacked too

    // Started with no options, unlike the load test, so the server's default limits stay in force.
    PresetServerProcess server (url);
    httplib::Client keyPage ("127.0.0.1", server.port());
    const auto key = keyPage.Get ("/public_key");
    if (! key || key->status != 200)
        throw std::runtime_error ("no public key");
    const wire::Credentials honest { honestEmail, presetservice::encodePasswordWithKey (honestPassword, key->body) };

    // The honest client's first request proves its password; everything after is the steady state.
    httplib::Client http ("127.0.0.1", server.port());
    http.set_keep_alive (true);
    http.set_tcp_nodelay (true); // as the plug-in's curl does: no wait for a delayed acknowledgement
    // Allows up to 60 seconds for a reply before the honest request counts as failed.
    http.set_read_timeout (60, 0);
    std::vector<std::pair<std::string, unsigned>> stored;
    // Five presets are stored before the flood (seeds 0 to 4), so download steps have something to
    // fetch from the first step on.
    for (int i = 0; i < 5; ++i)
    {
        const std::string name = "honest " + std::to_string (i);
        const auto reply = wire::post (http, wire::uploadRequest (makeValidImage ((unsigned) i), describeUpload (name, honestEmail, "", 1, i % 2 == 0)), honest);
        if (reply == nullptr || reply->type != OK_RESPONSE)
            throw std::runtime_error ("the honest account cannot upload");
        stored.emplace_back (name, (unsigned) i);
    }
    // This baseline is taken after the warm-up uploads, so it already includes their memory.
    result.baselineMb = peakMegabytes (server.pid());

    std::fprintf (stderr, "[flood] %d wrong-password lists from %d addresses, %d at a time\n", settings.wrong, settings.addresses,
                  settings.concurrency);
    // A shared counter hands out request numbers. Each thread takes next++ until the count reaches
    // wrong, so exactly wrong requests are sent, however many threads there are.
    std::atomic<int> next { 0 };
    std::atomic<bool> floodOver { false };
    std::mutex lock;
    const auto floodStart = Clock::now();
    std::vector<std::thread> attackers;
    for (int t = 0; t < settings.concurrency; ++t)
        attackers.emplace_back ([&, t] {
            // Thread t sends from 127.0.0.(11 + t % addresses). For example, 8 threads on 4
            // addresses use .11 to .14, two threads each. If there are more addresses than
            // threads, only as many addresses as threads are used.
            const std::string from = "127.0.0." + std::to_string (11 + t % settings.addresses);
            for (int i = next++; i < settings.wrong; i = next++)
            {
                // The target accounts rotate with i across all five accounts, and the guessed
                // password changes with every i.
                const wire::Credentials guess { victims[(std::size_t) i % victims.size()],
                                                presetservice::encodePasswordWithKey ("guess " + std::to_string (i), key->body) };
                const std::string search;
                const auto start = Clock::now();
                const auto reply = wire::postFrom (server.port(), from, wire::listRequest (0), guess, &search);
                const double ms = msSince (start);
                // The lock guards the flood samples and the unanswered count, which every flood
                // thread updates.
                std::lock_guard<std::mutex> g (lock);
                result.flood.push_back (ms);
                if (reply == nullptr)
                    ++result.floodUnanswered;
            }
        });

    // The honest account at a pace the rate limit allows: list, download, now and then upload.
    std::thread honestClient ([&] {
        // Keeps going while the flood lasts, and for at least 40 steps in all, even if the flood
        // ends sooner.
        for (int step = 0; ! floodOver || step < 40; ++step)
        {
            const auto start = Clock::now();
            bool ok = false;
            // Steps 4, 9, 14 and so on upload. Other even steps list, and other odd steps
            // download.
            if (step % 5 == 4)
            {
                const std::string name = "honest during " + std::to_string (step);
                // Seeds from 1000 up keep these images apart from the warm-up seeds 0 to 4.
                const auto reply = wire::post (http, wire::uploadRequest (makeValidImage (1000u + (unsigned) step), describeUpload (name, honestEmail, "", 2, true)), honest);
                ok = reply != nullptr && reply->type == OK_RESPONSE;
                if (ok)
                    stored.emplace_back (name, 1000u + (unsigned) step);
            }
            else if (step % 2 == 0)
            {
                const std::string search = "honest";
                const auto reply = wire::post (http, wire::listRequest (0), honest, &search);
                ok = reply != nullptr && reply->type == LIST_PRESETS_RESPONSE;
            }
            else
            {
                // The pick cycles through every stored preset, including ones uploaded during this
                // loop.
                const auto& [name, seed] = stored[(std::size_t) step % stored.size()];
                // Downloads by metadata rebuilt from the name and email, not by a listed entry.
                const auto reply = wire::post (http, wire::downloadRequest (describeUpload (name, honestEmail, "", 0, true)), honest);
                // A download counts as ok only when the bytes match the image rebuilt from its
                // seed.
                ok = reply != nullptr && reply->type == DOWNLOAD_PRESET_RESPONSE && reply->data == makeValidImage (seed);
            }
            result.honest.push_back (msSince (start));
            // floodOver is read after the request finishes, so a request that ends after the flood
            // stops is left out of the during-flood samples.
            if (! floodOver)
                result.honestDuringFlood.push_back (result.honest.back());
            ++result.honestRequests;
            if (! ok)
                ++result.honestFailures;
            // The 150 ms pause between steps sets the honest account's request pace.
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
        }
    });
    for (auto& t : attackers)
        t.join();
    // The flood duration ends when the last flood thread joins, before the honest client has
    // finished.
    result.floodSeconds = msSince (floodStart) / 1000.0;
    // Set only after every flood thread has joined. The honest loop then stops once it has also
    // run 40 steps.
    floodOver = true;
    honestClient.join();
    // VmHWM is a high-water mark, so this reading includes the flood's peak even though it is
    // taken afterwards.
    result.peakMb = peakMegabytes (server.pid());

    // Nothing the honest account stored is missing or changed.
    const std::string search = "honest";
    std::this_thread::sleep_for (std::chrono::seconds (1));
    // Lists the honest account's presets that match the search, then checks each stored name
    // against that list.
    const auto listed = wire::listAll (http, honest, search);
    for (const auto& [name, seed] : stored)
    {
        ++result.uploaded;
        const auto it = std::find_if (listed.begin(), listed.end(), [&] (const PresetMetaData& m) { return fieldText (m.name) == name; });
        std::unique_ptr<RequestResponse> reply;
        // Checking goes faster than the rate limit allows: wait when it says so.
        for (int attempt = 0; it != listed.end() && attempt < 50; ++attempt)
        {
            reply = wire::post (http, wire::downloadRequest (*it), honest);
            if (reply == nullptr || reply->type != ERROR_MESSAGE_RESPONSE)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }
        if (reply != nullptr && reply->type == DOWNLOAD_PRESET_RESPONSE && reply->data == makeValidImage (seed))
            ++result.verified;
        else
            ++result.lost;
    }
    server.stop();
    if (! folder.empty())
        std::filesystem::remove_all (folder);
    return result;
}

bool startsWith (const std::string& s, const std::string& prefix)
{
    return s.compare (0, prefix.size(), prefix) == 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN); // a refused connection must not end the run
    Settings settings;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // The offset 8 is the length of "--wrong=".
        if (startsWith (a, "--wrong="))
            settings.wrong = std::max (1, std::atoi (a.c_str() + 8));
        else if (startsWith (a, "--addresses="))
            settings.addresses = std::clamp (std::atoi (a.c_str() + 12), 1, 200);
        else if (startsWith (a, "--concurrency="))
            settings.concurrency = std::clamp (std::atoi (a.c_str() + 14), 1, 64);
        else if (a == "--storage=sqlite" || a == "--storage=postgresql")
            settings.storage = a.substr (10);
        else if (startsWith (a, "--server="))
            PresetServerProcess::binary() = a.substr (9);
        else if (startsWith (a, "--benchmark_out="))
            settings.jsonOut = a.substr (16);
        else if (startsWith (a, "--benchmark_"))
            continue; // other options of the benchmark runner do not apply
        else
        {
            std::fprintf (stderr, "usage: %s [--wrong=N] [--addresses=N] [--concurrency=N] [--storage=sqlite|postgresql] [--server=PATH]\n",
                          argv[0]);
            return 2;
        }
    }

    Result r;
    try
    {
        r = run (settings);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "flood bench failed: %s\n", e.what());
        return 1;
    }

    constexpr double kPeakGoalMb = 100.0, kHonestP99GoalMs = 250.0;
    // This percentile is taken over every honest request, not only those sent during the flood.
    const double honestP99 = percentile (r.honest, 99);
    std::printf ("wrong-password flood (%s): %zu requests from %d addresses, %d at a time, over %.1f s (%zu unanswered)\n",
                 settings.storage.c_str(), r.flood.size(), settings.addresses, settings.concurrency, r.floodSeconds, r.floodUnanswered);
    std::printf ("  server peak memory: %.1f MB before the flood, %.1f MB after (goal < %.0f MB)\n", r.baselineMb, r.peakMb, kPeakGoalMb);
    std::printf ("  flood request ms:  p50 %.1f  p90 %.1f  p99 %.1f  max %.1f\n", percentile (r.flood, 50), percentile (r.flood, 90),
                 percentile (r.flood, 99), percentile (r.flood, 100));
    std::printf ("  honest account: %zu requests, %zu failed; ms p50 %.1f  p90 %.1f  p99 %.1f  max %.1f (goal p99 < %.0f ms)\n",
                 r.honestRequests, r.honestFailures, percentile (r.honest, 50), percentile (r.honest, 90), honestP99,
                 percentile (r.honest, 100), kHonestP99GoalMs);
    std::printf ("  honest account while the flood lasted: %zu requests; ms p50 %.1f  max %.1f\n", r.honestDuringFlood.size(),
                 percentile (r.honestDuringFlood, 50), percentile (r.honestDuringFlood, 100));
    std::printf ("  honest presets: %zu stored, %zu verified byte for byte, %zu lost or changed\n", r.uploaded, r.verified, r.lost);
    // Missing a goal is only printed. The exit status depends on lost presets alone.
    const bool met = r.peakMb < kPeakGoalMb && honestP99 < kHonestP99GoalMs && r.lost == 0 && r.honestFailures == 0;
    std::printf ("  %s\n", met ? "goals met" : "GOALS MISSED");

    if (! settings.jsonOut.empty())
    {
        std::ofstream out (settings.jsonOut);
        char line[1024];
        // A single benchmark entry, whose iterations field is the number of flood requests sent.
        std::snprintf (line, sizeof line,
                       "{\n  \"context\": {\"name\": \"wrong-password flood\"},\n  \"benchmarks\": [\n"
                       "    {\"name\": \"flood/%s/wrong:%d/addresses:%d/concurrency:%d\", \"run_type\": \"iteration\", \"iterations\": %zu,"
                       " \"real_time\": %.3f, \"time_unit\": \"s\", \"peak_mb\": %.1f, \"baseline_mb\": %.1f, \"flood_p50_ms\": %.1f,"
                       " \"flood_p99_ms\": %.1f, \"honest_p50_ms\": %.1f, \"honest_p99_ms\": %.1f, \"honest_failures\": %zu, \"lost\": %zu}\n"
                       "  ]\n}\n",
                       settings.storage.c_str(), settings.wrong, settings.addresses, settings.concurrency, r.flood.size(), r.floodSeconds,
                       r.peakMb, r.baselineMb, percentile (r.flood, 50), percentile (r.flood, 99), percentile (r.honest, 50), honestP99,
                       r.honestFailures, r.lost);
        out << line;
    }
    return r.lost == 0 ? 0 : 1;
}
