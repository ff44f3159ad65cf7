// The bulk sender's kept connection (SpecialFlags bit 0x00100000): a worker sends its next job to
// the same server over the connection it has, with RSET between jobs, and leaves it with a QUIT
// when idle, before another server and on StopAllThreads. The server's records judge it: which
// client connection carried each message, and which connections said QUIT.
#include "tests/fastsender/bulk_fixture.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace quillpost::test {
namespace {

using ::testing::SizeIs;

constexpr int32_t kPipelining = 0x00020000;
constexpr int32_t kKeepConnection = 0x00100000;

struct Bulk {
    ComPtr<IFastSender> sender = CreateFastSender();
    ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
};

// Queues one job per recipient, keyed from first on, and waits for their reports.
void SendAll(Bulk& run, IMail* mail, const std::vector<std::string>& recipients, int32_t first = 0) {
    const size_t before = run.recorder->SentCount();
    for (size_t i = 0; i < recipients.size(); ++i) {
        const int32_t key = first + static_cast<int32_t>(i);
        SetRecipient(mail, recipients[i]);
        SetJobKey(mail, key);
        int32_t queued = 1;
        ASSERT_EQ(run.sender->Send(mail, key, nullptr, &queued), S_OK);
        ASSERT_EQ(queued, 0);
    }
    ASSERT_TRUE(run.recorder->WaitForSent(before + recipients.size()));
}

std::set<std::string> Quitted(const SmtpServer& server) {
    const std::vector<std::string> quits = server.Quits();
    return {quits.begin(), quits.end()};
}

std::set<std::string> Peers(const SmtpServer& server) {
    std::set<std::string> peers;
    for (const SmtpTransaction& transaction : server.Transactions()) peers.insert(transaction.peer);
    return peers;
}

size_t Count(const std::vector<std::string>& events, std::string_view prefix) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const std::string& event) {
        return event.starts_with(prefix);
    }));
}

TEST(BulkKeptConnection, WorkersKeepTheirConnectionAcrossJobsAndQuitOnStop) {
    const struct {
        int32_t flags;
        size_t mostConnections;
    } cases[] = {{0, 24}, {kKeepConnection, 2}, {kKeepConnection | kPipelining, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        SmtpServer server({"--advertise", "PIPELINING"});
        Bulk run;
        run.sender->put_MaxThreads(2);
        ComPtr<IMail> mail = BulkMail(server.entry());
        ASSERT_EQ(mail->put_SpecialFlags(c.flags), S_OK);
        SendAll(run, mail.get(), std::vector<std::string>(24, "kept@example.test"));
        std::set<int32_t> delivered;
        for (const auto& [key, list] : run.recorder->Reports()) {
            ASSERT_THAT(list, SizeIs(1));
            EXPECT_EQ(list.front().lRet, 0) << list.front().description;
            delivered.insert(key);
        }
        std::vector<std::string> received;
        for (const SmtpTransaction& transaction : server.Transactions()) received.push_back(transaction.data);
        EXPECT_EQ(JobKeysIn(received), std::multiset<int32_t>(delivered.begin(), delivered.end()));
        const std::set<std::string> peers = Peers(server);
        EXPECT_LE(peers.size(), c.mostConnections);
        if (c.flags != 0) {
            EXPECT_LT(peers.size(), 24u);
        }
        // OnConnected for a new connection only; progress for every job.
        const std::vector<std::string> events = run.recorder->Events();
        EXPECT_EQ(Count(events, "connected "), peers.size());
        EXPECT_EQ(Count(events, "sending "), 24u * 2);
        run.sender->StopAllThreads();
        EXPECT_EQ(Quitted(server), peers);
        EXPECT_EQ(server.Quits().size(), peers.size());
    }
}

// One worker; the recipient "bad@example.test" is refused. A plain refusal leaves the connection
// for the next job; a 421 or a refused RSET ends it, and the next job connects anew.
TEST(BulkKeptConnection, RefusalsKeepTheConnectionUnlessTheServerEndsIt) {
    const struct {
        const char* name;
        std::vector<std::string> serverArgs;
        std::vector<std::string> recipients;
        size_t connections;
    } cases[] = {
        {"refusal", {"--reject-rcpt", "bad@example.test"}, {"a@example.test", "bad@example.test", "b@example.test"}, 1},
        {"421", {"--reject-rcpt", "bad@example.test", "--rcpt-reply", "421 4.3.2 closing"},
         {"a@example.test", "bad@example.test", "b@example.test"}, 2},
        {"failed RSET", {"--refuse-rset", "502 5.5.1 not now"}, {"a@example.test", "b@example.test"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServer server(c.serverArgs);
        Bulk run;
        run.sender->put_MaxThreads(1);
        ComPtr<IMail> mail = BulkMail(server.entry());
        ASSERT_EQ(mail->put_SpecialFlags(kKeepConnection), S_OK);
        SendAll(run, mail.get(), c.recipients);
        const auto reports = run.recorder->Reports();
        for (size_t i = 0; i < c.recipients.size(); ++i) {
            const SentReport& report = reports.at(static_cast<int32_t>(i)).front();
            // A delivered job stays delivered when the RSET after it fails.
            EXPECT_EQ(report.lRet, c.recipients[i] == "bad@example.test" ? 6 : 0) << report.description;
        }
        EXPECT_EQ(server.Transactions().size(), static_cast<size_t>(std::count_if(
            c.recipients.begin(), c.recipients.end(), [](const std::string& r) { return r != "bad@example.test"; })));
        EXPECT_EQ(Peers(server).size(), c.connections);
        EXPECT_EQ(Count(run.recorder->Events(), "connected "), c.connections);
        run.sender->StopAllThreads();
    }
}

// A job for another server ends the kept connection with a QUIT before it connects; a kept
// connection left idle says QUIT after five seconds.
TEST(BulkKeptConnection, AnotherServerOrIdlenessEndsTheConnectionWithQuit) {
    SmtpServer first, second;
    Bulk run;
    run.sender->put_MaxThreads(1);
    ComPtr<IMail> mail = BulkMail(first.entry());
    ASSERT_EQ(mail->put_SpecialFlags(kKeepConnection), S_OK);
    SendAll(run, mail.get(), {"one@example.test", "two@example.test"});
    EXPECT_TRUE(first.Quits().empty());
    PutText(mail.get(), &IMail::put_ServerAddr, second.entry());
    SendAll(run, mail.get(), {"three@example.test"}, 2);
    EXPECT_THAT(first.Quits(), SizeIs(1));
    EXPECT_EQ(Peers(first), Quitted(first));
    EXPECT_THAT(second.Transactions(), SizeIs(1));
    EXPECT_TRUE(second.Quits().empty());
    ASSERT_TRUE(Eventually([&] { return !second.Quits().empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(Peers(second), Quitted(second));
    for (const auto& [key, list] : run.recorder->Reports()) EXPECT_EQ(list.front().lRet, 0) << key;
    run.sender->StopAllThreads();
}

// The bit is the bulk sender's: the Mail object's own send keeps a connection only by KeepConnection.
TEST(BulkKeptConnection, TheBitLeavesTheMailObjectsOwnSendAlone) {
    SmtpServer server;
    ComPtr<IMail> mail = BulkMail(server.entry());
    ASSERT_EQ(mail->put_SpecialFlags(kKeepConnection), S_OK);
    SetRecipient(mail.get(), "own@example.test");
    for (int send = 0; send < 2; ++send) {
        int32_t result = 1;
        ASSERT_EQ(mail->SendMail(&result), S_OK);
        EXPECT_EQ(result, 0);
    }
    ASSERT_THAT(server.Transactions(), SizeIs(2));
    EXPECT_EQ(Peers(server).size(), 2u);
    EXPECT_TRUE(Eventually([&] { return server.Quits().size() == 2; }));
}

}  // namespace
}  // namespace quillpost::test
