// How the engine waits for a reply: asleep at once by default; with spinWaitUs it polls without
// sleeping first while the server has been answering within that time, and sleeps at once after
// a server that took longer, until a quick answer brings the polling back. A thread that may run
// on only one processor never polls first, whatever the process's other threads may.
#include "smtp/smtp_engine.h"
#include "smtp/socket_calls.h"
#include "tests/peers/smtp_server.h"
#include "tests/smtp/engine_fixture.h"
#include "tests/test_support.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace quillpost::test {
namespace {

// The time-out of every poll for data, in order; 0 is a poll that does not sleep.
class ReadPolls {
public:
    ReadPolls() : calls_({ActiveSocketCalls().send, ActiveSocketCalls().recv, &Poll}) { Timeouts().clear(); }
    // The polls since the mark, and a new mark.
    std::vector<int> Since() {
        const std::lock_guard lock(Mutex());
        std::vector<int> since(Timeouts().begin() + static_cast<ptrdiff_t>(mark_), Timeouts().end());
        mark_ = Timeouts().size();
        return since;
    }

private:
    static int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
        if (count == 1 && (fds[0].events & POLLIN) != 0) {
            const std::lock_guard lock(Mutex());
            Timeouts().push_back(timeoutMs);
        }
        return ::poll(fds, count, timeoutMs);
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<int>& Timeouts() {
        static std::vector<int> timeouts;
        return timeouts;
    }

    ScopedSocketCalls calls_;
    size_t mark_ = 0;
};

bool Sleeps(int timeoutMs) { return timeoutMs > 0; }

// On one processor the server could not answer while the client polls, so no wait polls first.
bool SeveralProcessors() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

TEST(ReplyWait, PollsFirstOnlyWhileTheServerAnswersQuickly) {
    // The RCPT reply comes a second late; every other one at once.
    const SmtpSink sink({"-W", "RCPT:1"});
    for (const uint32_t spin : {0u, 2000u}) {
        SCOPED_TRACE(spin);
        TestEngine engine(sink.entry());
        CSmtp& smtp = engine.smtp;
        smtp.spinWaitUs = spin;
        ReadPolls polls;
        ASSERT_TRUE(smtp.ConnectServers()) << smtp.lastError;
        const std::vector<int> greeting = polls.Since();
        ASSERT_TRUE(smtp.SayHello()) << smtp.lastError;
        ASSERT_TRUE(smtp.MailFrom("sender@example.test")) << smtp.lastError;
        polls.Since();
        ASSERT_TRUE(smtp.RcptTo("rcpt@example.test")) << smtp.lastError;
        const std::vector<int> slow = polls.Since();
        std::vector<std::vector<int>> after;
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(smtp.Reset()) << smtp.lastError;
            after.push_back(polls.Since());
        }
        ASSERT_TRUE(smtp.Quit()) << smtp.lastError;
        ASSERT_FALSE(greeting.empty());
        ASSERT_FALSE(slow.empty());
        for (const std::vector<int>& wait : after) ASSERT_FALSE(wait.empty());

        if (spin == 0 || !SeveralProcessors()) {
            for (const std::vector<int>& wait : {greeting, slow, after[0], after[9]})
                EXPECT_TRUE(std::all_of(wait.begin(), wait.end(), Sleeps));
            continue;
        }
        // A new engine polls first; a late reply is waited for asleep once the spell is over.
        EXPECT_FALSE(Sleeps(greeting.front()));
        EXPECT_TRUE(std::any_of(slow.begin(), slow.end(), Sleeps));
        // The wait after the late reply sleeps at once; an answer that came quickly to it makes
        // a later wait poll first again.
        EXPECT_TRUE(Sleeps(after[0].front()));
        EXPECT_TRUE(std::any_of(after.begin() + 1, after.end(),
                                [](const std::vector<int>& wait) { return !Sleeps(wait.front()); }));
    }
}

TEST(ReplyWait, AThreadOnOneProcessorSleepsAtOnce) {
    const SmtpSink sink;
    // This thread polls first where the process may use several processors.
    {
        TestEngine engine(sink.entry());
        engine.smtp.spinWaitUs = 2000;
        ReadPolls polls;
        ASSERT_TRUE(engine.smtp.ConnectServers()) << engine.smtp.lastError;
        ASSERT_TRUE(engine.smtp.SayHello()) << engine.smtp.lastError;
        const std::vector<int> waits = polls.Since();
        ASSERT_FALSE(waits.empty());
        EXPECT_EQ(Sleeps(waits.front()), !SeveralProcessors());
        engine.smtp.Quit();
    }
    std::vector<int> pinnedWaits;
    std::thread([&] {
        const OnOneProcessor pinned;
        ASSERT_TRUE(pinned.held());
        TestEngine engine(sink.entry());
        engine.smtp.spinWaitUs = 2000;
        ReadPolls polls;
        ASSERT_TRUE(engine.smtp.ConnectServers()) << engine.smtp.lastError;
        ASSERT_TRUE(engine.smtp.SayHello()) << engine.smtp.lastError;
        ASSERT_TRUE(engine.smtp.MailFrom("sender@example.test")) << engine.smtp.lastError;
        pinnedWaits = polls.Since();
        engine.smtp.Quit();
    }).join();
    ASSERT_FALSE(pinnedWaits.empty());
    EXPECT_TRUE(std::all_of(pinnedWaits.begin(), pinnedWaits.end(), Sleeps));
}

}  // namespace
}  // namespace quillpost::test
