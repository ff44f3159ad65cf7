// The service under load and under crashes: SendMailToQueue from 8 threads, 10,000 messages, to
// Postfix's smtp-sink (which dumps every message it takes); once undisturbed, once while the service
// is killed with SIGKILL three times and started again. Every accepted message must arrive. A copy
// may arrive twice only where the design allows it: a server's 250 just before the kill (at most one
// per delivery worker and kill), or a request stored just before the kill whose answer the client
// never saw and which it therefore handed over again.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/smtp_server.h"
#include "tests/platform/scoped_env.h"
#include "tests/queued/service_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <string>
#include <mutex>
#include <unistd.h>

namespace quillpost::test {
namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
constexpr int kMessages = 10000;
constexpr int kWorkers = 4;

struct LoadResult {
    size_t lost = 0;
    size_t resent = 0;      // the same message (one Message-ID) delivered again: a 250 just before a kill
    size_t handedTwice = 0;  // a second copy (a new Message-ID) the client handed over again
    int ambiguous = 0;       // hand-offs that failed after the request was written
};

// The value of a header line in an smtp-sink dump (bare LF line ends).
std::string DumpHeader(const std::string& text, const std::string& name) {
    const size_t at = text.find("\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t start = at + name.size() + 3;
    return text.substr(start, text.find_first_of("\r\n", start) - start);
}

LoadResult RunLoad(int kills) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path dump = dir.path() / "dump";
    fs::create_directory(dump);
    if (geteuid() == 0 && chown(dump.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
    SmtpSink sink({"-d", dump.string() + "/%H%M%S."});
    QueuedService service({"--relay=127.0.0.1:" + std::to_string(sink.port()), "--workers=" + std::to_string(kWorkers),
                           "--retry=1", "--no-pickup"});
    ScopedEnv socket("QUILLPOST_QUEUE_SOCKET", service.socket().c_str());

    std::atomic<int> accepted{0}, ambiguous{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([&, t] {
            auto mail = NewMail();
            Write(mail, &IMail::put_FromAddr, "load@x.test");
            AddTo(mail, "", "sink@y.test");
            Write(mail, &IMail::put_BodyText, "load test\n");
            Write(mail, &IMail::put_Timeout, 10);
            for (int i = t; i < kMessages; i += kThreads) {
                Write(mail, &IMail::put_Subject, "m-" + std::to_string(i));
                for (;;) {
                    int32_t result = 1;
                    mail->SendMailToQueue(&result);
                    if (result == 0) break;
                    // Not there (restarting) is safe to repeat; anything else may have been stored.
                    if (LastText(mail).find("NativeErrorCode: 2 ") == std::string::npos) ++ambiguous;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ++accepted;
            }
        });
    for (int k = 1; k <= kills; ++k) {
        while (accepted < k * kMessages / (kills + 1)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        service.Kill();
        service.Start();
    }
    for (auto& client : clients) client.join();

    const auto spoolEmpty = [&] {
        for (const auto& entry : fs::directory_iterator(service.spool()))
            if (entry.path().extension() == ".msg") return false;
        return true;
    };
    EXPECT_TRUE(WaitUntil(spoolEmpty, std::chrono::seconds(240)));
    std::map<std::string, std::map<std::string, int>> seen;  // subject -> Message-ID -> copies
    const auto count = [&] {
        seen.clear();
        for (const auto& entry : fs::directory_iterator(dump)) {
            const std::string text = ReadFile(entry.path());
            const std::string subject = DumpHeader(text, "Subject");
            if (subject.rfind("m-", 0) == 0) ++seen[subject][DumpHeader(text, "Message-ID")];
        }
        return seen.size() == kMessages;
    };
    EXPECT_TRUE(WaitUntil(count, std::chrono::seconds(60)));
    LoadResult result;
    result.lost = kMessages - seen.size();
    for (const auto& [subject, copies] : seen) {
        result.handedTwice += copies.size() - 1;
        for (const auto& [id, times] : copies) result.resent += static_cast<size_t>(times - 1);
    }
    result.ambiguous = ambiguous;
    EXPECT_TRUE(fs::is_empty(service.spool() / "dead"));
    return result;
}

TEST(QueueLoad, TenThousandMessagesFromEightThreadsAllArriveOnce) {
    const LoadResult result = RunLoad(0);
    EXPECT_EQ(result.lost, 0u);
    EXPECT_EQ(result.resent, 0u);
    EXPECT_EQ(result.handedTwice, 0u);
    EXPECT_EQ(result.ambiguous, 0);
}

TEST(QueueLoad, KilledThreeTimesMidRunNothingAcceptedIsLost) {
    const LoadResult result = RunLoad(3);
    std::cout << "delivered again " << result.resent << ", handed over twice " << result.handedTwice
              << " (of " << result.ambiguous << " unanswered hand-offs)\n";
    RecordProperty("delivered_again", static_cast<int>(result.resent));
    RecordProperty("handed_over_twice", static_cast<int>(result.handedTwice));
    EXPECT_EQ(result.lost, 0u);
    EXPECT_LE(result.resent, static_cast<size_t>(3 * kWorkers));
    EXPECT_LE(result.handedTwice, static_cast<size_t>(result.ambiguous));
}

}  // namespace
}  // namespace quillpost::test
