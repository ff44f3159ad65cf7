// The RFC 2822 date text, with English day and month names whatever the system language is.
// The day of the week is worked out from the date itself, not read from the caller's field.
#include "compose/date_text.h"

#include "platform/system/system_info.h"

#include <cstdio>
#include <cstdlib>

namespace quillpost {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 0 = Sunday, for a date of the proleptic Gregorian calendar.
int DayOfWeek(int year, int month, int day) {
    static constexpr int kMonthOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) --year;
    const int sum = year + year / 4 - year / 100 + year / 400 + kMonthOffset[month - 1] + day;
    return (sum % 7 + 7) % 7;
}

}  // namespace

std::string FormatRfc2822Date(const SYSTEMTIME& time, int zoneOffset) {
    // A date the calendar cannot hold gets no date part, as a refused date format would give.
    char date[32] = "";
    if (time.wMonth >= 1 && time.wMonth <= 12 && time.wDay >= 1 && time.wDay <= 31)
        std::snprintf(date, sizeof date, "%s, %u %s %04u", kDays[DayOfWeek(time.wYear, time.wMonth, time.wDay)],
                      unsigned{time.wDay}, kMonths[time.wMonth - 1], unsigned{time.wYear});
    char text[80];
    std::snprintf(text, sizeof text, "%s %02u:%02u:%02u %c%4.4lld", date, unsigned{time.wHour}, unsigned{time.wMinute},
                  unsigned{time.wSecond}, zoneOffset < 0 ? '-' : '+', std::llabs(static_cast<long long>(zoneOffset)));
    return text;
}

std::string FormatRfc2822DateNow() { return FormatRfc2822Date(LocalTimeNow(), ZoneOffsetNow()); }

}  // namespace quillpost
