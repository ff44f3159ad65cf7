// Reading a Date field ("Tue, 1 Jun 2004 10:20:30 -0500") into the machine's local time. Every
// number is read from a fixed count of digits and checked against its range, so no run of digits
// can overflow a field.
#include "compose/message_reader.h"

#include "platform/text/text_util.h"

#include <ctime>

namespace quillpost {
namespace {

// Parses a date strictly from left to right: day, month, year, time and zone, each located from
// the end of the one before. A misplaced separator ends the parse at once, while the numbers stay
// optional until they are checked together. ZoneCorrection then moves the written time to UTC,
// from which the C library derives the local time. Failures of either kind give an empty result,
// not an exception.
constexpr size_t kMaxDateText = 200;
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The leading decimal digits of text, at most maxDigits of them; none without a digit, or when more
// digits follow than allowed.
std::optional<int> LeadingNumber(std::string_view text, size_t maxDigits) {
    size_t count = 0;
    int value = 0;
    while (count < text.size() && text[count] >= '0' && text[count] <= '9') {
        if (count == maxDigits) return std::nullopt;
        value = value * 10 + (text[count] - '0');
        ++count;
    }
    if (count == 0) return std::nullopt;
    return value;
}

// The result is at most text.size(), so it can be passed to substr even when nothing but blanks is
// left.
size_t SkipBlanks(std::string_view text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// Seconds to add to the written time to reach UTC.
int ZoneCorrection(std::string_view zone) {
    if (!zone.empty() && (zone[0] == '-' || zone[0] == '+')) {
        // Shorter zones have no minutes to read, and the check keeps substr(3) within the text.
        // "-0500" gives (5 * 60 + 0) * 60 = 18000, "+0530" gives -19800.
        if (zone.size() <= 3) return 0;
        const int hours = LeadingNumber(zone.substr(1, 2), 2).value_or(0);
        const int minutes = LeadingNumber(zone.substr(3), 2).value_or(0);
        const int seconds = (hours * 60 + minutes) * 60;
        return zone[0] == '-' ? seconds : -seconds;
    }
    if (StartsWithIgnoreCase(zone, "CDT")) return 18000;
    if (StartsWithIgnoreCase(zone, "CST")) return 21600;
    return 0;
}

}  // namespace

std::optional<LocalDateTime> ParseDateHeader(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (const size_t semicolon = text.rfind(';'); semicolon != std::string_view::npos) text.remove_prefix(semicolon + 1);
    if (text.size() >= kMaxDateText) return std::nullopt;
    size_t at = 0;
    if (const size_t comma = text.find(','); comma != std::string_view::npos) at = comma + 1;
    at = SkipBlanks(text, at);

    size_t space = text.find(' ', at);
    if (space == std::string_view::npos) return std::nullopt;
    if (space - at >= 3) {  // a day name without a comma
        at = space + 1;
        space = text.find(' ', at);
        if (space == std::string_view::npos) return std::nullopt;
    }
    if (space - at > 2) return std::nullopt;
    const std::optional<int> day = LeadingNumber(text.substr(at, space - at), 2);

    if (text.size() - space < 4) return std::nullopt;
    int month = 0;
    for (int m = 0; m < 12 && month == 0; ++m)
        if (EqualsIgnoreCase(text.substr(space + 1, 3), kMonths[m])) month = m + 1;
    if (month == 0) return std::nullopt;

    const size_t yearStart = space + 5;
    if (yearStart > text.size()) return std::nullopt;
    const size_t yearEnd = text.find(' ', yearStart);
    if (yearEnd == std::string_view::npos) return std::nullopt;
    std::optional<int> year = LeadingNumber(text.substr(yearStart, yearEnd - yearStart), 4);

    at = SkipBlanks(text, yearEnd);
    const size_t hourEnd = text.find(':', at);
    if (hourEnd == std::string_view::npos || hourEnd - at > 2) return std::nullopt;
    const std::optional<int> hour = LeadingNumber(text.substr(at, hourEnd - at), 2);
    const size_t minuteEnd = text.find(':', hourEnd + 1);
    if (minuteEnd == std::string_view::npos || minuteEnd - hourEnd - 1 >= 3) return std::nullopt;
    const std::optional<int> minute = LeadingNumber(text.substr(hourEnd + 1, minuteEnd - hourEnd - 1), 2);
    const size_t secondStart = minuteEnd + 1;
    const size_t secondEnd = text.find(' ', secondStart);
    std::optional<int> second;
    int correction = 0;
    if (secondEnd == std::string_view::npos) {
        if (text.size() - secondStart < 2) return std::nullopt;
        second = LeadingNumber(text.substr(secondStart, 2), 2);
    } else {
        if (secondEnd - secondStart > 2) return std::nullopt;
        second = LeadingNumber(text.substr(secondStart, secondEnd - secondStart), 2);
        correction = ZoneCorrection(text.substr(SkipBlanks(text, secondEnd)));
    }

    if (!day || !year || !hour || !minute || !second) return std::nullopt;
    // Two-digit years 00-49 are 2000-2049, 50-99 are 1950-1999; three-digit years count from 1900
    // (RFC 5322 4.3).
    if (*year < 50) *year += 2000;
    else if (*year < 1000) *year += 1900;
    if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    std::tm utc{};
    utc.tm_year = *year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = *day;
    utc.tm_hour = *hour;
    utc.tm_min = *minute;
    utc.tm_sec = *second;
    const time_t instant = timegm(&utc) + correction;
    if (instant < 0) return std::nullopt;
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr) return std::nullopt;
    return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec, local.tm_wday};
}

}  // namespace quillpost
