// Hostile clients against the real server on loopback: each attack runs for a
// few seconds against a fresh server while an honest account lists, downloads
// and uploads. One row per attack: the server's peak memory, the honest
// account's p99 latency and failures, whether each honest request has exactly
// one log line, and whether every acknowledged upload is still there byte for
// byte. Bounded in connections, bytes and seconds; 127.0.0.x addresses only.
//
// Last, the library's web page on a library of 200 000 presets.
//
//   solvane_preset_hostile_bench [--seconds=N] [--presets=N] [--server=PATH] [--benchmark_out=FILE]
#include "Percentile.h"
#include "support/PresetFixtures.h"
#include "support/PresetServerProcess.h"
#include "support/WireRequests.h"

#include "PresetStore.h"
#include "protocol/PasswordEncoding.h"

#include <sqlite3.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Finds the line that begins with field in /proc/<pid>/status and converts its kB figure to MB;
// atof stops at the unit, so "VmHWM:  51200 kB" gives 50.0. It returns -1 when the file or the
// field is missing.
double megabytes (pid_t pid, const char* field)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field, 0) == 0)
            return std::atof (line.c_str() + std::strlen (field)) / 1024.0;
    return -1.0;
}

// Counts matches that do not overlap, since each search resumes after the whole match: "aaaa"
// holds "aa" twice.
std::size_t countOf (const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find (needle); at != std::string::npos; at = text.find (needle, at + needle.size()))
        ++n;
    return n;
}

// threads is the number of concurrent loops running run; the baseline has 0 threads and no
// function, so nothing is started for it.
struct Attack
{
    const char* name;
    int threads;
    // One attacker's loop; it returns when `stop` is set (and within a few seconds of it).
    std::function<void (int port, int index, const std::atomic<bool>& stop, const std::string& key)> run;
};

std::string from (int index)
{
    return "127.0.0." + std::to_string (20 + index % 2); // two attacking addresses
}

// Sends `head` then `piece` again and again until the server stops taking it or time is up.
void stream (int port, int index, const std::atomic<bool>& stop, const std::string& head, const std::string& piece)
{
    while (! stop)
    {
        wire::RawConnection c (port, from (index));
        // A refused connection or a rejected head waits 100 ms before it tries again, so a server
        // that turns connections away is not hit in a tight loop.
        if (! c.isOpen() || ! c.send (head))
        {
            std::this_thread::sleep_for (100ms);
            continue;
        }
        // Each connection is capped at 64 MiB or one second of sending, after which any reply is
        // drained for up to 200 ms. The loop then opens a new connection.
        c.sendRepeatedly (piece, 64u * 1024 * 1024, 1s);
        c.receiveUntilClosed (200ms);
    }
}

const std::vector<Attack>& attacks()
{
    // One HTTP chunk: the hexadecimal size 10000 equals its 65536-byte payload, followed by the
    // CRLF framing.
    static const std::string chunk = "10000\r\n" + std::string (65536, 'x') + "\r\n";
    // Built once on the first call; the static lambdas capture nothing, so the list can be shared
    // across every runAttack.
    static const std::vector<Attack> list {
        { "none (baseline)", 0, nullptr },
        { "kept-alive connections, a request every 4.5 s", 8,
          [] (int port, int index, const std::atomic<bool>& stop, const std::string&) {
              // A single connection is kept for the whole run; the loop returns as soon as a send
              // fails or no reply comes within 5 s.
              wire::RawConnection c (port, from (index));
              while (! stop)
              {
                  if (! c.send ("GET /public_key HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") || c.receiveReply (5s).empty())
                      return;
                  // 45 sleeps of 100 ms make the 4.5 s gap, and stop is checked between them so
                  // the thread exits within 100 ms.
                  for (int i = 0; i < 45 && ! stop; ++i)
                      std::this_thread::sleep_for (100ms);
              }
          } },
        { "endless header line", 4,
          [] (int port, int index, const std::atomic<bool>& stop, const std::string&) {
              stream (port, index, stop, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: ", std::string (65536, 'a'));
          } },
        { "a million short headers", 4,
          [] (int port, int index, const std::atomic<bool>& stop, const std::string&) {
              std::string piece;
              // 4096 lines of 8 bytes each make a 32 KiB piece, repeated by stream until the
              // limits are hit.
              for (int i = 0; i < 4096; ++i)
                  piece += "X-A: 1\r\n";
              stream (port, index, stop, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", piece);
          } },
        { "endless chunked POST", 4,
          [] (int port, int index, const std::atomic<bool>& stop, const std::string&) {
              stream (port, index, stop, "POST /synth_request HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", chunk);
          } },
        { "POST without a length", 4,
          [] (int port, int index, const std::atomic<bool>& stop, const std::string&) {
              // There is neither a Content-Length nor a chunked encoding, so the server has no
              // declared body size.
              stream (port, index, stop, "POST /synth_request HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", std::string (65536, 'a'));
          } },
        { "large POST to another path", 4,
          [] (int port, int index, const std::atomic<bool>& stop, const std::string&) {
              stream (port, index, stop, "POST /upload.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n",
                      std::string (65536, 'a'));
          } },
        { "4000 ranges, replies never read", 8,
          [] (int port, int index, const std::atomic<bool>& stop, const std::string&) {
              // One range header with 4000 entries: 0-0 and then 0-1 through 0-3999.
              std::string request = "GET /?q=honest HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-0";
              for (int i = 1; i < 4000; ++i)
                  request += ",0-" + std::to_string (i);
              request += "\r\n\r\n";
              while (! stop)
              {
                  wire::RawConnection c (port, from (index));
                  // Up to 50 copies are sent without reading a single reply, then 3 s pass before
                  // a fresh connection replaces this one.
                  for (int i = 0; i < 50 && ! stop; ++i)
                      if (! c.send (request))
                          break;
                  for (int i = 0; i < 30 && ! stop; ++i)
                      std::this_thread::sleep_for (100ms);
              }
          } },
        { "slow trickle of request heads", 8,
          [] (int port, int index, const std::atomic<bool>& stop, const std::string&) {
              const std::string head = "POST /synth_request HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";
              while (! stop)
              {
                  wire::RawConnection c (port, from (index));
                  // Sends one byte of the head every 500 ms, wrapping around through i %
                  // head.size() so the head repeats for as long as the connection accepts bytes.
                  for (std::size_t i = 0; ! stop && c.send (head.substr (i % head.size(), 1)); ++i)
                      std::this_thread::sleep_for (500ms);
              }
          } },
        { "wrong passwords, new spellings", 4,
          [] (int port, int index, const std::atomic<bool>& stop, const std::string& key) {
              for (int i = 0; ! stop; ++i)
              {
                  std::string password = presetservice::encodePasswordWithKey ("honest password", key);
                  // The '!' lands at position i % 40, so successive iterations produce 40
                  // different spellings of the right password.
                  password.insert ((std::size_t) (i % 40), 1, '!'); // the same value to a lenient decoder
                  const wire::Credentials who { "honest@example.org", password };
                  const std::string search;
                  // Each iteration sends two list requests: the re-spelled right password, then a
                  // plainly wrong guess.
                  wire::postFrom (port, from (index), wire::listRequest (0), who, &search);
                  const wire::Credentials guess { "honest@example.org",
                                                  presetservice::encodePasswordWithKey ("guess " + std::to_string (i), key) };
                  wire::postFrom (port, from (index), wire::listRequest (0), guess, &search);
              }
          } },
    };
    return list;
}

struct Row
{
    std::string attack;
    double peakMb = 0;
    double honestP99 = 0;
    std::size_t honestRequests = 0, honestFailures = 0;
    bool loggedOnce = false;
    std::size_t lost = 0;
};

Row runAttack (const Attack& attack, const std::string& url, double seconds)
{
    Row row;
    row.attack = attack.name;
    // A new server process per attack with the rate limit switched off, so each row starts from a
    // clean memory high-water mark. The database URL is shared, so presets stored by earlier rows
    // remain.
    PresetServerProcess server (url, { "--rate-limit", "0" });
    httplib::Client http ("127.0.0.1", server.port());
    http.set_keep_alive (true);
    http.set_tcp_nodelay (true);
    http.set_read_timeout (30, 0);
    const auto keyReply = http.Get ("/public_key");
    if (! keyReply || keyReply->status != 200)
        throw std::runtime_error ("no public key");
    // The key encodes the honest password and is also passed to every hostile thread.
    const std::string key = keyReply->body;
    const wire::Credentials honest { "honest@example.org", presetservice::encodePasswordWithKey ("honest password", key) };
    // The first request of a fresh server process checks the password (about
    // a third of a second of hashing); the steady state is measured after it.
    const std::string warmSearch = "honest";
    if (wire::post (http, wire::listRequest (0), honest, &warmSearch) == nullptr)
        throw std::runtime_error ("the honest account is not served");

    std::atomic<bool> stop { false };
    std::vector<std::thread> attackers;
    // The threads capture stop, attack, server and key by reference, and i by value; all of these
    // outlive the threads, which are joined before the function returns.
    for (int i = 0; i < attack.threads; ++i)
        attackers.emplace_back ([&, i] { attack.run (server.port(), i, stop, key); });

    // The honest account: list, download, upload, at a human pace.
    std::vector<double> latencies;
    std::vector<std::pair<std::string, unsigned>> stored;
    const auto end = Clock::now() + std::chrono::duration<double> (seconds);
    for (int step = 0; Clock::now() < end; ++step)
    {
        const auto start = Clock::now();
        bool ok = false;
        // The steps rotate through upload, list and download. When no upload has succeeded yet,
        // the download step sends nothing and counts as a failed request.
        if (step % 3 == 0)
        {
            const std::string name = std::string ("honest ") + attack.name + " " + std::to_string (step);
            // Seeds 5000 + step differ for each upload, so a download is checked against
            // makeValidImage regenerated from the same seed.
            const unsigned seed = 5000u + (unsigned) step;
            const auto reply = wire::post (http, wire::uploadRequest (makeValidImage (seed), describeUpload (name, honest.email, "", 2, true)), honest);
            ok = reply != nullptr && reply->type == OK_RESPONSE;
            if (ok)
                stored.emplace_back (name, seed);
        }
        else if (step % 3 == 1)
        {
            const std::string search = "honest";
            const auto reply = wire::post (http, wire::listRequest (0), honest, &search);
            ok = reply != nullptr && reply->type == LIST_PRESETS_RESPONSE;
        }
        else if (! stored.empty())
        {
            const auto& [name, seed] = stored.back();
            const auto reply = wire::post (http, wire::downloadRequest (describeUpload (name, honest.email, "", 0, true)), honest);
            ok = reply != nullptr && reply->type == DOWNLOAD_PRESET_RESPONSE && reply->data == makeValidImage (seed);
        }
        // Latency is recorded whether the request succeeded or not, so failures also feed into the
        // p99.
        latencies.push_back (msSince (start));
        ++row.honestRequests;
        row.honestFailures += ok ? 0 : 1;
        std::this_thread::sleep_for (100ms);
    }
    // VmHWM is the peak resident size so far. It is read while the hostile threads are still
    // running, before stop is set.
    row.peakMb = megabytes (server.pid(), "VmHWM:");
    stop = true;
    for (auto& t : attackers)
        t.join();
    row.honestP99 = percentile (latencies, 99.0);

    // Every acknowledged upload is still there, byte for byte.
    for (const auto& [name, seed] : stored)
    {
        const auto reply = wire::post (http, wire::downloadRequest (describeUpload (name, honest.email, "", 0, true)), honest);
        // An upload counts as lost if it is missing, comes back as another reply type, or differs
        // by even one byte.
        row.lost += reply != nullptr && reply->type == DOWNLOAD_PRESET_RESPONSE && reply->data == makeValidImage (seed) ? 0 : 1;
    }
    // One log line per honest request (and per check download above), plus the key fetch and the first list.
    server.stop();
    const std::string log = server.log();
    // For example, 60 honest steps with 20 stored uploads expect 60 + 20 + 2 = 82 lines.
    const std::size_t expected = row.honestRequests + stored.size() + 2;
    std::size_t honestLines = 0;
    for (const char* type : { " 127.0.0.1 UPLOAD_PRESET ", " 127.0.0.1 LIST_PRESETS ", " 127.0.0.1 DOWNLOAD_PRESET ", " 127.0.0.1 public_key " })
        honestLines += countOf (log, type);
    row.loggedOnce = honestLines == expected;
    return row;
}
// A library of `count` public presets written straight into a fresh SQLite
// storage (one transaction; the server's own schema, indexes and triggers).
void fillLibrary (const std::string& path, int count)
{
    // Opening the store creates the server's schema in a fresh file; the handle is released at
    // once so that SQLite can write directly.
    openPresetStore ("sqlite://" + path, 1).reset();
    sqlite3* db = nullptr;
    if (sqlite3_open (path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error ("cannot open " + path);
    // Turning synchronous off and wrapping all inserts in one transaction avoids a disk sync per
    // row.
    sqlite3_exec (db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2 (db,
                        "INSERT INTO presets (author, name, comments, categories, is_public, program_version, last_modified, modified_at)"
                        " VALUES (?1, ?2, ?3, ?4, 1, 103, '2026-12-01 10:00:00', ?5)",
                        -1, &insert, nullptr);
    const char* words[] = { "warm", "pad", "bass", "bright", "lead", "soft", "deep", "keys", "drum", "glass", "string", "air" };
    for (int i = 0; i < count; ++i)
    {
        const std::string author = "user" + std::to_string (i % 5000) + "@example.org";
        // Names combine two words and the index: i = 13 gives words[1] and words[1], which is "pad
        // pad 13". Authors repeat every 5000 rows.
        const std::string name = std::string (words[i % 12]) + " " + words[(i / 12) % 12] + " " + std::to_string (i);
        const std::string comments = std::string ("made with ") + words[(i / 7) % 12] + " and " + words[(i / 5) % 12];
        sqlite3_bind_text (insert, 1, author.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text (insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text (insert, 3, comments.c_str(), -1, SQLITE_TRANSIENT);
        // Categories cycle through the single bits 1, 2, 4, 8 and 16, and modified_at is the row
        // index.
        sqlite3_bind_int (insert, 4, 1 << (i % 5));
        sqlite3_bind_int64 (insert, 5, i);
        sqlite3_step (insert);
        sqlite3_reset (insert);
    }
    sqlite3_finalize (insert);
    sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close (db);
}

// The web page on a large library: searches that match nothing, some or
// everything, eight clients at once; the p99 of the page and of /health meanwhile.
void pageOnALargeLibrary (const std::string& folder, int count, double seconds, bool& fine)
{
    const std::string path = folder + "/large.db";
    const auto filling = Clock::now();
    fillLibrary (path, count);
    std::fprintf (stderr, "[page] %d presets written in %.1f s\n", count, msSince (filling) / 1000.0);
    // Nine clients on one address: the cap on connections per address is raised to let them in.
    PresetServerProcess server ("sqlite://" + path, { "--rate-limit", "0", "--max-connections-per-address", "16" });
    const char* searches[] = { "/?q=zzqxv", "/?q=nothing%20like%20this", "/?q=glass%20air", "/?q=pad", "/", "/?q=user42%40", "/?category=pads&q=deep" };
    std::mutex lock;
    std::vector<double> page, health;
    std::atomic<bool> stop { false };
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
        clients.emplace_back ([&, t] {
            httplib::Client http ("127.0.0.1", server.port());
            http.set_keep_alive (true);
            // Each client starts at its own offset t, so at any moment the eight clients tend to
            // run different searches.
            for (int i = t; ! stop; ++i)
            {
                const auto start = Clock::now();
                const auto res = http.Get (searches[(std::size_t) i % std::size (searches)]);
                const double ms = msSince (start);
                std::lock_guard<std::mutex> g (lock);
                // A failed page is stored as 1e9 ms, so even a few failures push the p99 far past
                // the 50 ms target.
                page.push_back (res && res->status == 200 ? ms : 1e9);
            }
        });
    httplib::Client monitor ("127.0.0.1", server.port());
    const auto end = Clock::now() + std::chrono::duration<double> (seconds);
    while (Clock::now() < end)
    {
        const auto start = Clock::now();
        const auto res = monitor.Get ("/health");
        health.push_back (res && res->status == 200 ? msSince (start) : 1e9);
        std::this_thread::sleep_for (100ms);
    }
    stop = true;
    for (auto& t : clients)
        t.join();
    const double p99 = percentile (page, 99.0), healthP99 = percentile (health, 99.0);
    std::printf ("%-48s %10.1f %9.1f ms   (page p99 over %zu pages, 8 at a time; target 50 ms; /health p99 %.1f ms)\n",
                 ("web page, " + std::to_string (count) + " presets").c_str(), megabytes (server.pid(), "VmHWM:"), p99, page.size(), healthP99);
    // Only the page p99 decides fine; the /health p99 is printed but not checked against any
    // target.
    fine = fine && p99 < 50.0;
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 6.0;
    int presets = 200000;
    std::string jsonOut;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // The offsets 10, 9 and 16 are the lengths of each option's prefix; arguments that match
        // none of them are ignored.
        if (a.rfind ("--seconds=", 0) == 0)
            seconds = std::atof (a.c_str() + 10);
        else if (a.rfind ("--presets=", 0) == 0)
            presets = std::clamp (std::atoi (a.c_str() + 10), 1000, 1000000);
        else if (a.rfind ("--server=", 0) == 0)
            PresetServerProcess::binary() = a.substr (9);
        else if (a.rfind ("--benchmark_out=", 0) == 0)
            jsonOut = a.substr (16);
    }
    seconds = std::clamp (seconds, 1.0, 60.0);

    // mkdtemp replaces the six X characters in place and creates the folder; if it fails, the
    // program exits with status 1 before anything starts.
    char folder[] = "/tmp/solvane-hostile-XXXXXX";
    if (mkdtemp (folder) == nullptr)
        return 1;
    const std::string url = std::string ("sqlite://") + folder + "/presets.db";
    // The honest account is created before any server starts, in the database that every runAttack
    // opens.
    PresetServerProcess::addUser (url, "honest@example.org", "honest password");

    std::vector<Row> rows;
    bool fine = true;
    std::printf ("%-48s %10s %12s %10s %8s %6s\n", "attack", "peak MB", "honest p99", "failures", "logged", "lost");
    for (const auto& attack : attacks())
    {
        const Row row = runAttack (attack, url, seconds);
        std::printf ("%-48s %10.1f %9.1f ms %6zu/%-3zu %8s %6zu\n", row.attack.c_str(), row.peakMb, row.honestP99, row.honestFailures,
                     row.honestRequests, row.loggedOnce ? "once" : "NO", row.lost);
        std::fflush (stdout);
        // A row meets its targets only if all five checks pass; a single miss clears fine for the
        // whole run.
        fine = fine && row.peakMb < 100.0 && row.honestP99 < 250.0 && row.honestFailures == 0 && row.loggedOnce && row.lost == 0;
        rows.push_back (row);
    }
    pageOnALargeLibrary (folder, presets, seconds, fine);
    std::printf ("targets: peak memory under 100 MB, honest p99 under 250 ms, no failures, each request logged once, nothing lost: %s\n",
                 fine ? "met" : "NOT MET");

    if (! jsonOut.empty())
    {
        std::ofstream out (jsonOut);
        // The JSON is written by hand, one object per attack row; the web page result is not
        // included.
        out << "{\"benchmarks\":[";
        for (std::size_t i = 0; i < rows.size(); ++i)
            out << (i ? "," : "") << "{\"name\":\"hostile/" << rows[i].attack << "\",\"peak_mb\":" << rows[i].peakMb
                << ",\"honest_p99_ms\":" << rows[i].honestP99 << ",\"honest_failures\":" << rows[i].honestFailures
                << ",\"logged_once\":" << (rows[i].loggedOnce ? "true" : "false") << ",\"lost\":" << rows[i].lost << "}";
        out << "]}\n";
    }
    std::filesystem::remove_all (folder);
    // The temporary folder is deleted before exit, and the exit status reports whether every
    // target was met.
    return fine ? 0 : 1;
}
