// Clock, zone offset, ids and machine names of the running system.
#include "platform/system/system_info.h"
#include "tests/platform/scoped_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillpost {
namespace {

// Sets TZ for one scope; the C library rereads it on both ends.
class TimeZone {
public:
    // env_ is constructed before this body runs, so tzset already reads the new zone.
    explicit TimeZone(const char* zone) : env_("TZ", zone) { tzset(); }

private:
    // Members are destroyed in reverse order of declaration, so reload_ has to stay above env_.
    // With the two swapped, tzset would run while TZ still held the test's zone, and that zone
    // would carry over into later tests.
    struct Reload {
        ~Reload() { tzset(); }
    } reload_;  // destroyed after env_ has restored TZ
    test::ScopedEnv env_;
};

// POSIX TZ strings count hours west of Greenwich, so their sign is the reverse of the offset:
// "IST-5:30" lies east and gives 530, "EST5" lies west and gives -500. The result is hours * 100 +
// minutes, not a count of minutes, and the sign covers both parts, as in -330.
TEST(SystemInfo, ZoneOffsetAsSignedHhmm) {
    struct Case {
        const char* zone;
        int32_t offset;
    } cases[] = {{"UTC0", 0}, {"IST-5:30", 530}, {"EST5", -500}, {"NPT-5:45", 545},
                 {"NST3:30", -330}, {"XYZ12", -1200}, {"ABC-14", 1400}};
    for (const auto& c : cases) {
        TimeZone zone(c.zone);
        EXPECT_EQ(ZoneOffsetNow(), c.offset) << c.zone;
    }
}

// A DATE is a count of days with the time of day as its fraction, so two of them can be
// subtracted. A failed conversion is recorded as a test failure but does not stop the caller.
DATE AsDate(const SYSTEMTIME& st) {
    DATE d = 0;
    EXPECT_TRUE(SystemTimeToVariantTime(&st, &d));
    return d;
}

TEST(SystemInfo, LocalTimeFollowsTheZone) {
    SYSTEMTIME utc, india;
    {
        TimeZone zone("UTC0");
        utc = LocalTimeNow();
    }
    {
        TimeZone zone("IST-5:30");
        india = LocalTimeNow();
    }
    const double hours = (AsDate(india) - AsDate(utc)) * 24;
    // The tolerance is two seconds written in hours, for the time that passes between the two
    // readings.
    EXPECT_NEAR(hours, 5.5, 2.0 / 3600);

    // Against the C library's own UTC calendar and the Unix clock.
    TimeZone zone("UTC0");
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    const SYSTEMTIME local = LocalTimeNow();
    EXPECT_EQ(local.wYear, parts.tm_year + 1900);
    EXPECT_EQ(local.wDayOfWeek, parts.tm_wday);
    EXPECT_NEAR(UnixTimeNow(), static_cast<double>(now), 2.0);
    // 25569 is the DATE of 1 January 1970, and 86400 turns days into seconds. The comparison holds
    // only because the zone is UTC0 here, which makes local time equal to UTC.
    EXPECT_NEAR((AsDate(local) - 25569.0) * 86400.0, UnixTimeNow(), 2.0);
}

TEST(SystemInfo, TickCountCountsMilliseconds) {
    const int32_t before = TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Subtraction in unsigned arithmetic stays right across the 32-bit wrap.
    const uint32_t elapsed = static_cast<uint32_t>(TickCount()) - static_cast<uint32_t>(before);
    EXPECT_GE(elapsed, 30u);
    // The bounds also pin the unit: for the same sleep a counter in seconds would stay below 30,
    // and one in microseconds would reach 30000.
    EXPECT_LT(elapsed, 30000u);
}

TEST(SystemInfo, ProcessAndThreadIds) {
    EXPECT_EQ(CurrentProcessId(), static_cast<uint32_t>(getpid()));
    const uint32_t mine = CurrentThreadId();
    // Starting from the caller's own id makes the test fail if the thread never writes its value.
    // The join comes before the reads, so they do not race with the write.
    uint32_t other = mine;
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_NE(other, 0u);
}

// Runs the check in a child with its own host name (a private UTS namespace).
int NamesUnderHostName(const std::string& host, const std::string& netbios) {
    const pid_t child = fork();
    if (child == 0) {
        // Exit code 77 means that the namespace or the name could not be set up, which the caller
        // turns into a skip. _exit leaves without running the exit handlers and stdio flushes
        // inherited from the test process.
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(host.data(), host.size()) != 0) _exit(77);
        _exit(ComputerName() == host && NetBiosName() == netbios ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which is neither a match (0) nor a skip (77).
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct HostNames {
    const char* name;  // the case's name
    const char* host;
    const char* netbios;
};

// GoogleTest finds this overload by argument lookup and shows the host in its output instead of
// the struct's raw bytes.
void PrintTo(const HostNames& c, std::ostream* os) { *os << c.host; }

class ComputerAndNetBiosNames : public ::testing::TestWithParam<HostNames> {};

TEST_P(ComputerAndNetBiosNames, FollowTheHostName) {
    const int result = NamesUnderHostName(GetParam().host, GetParam().netbios);
    if (result == 77) GTEST_SKIP() << "no private UTS namespace here";
    EXPECT_EQ(result, 0) << GetParam().host;
}

// The expected NetBIOS name is the host's first label, cut to 15 characters and upper-cased:
// "relay-server-number-01.example.org" loses its domain, then everything after "relay-server-nu".
// The generator at the end uses the name field because test names may not contain the dots and
// hyphens of the hosts.
INSTANTIATE_TEST_SUITE_P(SystemInfo, ComputerAndNetBiosNames,
                         ::testing::Values(HostNames{"Short", "vm", "VM"},
                                           HostNames{"FirstLabel", "mail.example.org", "MAIL"},
                                           HostNames{"CutToFifteen", "relay-server-number-01.example.org",
                                                     "RELAY-SERVER-NU"},
                                           HostNames{"UpperCased", "Build7", "BUILD7"},
                                           HostNames{"ExactlyFifteen", "exactlyfifteen1.x", "EXACTLYFIFTEEN1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillpost
