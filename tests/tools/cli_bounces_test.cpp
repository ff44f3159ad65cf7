// quillpost bounces: the bounces a real Postfix sends to the VERP senders of quillpost bulk, a
// table of hand-written reports (RFC 3464) and reportless bounces, mbox files and Maildir folders,
// and the usage and read errors.
#include "tests/peers/bounce_server.h"
#include "tests/test_support.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Splits at line feeds only, so CSV lines keep their carriage return and the expectations below
// must include it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A report of the form Postfix writes, with the given per-recipient groups.
std::string Report(const std::string& groups, const std::string& to = "bounces@lists.test") {
    // The groups follow the empty line that ends the per-message fields, and several groups are
    // separated by empty lines of their own. The default recipient carries no VERP address, so an
    // address in the output can only come from the report.
    return "From: Mail Delivery System <MAILER-DAEMON@mx.example.org>\r\nTo: " + to +
           "\r\nSubject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nYour message could not be delivered.\r\n"
           "--b1\r\nContent-Type: message/delivery-status\r\n\r\n"
           "Reporting-MTA: dns; mx.example.org\r\n\r\n" +
           groups +
           "\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n"
           // The returned message holds a report of its own, which is not this bounce's.
           "From: news@lists.test\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; x\r\n\r\n"
           "Final-Recipient: rfc822; inner@example.org\r\nAction: failed\r\nStatus: 5.0.0\r\n\r\n--b1--\r\n";
}

TEST(CliBounces, PostfixBouncesOfVerpSendersNameTheirRecipients) {
    if (const std::string why = BounceServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const BounceServer postfix;
    TempDir dir;
    WriteFile(dir.path() / "list.csv", "email\r\nnosuch@shop.test\r\ngone@sink.test\r\nann@shop.test\r\n");
    const CliResult sent = RunCli({"bulk", "--server", "127.0.0.1:" + std::to_string(postfix.port()), "--from",
                                   "news@lists.test", "--subject", "News", "--body", "Hello {email}", "--verp",
                                   "bounces@lists.test", "--quiet", (dir.path() / "list.csv").string()});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    // The bounces arrive as mail after bulk has already exited with 0, so the test polls for them,
    // up to WaitUntil's 30 seconds. The check takes two or more; the summary line below then
    // insists on exactly two.
    ASSERT_TRUE(WaitUntil([&] { return postfix.BounceCount() >= 2; })) << postfix.MailLog();

    const CliResult text = RunCli({"bounces", postfix.BounceMaildir().string()});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // The two bounces may arrive in either order, so only the set of lines is compared.
    EXPECT_THAT(Lines(text.out),
                UnorderedElementsAre("nosuch@shop.test\tfailed\t5.1.1\tunknown user: \"nosuch@shop.test\"",
                                     "gone@sink.test\tfailed\t5.1.1\t550 5.1.1 <gone@sink.test>: mailbox unavailable"));
    // The summary goes to stderr, which leaves stdout with nothing but recipient lines.
    EXPECT_EQ(text.err, "2 messages read: 2 bounces naming 2 recipients, 0 skipped\n");

    const CliResult csv = RunCli({"bounces", "--csv", postfix.BounceMaildir().string()});
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    // Only the text with quotes in it is quoted, with each inner quote doubled; the other row has
    // neither comma nor quote and stays bare. The header row belongs to the CSV form alone.
    EXPECT_THAT(Lines(csv.out), UnorderedElementsAre("email,action,status,text\r",
                                                     "nosuch@shop.test,failed,5.1.1,\"unknown user: \"\"nosuch@shop.test\"\"\"\r",
                                                     "gone@sink.test,failed,5.1.1,550 5.1.1 <gone@sink.test>: mailbox unavailable\r"));
}

// Each case is one message in a file of its own run. A message that is no bounce is still no
// error: the exit code stays 0 and the CSV holds just its header.
TEST(CliBounces, EachMessageGivesTheRecipientsItReports) {
    struct Case {
        const char* name;
        std::string message;
        std::string out;  // --csv
    };
    const Case cases[] = {
        {"recipients of one report; deliveries and expansions are no bounces",
         Report("Final-Recipient: rfc822; alias@example.org\r\nOriginal-Recipient: rfc822;<ann@example.org>\r\n"
                "Action: failed\r\nStatus: 5.1.1 (bad destination mailbox)\r\n"
                "Diagnostic-Code: smtp; 550 5.1.1 <ann@example.org>: Recipient address\r\n\trejected: User unknown\r\n\r\n"
                "Final-Recipient: rfc822; bob@example.org\r\nAction: Delayed\r\nStatus: 4.4.7\r\n"
                "Diagnostic-Code: smtp; 451 4.7.1 Try again later, please\r\n\r\n"
                "Final-Recipient: rfc822; cy@example.org\r\nAction: delivered\r\nStatus: 2.0.0\r\n\r\n"
                "Final-Recipient: rfc822; dee@example.org\r\nAction: expanded\r\nStatus: 2.0.0\r\n"),
         "ann@example.org,failed,5.1.1,550 5.1.1 <ann@example.org>: Recipient address rejected: User unknown\r\n"
         "bob@example.org,delayed,4.4.7,\"451 4.7.1 Try again later, please\"\r\n"},
        {"a success report to a VERP address is no bounce",
         Report("Final-Recipient: rfc822; cy@example.org\r\nAction: delivered\r\nStatus: 2.0.0\r\n",
                "bounces+cy=example.org@lists.test"),
         ""},
        {"a base64 report part with bare line feeds",
         "From: postmaster@example.org\nContent-Type: multipart/report; report-type=delivery-status; boundary=x\n\n"
         "--x\nContent-Type: message/delivery-status\nContent-Transfer-Encoding: base64\n\n"
         // "Reporting-MTA: dns; a\n\nFinal-Recipient: rfc822; eve@example.org\nAction: failed\nStatus: 5.2.2\n"
         "UmVwb3J0aW5nLU1UQTogZG5zOyBhCgpGaW5hbC1SZWNpcGllbnQ6IHJmYzgyMjsgZXZlQGV4YW1w\n"
         "bGUub3JnCkFjdGlvbjogZmFpbGVkClN0YXR1czogNS4yLjIK\n--x--\n",
         "eve@example.org,failed,5.2.2,\r\n"},
        {"a global report (RFC 6533) with a UTF-8 address",
         "From: MAILER-DAEMON@example.org\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=g\r\n\r\n"
         "--g\r\nContent-Type: message/global-delivery-status\r\n\r\nReporting-MTA: dns; a\r\n\r\n"
         "Final-Recipient: utf-8; j\xc3\xb6rg@b\xc3\xbc\x63her.example\r\nAction: failed\r\nStatus: 5.1.1\r\n--g--\r\n",
         "j\xc3\xb6rg@b\xc3\xbc\x63her.example,failed,5.1.1,\r\n"},
        {"a server's escape sequences and line breaks become spaces",
         Report("Final-Recipient: rfc822; fay@example.org\r\nAction: failed\r\nStatus: 5.7.1\r\n"
                "Diagnostic-Code: smtp; 550 \x1b[2J\x1b]0;owned\x07gone\r\r\n"),
         "fay@example.org,failed,5.7.1,550 [2J ]0;owned gone\r\n"},
        {"a reportless bounce names the recipient in its VERP address, split at the last \"=\"",
         "Return-Path: <>\r\nDelivered-To: bounces+gus+list=x=example.org@lists.test\r\n"
         "From: MAILER-DAEMON@mx.example.org\r\nTo: bounces@lists.test\r\nSubject: failure notice\r\n\r\n"
         "Hi. This is the qmail-send program. I could not deliver your message.\r\n",
         "gus+list=x@example.org,failed,unknown,\r\n"},
        {"a person's reply to a VERP address is no bounce",
         "From: Gus <gus@example.org>\r\nTo: bounces+gus=example.org@lists.test\r\nSubject: Out of office\r\n\r\n"
         "Back on Monday.\r\n",
         ""},
        {"a mailer daemon's message to an address without VERP is no bounce",
         "From: MAILER-DAEMON@mx.example.org\r\nTo: ann+news@lists.test\r\nSubject: failure\r\n\r\ntext\r\n", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // WriteFile truncates, so a shorter message leaves nothing of the previous case behind.
        WriteFile(dir.path() / "m.eml", c.message);
        const CliResult run = RunCli({"bounces", "--csv", (dir.path() / "m.eml").string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "email,action,status,text\r\n" + c.out);
    }
}

TEST(CliBounces, MboxFilesAndMaildirFolders) {
    TempDir dir;
    // Has no report part, so hal can only be found through the VERP address in Delivered-To.
    const std::string reportless =
        "From: MAILER-DAEMON@mx.example.org\nDelivered-To: bounces+hal=example.org@lists.test\n\nFailed.\n";
    // Quoted "From " lines are no separators, nor is one that follows no empty line.
    WriteFile(dir.path() / "box.mbox",
              "From MAILER-DAEMON Sun Jan  3 01:00:00 2027\n" + reportless + "\n" +
                  "From ann@example.org Sun Jan  3 01:00:01 2027\nFrom: ann@example.org\nSubject: hi\n\n"
                  ">From the start\n\n>>From here\nFrom the middle\n\n"
                  "From MAILER-DAEMON Sun Jan  3 01:00:02 2027\n" +
                  Report("Final-Recipient: rfc822; ida@example.org\nAction: failed\nStatus: 5.1.1\n"));
    const CliResult mbox = RunCli({"bounces", (dir.path() / "box.mbox").string()});
    EXPECT_EQ(mbox.exitCode, 0) << mbox.err;
    EXPECT_EQ(mbox.out, "hal@example.org\tfailed\tunknown\t\nida@example.org\tfailed\t5.1.1\t\n");
    // Three messages are the two from the mailer daemon and ann's, which is the skipped one.
    // Taking "From the middle" for a separator would raise the count to four.
    EXPECT_EQ(mbox.err, "3 messages read: 2 bounces naming 2 recipients, 1 skipped\n");

    const auto maildir = dir.path() / "Maildir";
    // By Maildir convention tmp holds deliveries still in progress, so the message put there must
    // not be read; the expected total of two messages checks that.
    for (const char* sub : {"new", "cur", "tmp"}) std::filesystem::create_directories(maildir / sub);
    WriteFile(maildir / "new" / "2.host", reportless);
    // This group has no Status field, which the output shows as "unknown".
    WriteFile(maildir / "cur" / "1.host:2,S", Report("Final-Recipient: rfc822; jo@example.org\r\nAction: failed\r\n"));
    WriteFile(maildir / "tmp" / "3.host", reportless);
    std::filesystem::create_directories(dir.path() / "plain");
    // What cannot be read is named and ends in exit 2; everything else is still reported.
    const CliResult run = RunCli({"bounces", (dir.path() / "missing").string(), maildir.string(),
                                  (dir.path() / "plain").string()});
    EXPECT_EQ(run.exitCode, 2);
    // Here the order is part of the expectation: cur/1.host comes before new/2.host. The missing
    // path is the first argument, so these lines also show that the run went on after it.
    EXPECT_EQ(run.out, "jo@example.org\tfailed\tunknown\t\nhal@example.org\tfailed\tunknown\t\n");
    EXPECT_THAT(run.err, HasSubstr((dir.path() / "missing").string() + ": No such file or directory\n"));
    EXPECT_THAT(run.err, HasSubstr((dir.path() / "plain").string() + ": a folder without new/ or cur/, so no Maildir\n"));
    EXPECT_THAT(run.err, HasSubstr("2 messages read: 2 bounces naming 2 recipients, 0 skipped\n"));

    // Usage errors, here no path at all and an unknown option, share exit code 2 with unreadable
    // input.
    EXPECT_EQ(RunCli({"bounces"}).exitCode, 2);
    EXPECT_EQ(RunCli({"bounces", "--tsv", maildir.string()}).exitCode, 2);
}

}  // namespace
}  // namespace quillpost::test
