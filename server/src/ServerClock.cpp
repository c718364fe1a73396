#include "ServerClock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace serverclock
{
std::string utcTimeText()
{
    const std::time_t now = std::time (nullptr);
    std::tm utc {};
    gmtime_r (&now, &utc);
    char text[32];
    std::strftime (text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

std::int64_t modificationStamp()
{
    static std::atomic<std::int64_t> last { 0 };
    const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds> (
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::int64_t previous = last.load();
    std::int64_t next;
    do
    {
        next = now > previous ? now : previous + 1;
    } while (! last.compare_exchange_weak (previous, next));
    return next;
}
} // namespace serverclock
