// Automation dates <-> calendar time. A DATE counts days from 30 December 1899; its fraction is the
// time of day, and for negative dates the fraction still counts forward from the start of the
// (negative) day: -1.25 is 29 December 1899, 06:00. Valid years are 100 to 9999; times are kept to
// the nearest millisecond.
#include <quillpost/automation.h>

#include <cmath>
#include <cstdint>

namespace quillpost {
namespace {

constexpr int64_t kFirstDay = -657434;  // 1 January 100
constexpr int64_t kLastDay = 2958465;   // 31 December 9999
constexpr int64_t kDaysFrom1970 = 25569;  // 30 December 1899 -> 1 January 1970
constexpr int64_t kMsPerDay = 86400000;

// Days since 1 January 1970 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool VariantTimeToSystemTime(DATE date, SYSTEMTIME* time) {
    if (!time || !std::isfinite(date)) return false;
    if (date < static_cast<double>(kFirstDay) - 1.0 || date > static_cast<double>(kLastDay) + 1.0) return false;
    const double whole = std::trunc(date);
    int64_t day = static_cast<int64_t>(whole);
    int64_t ms = std::llround(std::fabs(date - whole) * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) {
        // Rounded up to the next midnight: the following calendar day.
        ms -= kMsPerDay;
        day += 1;
    }
    if (day < kFirstDay || day > kLastDay) return false;
    int64_t year;
    unsigned month, dayOfMonth;
    CivilFromDays(day - kDaysFrom1970, &year, &month, &dayOfMonth);
    time->wYear = static_cast<uint16_t>(year);
    time->wMonth = static_cast<uint16_t>(month);
    time->wDay = static_cast<uint16_t>(dayOfMonth);
    // 30 December 1899 (day 0) was a Saturday.
    time->wDayOfWeek = static_cast<uint16_t>(((day % 7) + 7 + 6) % 7);
    time->wHour = static_cast<uint16_t>(ms / 3600000);
    time->wMinute = static_cast<uint16_t>(ms / 60000 % 60);
    time->wSecond = static_cast<uint16_t>(ms / 1000 % 60);
    time->wMilliseconds = static_cast<uint16_t>(ms % 1000);
    return true;
}

bool SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date) {
    if (!time || !date) return false;
    if (time->wYear < 100 || time->wYear > 9999 || time->wMonth < 1 || time->wMonth > 12) return false;
    if (time->wDay < 1 || time->wDay > DaysInMonth(time->wYear, time->wMonth)) return false;
    if (time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59 || time->wMilliseconds > 999) return false;
    const int64_t day = DaysFromCivil(time->wYear, time->wMonth, time->wDay) + kDaysFrom1970;
    const int64_t ms = ((time->wHour * 60 + time->wMinute) * 60 + time->wSecond) * 1000LL + time->wMilliseconds;
    const double fraction = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
    *date = day < 0 ? static_cast<double>(day) - fraction : static_cast<double>(day) + fraction;
    return true;
}

}  // namespace quillpost
