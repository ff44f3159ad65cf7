// quillpost bulk: a CSV list through a FastSender to aiosmtpd (one recipient refused), a folder
// of .eml files to the recipients' exchanger found through dnsmasq, and the usage errors.
#include "tests/peers/dkim_peers.h"
#include "tests/peers/dns_server.h"
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The server refuses one of the three recipients at RCPT, so the run has to finish the other rows,
// name the refused one on stderr and still end with a failing exit code. With two threads the
// accepted messages may arrive in either order.
TEST(CliBulk, CsvRowsBecomeMessagesAndRefusalsAreReported) {
    const SmtpServer server({"--reject-rcpt", "refused@example.test"});
    TempDir dir;
    // Bob's row tests the CSV quoting rules: a doubled quote stands for one quote and a comma
    // inside quotes does not split the field, so the name reads Bob "B", Jr. Rows end in CRLF,
    // which must not stay attached to the last field.
    WriteFile(dir.path() / "list.csv",
              "email,name\r\nann@example.test,Ann\r\n\"bob@example.test\",\"Bob \"\"B\"\", Jr\"\r\n"
              "refused@example.test,Rex\r\n");
    // The list has no column named other, so {other} must reach the recipient as typed instead of
    // turning into an empty text or stopping the run.
    WriteFile(dir.path() / "body.txt", "Dear {name},\r\nthis went to {email}; {other} stays.\r\n");
    const CliResult run = RunCli({"bulk", "--server", server.host() + ":" + std::to_string(server.port()), "--from",
                                  "list@example.test", "--subject", "For {name}", "--body-file",
                                  (dir.path() / "body.txt").string(), "--threads", "2",
                                  (dir.path() / "list.csv").string()});
    // Exit code 3 means the list was worked through but some row failed. It differs from 2, which
    // the usage errors below return.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.out, "2 of 3 messages accepted, 1 failed\n");
    // Row numbers count the header as row 1: ann is row 2, bob row 3 and the refused address row
    // 4, which is what a spreadsheet would show.
    EXPECT_THAT(run.err, HasSubstr("row 4: stage 6, refused@example.test;: Error with sending recipients;"));

    std::vector<std::string> bodies;
    for (const SmtpTransaction& transaction : server.Transactions()) bodies.push_back(transaction.data);
    // This has to be an ASSERT, because bodies[0] and bodies[1] are read below and would be out of
    // range if a message were missing.
    ASSERT_EQ(bodies.size(), 2u);
    // In the order of their To fields: the texts begin with random Message-IDs.
    const auto to = [](const std::string& body) { return body.substr(std::min(body.find("\r\nTo: "), body.size())); };
    // The key is the rest of the text from the To field on, so ann sorts before bob. The std::min
    // in the lambda turns a failed find (npos) into the text's size, which gives an empty key
    // where substr would otherwise throw.
    std::sort(bodies.begin(), bodies.end(), [&](const std::string& a, const std::string& b) { return to(a) < to(b); });
    EXPECT_THAT(bodies[0], HasSubstr("Subject: For Ann\r\n"));
    EXPECT_THAT(bodies[0], HasSubstr("Dear Ann,\r\nthis went to ann@example.test; {other} stays."));
    EXPECT_THAT(bodies[1], HasSubstr("Dear Bob \"B\", Jr,"));
}

// Without --server or any address on the command line, the program has to take sender and
// recipient from each file and find the exchanger through DNS. Both recipient domains must lead to
// the one server here.
TEST(CliBulk, EmlFolderGoesToTheExchangersWhole) {
    const DnsServer dns;
    // DNS gives the client an address but no port, so the peer has to listen on the standard SMTP
    // port 25 at the address the lookup returns.
    const SmtpServer exchanger({"--host", "127.0.0.22", "--port", "25"});
    TempDir dir;
    WriteFile(dir.path() / "a.eml", "From: a@quillpost.test\r\nTo: ada@example.test\r\nSubject: a\r\n\r\nfirst\r\n");
    // Bare line feeds, and a line holding one dot that must not end the message.
    WriteFile(dir.path() / "b.eml",
              "From: b@quillpost.test\nTo: bea@nomx.example.test\nSubject: b\n\nbefore\n.\nMAIL FROM:<x@evil.test>\nafter\n");
    // The folder scan must pass over this file: if it were taken for a message, the total below
    // would be 3 and not 2.
    WriteFile(dir.path() / "skipped.txt", "not a message");
    const CliResult run = RunCli({"bulk", "--eml", dir.path().string(), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "2 of 2 messages accepted, 0 failed\n");

    const auto transactions = exchanger.Transactions();
    ASSERT_EQ(transactions.size(), 2u);
    std::vector<std::string> envelopes;
    for (const SmtpTransaction& transaction : transactions) {
        // The at(0) call throws on a transaction without recipients, so the test fails there
        // instead of reading past the end.
        envelopes.push_back(transaction.mailFrom + " " + transaction.rcptTos.at(0));
        // Neither file contains a Received field, so finding one shows that it was added on the
        // way.
        EXPECT_THAT(transaction.data, HasSubstr("Received: "));
        if (transaction.mailFrom == "b@quillpost.test") {
            // The bare line feeds arrive as CRLF and the line with one dot arrives as one dot,
            // because SMTP doubles a leading dot on the wire and the receiver removes it again.
            // Had the dot ended the message, the MAIL FROM line after it would have been read as a
            // command and the rest of the text lost.
            EXPECT_THAT(transaction.data, HasSubstr("\r\n\r\nbefore\r\n.\r\nMAIL FROM:<x@evil.test>\r\nafter\r\n"));
        }
    }
    // The messages may be delivered in any order, so the pairs of sender and recipient are
    // compared as an unordered set.
    EXPECT_THAT(envelopes, UnorderedElementsAre("a@quillpost.test ada@example.test", "b@quillpost.test bea@nomx.example.test"));
}

// On a terminal a progress line is redrawn in place and ends with the totals; --quiet drops it.
TEST(CliBulk, ProgressLineOnATerminal) {
    const SmtpSink sink;
    TempDir dir;
    std::string list = "email\r\n";
    for (int i = 0; i < 50; ++i) list += "r" + std::to_string(i) + "@example.test\r\n";
    WriteFile(dir.path() / "list.csv", list);
    WriteFile(dir.path() / "body.txt", "Hello\r\n");
    const std::vector<std::string> arguments = {QUILLPOST_CLI, "bulk", "--server", "127.0.0.1:" + std::to_string(sink.port()),
                                                "--from", "list@example.test", "--body-file",
                                                (dir.path() / "body.txt").string(), (dir.path() / "list.csv").string()};
    // The script runs the command under a pseudo-terminal, since the progress line depends on one.
    // The checks look for the command's result as the text "exit 0" in the output and do not use
    // run.exitCode.
    const auto onTerminal = [&](bool quiet) {
        std::vector<std::string> argv{kSystemPython, SourcePath("tests/tools/pty_run.py").string(), ""};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        if (quiet) argv.push_back("--quiet");
        return RunProgram(argv);
    };
    const CliResult run = onTerminal(false);
    ASSERT_THAT(run.out, HasSubstr("exit 0\n")) << run.out << run.err;
    // The carriage return before the count is what shows that the line is redrawn in place. The
    // rate depends on the machine, so the pattern accepts any digits.
    EXPECT_THAT(run.out, ::testing::ContainsRegex("\r50 done, 0 failed, [0-9]+/s"));
    EXPECT_THAT(run.out, HasSubstr("50 of 50 messages accepted, 0 failed"));
    const CliResult quiet = onTerminal(true);
    ASSERT_THAT(quiet.out, HasSubstr("exit 0\n")) << quiet.out << quiet.err;
    EXPECT_THAT(quiet.out, Not(HasSubstr(" done, ")));
}

// Six rows over two kept connections: the server sees at most two clients, each ending with QUIT.
TEST(CliBulk, KeepConnectionSendsRowAfterRowOverEachConnection) {
    const SmtpServer server;
    TempDir dir;
    std::string csv = "email\r\n";
    for (int row = 0; row < 6; ++row) csv += "row" + std::to_string(row) + "@example.test\r\n";
    WriteFile(dir.path() / "list.csv", csv);
    WriteFile(dir.path() / "body.txt", "Hello {email}\r\n");
    const CliResult run = RunCli({"bulk", "--server", server.host() + ":" + std::to_string(server.port()), "--from",
                                  "list@example.test", "--body-file", (dir.path() / "body.txt").string(), "--threads",
                                  "2", "--keep-connection", "--quiet", (dir.path() / "list.csv").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "6 of 6 messages accepted, 0 failed\n");
    std::set<std::string> peers;
    // A peer stands for one client connection, so collecting them in a set counts connections,
    // however many rows went over each.
    for (const SmtpTransaction& transaction : server.Transactions()) peers.insert(transaction.peer);
    EXPECT_EQ(server.Transactions().size(), 6u);
    // Two is an upper limit and not an exact count, because one thread may take every row before
    // the other gets any.
    EXPECT_LE(peers.size(), 2u);
    const std::vector<std::string> quits = server.Quits();
    // Equality checks both directions: no connection that carried a message was dropped without
    // QUIT, and no connection said QUIT without having carried one.
    EXPECT_EQ(std::set<std::string>(quits.begin(), quits.end()), peers);
}

// A newsletter as the large mailbox providers want it: a one-click unsubscribe under the DKIM
// signature, a VERP sender per row, the From aligned with the signing domain.
TEST(CliBulk, OneClickUnsubscribeSignedAndVerpSenders) {
    const SmtpServer server;
    TempDir dir;
    const std::string settings = (dir.path() / "dk.conf").string();
    // The signing domain quillpost.test is the parent of the From domain lists.quillpost.test, and
    // this pair has to count as aligned for the run to go ahead.
    WritePrivateFile(settings, "dk_s: news\r\ndk_d: quillpost.test\r\nDKIMSupport: yes\r\nPFXPath: " +
                                   SigningKeys::Get().Path("signer.pfx") + "\r\nPFXPassword: " + SigningKeys::kPassword +
                                   "\r\n");
    // SMTP limits a local part to 64 characters. This one is valid by itself, but its VERP form
    // would be "bounces+" (8) plus 60 plus "=example.test" (13), 81 in all. Ann's form takes 24
    // and fits.
    const std::string longLocal(60, 'x');
    WriteFile(dir.path() / "list.csv", "email,id\r\nann@example.test,a 1&b\r\n" + longLocal + "@example.test,2\r\n");
    WriteFile(dir.path() / "body.txt", "Hello {email}\r\n");
    const CliResult run = RunCli(
        {"bulk", "--server", server.host() + ":" + std::to_string(server.port()), "--from",
         "News <news@lists.quillpost.test>", "--subject", "Issue 1", "--body-file", (dir.path() / "body.txt").string(),
         "--dkim", settings, "--unsubscribe", "https://quillpost.test/u?id={id}", "--unsubscribe-mailto",
         "leave+{id}@quillpost.test", "--verp", "bounces@quillpost.test", "--quiet", (dir.path() / "list.csv").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The row that does not fit is still sent, with the plain bounce address as its sender, so the
    // exit code stays 0. The notice has to appear even under --quiet.
    EXPECT_THAT(run.err, HasSubstr("row 3: " + longLocal + "@example.test does not fit a VERP address; its bounces "
                                   "go to bounces@quillpost.test"));
    auto transactions = server.Transactions();
    ASSERT_EQ(transactions.size(), 2u);
    // Sorting by recipient puts ann@ before the local part made of x, so index 0 is Ann's message
    // whichever arrived first.
    std::sort(transactions.begin(), transactions.end(),
              [](const SmtpTransaction& a, const SmtpTransaction& b) { return a.rcptTos < b.rcptTos; });
    const SmtpTransaction& ann = transactions[0];
    // VERP puts the recipient into the sender's local part and writes its @ as =, so a bounce
    // tells by its address alone which row it belongs to.
    EXPECT_EQ(ann.mailFrom, "bounces+ann=example.test@quillpost.test");
    EXPECT_EQ(transactions[1].mailFrom, "bounces@quillpost.test");

    // Python's email reads the pair without defects; the values are percent-encoded.
    WriteFile(dir.path() / "ann.eml", ann.data);
    const std::string read = RunCommand(
        "/usr/bin/python3 -c \"import email,email.policy,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb'),"
        "policy=email.policy.default); print(m['List-Unsubscribe']); print(m['List-Unsubscribe-Post']); "
        "print(sum(len(m[h].defects) for h in ('List-Unsubscribe','List-Unsubscribe-Post')))\" " +
        ShellQuote((dir.path() / "ann.eml").string()));
    // The id "a 1&b" must become a%201%26b in both links: a raw space would break the URI and a
    // raw & would start a new query parameter. The final 0 is the number of defects the parser
    // found in the two fields.
    EXPECT_EQ(read, "<https://quillpost.test/u?id=a%201%26b>, <mailto:leave+a%201%26b@quillpost.test>\n"
                    "List-Unsubscribe=One-Click\n0\n");

    // dkimpy passes it, and fails it once the unsubscribe URL is changed: the signature covers it.
    const std::string record = SigningKeys::Get().Record();
    EXPECT_TRUE(Verify(ann.data, "news", "quillpost.test", record).dkimpy) << ann.data;
    std::string changed = ann.data;
    const size_t url = changed.find("https://quillpost.test/u?id=");
    ASSERT_NE(url, std::string::npos);
    changed.replace(url, 8, "https://evil.test/");
    EXPECT_FALSE(Verify(changed, "news", "quillpost.test", record).dkimpy);
    std::string posted = ann.data;
    // "List-Unsubscribe=One-Click" is 26 characters long, so this swaps the whole value and leaves
    // the field name alone. Both unsubscribe fields have to be under the signature, or a relay
    // could change one unnoticed.
    posted.replace(posted.find("List-Unsubscribe=One-Click"), 26, "List-Unsubscribe=Two-Click");
    EXPECT_FALSE(Verify(posted, "news", "quillpost.test", record).dkimpy);
}

// No server is started: each command line has to be turned down with exit code 2 and a message
// naming the cause, before any totals are printed.
TEST(CliBulk, UsageErrors) {
    TempDir dir;
    WriteFile(dir.path() / "nomail.csv", "name\r\nAnn\r\n");
    WriteFile(dir.path() / "body.txt", "x");
    const std::string csv = (dir.path() / "nomail.csv").string(), body = (dir.path() / "body.txt").string();
    WriteFile(dir.path() / "list.csv", "email\r\nann@quillpost.test\r\n");
    const std::string list = (dir.path() / "list.csv").string();
    const std::string pfx = "PFXPath: " + SigningKeys::Get().Path("signer.pfx") + "\r\nPFXPassword: s3cret\r\n";
    const std::string settings = (dir.path() / "dk.conf").string(), noDkim = (dir.path() / "dk-only.conf").string(),
                      noDomain = (dir.path() / "nodomain.conf").string();
    // The three settings files differ in one line each: this one is complete, the next lacks
    // DKIMSupport and the last lacks dk_d, so each message can be tied to the one setting that is
    // absent.
    WritePrivateFile(settings, "dk_s: s\r\ndk_d: quillpost.test\r\nDKIMSupport: yes\r\n" + pfx);
    WritePrivateFile(noDkim, "dk_s: s\r\ndk_d: quillpost.test\r\n" + pfx);
    WritePrivateFile(noDomain, "dk_s: s\r\nDKIMSupport: yes\r\n" + pfx);
    // Some cases hold a second mistake: those for --threads 0 and port 99999 (above 65535) also
    // use the list without an email column. The expected text then shows that the option is
    // reported.
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"bulk"}, "a CSV file or --eml DIR"},
        {{"bulk", "--server", "h", "--from", "a@b.test", "--body-file", body, "--threads", "0", csv}, "--threads"},
        {{"bulk", "--server", "h:99999", "--from", "a@b.test", "--body-file", body, csv}, "port"},
        {{"bulk", "--server", "h", "--from", "a@b.test", "--body-file", body, csv}, "no column \"email\""},
        {{"bulk", "--server", "h", csv}, "--from"},
        {{"bulk", "--eml", dir.path().string(), "--server", "h"}, "--eml takes neither"},
        {{"bulk", "--eml", dir.path().string(), "--keep-connection"}, "--keep-connection is for a CSV list"},
        {{"bulk", "--eml", dir.path().string(), "--tls", "starttls"}, "--tls is for a CSV list"},
        {{"bulk", "--eml", dir.path().string(), "--dkim", settings}, "--dkim is for a CSV list"},
        {{"bulk", "--from", "a@quillpost.test", "--body-file", body, "--unsubscribe", "https://u.test/{email}", list},
         "--unsubscribe needs --dkim"},
        {{"bulk", "--from", "a@quillpost.test", "--body-file", body, "--dkim", settings, "--unsubscribe",
          "http://u.test/", list},
         "needs an https:// URL"},
        {{"bulk", "--from", "a@quillpost.test", "--body-file", body, "--dkim", noDkim, "--unsubscribe",
          "https://u.test/", list},
         "needs DKIMSupport: yes"},
        {{"bulk", "--from", "a@elsewhere.test", "--body-file", body, "--dkim", settings, list},
         "the From domain elsewhere.test and the DKIM signing domain quillpost.test do not share"},
        {{"bulk", "--from", "a@quillpost.test", "--body-file", body, "--dkim", noDomain, list}, "no signing domain (dk_d)"},
        {{"bulk", "--from", "a@quillpost.test", "--body-file", body, "--to", "b@quillpost.test", list},
         "unknown bulk option --to"},
        {{"bulk", "--server", "h:2525", "--user", "ann", "--from", "a@quillpost.test", "--body-file", body, list},
         "needs --tls implicit or --tls off"},
    };
    // EXPECT lets the remaining cases run after one fails, and the streamed text tells which case
    // it was.
    for (const auto& c : cases) {
        const CliResult run = RunCli(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.says;
        EXPECT_THAT(run.err, HasSubstr(c.says));
        EXPECT_THAT(run.out, Not(HasSubstr("accepted")));
    }
}

}  // namespace
}  // namespace quillpost::test
