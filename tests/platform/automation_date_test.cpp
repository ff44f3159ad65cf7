// Automation dates <-> calendar time, checked against known values and Python's calendar.
#include "tests/test_support.h"

#include <quillpost/automation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace quillpost {
namespace {

struct Known {
    DATE date;
    SYSTEMTIME time;  // year, month, day of week, day, hour, minute, second, ms
};

// The whole part counts days from 30 December 1899, and the size of the fraction is the time of
// day, also for negative dates: -1.25 is day -1 (29 December) plus 0.25 of a day, 06:00, not 18:00
// on the 28th. Day of week 0 is Sunday. The last row adds half a second, 0.5 / 86400 of a day, to
// check milliseconds.
constexpr Known kKnown[] = {
    {0.0, {1899, 12, 6, 30, 0, 0, 0, 0}},
    {2.5, {1900, 1, 1, 1, 12, 0, 0, 0}},
    {1.0, {1899, 12, 0, 31, 0, 0, 0, 0}},
    {-1.0, {1899, 12, 5, 29, 0, 0, 0, 0}},
    {-1.25, {1899, 12, 5, 29, 6, 0, 0, 0}},
    {-1.75, {1899, 12, 5, 29, 18, 0, 0, 0}},
    {-657434.0, {100, 1, 5, 1, 0, 0, 0, 0}},
    {2958465.0, {9999, 12, 5, 31, 0, 0, 0, 0}},
    {25569.0, {1970, 1, 4, 1, 0, 0, 0, 0}},
    {36951.5, {2001, 3, 4, 1, 12, 0, 0, 0}},  // 2000 was a leap year
    {46013.0 + 0.5 / 86400.0, {2025, 12, 1, 22, 0, 0, 0, 500}},
};

void ExpectSame(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    EXPECT_EQ(a.wYear, b.wYear);
    EXPECT_EQ(a.wMonth, b.wMonth);
    EXPECT_EQ(a.wDay, b.wDay);
    EXPECT_EQ(a.wDayOfWeek, b.wDayOfWeek);
    EXPECT_EQ(a.wHour, b.wHour);
    EXPECT_EQ(a.wMinute, b.wMinute);
    EXPECT_EQ(a.wSecond, b.wSecond);
    EXPECT_EQ(a.wMilliseconds, b.wMilliseconds);
}

TEST(AutomationDate, KnownValuesBothWays) {
    for (const auto& k : kKnown) {
        SCOPED_TRACE(k.date);
        SYSTEMTIME st;
        ASSERT_TRUE(VariantTimeToSystemTime(k.date, &st));
        ExpectSame(st, k.time);
        DATE back;
        ASSERT_TRUE(SystemTimeToVariantTime(&k.time, &back));
        // 1e-9 of a day is about 0.09 ms, so an error of one millisecond would still fail.
        EXPECT_NEAR(back, k.date, 1e-9);
    }
}

TEST(AutomationDate, RoundingToMillisecondCarriesIntoNextDay) {
    SYSTEMTIME st;
    // 1e-10 of a day is under 9 microseconds, so the nearest millisecond is 24:00:00.000, which
    // must come out as midnight of day 1 and not as hour 24.
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 1e-10, &st));
    ExpectSame(st, {1899, 12, 0, 31, 0, 0, 0, 0});
    // Just before midnight of a negative day: the fraction counts forward, so the carry moves
    // to the following day (-1 -> day 0).
    ASSERT_TRUE(VariantTimeToSystemTime(-1.0 - (1.0 - 1e-10), &st));
    ExpectSame(st, {1899, 12, 6, 30, 0, 0, 0, 0});
}

TEST(AutomationDate, OutOfRangeFails) {
    SYSTEMTIME st;
    // The first two values lie one day outside each end of the range. NaN compares false with
    // every bound, so a check that only asks whether the date is too small or too large would let
    // it through.
    for (DATE d : {-657435.0, 2958466.0, 2958465.0 + (1.0 - 1e-10), 1e300, std::nan("")}) {
        EXPECT_FALSE(VariantTimeToSystemTime(d, &st)) << d;
    }
    // Each row breaks a single field. 1900 is no leap year, being divisible by 100 but not by 400.
    const SYSTEMTIME invalid[] = {
        {99, 12, 0, 31, 0, 0, 0, 0},    {10000, 1, 0, 1, 0, 0, 0, 0}, {2021, 2, 0, 29, 0, 0, 0, 0},
        {2024, 13, 0, 1, 0, 0, 0, 0},   {2024, 0, 0, 1, 0, 0, 0, 0},  {2024, 4, 0, 31, 0, 0, 0, 0},
        {2024, 1, 0, 1, 24, 0, 0, 0},   {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 60, 0},
        {1900, 2, 0, 29, 0, 0, 0, 0},
    };
    for (const auto& t : invalid) {
        DATE d;
        EXPECT_FALSE(SystemTimeToVariantTime(&t, &d)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    }
    // The valid counterpart to the rows above. 29 February 2024 was a Thursday, yet the 0 (Sunday)
    // given here is accepted, so the day of week is not checked on input.
    SYSTEMTIME leap = {2024, 2, 0, 29, 0, 0, 0, 0};
    DATE d;
    EXPECT_TRUE(SystemTimeToVariantTime(&leap, &d));
}

// Every 997th day across the whole range, compared with Python's proleptic Gregorian calendar.
TEST(AutomationDate, AgreesWithPythonCalendar) {
    // isoweekday() numbers Monday to Sunday 1 to 7, and "% 7" turns Sunday into 0 to match
    // wDayOfWeek.
    const std::string command = std::string(test::kSystemPython) +
                                " -c \"import datetime\n"
                                "base = datetime.date(1899, 12, 30)\n"
                                "for n in range(-657434, 2958466, 997):\n"
                                "    d = base + datetime.timedelta(days=n)\n"
                                "    print(n, d.year, d.month, d.day, d.isoweekday() % 7)\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    int count = 0;
    long n;
    unsigned year, month, day, weekday;
    while (std::fscanf(pipe.get(), "%ld %u %u %u %u", &n, &year, &month, &day, &weekday) == 5) {
        ++count;
        for (double fraction : {0.0, 0.3}) {
            // The fraction moves away from zero on both sides, so the calendar day stays n: -5
            // with 0.3 becomes -5.3, still day -5. 0.3 of a day is exactly 07:12:00, so rounding
            // to milliseconds loses nothing on the way back.
            const DATE date = n < 0 ? static_cast<double>(n) - fraction : static_cast<double>(n) + fraction;
            SYSTEMTIME st;
            ASSERT_TRUE(VariantTimeToSystemTime(date, &st)) << date;
            ASSERT_EQ(st.wYear, year) << date;
            ASSERT_EQ(st.wMonth, month) << date;
            ASSERT_EQ(st.wDay, day) << date;
            ASSERT_EQ(st.wDayOfWeek, weekday) << date;
            DATE back;
            ASSERT_TRUE(SystemTimeToVariantTime(&st, &back));
            // Wider than the tolerance for the known values, since doubles near 2958465 are
            // already about 5e-10 apart.
            ASSERT_NEAR(back, date, 1e-8);
        }
    }
    // The range of 3615900 days in steps of 997 gives 3627 lines. Without this check a Python that
    // failed to start would end the loop at once and the test would pass with nothing compared.
    EXPECT_GT(count, 3600);
}

}  // namespace
}  // namespace quillpost
