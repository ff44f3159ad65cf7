// quillpost-queued as an admin runs it: requests from SendMailToQueue and files in the pickup folder
// delivered to a real SMTP server (aiosmtpd, which records the envelope), stored before they are
// answered for and kept across a restart, retried after 4xx, dead-lettered after 5xx, and requests
// it cannot take left unanswered.
#include "mail/queue_frame.h"
#include "tests/mail/mail_fixture.h"
#include "tests/peers/dkim_peers.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/platform/scoped_env.h"
#include "tests/queued/service_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillpost::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the real service process and judges it from outside, by the transactions a test server
// records, the files in the spool, dead and pickup folders, the log and the command-line listing.
// Letter builds a message and ToQueue hands it over through the service's socket, while AnswersRaw
// skips the client to send frames it would not produce. Delivery goes on after the hand-over
// returns, so the tests poll with WaitUntil before they look. Relay makes the option that points
// the service at a server, or at a closed port when a message has to stay in the spool.
std::string Relay(int port) { return "--relay=127.0.0.1:" + std::to_string(port); }

// The body contains a line with a lone dot, which SMTP would read as the end of the message if it
// were not doubled on the way. Tests add recipients to the single one set here.
ComPtr<TestMail> Letter(const std::string& subject) {
    auto mail = NewMail();
    Write(mail, &IMail::put_FromAddr, "ann@x.test");
    Write(mail, &IMail::put_Subject, subject);
    Write(mail, &IMail::put_BodyText, "Hello\n.\nstill here\n");
    AddTo(mail, "Bob", "bob@y.test");
    return mail;
}

// Returns the client's result: 0 when the service accepted the message, 1 when it did not. The
// call gives S_OK in both cases, so the code alone tells them apart, and -1 would show that it was
// never written.
int32_t ToQueue(const ComPtr<TestMail>& mail, const QueuedService& service) {
    ScopedEnv socket("QUILLPOST_QUEUE_SOCKET", service.socket().c_str());
    int32_t result = -1;
    EXPECT_EQ(mail->SendMailToQueue(&result), S_OK);
    return result;
}

// Looks only at the folder itself, so messages in the spool's dead folder are not counted with the
// waiting ones. The extension includes its dot, and the order of the result is unspecified.
std::vector<fs::path> Files(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> files;
    // Iterating over a folder that does not exist would throw, so a missing one counts as empty.
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == extension) files.push_back(entry.path());
    return files;
}

// Keeps only the permission bits. If stat fails, the zeroed struct gives 0, which matches none of
// the expected modes.
mode_t Mode(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// What the program wrote on stdout and stderr, then "exit N".
std::string RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::string command = "'" + program + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    PeerProcess process({"/bin/sh", "-c", command + " 2>&1; echo exit $?"});
    std::string output;
    try {
        for (;;) output += process.ReadLine(std::chrono::seconds(20)) + "\n";
    } catch (const std::runtime_error&) {
    }
    return output;
}

std::string RunCli(const std::vector<std::string>& arguments) { return RunProgram(QUILLPOST_CLI, arguments); }

TEST(QueueService, DeliversRequestsAndPickupFilesWithTheirEnvelopes) {
    SmtpServer server;
    QueuedService service({Relay(server.port())});
    auto mail = Letter("queued");
    Write(mail, &IMail::put_TransferEncoding, 1);  // the body's "." line reaches the engine as it is
    AddTo(mail, "Cee", "cc@y.test", 1);
    AddTo(mail, "Hid", "hidden@z.test", 2);
    // The client's own server and login must not matter here, because the service was started with
    // a relay and the letter has to arrive there. The password is looked for in the log at the
    // end.
    Write(mail, &IMail::put_ServerAddr, "elsewhere.test");
    Write(mail, &IMail::put_UserName, "ann");
    Write(mail, &IMail::put_Password, "s3cret-pw");
    ASSERT_EQ(ToQueue(mail, service), 0);

    auto pickup = Letter("picked up");
    AddTo(pickup, "", "hidden2@z.test", 2);
    // The leading dot marks a file that is still being written; the service must leave it alone,
    // as checked below.
    WriteFile(service.pickup() / ".half-written", "x-sender: a@x.test\r\nTo: <b@y.test>\r\n\r\n");
    int32_t saved = -1;
    ASSERT_EQ(pickup->SaveMailEx(MakeBstr(service.pickup().string()).get(), &saved), S_OK);
    ASSERT_EQ(saved, 0);

    ASSERT_TRUE(WaitUntil([&] { return server.Transactions().size() == 2; }));
    auto transactions = server.Transactions();
    // The two messages may arrive in either order. Sorting by recipient count, largest first, puts
    // the queued one with three at index 0 and the picked-up one with two at index 1.
    std::sort(transactions.begin(), transactions.end(),
              [](const auto& a, const auto& b) { return a.rcptTos.size() > b.rcptTos.size(); });
    EXPECT_EQ(transactions[0].mailFrom, "ann@x.test");
    EXPECT_THAT(transactions[0].rcptTos, ElementsAre("bob@y.test", "cc@y.test", "hidden@z.test"));
    EXPECT_THAT(transactions[0].data, HasSubstr("Subject: queued"));
    EXPECT_THAT(transactions[0].data, HasSubstr("\r\n.\r\nstill here"));  // dot-stuffed on the way, whole here
    EXPECT_THAT(transactions[0].data, Not(HasSubstr("X-Rcpt-To")));
    // The hidden recipient is in the envelope above but must not show in the text that the others
    // receive.
    EXPECT_THAT(transactions[0].data, Not(HasSubstr("hidden")));
    EXPECT_THAT(transactions[1].rcptTos, ElementsAre("bob@y.test", "hidden2@z.test"));
    EXPECT_THAT(transactions[1].data, HasSubstr("Subject: picked up"));
    EXPECT_THAT(transactions[1].data, Not(HasSubstr("x-sender")));
    EXPECT_THAT(transactions[1].data, Not(HasSubstr("hidden2")));

    // The server can record a transaction before the service has removed its file, so this polls
    // too.
    EXPECT_TRUE(WaitUntil([&] { return Files(service.spool(), ".msg").empty(); }));
    EXPECT_TRUE(fs::exists(service.pickup() / ".half-written"));
    EXPECT_EQ(Files(service.pickup(), ".eml").size(), 0u);
    EXPECT_THAT(service.log(), HasSubstr("uid=" + std::to_string(getuid())));
    EXPECT_THAT(service.log(), Not(HasSubstr("s3cret-pw")));
}

// The server the client named, reached the way its engine would have: plain, STARTTLS, TLS from
// the first byte (SSL_init on a port other than 25 and 587), or STARTTLS where the server offers it.
TEST(QueueService, DeliversToTheClientsServerInItsTlsMode) {
    const TestPki& pki = TestPki::Shared();
    ScopedEnv trust("SSL_CERT_FILE", pki.caFile().c_str());
    QueuedService service({"--no-pickup"});
    struct Case {
        const char* mode;
        int32_t sslInitPort;  // 0: no SSL_init
        bool opportunistic;
        bool tls;
    };
    for (const Case& c : {Case{"none", 0, false, false}, Case{"starttls", 587, false, true},
                          Case{"implicit", 2525, false, true}, Case{"none", 25, true, false},
                          Case{"starttls", 25, true, true}}) {
        SCOPED_TRACE(std::string(c.mode) + (c.opportunistic ? " (opportunistic)" : ""));
        SmtpServer server({"--tls", c.mode, "--cert", pki.certFile(ServerCertificate::kLocalhost), "--key",
                           pki.keyFile(ServerCertificate::kLocalhost)});
        auto mail = Letter(std::string("tls ") + c.mode);
        Write(mail, &IMail::put_ServerAddr, "localhost");
        if (c.opportunistic) Write(mail, &IMail::put_SpecialFlags, static_cast<int32_t>(CSmtp::kOpportunisticTlsFlag));
        if (c.sslInitPort != 0) {
            Write(mail, &IMail::put_ServerPort, c.sslInitPort);
            int32_t result = -1;
            ASSERT_EQ(mail->SSL_init(&result), S_OK);
        }
        Write(mail, &IMail::put_ServerPort, server.port());
        ASSERT_EQ(ToQueue(mail, service), 0);
        ASSERT_TRUE(WaitUntil([&] { return server.Transactions().size() == 1; })) << service.log();
        EXPECT_EQ(server.Transactions()[0].tls, c.tls);
        EXPECT_THAT(server.Transactions()[0].data, HasSubstr(std::string("Subject: tls ") + c.mode));
    }
}

TEST(QueueService, StoresBeforeItAnswersRetriesAndKeepsMessagesAcrossARestart) {
    // Nothing listens on this port, so every attempt fails at connecting and the message stays in
    // the spool.
    const ClosedPort nobody;
    QueuedService service({Relay(nobody.port()), "--retry=1"});
    auto mail = Letter("kept");
    ASSERT_EQ(ToQueue(mail, service), 0);
    // Answered means stored: the file is there the moment the call returns.
    const auto stored = Files(service.spool(), ".msg");
    ASSERT_EQ(stored.size(), 1u);
    // Only the service's own user may enter the spool or read a stored message.
    EXPECT_EQ(Mode(service.spool()), 0700u);
    EXPECT_EQ(Mode(stored[0]), 0600u);
    EXPECT_THAT(ReadFile(stored[0]), HasSubstr("\norigin socket uid=" + std::to_string(getuid()) + " "));

    // Each failed connection is another attempt, after a pause that grows.
    fs::path state = stored[0];
    // The state file lies beside the message and shares its name apart from the extension.
    state.replace_extension(".state");
    // A second attempt proves that a retry took place, not just a first failure. The newline after
    // the 2 keeps a count such as 20 from matching.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(state) && ReadFile(state).rfind("attempts 2\n", 0) == 0; }));
    EXPECT_THAT(ReadFile(state), HasSubstr("error connect: "));
    const std::string listing = RunCli({"queue", "list", "--spool", service.spool().string()});
    EXPECT_THAT(listing, HasSubstr("1 message(s)"));
    // The number of attempts is left open, since another one may have been made before the listing
    // was read.
    EXPECT_THAT(listing, HasSubstr(stored[0].stem().string() + "  attempts "));
    EXPECT_THAT(listing, HasSubstr("to bob@y.test"));
    EXPECT_THAT(listing, HasSubstr("last error: connect: "));

    SmtpServer server;
    // The new process gets the same spool and a relay that works, so the message goes out without
    // the client sending it again.
    service.Restart({Relay(server.port())});
    ASSERT_TRUE(WaitUntil([&] { return server.Transactions().size() == 1; }));
    EXPECT_THAT(server.Transactions()[0].data, HasSubstr("Subject: kept"));
    EXPECT_TRUE(WaitUntil([&] { return Files(service.spool(), ".msg").empty() && !fs::exists(state); }));
}

TEST(QueueService, RefusalsAndUnusableMessagesGoToTheDeadLetterFolderWithTheirReason) {
    SmtpServer server({"--reject-rcpt", "nobody@y.test"});
    QueuedService service({Relay(server.port())});
    auto refused = Letter("refused");
    AddTo(refused, "", "nobody@y.test");
    ASSERT_EQ(ToQueue(refused, service), 0);

    auto signing = Letter("signed");
    int32_t added = 0;
    // The header names a path outside the service's signing folder. Only "passwd" may be looked
    // up, and in that folder, so the hand-over succeeds and the failure shows up later as a dead
    // letter.
    signing->AddHeader(MakeBstr("X-DK-File").get(), MakeBstr("/etc/passwd").get(), &added);
    ASSERT_EQ(ToQueue(signing, service), 0);

    WriteFile(service.folder() / "no-rcpt", "From: a@x.test\r\nSubject: none\r\n\r\nbody\r\n");
    // The file is written elsewhere under the same temporary folder and then renamed, so the
    // service sees it complete or not at all.
    fs::rename(service.folder() / "no-rcpt", service.pickup() / "no-rcpt.eml");

    const fs::path dead = service.spool() / "dead";
    // The reason is written first, then the message moves beside it.
    ASSERT_TRUE(WaitUntil([&] { return Files(dead, ".msg").size() == 3 && Files(service.spool(), ".msg").empty(); }));
    std::vector<std::string> reasons;
    for (const auto& file : Files(dead, ".reason")) reasons.push_back(ReadFile(file));
    // Folder order is unspecified; sorting puts the signing, pickup and recipient reasons in a
    // fixed order for the checks below.
    std::sort(reasons.begin(), reasons.end());
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_THAT(reasons[0], HasSubstr("no signing settings file \"passwd\" in "));
    EXPECT_THAT(reasons[1], HasSubstr("pickup file no-rcpt.eml: no recipients"));
    EXPECT_THAT(reasons[2], HasSubstr("recipient <nobody@y.test>: Server says: 550"));
    EXPECT_TRUE(server.Transactions().empty());
}

// Files moved in the way a user does it (mv), some under a name used before.
void MoveIn(const QueuedService& service, const std::string& name, const std::string& bytes) {
    WriteFile(service.folder() / "outside", bytes);
    fs::rename(service.folder() / "outside", service.pickup() / name);
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(service.pickup() / name); })) << service.log();
}

std::vector<std::string> Contents(const std::vector<fs::path>& files) {
    std::vector<std::string> contents;
    for (const fs::path& file : files) contents.push_back(ReadFile(file));
    std::sort(contents.begin(), contents.end());
    return contents;
}

TEST(QueueService, PickupFilesAreNeverLostOrReplacedWhateverTheirNames) {
    const ClosedPort nobody;
    QueuedService service({Relay(nobody.port()), "--retry=3600", "--max-size=4000"});
    const std::string a = "x-sender: ann@x.test\r\nTo: <bob@y.test>\r\nSubject: A\r\n\r\nfirst\r\n";
    const std::string b = "x-sender: ann@x.test\r\nTo: <bob@y.test>\r\nSubject: B\r\n\r\nsecond\r\n";
    MoveIn(service, "same.eml", a);
    MoveIn(service, "same.eml", b);
    const auto held = Contents(Files(service.spool(), ".msg"));
    ASSERT_EQ(held.size(), 2u);
    EXPECT_THAT(held[0], HasSubstr("\norigin pickup same.eml\n"));
    EXPECT_THAT(held[0], HasSubstr("Subject: A"));
    EXPECT_THAT(held[1], HasSubstr("Subject: B"));

    // Refused files go to the dead letters whole, none replacing another; a file over --max-size
    // too, with the limit as its reason.
    MoveIn(service, "bad.eml", "From: a@x.test\r\nSubject: one\r\n\r\nbody\r\n");
    MoveIn(service, "bad.eml", "From: a@x.test\r\nSubject: two\r\n\r\nbody\r\n");
    const std::string big = "x-sender: ann@x.test\r\nTo: <bob@y.test>\r\n\r\n" + std::string(4000, 'b') + "\r\n";
    MoveIn(service, "big.eml", big);
    const fs::path dead = service.spool() / "dead";
    const auto deadLetters = Contents(Files(dead, ".msg"));
    const auto holding = [&](const std::string& text) {
        return std::count_if(deadLetters.begin(), deadLetters.end(),
                             [&](const std::string& letter) { return letter.find(text) != std::string::npos; });
    };
    EXPECT_EQ(deadLetters.size(), 3u);
    EXPECT_EQ(holding("\r\n\r\n" + std::string(4000, 'b') + "\r\n"), 1);
    EXPECT_EQ(holding("Subject: one"), 1);
    EXPECT_EQ(holding("Subject: two"), 1);
    EXPECT_THAT(Contents(Files(dead, ".reason")),
                ElementsAre("pickup file bad.eml: no recipients\n", "pickup file bad.eml: no recipients\n",
                            "pickup file big.eml: the message is " + std::to_string(big.size()) +
                                " bytes, over the limit of 4000 bytes (--max-size)\n"));
    EXPECT_THAT(service.log(), HasSubstr("received "));

    // A file taken in just before a crash, whose removal did not happen, is not taken twice.
    service.Stop();
    WriteFile(service.pickup() / "same.eml", a);
    service.Restart({Relay(nobody.port()), "--retry=3600", "--max-size=4000"});
    EXPECT_FALSE(fs::exists(service.pickup() / "same.eml"));
    EXPECT_EQ(Files(service.spool(), ".msg").size(), 2u);
    EXPECT_THAT(service.log(), HasSubstr("pickup same.eml was received already as "));
}

// Another local user holds 64 connections that stall or trickle: only 16 stay (the rest are closed
// at once, told busy), those go at their deadline, and a hand-off of root's is taken all the while.
TEST(QueueService, StalledClientsOfAnotherUserHoldNoHandOffUp) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the clients as nobody";
    SmtpServer server;
    QueuedService service({Relay(server.port()), "--no-pickup", "--request-timeout=3"});
    PeerProcess clients({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kSystemPython,
                         SourcePath("tests/queued/stalling_clients.py").string(), service.socket(), "64", "10"});
    ASSERT_EQ(clients.ReadLine(std::chrono::seconds(20)), "ready closed=48") << service.log();
    auto mail = Letter("while they stall");
    Write(mail, &IMail::put_Timeout, 1);  // the hand-off itself must not wait longer
    EXPECT_EQ(ToQueue(mail, service), 0) << LastText(mail);
    EXPECT_EQ(clients.ReadLine(std::chrono::seconds(20)), "done closed=64 open=0");
    EXPECT_TRUE(WaitUntil([&] { return server.Transactions().size() == 1; }));
    const std::string log = service.log();
    EXPECT_THAT(log, HasSubstr("connection from uid=65534 "));
    EXPECT_THAT(log, HasSubstr(" closed: 16 requests of this user are unfinished"));
    EXPECT_THAT(log, HasSubstr("dropped: incomplete after 3 s"));

    // A user at the cap is told busy, and a hand-off of that user's goes in once a slot is free.
    PeerProcess own({kSystemPython, SourcePath("tests/queued/stalling_clients.py").string(), service.socket(), "16", "10"});
    ASSERT_EQ(own.ReadLine(std::chrono::seconds(20)), "ready closed=0");
    auto waiting = Letter("once a slot is free");
    Write(waiting, &IMail::put_Timeout, 1);
    EXPECT_EQ(ToQueue(waiting, service), 0) << LastText(waiting);
    EXPECT_THAT(service.log(), HasSubstr("connection from uid=0 "));
    EXPECT_TRUE(WaitUntil([&] { return server.Transactions().size() == 2; }));
}

// The id of the one spooled message whose text holds needle.
std::string IdHolding(const fs::path& folder, const std::string& needle) {
    for (const fs::path& file : Files(folder, ".msg"))
        if (ReadFile(file).find(needle) != std::string::npos) return file.stem().string();
    return {};
}

// The operators' commands: through the running service, and on the spool when none runs.
TEST(QueueService, OperatorsListFlushDeleteAndRequeue) {
    const ClosedPort nobody;
    QueuedService service({Relay(nobody.port()), "--retry=3600"});
    auto a = Letter("message A"), b = Letter("message B");
    ASSERT_EQ(ToQueue(a, service), 0);
    ASSERT_EQ(ToQueue(b, service), 0);
    MoveIn(service, "norcpt.eml", "From: ann@x.test\r\nSubject: none\r\n\r\nbody\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Files(service.spool(), ".state").size() == 2; }));
    const std::string idA = IdHolding(service.spool(), "Subject: message A");
    const std::string idB = IdHolding(service.spool(), "Subject: message B");
    const std::string dead = IdHolding(service.spool() / "dead", "Subject: none");
    const std::string spool = service.spool().string();
    const std::string listing = RunCli({"queue", "list", "--spool", spool});
    EXPECT_THAT(listing, HasSubstr("2 message(s) in " + spool + "\n"));
    EXPECT_THAT(listing, HasSubstr(idA + "  attempts 1  next "));
    EXPECT_THAT(listing, HasSubstr("  size " + std::to_string(ReadFile(service.spool() / (idA + ".msg")).size() -
                                                            ReadFile(service.spool() / (idA + ".msg")).find("\n\n") - 2) +
                                   "  from ann@x.test  to bob@y.test\n"));
    EXPECT_THAT(listing, HasSubstr("  age "));
    EXPECT_THAT(listing, HasSubstr("1 dead letter(s)\n" + dead + "  dead  age "));
    EXPECT_THAT(listing, HasSubstr("\n    reason: pickup file norcpt.eml: no recipients\n"));

    // Through the service: B goes, A is tried now (after a restart that left it an hour to wait).
    SmtpServer server({"--reject-rcpt", "nobody@y.test"});
    service.Restart({Relay(server.port()), "--retry=3600"});
    EXPECT_EQ(RunCli({"queue", "delete", idB, "--spool", spool}), "deleted " + idB + "\nexit 0\n");
    EXPECT_FALSE(fs::exists(service.spool() / (idB + ".msg")));
    EXPECT_EQ(RunCli({"queue", "flush", "--spool", spool}), "1 message(s) to be tried now\nexit 0\n");
    ASSERT_TRUE(WaitUntil([&] { return server.Transactions().size() == 1; }));
    EXPECT_THAT(server.Transactions()[0].data, HasSubstr("Subject: message A"));
    // One log line per change of state, with its reason or the server's answer.
    EXPECT_TRUE(WaitUntil([&] { return service.log().find("delivered " + idA + ": 250 ") != std::string::npos; }));
    EXPECT_THAT(service.log(), HasSubstr("received " + idA + " from socket uid="));
    EXPECT_THAT(service.log(), HasSubstr("deferred " + idA + ": connect: "));
    EXPECT_THAT(service.log(), HasSubstr("; attempt 1, next at "));
    EXPECT_THAT(service.log(), HasSubstr("dead " + dead + " from pickup norcpt.eml: no recipients"));
    EXPECT_EQ(RunCli({"queue", "requeue", dead, "--spool", spool}),
              "cannot requeue " + dead + ": no recipients\nexit 1\n");
    EXPECT_EQ(RunCli({"queue", "delete", "../lock", "--spool", spool}), "unknown command: delete ../lock\nexit 1\n");
    EXPECT_EQ(RunCli({"queue", "delete", "--all-dead", "--spool", spool}), "deleted 1 dead letter(s)\nexit 0\n");
    EXPECT_THAT(service.log(), HasSubstr("command \"flush\" from socket uid=0 "));
    // Only root and the spool's owner may give commands, whoever can reach the socket.
    if (geteuid() == 0) {
        PeerProcess other({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kSystemPython, "-c",
                           "import socket, struct, sys\n"
                           "s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)\n"
                           "s.connect(sys.argv[1])\n"
                           "s.send(struct.pack('>IIII', 0xEF01, 2, 15, 11)); s.send(b'delete-dead')\n"
                           "print(s.recv(4096)[12:].decode().strip())\n",
                           service.socket()});
        EXPECT_EQ(other.ReadLine(std::chrono::seconds(20)),
                  "only root and the owner of " + spool + " may change its queue");
    }

    // On the spool, with no service: a dead letter goes back and is delivered once a service runs.
    auto refused = Letter("refused once");
    AddTo(refused, "", "nobody@y.test");
    ASSERT_EQ(ToQueue(refused, service), 0);
    ASSERT_TRUE(WaitUntil([&] { return !IdHolding(service.spool() / "dead", "refused once").empty(); }));
    const std::string deadId = IdHolding(service.spool() / "dead", "refused once");
    EXPECT_TRUE(WaitUntil([&] {
        return service.log().find("dead " + deadId + ": recipient <nobody@y.test>: Server says: 550") != std::string::npos;
    }));
    service.Stop();
    const std::string requeued = RunCli({"queue", "requeue", deadId, "--spool", spool});
    EXPECT_THAT(requeued, StartsWith("requeued " + deadId + " as "));
    EXPECT_THAT(requeued, EndsWith("\nexit 0\n"));
    const std::string newId = IdHolding(service.spool(), "refused once");
    ASSERT_FALSE(newId.empty());
    EXPECT_TRUE(Files(service.spool() / "dead", ".msg").empty());
    EXPECT_EQ(RunCli({"queue", "delete", newId, "--spool", spool}), "deleted " + newId + "\nexit 0\n");
    EXPECT_THAT(RunCli({"queue", "list", "--spool", spool}), HasSubstr("0 message(s) in "));
}

// A second service on the same spool would deliver everything again; one on another spool must
// not take over the first one's socket.
TEST(QueueService, OneServicePerSpoolAndNoLiveSocketTakenOver) {
    QueuedService first({"--no-pickup"});
    const std::string queued = QUILLPOST_QUEUED;
    EXPECT_EQ(RunProgram(queued, {"--foreground", "--no-pickup", "--spool", first.spool().string(), "--socket",
                           (first.folder() / "second.sock").string()}),
              "quillpost-queued: another quillpost-queued serves " + first.spool().string() + " (pid " +
                  std::to_string(first.pid()) + ")\nexit 1\n");
    EXPECT_FALSE(fs::exists(first.folder() / "second.sock"));
    EXPECT_EQ(RunProgram(queued, {"--foreground", "--no-pickup", "--spool", (first.folder() / "other").string(), "--socket",
                           first.socket()}),
              "quillpost-queued: another service answers on " + first.socket() + "\nexit 1\n");
    auto mail = Letter("still served");
    EXPECT_EQ(ToQueue(mail, first), 0);

    // Once the first has stopped, its spool and socket are free again.
    first.Stop();
    first.Start();
    EXPECT_EQ(ToQueue(mail, first), 0);
}

// A pickup folder that was never made is made, open for reading as the unit makes it.
TEST(QueueService, MakesAMissingPickupFolder) {
    const ClosedPort nobody;
    TempDir dir;
    const fs::path pickup = dir.path() / "spool" / "quillpost" / "pickup";
    QueuedService service({Relay(nobody.port()), "--retry=3600", "--pickup=" + pickup.string()});
    EXPECT_EQ(Mode(pickup), 0755u);
    EXPECT_EQ(Mode(pickup.parent_path()), 0755u);
    WriteFile(dir.path() / "in", "x-sender: ann@x.test\r\nTo: <bob@y.test>\r\n\r\nhello\r\n");
    fs::rename(dir.path() / "in", pickup / "in.eml");
    EXPECT_TRUE(WaitUntil([&] { return Files(service.spool(), ".msg").size() == 1; })) << service.log();
}

TEST(QueueService, SignsWithTheSettingsFileOfItsOwnFolder) {
    SmtpServer server;
    TempDir signing;
    WriteFile(signing.path() / "dk.conf", std::string("dk_s: s1\ndk_d: x.test\nDKIMSupport: yes\nPFXPath: ") +
                                              SigningKeys::Get().Path("signer.pfx") +
                                              "\nPFXPassword: " + SigningKeys::kPassword + "\n");
    QueuedService service({Relay(server.port()), "--signing-dir=" + signing.path().string()});
    auto mail = Letter("signed by the service");
    int32_t added = 0;
    // The client's path counts only by its file name.
    mail->AddHeader(MakeBstr("X-DK-File").get(), MakeBstr("/home/client/dk.conf").get(), &added);
    ASSERT_EQ(ToQueue(mail, service), 0);
    ASSERT_TRUE(WaitUntil([&] { return server.Transactions().size() == 1; }));
    const std::string data = server.Transactions()[0].data;
    EXPECT_THAT(data, StartsWith("DKIM-Signature: "));
    EXPECT_THAT(data, Not(HasSubstr("X-DK-File")));
    const Verdicts verdicts = Verify(data, "s1", "x.test");
    EXPECT_TRUE(verdicts.dkimpy) << data;
    EXPECT_THAT(verdicts.domainKey, StartsWith("pass")) << data;

    // Settings whose key does not load: the message asked to be signed, so it never goes out unsigned.
    WriteFile(signing.path() / "wrong.conf", std::string("dk_s: s1\ndk_d: x.test\nPFXPath: ") +
                                                 SigningKeys::Get().Path("signer.pfx") + "\nPFXPassword: wrong\n");
    auto unsignable = Letter("not signable");
    unsignable->AddHeader(MakeBstr("X-DK-File").get(), MakeBstr("wrong.conf").get(), &added);
    ASSERT_EQ(ToQueue(unsignable, service), 0);
    const fs::path dead = service.spool() / "dead";
    ASSERT_TRUE(WaitUntil([&] { return Files(dead, ".msg").size() == 1; })) << service.log();
    const auto reasons = Files(dead, ".reason");
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_THAT(ReadFile(reasons[0]), HasSubstr("not signed with wrong.conf: "));
    EXPECT_THAT(ReadFile(reasons[0]), HasSubstr("Failed to load DK certificate"));
    EXPECT_EQ(server.Transactions().size(), 1u);
}

// A raw client: sends the messages and gives the reply that came before the close (empty: none).
std::string RawReply(const std::string& socketPath, const std::vector<std::string>& messages) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string& message : messages) send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char reply[4096];
    const ssize_t got = recv(fd, reply, sizeof reply, 0);
    close(fd);
    return got > 0 ? std::string(reply, static_cast<size_t>(got)) : std::string();
}

bool AnswersRaw(const std::string& socketPath, const std::vector<std::string>& messages) {
    return !RawReply(socketPath, messages).empty();
}

TEST(QueueService, RequestsItCannotTakeOrStoreAreNeverAnswered) {
    const ClosedPort nobody;
    QueuedService service({Relay(nobody.port()), "--max-size=4000"});
    const std::string block = "X-Sender: <a@x.test>\r\nX-Rcpt-To: <b@y.test>\r\nX-Charset: utf-8\r\nX-DeliveryNotification:0\r\n";
    std::string good = block + "Subject: x\r\n\r\n";
    good += std::string(0x123 - good.size() - 2, 'b') + "\r\n";
    const std::string noRecipient = "X-Sender: <a@x.test>\r\nX-Rcpt-To:\r\nX-Charset: utf-8\r\nX-DeliveryNotification:0\r\n\r\n";
    // The frame laid out by hand: magic, version, then N + 4 and N (0x123), four bytes each, big-endian.
    const std::string reply =
        RawReply(service.socket(), {std::string("\0\0\xef\x01\0\0\0\x01\0\0\x01\x27\0\0\x01\x23", 16), good});
    // The reply's third number, big-endian, is the length of the payload after its 12 bytes.
    ASSERT_GT(reply.size(), 12u);
    const size_t payload = reply.size() - 12;
    EXPECT_EQ(reply.substr(8, 4), std::string({'\0', '\0', static_cast<char>(payload >> 8), static_cast<char>(payload)}));
    EXPECT_FALSE(AnswersRaw(service.socket(), {std::string(16, 'x'), good}));
    EXPECT_FALSE(AnswersRaw(service.socket(), {queue_frame::RequestHeader(noRecipient.size()), noRecipient}));
    EXPECT_FALSE(AnswersRaw(service.socket(), {queue_frame::RequestHeader(good.size()) + good + "extra"}));

    // Too large is said in words, also to a client still writing.
    auto big = Letter("big");
    Write(big, &IMail::put_BodyText, std::string(50000, 'b'));
    EXPECT_EQ(ToQueue(big, service), 1);
    EXPECT_THAT(LastText(big), StartsWith("The file size exceeds the limit allowed and cannot be saved.\r\n"
                                          "NativeErrorCode: 223 [SendMailToQueue]\r\nthe message is "));
    EXPECT_THAT(LastText(big), EndsWith(" bytes, over the limit of 4000 bytes (--max-size)\r\n"));
    EXPECT_EQ(Files(service.spool(), ".msg").size(), 1u);

    // A spool that takes no more bytes: the client hears the close, and no partial file is left.
    // (The service's log is past the limit too, so it says nothing about it.)
    ASSERT_TRUE(WaitUntil([&] { return Files(service.spool(), ".state").size() == 1; }));  // its first attempt
    rlimit tiny{100, 100};
    ASSERT_EQ(prlimit(service.pid(), RLIMIT_FSIZE, &tiny, nullptr), 0);
    auto unstored = Letter("unstored");
    EXPECT_EQ(ToQueue(unstored, service), 1);
    EXPECT_THAT(LastText(unstored), HasSubstr("NativeErrorCode: 232 [SendMailToQueue]"));
    // The retries of the first message keep failing to write its state: a temporary file may stand
    // for a moment before it is removed, so the folder is judged once it has settled.
    std::string seen;
    const bool settled = WaitUntil([&] {
        size_t entries = 0;
        seen.clear();
        for (const auto& entry : fs::directory_iterator(service.spool())) {
            const std::string name = entry.path().filename().string();
            seen += name + " ";
            if (name[0] == '.') return false;
            entries += name != "dead" && name != "lock";
        }
        return entries == Files(service.spool(), ".msg").size() + Files(service.spool(), ".state").size();
    });
    EXPECT_TRUE(settled) << "spool holds: " << seen;
}

}  // namespace
}  // namespace quillpost::test
