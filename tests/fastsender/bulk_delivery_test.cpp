// The bulk sender against real servers: every job reported exactly once, the keys reported as
// delivered equal to the keys the server received, refused recipients reported with their stage,
// the stages and texts of failed dialogues, the progress events of one job, and pickup files read
// back by Python's email package.
#include "tests/fastsender/bulk_fixture.h"
#include "tests/peers/smime_pki.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The members are set up in the order written, and the recorder needs the sender. Every test that
// uses this struct gets its threads stopped at the end, even when an ASSERT leaves it early.
struct Sender {
    ComPtr<IFastSender> sender = CreateFastSender();
    ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
    ~Sender() {
        // The destructor's body runs before the members are destroyed, so the workers have ended
        // while the recorder they report to still exists.
        if (sender) sender->StopAllThreads();
    }
};

// Queues count jobs from four threads at once, each thread with a Mail object of its own; keys
// for which refused(key) holds get a second recipient the server refuses.
void SubmitFromFourThreads(IFastSender* sender, const std::string& server, int32_t count,
                           bool (*refused)(int32_t) = nullptr) {
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 4; ++t) {
        // Everything is captured by copy. Taken by reference, t would already have changed for the
        // next thread when this one read it.
        threads.emplace_back([=] {
            ComPtr<IMail> mail = BulkMail(server);
            // The threads share out the keys in steps of four: thread 1 takes 1, 5, 9 and so on.
            // None overlap, and together they cover 0 to count - 1.
            for (int32_t key = t; key < count; key += 4) {
                // The recipient is set anew for each key and must come before the optional second
                // one, so that nothing is carried over from the last job.
                SetRecipient(mail.get(), "rcpt" + std::to_string(key) + "@example.test");
                if (refused && refused(key)) {
                    int32_t result = 1;
                    mail->AddRecipient(MakeBstr("").get(), MakeBstr("refused@example.test").get(), 1, &result);
                }
                SetJobKey(mail.get(), key);
                int32_t queued = 1;
                // Three things carry the key: the message, the job and the text parameter. The
                // reports can therefore be checked for mixed-up jobs as well as for missing ones.
                EXPECT_EQ(sender->Send(mail.get(), key, MakeBstr("p" + std::to_string(key)).get(), &queued), S_OK);
                EXPECT_EQ(queued, 0);
            }
        });
    }
    // After the joins every job is in the queue, although many may already have been sent.
    for (std::thread& thread : threads) thread.join();
}

// The parameter is the highest number of worker threads.
class SinkLoad : public ::testing::TestWithParam<int32_t> {};

TEST_P(SinkLoad, TenThousandJobsEachReportedOnceAndReceived) {
    TempDir dumps;
    // The folder is opened to all users before the sink starts, because the sink is a separate
    // process that writes its dumps there.
    std::filesystem::permissions(dumps.path(), std::filesystem::perms::all);
    SmtpSink sink({"-d", (dumps.path() / "m.").string()});
    Sender s;
    ASSERT_EQ(s.sender->put_MaxThreads(GetParam()), S_OK);
#ifdef QUILLPOST_TSAN_BUILD
    // ThreadSanitizer slows the run down a great deal, so that build sends a tenth of the jobs.
    constexpr int32_t kJobs = 1000;
#else
    constexpr int32_t kJobs = 10000;
#endif
    SubmitFromFourThreads(s.sender.get(), sink.entry(), kJobs);
    ASSERT_TRUE(s.recorder->WaitForSent(kJobs, std::chrono::seconds(280)));

    const auto reports = s.recorder->Reports();
    // The reports are grouped by key. This size together with one entry per list proves that each
    // job was reported exactly once: none lost, none repeated.
    ASSERT_EQ(reports.size(), static_cast<size_t>(kJobs));
    std::multiset<int32_t> delivered;
    for (const auto& [key, list] : reports) {
        ASSERT_EQ(list.size(), 1u) << "key " << key;
        EXPECT_EQ(list[0].lRet, 0) << list[0].description;
        // On success the description is the server's address; on failure it is the stage's error
        // text.
        EXPECT_EQ(list[0].description, "127.0.0.1");
        EXPECT_EQ(list[0].tParam, "p" + std::to_string(key));
        EXPECT_EQ(list[0].recipients, "rcpt" + std::to_string(key) + "@example.test;");
        if (list[0].lRet == 0) delivered.insert(key);
    }
    // A dump file may appear a moment after its job is reported, so the test waits. The comparison
    // is "at least", so that surplus files end the wait and are then caught by the equality check.
    ASSERT_TRUE(Eventually([&] { return FilesIn(dumps.path()).size() >= delivered.size(); }));
    EXPECT_EQ(JobKeysIn(FilesIn(dumps.path())), delivered);
    int32_t threads = -1;
    s.sender->GetCurrentThreads(&threads);
    // The pool may hold fewer threads than its limit, but never more.
    EXPECT_LE(threads, GetParam());
}

// One worker, the default of five, and twenty, which is more than the four submitting threads.
INSTANTIATE_TEST_SUITE_P(MaxThreads, SinkLoad, ::testing::Values(1, 5, 20));

// Of the keys 0 to 699 this picks 0, 7, 14 and so on up to 693: 100 refused jobs and 600 delivered
// ones.
bool EverySeventh(int32_t key) { return key % 7 == 0; }

TEST(BulkDelivery, RefusedRecipientsReportedAtTheirStageAndNothingElseLost) {
    SmtpServer server({"--reject-rcpt", "refused@example.test"});
    Sender s;
    constexpr int32_t kJobs = 700;
    SubmitFromFourThreads(s.sender.get(), server.entry(), kJobs, &EverySeventh);
    ASSERT_TRUE(s.recorder->WaitForSent(kJobs));

    std::multiset<int32_t> delivered;
    for (const auto& [key, list] : s.recorder->Reports()) {
        ASSERT_EQ(list.size(), 1u) << "key " << key;
        // One refused recipient fails the whole job: its key must be missing from what the server
        // received, so the accepted recipient gets nothing either.
        if (EverySeventh(key)) {
            EXPECT_EQ(list[0].lRet, 6);
            EXPECT_THAT(list[0].description, StartsWith("Error with sending recipients;"));
            EXPECT_THAT(list[0].description, HasSubstr("550 5.1.1"));
        } else {
            EXPECT_EQ(list[0].lRet, 0) << list[0].description;
            delivered.insert(key);
        }
    }
    std::vector<std::string> received;
    for (const SmtpTransaction& transaction : server.Transactions()) received.push_back(transaction.data);
    EXPECT_EQ(JobKeysIn(received), delivered);
}

// One job at a time: what it reports and in which order its events come.
struct OneJob {
    // Declared before the mail, so it is destroyed after it.
    Sender s;
    ComPtr<IMail> mail;
    explicit OneJob(const std::string& server) : mail(BulkMail(server)) {
        SetRecipient(mail.get(), "one@example.test");
    }
    // This can be used once per object. The recorder counts from its creation, so a second call
    // would find its wait already met and return the first report again. Tests that need two
    // reports make two objects.
    SentReport Send(bool test = false) {
        int32_t queued = 1;
        const HRESULT hr = test ? s.sender->Test(mail.get(), 1, nullptr, &queued) : s.sender->Send(mail.get(), 1, nullptr, &queued);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(queued, 0);
        EXPECT_TRUE(s.recorder->WaitForSent(1));
        const auto reports = s.recorder->Reports();
        // A failed wait does not end the function, so the empty case must be handled here before
        // the first report is read.
        return reports.empty() ? SentReport{} : reports.begin()->second.front();
    }
};

TEST(BulkDelivery, ProgressComesInPiecesOfTheTextWithItsEndMark) {
    SmtpServer server;
    OneJob job(server.entry());
    job.mail->put_TransferEncoding(1);
    job.mail->put_NoWrapBody(1);
    std::string body;
    // 400 lines of 52 bytes are 20800 bytes, more than two pieces of 8194, so the loop below has
    // middle steps to expect.
    for (int line = 0; line < 400; ++line) body += std::string(50, 'a') + "\r\n";
    PutText(job.mail.get(), &IMail::put_BodyText, body + ".leading dot\r\n.\r\nafter\r\n");
    const SentReport report = job.Send();
    ASSERT_EQ(report.lRet, 0) << report.description;
    EXPECT_EQ(report.description, "127.0.0.1");

    const auto transactions = server.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    // The lone "." of the body was stuffed and came through whole.
    EXPECT_THAT(transactions[0].data, HasSubstr("\r\n.leading dot\r\n.\r\nafter\r\n"));
    const std::string raw = transactions[0].raw;
    // Two body lines begin with a dot, and each gets one more on the wire. The raw text includes
    // those two bytes, but the progress figures do not count them.
    const size_t stuffed = 2;
    const int32_t total = static_cast<int32_t>(raw.size() - stuffed);
    std::vector<std::string> expected = {"connected 1", "sending 1 0/" + std::to_string(total)};
    // The last five bytes are the end mark, CR LF . CR LF, so a middle step is expected only while
    // text remains. A total of 21500, for example, gives 0, 8194, 16388 and then 21500.
    for (int32_t sent = 8194; sent < total - 5; sent += 8194)
        expected.push_back("sending 1 " + std::to_string(sent) + "/" + std::to_string(total));
    expected.push_back("sending 1 " + std::to_string(total) + "/" + std::to_string(total));
    expected.push_back("sent 1 0");
    // The whole list is compared, so an extra, missing or reordered event fails the test.
    EXPECT_EQ(job.s.recorder->Events(), expected);
}

TEST(BulkDelivery, TestJobConnectsAndChecksTheEnvelopeOnly) {
    SmtpServer server;
    OneJob job(server.entry());
    const SentReport report = job.Send(true);
    EXPECT_EQ(report.lRet, 0) << report.description;
    // There is no "sending" event between the two, because a test job never sends its text.
    EXPECT_THAT(job.s.recorder->Events(), ElementsAre("connected 1", "sent 1 0"));
    EXPECT_TRUE(server.Transactions().empty());
}

TEST(BulkDelivery, CredentialsLogInAndAreReportedByTheirEvent) {
    SmtpServer server({"--user", "ann:secret", "--auth-required"});
    OneJob job(server.entry());
    PutText(job.mail.get(), &IMail::put_UserName, "ann");
    PutText(job.mail.get(), &IMail::put_Password, "secret");
    const SentReport report = job.Send();
    ASSERT_EQ(report.lRet, 0) << report.description;
    const auto events = job.s.recorder->Events();
    // This guards the two indexes that follow.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "connected 1");
    EXPECT_EQ(events[1], "authenticated 1");
    ASSERT_EQ(server.Transactions().size(), 1u);
    EXPECT_EQ(server.Transactions()[0].auth, "ann");

    // A fresh object is needed for the second attempt, since OneJob can wait for only one report.
    OneJob refused(server.entry());
    PutText(refused.mail.get(), &IMail::put_UserName, "ann");
    PutText(refused.mail.get(), &IMail::put_Password, "wrong");
    const SentReport failed = refused.Send();
    // 5 is the stage of logging in, before the sender address is sent.
    EXPECT_EQ(failed.lRet, 5);
    EXPECT_THAT(failed.description, StartsWith("Error with user authentication;"));
}

// The message goes into the job as the bytes the Mail object builds: 8-bit text in a charset that
// is not the system's arrives unchanged; a message that cannot be built makes no job at all.
TEST(BulkDelivery, MessageBytesAreCopiedAsBuiltAndUnbuildableOnesAreRefused) {
    SmtpServer server;
    OneJob job(server.entry());
    PutText(job.mail.get(), &IMail::put_Charset, "iso-8859-1");
    job.mail->put_TransferEncoding(2);
    PutText(job.mail.get(), &IMail::put_BodyText, "Gr\u00fc\u00dfe aus K\u00f6ln\r\n");
    const SentReport report = job.Send();
    ASSERT_EQ(report.lRet, 0) << report.description;
    ASSERT_EQ(server.Transactions().size(), 1u);
    EXPECT_THAT(server.Transactions()[0].raw, HasSubstr("Gr\xFC\xDF" "e aus K\xF6ln\r\n"));

    ComPtr<ICertificateCollection> recipients;
    ASSERT_EQ(job.mail->get_RecipientsCerts(recipients.Out()), S_OK);
    ComPtr<IDispatch> object;
    ASSERT_EQ(CreateObject("Certificate", object.Out()), S_OK);
    ComPtr<ICertificate> certificate;
    ASSERT_EQ(object.As(&certificate), S_OK);
    VARIANT_BOOL loaded = 0;
    certificate->LoadCertFromFile(MakeBstr(SmimePki::Shared().Path("ed25519.crt")).get(), &loaded);
    ASSERT_EQ(loaded, VARIANT_TRUE);
    recipients->Add(certificate.get());
    int32_t queued = 0;
    ASSERT_EQ(job.s.sender->Send(job.mail.get(), 2, nullptr, &queued), S_OK);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(server.Transactions().size(), 1u);
}

// Server arguments that provoke one failure, with the stage and the exact text the job must then
// report.
struct FailureCase {
    const char* name;
    std::vector<std::string> serverArgs;
    int32_t lRet;
    std::string description;
};

class DialogueFailure : public ::testing::TestWithParam<FailureCase> {};

constexpr int32_t kPipelining = 0x00020000;

// The same with the envelope and DATA pipelined; a second, accepted recipient has DATA answered
// 354 after a refused first one, and the text must still not be delivered.
TEST_P(DialogueFailure, ReportsTheStageAndTheServersReply) {
    // Each case runs twice against a server that offers PIPELINING both times, so the job's own
    // flag is the only difference. The report must be the same either way.
    for (const int32_t flags : {0, kPipelining}) {
        SCOPED_TRACE(flags);
        std::vector<std::string> args = GetParam().serverArgs;
        args.insert(args.end(), {"--advertise", "PIPELINING"});
        SmtpServer server(args);
        OneJob job(server.entry());
        ASSERT_EQ(job.mail->put_SpecialFlags(flags), S_OK);
        int32_t result = 1;
        job.mail->AddRecipient(MakeBstr("").get(), MakeBstr("two@example.test").get(), 0, &result);
        const SentReport report = job.Send();
        EXPECT_EQ(report.lRet, GetParam().lRet);
        EXPECT_EQ(report.description, GetParam().description);
        // Whatever the stage of the failure, the server must not have accepted a message.
        EXPECT_TRUE(server.Transactions().empty());
    }
}

TEST(BulkDelivery, PipelinedJobSendsEnvelopeAndDataAsOneGroup) {
    SmtpServer server({"--advertise", "PIPELINING"});
    TempDir dir;
    OneJob job(server.entry());
    ASSERT_EQ(job.mail->put_SpecialFlags(kPipelining), S_OK);
    PutText(job.mail.get(), &IMail::put_LogFileName, (dir.path() / "bulk.log").string());
    int32_t result = 1;
    job.mail->AddRecipient(MakeBstr("").get(), MakeBstr("two@example.test").get(), 0, &result);
    const SentReport report = job.Send();
    EXPECT_EQ(report.lRet, 0) << report.description;
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_THAT(received[0].rcptTos, ElementsAre("one@example.test", "two@example.test"));
    EXPECT_THAT(received[0].data, HasSubstr("Hello from the bulk sender.\r\n"));
    // The four commands must follow one another in the log with nothing between them, which shows
    // that they went out together and did not each wait for a reply.
    EXPECT_THAT(ReadFile(dir.path() / "bulk.log"),
                HasSubstr("MAIL FROM:<sender@example.test>\r\nRCPT TO:<one@example.test>\r\n"
                          "RCPT TO:<two@example.test>\r\nDATA\r\n"));
}

// The number tells where the dialogue broke off: 4 for the sender, 6 for a recipient, 7 for the
// data. A refused DATA command and a refused final reply share stage 7 and differ only in the
// server's text. A recipient failure also names the refused address.
INSTANTIATE_TEST_SUITE_P(
    Stages, DialogueFailure,
    ::testing::Values(
        FailureCase{"Sender", {"--refuse-sender", "sender@example.test"}, 4,
                    "Error with sending sender;Server says: 553 5.7.1 Sender address rejected\r\n"},
        FailureCase{"Recipient", {"--reject-rcpt", "one@example.test"}, 6,
                    "Error with sending recipients;Server says: 550 5.1.1 Recipient address rejected\r\n; "
                    "<one@example.test>"},
        FailureCase{"DataCommand", {"--refuse-data", "451 4.3.0 try later"}, 7,
                    "Error with sending data;Server says: 451 4.3.0 try later\r\n"},
        // A refusal that mentions 250 further on is still a refusal.
        FailureCase{"FinalReply", {"--refuse-message", "554 5.7.1 rejected (id 32507) 250"}, 7,
                    "Error with sending data;Server says: 554 5.7.1 rejected (id 32507) 250\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BulkDelivery, JobsThatCannotStartFailBeforeConnecting) {
    SmtpServer server;
    OneJob job(server.entry());
    ASSERT_EQ(job.mail->ClearRecipient(), S_OK);
    SentReport report = job.Send();
    EXPECT_EQ(report.lRet, 1);
    EXPECT_EQ(report.description, "no recipient email address specified");
    EXPECT_THAT(job.s.recorder->Events(), ElementsAre("sent 1 1"));

    // A server that is not there: stage 2.
    const ClosedPort nobody;
    OneJob refused("127.0.0.1 " + std::to_string(nobody.port()));
    report = refused.Send();
    EXPECT_EQ(report.lRet, 2);
    EXPECT_THAT(report.description, StartsWith("Error with connecting server;"));
}

TEST(BulkDelivery, PickupFilesCarryTheRecipientsAndTheMessage) {
    TempDir pickup;
    Sender s;
    // No server is given, since a pickup job writes a file and never connects.
    ComPtr<IMail> mail = BulkMail("");
    SetRecipient(mail.get(), "first@example.test");
    int32_t result = 1;
    ASSERT_EQ(mail->AddRecipient(MakeBstr("").get(), MakeBstr("second@example.test").get(), 1, &result), S_OK);
    PutText(mail.get(), &IMail::put_Subject, "Grüße");
    PutText(mail.get(), &IMail::put_Charset, "utf-8");
    int32_t queued = 1;
    ASSERT_EQ(s.sender->SendByPickup(MakeBstr(pickup.path().string()).get(), mail.get(), 3, nullptr, &queued), S_OK);
    ASSERT_EQ(queued, 0);
    // A missing folder is refused at once. The value was 0 from the call before, so the 1 was
    // written by this one.
    ASSERT_EQ(s.sender->SendByPickup(nullptr, mail.get(), 4, nullptr, &queued), S_OK);
    EXPECT_EQ(queued, 1);
    ASSERT_TRUE(s.recorder->WaitForSent(1));
    // For a pickup job the description is the path of the written file, which is used below to
    // find it.
    const SentReport report = s.recorder->Reports().at(3).front();
    ASSERT_EQ(report.lRet, 0) << report.description;

    const std::vector<std::string> files = FilesIn(pickup.path());
    ASSERT_EQ(files.size(), 1u);
    // The recipients come first, ahead of the message's own headers, in a single header folded
    // with a tab.
    EXPECT_THAT(files[0], StartsWith("x-receiver: first@example.test,\r\n\tsecond@example.test\r\n"));
    const std::filesystem::path file = std::filesystem::path(report.description);
    EXPECT_EQ(file.parent_path(), pickup.path());
    // Python's parser decodes the file independently and must find both recipients, the non-ASCII
    // subject and the body.
    const auto lines = PythonLines("tests/fastsender/read_pickup.py", {file});
    EXPECT_THAT(lines, ElementsAre("first@example.test, second@example.test", "Grüße", "Hello from the bulk sender."));
}

}  // namespace
}  // namespace quillpost::test
