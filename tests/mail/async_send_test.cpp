// Asynchronous sending against real servers (aiosmtpd, Postfix's smtp-sink): the events of a full
// send, of refusals and of the test-only sequence with their arguments, kept connections,
// Terminate during a reply that the server holds back, one worker per object (a second send, a send
// from inside OnClosed), and raw mode in the worker.
#include "tests/mail/event_recorder.h"
#include "tests/mail/mail_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/smtp_server.h"
#include "tests/smtp/wait_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr uint32_t kWorkerLimitMs = 20000;

size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Starts an asynchronous send (or test) and checks that the call returned at once, leaving pVal.
void StartAsync(const ComPtr<TestMail>& mail, bool testOnly = false) {
    Write(mail, &IMail::put_Asynchronous, 1);
    int32_t result = 77;
    EXPECT_EQ(testOnly ? mail->TestEmailAddr(&result) : mail->SendMail(&result), S_OK);
    EXPECT_EQ(result, 77);
}

// A Mail object aimed at the server with one recipient and a recorder advised on it.
struct AdvisedMail {
    AdvisedMail(const std::string& serverAddr, const TempDir& dir)
        : mail(MailFor(serverAddr, dir)), recorder((AddTo(mail, "", "bob@y.test"), Advise(mail.get()))) {}
    ComPtr<TestMail> mail;
    ComPtr<EventRecorder> recorder;
};

std::vector<std::string> SendingLines(size_t total) {
    std::vector<std::string> lines{"OnSending 0 " + std::to_string(total)};
    for (size_t sent = 8194; sent < total; sent += 8194)
        lines.push_back("OnSending " + std::to_string(sent) + " " + std::to_string(total));
    lines.push_back("OnSending " + std::to_string(total) + " " + std::to_string(total));
    return lines;
}

TEST(AsyncSend, FullSendFiresEventsInOrderWithChunkedProgress) {
    SmtpServer server;
    TempDir dir;
    // A line of one dot and one that begins with a dot: the worker's own streaming stuffs them.
    const std::string shortBody = "Hello,\n.\n.hidden line\nthe end.\n";
    std::string longBody = shortBody;
    while (longBody.size() < 30000) longBody += "The quarterly numbers are in, region by region.\n";
    for (const std::string& body : {shortBody, longBody}) {
        SCOPED_TRACE(body.size());
        auto mail = MailFor(server.entry(), dir);
        AddTo(mail, "Bob", "bob@y.test");
        Write(mail, &IMail::put_TransferEncoding, 1);  // the body as it stands, dots and all
        Write(mail, &IMail::put_BodyText, body);
        const std::string content = Read(mail, &IMail::GetEmailContent);
        const auto recorder = Advise(mail.get());
        ASSERT_TRUE(recorder);
        const size_t before = server.Transactions().size();

        StartAsync(mail);
        ASSERT_TRUE(recorder->WaitFor("OnClosed"));
        ASSERT_TRUE(mail->WaitForWorker(kWorkerLimitMs));

        std::vector<std::string> expected{"OnConnected"};
        for (const std::string& line : SendingLines(content.size())) expected.push_back(line);
        expected.push_back("OnClosed");
        EXPECT_THAT(recorder->Lines(), ElementsAreArray(expected));  // raw mode is off: no command events
        if (body == shortBody) {
            EXPECT_EQ(expected.size(), 4u);
        }
        EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
        EXPECT_EQ(LastCode(mail), -1);
        EXPECT_EQ(LastText(mail), "");

        const auto received = server.Transactions();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().data, content + "\r\n");
        EXPECT_NE(received.back().raw.find("\r\n..\r\n..hidden line\r\n"), std::string::npos);
        EXPECT_TRUE(received.back().raw.ends_with(".\r\n\r\n\r\n.\r\n"));
    }
}

TEST(AsyncSend, FailedStagesFireOneErrorThenClosed) {
    ClosedPort closed;
    struct Case {
        std::vector<std::string> serverArgs;
        bool useClosedPort;
        std::vector<std::string> before;  // events before OnError
        int32_t code;
        std::string description;
    };
    const std::vector<Case> cases = {
        {{}, true, {}, 0, "Error with connecting server;current server: 127.0.0.1"},
        {{"--reject-rcpt", "bob@y.test"}, false, {"OnConnected"}, 4,
         "Error with sending recipients;Server says: 550 5.1.1 Recipient address rejected"},
        {{"--refuse-data", "554 5.5.1 no data here, not even 354"}, false, {"OnConnected"}, 5,
         "Error with sending data;554 5.5.1 no data here, not even 354"},
        {{"--refuse-message", "554 5.7.1 rejected (id 25000)"}, false, {"OnConnected", "OnSending 0"}, 5,
         "Error with sending data;554 5.7.1 rejected (id 25000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        SmtpServer server(c.serverArgs);
        TempDir dir;
        const std::string entry = c.useClosedPort ? "127.0.0.1 " + std::to_string(closed.port()) : server.entry();
        auto [mail, recorder] = AdvisedMail(entry, dir);
        StartAsync(mail);
        ASSERT_TRUE(recorder->WaitFor("OnClosed"));
        ASSERT_TRUE(mail->WaitForWorker(kWorkerLimitMs));

        const auto lines = recorder->Lines();
        ASSERT_EQ(lines.size(), c.before.size() + 2) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < c.before.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.before[i]));
        EXPECT_THAT(lines[c.before.size()], StartsWith("OnError " + std::to_string(c.code) + " " + c.description));
        EXPECT_EQ(lines.back(), "OnClosed");
        EXPECT_EQ(LastText(mail), lines[c.before.size()].substr(std::string("OnError 0 ").size()));
        EXPECT_EQ(LastCode(mail), -1);
        EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
        EXPECT_TRUE(server.Transactions().empty());
    }
}

TEST(AsyncSend, TestEmailAddrSendsNoTextAndClosesAfterQuit) {
    SmtpServer server;
    TempDir dir;
    auto [mail, recorder] = AdvisedMail(server.entry(), dir);
    StartAsync(mail, true);
    ASSERT_TRUE(recorder->WaitFor("OnClosed"));
    ASSERT_TRUE(mail->WaitForWorker(kWorkerLimitMs));
    EXPECT_THAT(recorder->Lines(), ElementsAre("OnConnected", "OnClosed"));
    const std::string log = ReadFile(dir.path() / "mail.log");
    EXPECT_THAT(log, HasSubstr("RCPT TO:<bob@y.test>\r\n"));
    EXPECT_THAT(log, HasSubstr("QUIT\r\n"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("DATA")));
    EXPECT_TRUE(server.Transactions().empty());
}

// With pipelining (0x00020000) the worker sends the envelope as one group and DATA itself: the
// same events, the same texts received.
TEST(AsyncSend, KeptConnectionCarriesTheNextSendWithoutConnectingOrClosing) {
    std::vector<std::string> texts;
    for (const int32_t flags : {0, 0x00020000}) {
        SCOPED_TRACE(flags);
        SmtpServer server({"--advertise", "PIPELINING"});
        TempDir dir;
        auto [mail, recorder] = AdvisedMail(server.entry(), dir);
        Write(mail, &IMail::put_KeepConnection, 1);
        Write(mail, &IMail::put_SpecialFlags, flags);
        AddTo(mail, "", "carol@y.test");
        for (int round = 0; round < 2; ++round) {
            StartAsync(mail);
            ASSERT_TRUE(recorder->WaitFor("OnSending", 2 * (round + 1)));
            ASSERT_TRUE(mail->WaitForWorker(kWorkerLimitMs));
        }
        const auto lines = recorder->Lines();
        ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "OnConnected");
        for (size_t i = 1; i < 5; ++i) EXPECT_THAT(lines[i], StartsWith("OnSending"));
        const auto received = server.Transactions();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].peer, received[1].peer);  // one connection
        for (const SmtpTransaction& transaction : received) texts.push_back(transaction.data);
        const std::string log = ReadFile(dir.path() / "mail.log");
        EXPECT_EQ(log.find("MAIL FROM:<alice@x.test>\r\nRCPT TO:<bob@y.test>\r\nRCPT TO:<carol@y.test>\r\n") !=
                      std::string::npos,
                  flags != 0);
    }
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], texts[0]);
    EXPECT_EQ(texts[3], texts[1]);
}

// smtp-sink holds the 354 back, so the worker is waiting for a reply when Terminate comes.
TEST(AsyncSend, TerminateDuringAHeldReplyEndsTheWorkerAtOnceAndSilently) {
    SmtpSink sink({"-w", "8"});
    TempDir dir;
    auto [mail, recorder] = AdvisedMail(sink.entry(), dir);
    Write(mail, &IMail::put_RawModeEnable, 1);
    std::atomic<bool> dataSent{false};
    recorder->inside = [&](const std::string& line, BSTR*) {
        if (line == "OnSendCommand DATA\r\n") dataSent = true;
    };
    const size_t descriptors = OpenDescriptors();
    const WaitProbe waits;

    StartAsync(mail);
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 0);
    ASSERT_TRUE(WaitUntil([&] { return dataSent.load(); }));
    // A wait for data that begins once DATA is out is the wait for the held 354.
    ASSERT_TRUE(waits.NewWaitBegins(POLLIN));
    const size_t seen = recorder->Lines().size();
    const auto terminated = std::chrono::steady_clock::now();
    EXPECT_EQ(mail->Terminate(), S_OK);
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
    ASSERT_TRUE(mail->WaitForWorker(kWorkerLimitMs));
    EXPECT_LT(std::chrono::steady_clock::now() - terminated, std::chrono::seconds(4));

    EXPECT_EQ(recorder->Lines().size(), seen);  // nothing after Terminate
    EXPECT_THAT(recorder->Progress(), ElementsAre("OnConnected"));
    EXPECT_EQ(OpenDescriptors(), descriptors);  // the connection is closed, not leaked
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
    EXPECT_EQ(LastText(mail), "");
}

// The second SendMail stops the first and waits for it to end before its own worker starts.
TEST(AsyncSend, ASecondSendNeverRunsBesideTheFirst) {
    SmtpSink sink({"-w", "1"});
    TempDir dir;
    auto [mail, recorder] = AdvisedMail(sink.entry(), dir);
    StartAsync(mail);
    ASSERT_TRUE(recorder->WaitFor("OnConnected"));
    StartAsync(mail);
    ASSERT_TRUE(recorder->WaitFor("OnClosed"));
    ASSERT_TRUE(mail->WaitForWorker(kWorkerLimitMs));
    const auto lines = recorder->Lines();
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "OnConnected");
    EXPECT_EQ(lines[1], "OnConnected");
    EXPECT_THAT(lines[2], StartsWith("OnSending 0 "));
    EXPECT_EQ(lines[4], "OnClosed");
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
}

TEST(AsyncSend, SendMailFromOnClosedStartsOnceTheEventHasReturned) {
    SmtpServer server;
    TempDir dir;
    auto [mail, recorder] = AdvisedMail(server.entry(), dir);
    TestMail* object = mail.get();  // the sink must not own the object it is advised on
    std::atomic<int> closed{0};
    std::atomic<int32_t> idleInside{-1};
    recorder->inside = [&](const std::string& line, BSTR*) {
        if (line != "OnClosed" || ++closed != 1) return;
        int32_t result = 77;
        EXPECT_EQ(object->SendMail(&result), S_OK);
        int32_t idle = -1;
        object->get__Idle(&idle);
        idleInside = idle;
    };
    StartAsync(mail);
    ASSERT_TRUE(recorder->WaitFor("OnClosed", 2));
    ASSERT_TRUE(mail->WaitForWorker(kWorkerLimitMs));
    EXPECT_EQ(idleInside, 0);  // the new send owns the object from the call on
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
    const auto lines = recorder->Progress();
    ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[3], "OnClosed");
    EXPECT_EQ(lines[4], "OnConnected");
    EXPECT_EQ(server.Transactions().size(), 2u);
}

// A Terminate after the worker's last check point leaves its message unread; the next send on the
// same object must not take it for its own.
TEST(AsyncSend, ATerminateThatCameTooLateDoesNotStopTheNextSend) {
    SmtpServer server;
    TempDir dir;
    auto [mail, recorder] = AdvisedMail(server.entry(), dir);
    TestMail* object = mail.get();
    std::atomic<int> closed{0};
    recorder->inside = [&](const std::string& line, BSTR*) {
        if (line == "OnClosed" && ++closed == 1) object->Terminate();
    };
    for (int round = 1; round <= 2; ++round) {
        StartAsync(mail);
        ASSERT_TRUE(recorder->WaitFor("OnClosed", round));
        ASSERT_TRUE(mail->WaitForWorker(kWorkerLimitMs));
    }
    const auto lines = recorder->Lines();
    ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[4], "OnConnected");
    EXPECT_EQ(server.Transactions().size(), 2u);
}

TEST(AsyncSend, RawModeOffersTheWholeTextOnceAndSendsWhatTheSinkLeaves) {
    SmtpServer server;
    TempDir dir;
    auto [mail, recorder] = AdvisedMail(server.entry(), dir);
    Write(mail, &IMail::put_RawModeEnable, 1);
    recorder->inside = [](const std::string& line, BSTR* text) {
        if (!text) return;
        std::string replacement;
        if (line == "OnSendCommand MAIL FROM:<alice@x.test>\r\n") replacement = "MAIL FROM:<carol@x.test>\r\n";
        if (line.find("Subject: Quarterly report") != std::string::npos)
            replacement = "Subject: replaced\r\n\r\nA sink wrote this.\r\n.\r\n";
        if (replacement.empty()) return;
        SysFreeString(*text);
        *text = MakeBstr(replacement).Detach();
    };
    StartAsync(mail);
    ASSERT_TRUE(recorder->WaitFor("OnClosed"));
    ASSERT_TRUE(mail->WaitForWorker(kWorkerLimitMs));

    size_t wholeTexts = 0;
    for (const std::string& line : recorder->Lines()) wholeTexts += line.find("Subject: ") != std::string::npos;
    EXPECT_EQ(wholeTexts, 1u);
    const auto progress = recorder->Progress();
    const std::string replacedLength = std::to_string(std::string("Subject: replaced\r\n\r\nA sink wrote this.\r\n.\r\n").size());
    EXPECT_THAT(progress, ElementsAre("OnConnected", "OnSending 0 " + replacedLength,
                                      "OnSending " + replacedLength + " " + replacedLength, "OnClosed"));
    EXPECT_THAT(recorder->Lines(), ::testing::Contains(StartsWith("OnServerRespond 250")));
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, "carol@x.test");
    // The sink's own end-mark line is stuffed, so it cannot end the message early.
    EXPECT_EQ(received[0].data, "Subject: replaced\r\n\r\nA sink wrote this.\r\n.\r\n\r\n");
}

// A byte that the ANSI code page cannot carry would not survive a round trip through a BSTR; the
// text is taken back only when a sink changed it.
TEST(AsyncSend, RawModeKeepsBytesASinkLeftUnchanged) {
    SmtpServer server;
    TempDir dir;
    auto [mail, recorder] = AdvisedMail(server.entry(), dir);
    Write(mail, &IMail::put_Charset, "iso-8859-1");
    Write(mail, &IMail::put_TransferEncoding, 1);
    Write(mail, &IMail::put_BodyText, "caf\u00e9 cr\u00e8me\n");
    const std::string content = Read(mail, &IMail::GetEmailContent);
    Write(mail, &IMail::put_RawModeEnable, 1);
    StartAsync(mail);
    ASSERT_TRUE(recorder->WaitFor("OnClosed"));
    ASSERT_TRUE(mail->WaitForWorker(kWorkerLimitMs));
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data, content + "\r\n");
}

}  // namespace
}  // namespace quillpost::test
