// quillpost bulk without --server paces each receiving domain: the sessions each exchanger holds
// at once, counted in the kernel's socket table of the test's own network, stay within
// --per-domain-concurrency (kept idle connections included), and a row that gets a 4xx reply is
// sent once more after --backoff and reported once.
#include "tests/peers/dns_server.h"
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;

// The most connections to each exchanger address (port 25) the client side held open at once while
// the object lived: a session the client has closed no longer counts, whatever the server still does.
// The kernel's table is not read in one instant, so a connection that has just closed may stand in
// one reading beside the one that followed it; a connection counts only in a reading whose
// neighbours show it too (every session here lasts many readings).
class SessionCounter {
public:
    SessionCounter() : thread_([this] { Run(); }) {}
    ~SessionCounter() { Stop(); }
    std::map<std::string, int> Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        const std::lock_guard lock(mutex_);
        return most_;
    }

private:
    using Reading = std::set<std::pair<std::string, std::string>>;  // (client side, exchanger)

    static Reading Read() {
        Reading reading;
        if (FILE* ss = popen("ss -Htn state established '( dport = :25 )' 2>/dev/null", "r")) {
            char line[512];
            while (fgets(line, sizeof line, ss)) {
                char local[128] = {}, peer[128] = {};
                if (std::sscanf(line, "%*s %*s %127s %127s", local, peer) == 2) reading.emplace(local, peer);
            }
            pclose(ss);
        }
        return reading;
    }

    void Run() {
        Reading before, now = Read();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const Reading after = Read();
            std::map<std::string, int> open;
            for (const auto& connection : now)
                if (before.count(connection) && after.count(connection)) ++open[connection.second];
            {
                const std::lock_guard lock(mutex_);
                for (const auto& [address, count] : open) most_[address] = std::max(most_[address], count);
            }
            before = std::move(now);
            now = after;
        }
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, int> most_;
    std::thread thread_;
};

size_t Delivered(const SmtpServer& server) {
    return server.Transactions().size();
}

TEST(CliBulkPacing, DomainsGetAtMostTheirConnectionsAndRefusedRowsOneMoreAttempt) {
    const DnsServer dns(kTestDnsAddress, {"local=/test/", "mx-host=one.test,mx.one.test,10",
                                          "host-record=mx.one.test,127.0.0.31", "mx-host=two.test,mx.two.test,10",
                                          "host-record=mx.two.test,127.0.0.32"});
    // Each message holds its session a while, so that sessions overlap where nothing paces them.
    const SmtpServer one({"--host", "127.0.0.31", "--port", "25", "--reply-delay", "0.3"});
    const SmtpServer two({"--host", "127.0.0.32", "--port", "25", "--reply-delay", "0.3", "--greylist",
                          "later@two.test", "--greylist", "later2@two.test"});
    TempDir dir;
    std::string list = "email\r\n";
    for (int i = 1; i <= 8; ++i) list += "a" + std::to_string(i) + "@one.test\r\n";
    list += "b1@two.test\r\nlater@two.test\r\nb3@two.test\r\n";
    WriteFile(dir.path() / "list.csv", list);
    const std::vector<std::string> common{"bulk", "--from", "list@quillpost.test", "--subject", "Hi",
                                          "--body", "Hello {email}", "--threads", "10",
                                          "--per-domain-concurrency", "2", "--backoff", "2", "--quiet",
                                          (dir.path() / "list.csv").string()};
    // Runs the list; the most sessions one.test's and two.test's exchangers had at once.
    const auto sessions = [](const std::vector<std::string>& arguments, const std::string& out) {
        SessionCounter counter;
        const CliResult run = RunCli(arguments);
        std::map<std::string, int> most = counter.Stop();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, out);
        return std::make_pair(most["127.0.0.31:25"], most["127.0.0.32:25"]);
    };
    const auto [first, second] = sessions(common, "11 of 11 messages accepted, 0 failed\n");
    EXPECT_EQ(first, 2);
    EXPECT_LE(second, 2);
    EXPECT_EQ(Delivered(one), 8u);
    // later@two.test was greylisted (451) once and delivered on its second attempt.
    EXPECT_EQ(Delivered(two), 3u);

    // Kept connections: an idle one counts as one of the domain's two, so none is opened beside it.
    WriteFile(dir.path() / "list.csv", list + "later2@two.test\r\n");
    std::vector<std::string> kept = common;
    kept.insert(kept.end() - 1, "--keep-connection");
    const auto [keptFirst, keptSecond] = sessions(kept, "12 of 12 messages accepted, 0 failed\n");
    EXPECT_LE(keptFirst, 2);
    EXPECT_LE(keptSecond, 2);
    EXPECT_EQ(Delivered(one), 16u);
    EXPECT_EQ(Delivered(two), 7u);
}

TEST(CliBulkPacing, RowsRefusedTwiceAreReportedOnceAndPacingNeedsTheExchangers) {
    const DnsServer dns(kTestDnsAddress, {"local=/test/", "mx-host=two.test,mx.two.test,10",
                                          "host-record=mx.two.test,127.0.0.32"});
    const SmtpServer two({"--host", "127.0.0.32", "--port", "25", "--reject-rcpt", "busy@two.test", "--rcpt-reply",
                          "421 4.7.0 Too many connections, slow down"});
    TempDir dir;
    WriteFile(dir.path() / "list.csv", "email\r\nbusy@two.test\r\nok@two.test\r\n");
    const CliResult run = RunCli({"bulk", "--from", "list@quillpost.test", "--subject", "Hi", "--body", "Hello",
                                  "--backoff", "2", "--per-domain-rate", "20/s", "--quiet",
                                  (dir.path() / "list.csv").string()});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.out, "1 of 2 messages accepted, 1 failed\n");
    EXPECT_THAT(run.err, HasSubstr("row 2: stage 6, busy@two.test;: Error with sending recipients;"));
    EXPECT_THAT(run.err, HasSubstr("421 4.7.0 Too many connections"));
    EXPECT_EQ(two.Transactions().size(), 1u);

    for (const std::vector<std::string>& given :
         {std::vector<std::string>{"--server", "127.0.0.1", "--per-domain-concurrency", "2"},
          {"--per-domain-rate", "fast"}, {"--per-domain-rate", "0/s"}, {"--per-domain-concurrency", "0"},
          {"--backoff", "-1"}}) {
        std::vector<std::string> arguments{"bulk", "--from", "a@quillpost.test", "--body", "b"};
        arguments.insert(arguments.end(), given.begin(), given.end());
        arguments.push_back((dir.path() / "list.csv").string());
        SCOPED_TRACE(given.front() + " " + given.back());
        const CliResult refused = RunCli(arguments);
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
    }
    EXPECT_EQ(RunCli({"bulk", "--eml", dir.path().string(), "--backoff", "5"}).exitCode, 2);
}

}  // namespace
}  // namespace quillpost::test
