// The quillpost program, run as a child process: send mode against the aiosmtpd peer, dry runs,
// refused messages, usage errors, the generic mode's output order and the member listing.
#include "tests/peers/peer_process.h"
#include "tests/peers/queue_peer.h"
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Mixes characters of two and three bytes in UTF-8, so it cannot stand in a plain ASCII header.
// The tests look for it as an encoded word in the raw message and as this exact text once Python
// has decoded it.
const std::string kSubject = "Grüße from Quillpost ✉";

// What Python's email package reads from a message; preferring "html" or "plain" text.
std::string ParsedByPython(const std::string& message, const std::string& preferring = "plain") {
    // The reader script takes a path, so the message goes through a file in a folder of its own.
    // WriteFile gets the raw bytes, CRLF line ends included.
    TempDir dir;
    WriteFile(dir.path() / "message.eml", message);
    const CliResult parsed = RunProgram({kSystemPython, SourcePath("tests/tools/read_message.py").string(),
                                         (dir.path() / "message.eml").string(), preferring});
    // EXPECT, not ASSERT: the fatal form returns without a value, which does not compile in a
    // function that returns a string. If the script fails, the caller's own checks still run on
    // whatever it printed.
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
    return parsed.out;
}

std::string ServerArgument(const SmtpServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

// A listening socket that nobody should connect to.
class Listener {
public:
    // The zeroed address leaves the port at 0, which lets the kernel pick a free one, so parallel
    // test runs do not collide. SOCK_CLOEXEC keeps the descriptor out of the programs the test
    // starts.
    Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: the port exists after bind, and getsockname overwrites the address
        // with it. The || chain stops at the first call that fails, so a bad descriptor is not
        // passed on to bind.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // A constructor that throws gets no destructor call, so the socket has to be closed
            // here.
            if (fd_ >= 0) close(fd_);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    // The kernel completes a connection to a listening socket without accept, and the socket then
    // polls as readable. The zero timeout means no waiting, so call this after the program under
    // test has ended; before that, false proves nothing.
    bool ConnectionWaiting() const {
        pollfd watch{fd_, POLLIN, 0};
        return poll(&watch, 1, 0) > 0;
    }

private:
    int fd_;
    int port_ = 0;
};

TEST(CliSend, DeliversTheMessageToTheServer) {
    SmtpServer server;
    // One run covers the three recipient kinds, addresses with and without a display name, a
    // header value that itself holds "=", and a body with a line that is a lone dot.
    const CliResult run = RunCli({"send", "--server", ServerArgument(server), "--from", "Quillpost Demo <demo@quillpost.test>",
                                  "--to", "Ada Lovelace <ada@example.test>", "--to", "grace@example.test", "--cc",
                                  "carol@example.test", "--bcc", "dave@example.test", "--subject", kSubject, "--body",
                                  "Hello Ada,\nZeile mit Umlauten: äöü.\n.\nThe end.", "--header", "X-Demo=a=b"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");

    const auto transactions = server.Transactions();
    // Fatal, since the next line takes element 0 and would read past the end of an empty list.
    ASSERT_EQ(transactions.size(), 1u);
    const SmtpTransaction& received = transactions[0];
    // The envelope takes the bare address; the display name "Quillpost Demo" belongs to the From
    // header, checked below.
    EXPECT_EQ(received.mailFrom, "demo@quillpost.test");
    // ElementsAre also fixes the order: To in the order given, then Cc, then Bcc.
    EXPECT_THAT(received.rcptTos,
                ElementsAre("ada@example.test", "grace@example.test", "carol@example.test", "dave@example.test"));
    // The option splits at the first "=": "X-Demo=a=b" gives the name X-Demo and the value a=b.
    EXPECT_THAT(received.data, HasSubstr("X-Demo: a=b\r\n"));
    // The Bcc address was in the envelope above but must not show in the text that the other
    // recipients read.
    EXPECT_THAT(received.data, Not(HasSubstr("dave@example.test")));

    const std::string parsed = ParsedByPython(received.data);
    EXPECT_THAT(parsed, HasSubstr("Subject: " + kSubject + "\n"));
    EXPECT_THAT(parsed, HasSubstr("From: Quillpost Demo <demo@quillpost.test>\n"));
    EXPECT_THAT(parsed, HasSubstr("Ada Lovelace <ada@example.test>"));
    EXPECT_THAT(parsed, HasSubstr("Type: text/plain\n"));
    // In SMTP a lone dot ends the message, so the sender has to double it and the server takes the
    // extra one away. Without the doubling the body would stop after the line with the umlauts and
    // "The end." would be lost.
    EXPECT_THAT(parsed, HasSubstr("Body:\nHello Ada,\nZeile mit Umlauten: äöü.\n.\nThe end."));
}

TEST(CliSend, HtmlBodyFromFileAndLog) {
    SmtpServer server;
    TempDir dir;
    WriteFile(dir.path() / "body.html", "<p>Grüße</p>\n");
    const auto log = dir.path() / "smtp.log";
    // The body comes from --body-file instead of --body, and --html marks it as HTML. The log path
    // does not exist yet; the program has to create the file.
    const CliResult run = RunCli({"send", "--server", ServerArgument(server), "--from", "demo@quillpost.test", "--to",
                                  "ada@example.test", "--subject", "html", "--html", "--body-file",
                                  (dir.path() / "body.html").string(), "--log", log.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto transactions = server.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    // Asks the reader for the HTML part, as its default is plain text.
    EXPECT_THAT(ParsedByPython(transactions[0].data, "html"), HasSubstr("Body:\n<p>Grüße</p>"));
    EXPECT_THAT(transactions[0].data, HasSubstr("text/html"));
    // The log is checked for a command of the SMTP dialogue, which shows that the session itself
    // is written there.
    EXPECT_THAT(ReadFile(log), HasSubstr("RCPT TO:<ada@example.test>"));
}

TEST(CliSend, DryRunPrintsTheMessageAndConnectsNowhere) {
    // Bound before the run and kept open through it, so that a connection attempt by the program
    // would succeed and be seen. With a closed port, an attempt could pass unnoticed.
    Listener listener;
    const CliResult run = RunCli({"send", "--dry-run", "--server", "127.0.0.1:" + std::to_string(listener.port()),
                                  "--from", "demo@quillpost.test", "--to", "Ada <ada@example.test>", "--subject",
                                  kSubject, "--body", "dry"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(listener.ConnectionWaiting());
    // The raw output is checked before Python decodes it: the subject must be an encoded word. The
    // leading CRLF ties the match to the start of a header line.
    EXPECT_THAT(run.out, HasSubstr("\r\nSubject: =?utf-8?"));
    // A bare sender address is not made its own display name.
    EXPECT_THAT(run.out, HasSubstr("\r\nFrom: <demo@quillpost.test>\r\n"));
    const std::string parsed = ParsedByPython(run.out);
    EXPECT_THAT(parsed, HasSubstr("Subject: " + kSubject + "\n"));
    EXPECT_THAT(parsed, HasSubstr("To: Ada <ada@example.test>\n"));
    EXPECT_THAT(parsed, HasSubstr("Body:\ndry"));
}

TEST(CliSend, QueueAndPickupHandTheMessageOn) {
    const std::vector<std::string> message{"--from", "demo@quillpost.test", "--to", "Ada <ada@example.test>",
                                           "--bcc", "hid@example.test", "--subject", "x", "--body", "handed on"};
    // Builds a command line around the shared message: the options {"--queue"} become send --queue
    // --from and so on. The options are taken by value, so they can be edited in place, and "send"
    // has to come first because it picks the action.
    const auto with = [&](std::vector<std::string> options) {
        options.insert(options.begin(), "send");
        options.insert(options.end(), message.begin(), message.end());
        return options;
    };
    QueuePeer queue("accept");
    // The environment variable leads the program to the test's own socket instead of a queue
    // service on the machine.
    CliResult run = RunCli(with({"--queue"}), {{"QUILLPOST_QUEUE_SOCKET", queue.socketPath()}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(queue.Requests().size(), 1u);
    // There is no SMTP envelope on this path, so the recipients travel in this header, the Bcc one
    // included. The second address sits on a folded line, hence the CRLF and tab.
    EXPECT_THAT(queue.Requests()[0].bytes, HasSubstr("X-Rcpt-To: \"Ada\" <ada@example.test>,\r\n\t<hid@example.test>\r\n"));

    QueuePeer closing("close");
    // The same command against a peer in its "close" mode: the failure must give exit 1, with both
    // the explanation and the native error code on stderr.
    run = RunCli(with({"--queue"}), {{"QUILLPOST_QUEUE_SOCKET", closing.socketPath()}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("the queue service did not take the message"));
    EXPECT_THAT(run.err, HasSubstr("NativeErrorCode: 232 [SendMailToQueue]"));

    TempDir pickup;
    run = RunCli(with({"--pickup", pickup.path().string()}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::filesystem::path> files;
    // The program picks the file name, so the folder is listed instead. It was empty before, so
    // the single entry must be the new message.
    for (const auto& entry : std::filesystem::directory_iterator(pickup.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    // As with the queue, the hidden recipient has to be recorded for whoever delivers the file,
    // here in an x-receiver line.
    EXPECT_THAT(ReadFile(files[0]), HasSubstr("x-receiver: <hid@example.test>\r\n"));
    EXPECT_THAT(ParsedByPython(ReadFile(files[0])), HasSubstr("Body:\nhanded on"));

    // A folder that does not exist is a failure of the run, exit 1, not a usage error. The
    // conflict below is one, with exit 2.
    run = RunCli(with({"--pickup", (pickup.path() / "missing").string()}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("NativeErrorCode: 3 [SaveMailEx]"));
    // Here --pickup is followed by --from, not by a folder, and the complaint must still be about
    // combining the two options.
    run = RunCli(with({"--queue", "--pickup"}));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("at most one of --queue, --pickup and --dry-run"));
}

TEST(CliSend, RefusedRecipientReportsTheStage) {
    // The peer refuses this one address. As it is the sole recipient, no message can be accepted
    // and the transaction list stays empty.
    SmtpServer server({"--reject-rcpt", "nobody@example.test"});
    const CliResult run = RunCli({"send", "--server", ServerArgument(server), "--from", "demo@quillpost.test", "--to",
                                  "nobody@example.test", "--subject", "x", "--body", "x"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("stage 4 (envelope recipient (RCPT TO))"));
    EXPECT_THAT(run.err, HasSubstr("Error with sending recipients;Server says: 550"));
    EXPECT_TRUE(server.Transactions().empty());
}

TEST(CliSend, UnreachableServerReportsTheConnectStage) {
    // Stays in scope until the run is over, and supplies a port at which the connection is
    // refused.
    ClosedPort closed;
    const CliResult run = RunCli({"send", "--server", "127.0.0.1:" + std::to_string(closed.port()), "--from",
                                  "demo@quillpost.test", "--to", "ada@example.test"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("stage 0 (connecting to the server)"));
    EXPECT_THAT(run.err, HasSubstr("Error with connecting server;"));
    // The system's code in the object's text is explained for a person.
    EXPECT_THAT(run.err, HasSubstr("error: 0x0000274d"));
    // Both checks concern one code: hexadecimal 274d is 8192 + 1792 + 64 + 13 = 10061. The
    // object's text shows it in hexadecimal, the added explanation in decimal.
    EXPECT_THAT(run.err, HasSubstr("quillpost: error 10061: No connection could be made because the target machine "
                                   "actively refused it.\n"));
}

// --port, --charset and --timeout reach the object: the message arrives on that port, in that
// charset, and reads back in Python's email as it was written.
TEST(CliSend, PortCharsetAndTimeout) {
    // The port is given apart from the host here, so the message can reach this server only if
    // --port is honoured.
    SmtpServer server;
    const CliResult run = RunCli({"send", "--server", "127.0.0.1", "--port", std::to_string(server.port()), "--timeout",
                                  "5", "--charset", "Shift_JIS", "--from", "a@quillpost.test", "--to", "b@example.test",
                                  "--subject", "日本語の件名", "--body", "本文です。"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto transactions = server.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_THAT(transactions[0].data, HasSubstr("charset=\"Shift_JIS\""));
    const std::string parsed = ParsedByPython(transactions[0].data);
    // Python decodes by the charset the message declares. Text that was labelled Shift_JIS but
    // left in UTF-8 would come back garbled and fail here.
    EXPECT_THAT(parsed, HasSubstr("Subject: 日本語の件名\n"));
    EXPECT_THAT(parsed, HasSubstr("Body:\n本文です。"));
}

// A body file that holds a NUL byte would be cut there; it is refused, and nothing is sent.
TEST(CliSend, BodyFileWithNulBytesIsRefused) {
    TempDir dir;
    // The length is spelled out, 4 + 1 + 4 = 9 bytes, because a string built from the bare literal
    // would end at the NUL and the file would hold just "text".
    WriteFile(dir.path() / "binary.txt", std::string("text\0more", 9));
    const CliResult run = RunCli({"send", "--from", "a@quillpost.test", "--to", "b@example.test", "--body-file",
                                  (dir.path() / "binary.txt").string(), "--dry-run"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("holds NUL bytes"));
    EXPECT_EQ(run.out, "");
}

TEST(CliSend, PasswordNeedsTheEnvironmentWithoutATerminal) {
    // No password variable is set and no terminal is there to ask on. Exit 2, not the 1 of a
    // failed connection, shows that the run stops before it tries the server.
    const CliResult run = RunCli({"send", "--server", "127.0.0.1:25", "--from", "a@quillpost.test", "--to",
                                  "b@example.test", "--user", "alice"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("QUILLPOST_PASSWORD"));
}

TEST(CliSend, PasswordFromTheEnvironmentAsksNothing) {
    SmtpServer server;
    // An empty password means no authentication; what matters is that nobody is asked.
    const CliResult run = RunCli({"send", "--server", ServerArgument(server), "--from", "a@quillpost.test", "--to",
                                  "b@example.test", "--user", "alice"},
                                 {{"QUILLPOST_PASSWORD", ""}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto transactions = server.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].auth, "");
}

TEST(CliSend, PasswordPromptOnTheTerminalDoesNotEcho) {
    SmtpServer server({"--user", "alice:s3cret-pw"});
    // RunProgram, not RunCli: the Python script is the child here, and it runs the program on a
    // pseudo-terminal. The first argument after the script is the answer to type; the program and
    // its own arguments follow.
    const CliResult run = RunProgram({kSystemPython, SourcePath("tests/tools/pty_run.py").string(), "s3cret-pw",
                                      QUILLPOST_CLI, "send", "--server", ServerArgument(server), "--from",
                                      "a@quillpost.test", "--to", "b@example.test", "--user", "alice"});
    // This is the script's exit code. How the program fared is read from the terminal text below.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Password for alice: "));
    // The terminal text would hold the password if echo had stayed on while it was typed.
    EXPECT_THAT(run.out, Not(HasSubstr("s3cret-pw")));
    // The answer was taken: the program went on to the server instead of failing for want of a password.
    EXPECT_THAT(run.out, Not(HasSubstr("exit 2\n")));
    EXPECT_THAT(run.out, Not(HasSubstr("QUILLPOST_PASSWORD")));
}

// --auth picks the mechanism; the secret comes from the environment. A wrong one ends at stage 2
// with the server's text. The server offers no TLS: --tls off lets LOGIN and PLAIN go in clear, and
// auto takes CRAM-MD5, which keeps the password home.
TEST(CliSend, AuthMechanismsLogInOrFailAtStageTwo) {
    const struct {
        const char* auth;
        const char* variable;
        const char* secret;
        // The last two rows each give a wrong secret. "s3cret" is the right password, but as an
        // OAuth token it must fail, since the server knows the token tok-1.
        int exitCode;
        // Empty in the rows that fail, where no transaction exists to compare with.
        const char* serverSees;
    } cases[] = {
        {"auto", "QUILLPOST_PASSWORD", "s3cret", 0, "CRAM-MD5"},
        {"plain", "QUILLPOST_PASSWORD", "s3cret", 0, "PLAIN"},
        {"CRAM-MD5", "QUILLPOST_PASSWORD", "s3cret", 0, "CRAM-MD5"},
        {"ntlm", "QUILLPOST_PASSWORD", "s3cret", 0, "NTLM"},
        {"xoauth2", "QUILLPOST_OAUTH_TOKEN", "tok-1", 0, "XOAUTH2"},
        {"login", "QUILLPOST_PASSWORD", "wrong", 1, ""},
        {"xoauth2", "QUILLPOST_OAUTH_TOKEN", "s3cret", 1, ""},
    };
    for (const auto& c : cases) {
        // A new server for each row, so the transaction list holds that row's message alone. With
        // --auth-required, a client that skipped the login could not pass for a success.
        SmtpServer server({"--user", "alice:s3cret", "--ntlm", "--token", "alice:tok-1", "--auth-required"});
        const CliResult run = RunCli({"send", "--server", ServerArgument(server), "--from", "a@quillpost.test", "--to",
                                      "b@example.test", "--user", "alice", "--auth", c.auth, "--tls", "off"},
                                     {{c.variable, c.secret}});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.auth << ": " << run.err;
        const auto transactions = server.Transactions();
        if (c.exitCode == 0) {
            ASSERT_EQ(transactions.size(), 1u) << c.auth;
            // The name as the server saw it. The rows write the option in both upper and lower
            // case, so this also shows that --auth ignores case, and which mechanism auto settled
            // on.
            EXPECT_EQ(transactions[0].authMechanism, c.serverSees);
        } else {
            EXPECT_TRUE(transactions.empty());
            EXPECT_THAT(run.err, HasSubstr("stage 2 (authentication)"));
            EXPECT_THAT(run.err, HasSubstr("Error with user authentication;Server says: "));
            EXPECT_THAT(run.err, HasSubstr("535 5.7.8 Authentication credentials invalid"));
        }
    }
}

TEST(CliSend, AuthUsageErrors) {
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"--user", "alice", "--auth", "digest-md5"}, "--auth: expected auto, login"},
        {{"--auth", "plain"}, "--auth needs --user"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"send", "--server", "127.0.0.1:25", "--from", "a@quillpost.test", "--to",
                                           "b@example.test"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The password is supplied so that its absence cannot be the reason for exit 2; the error
        // must come from --auth.
        const CliResult run = RunCli(arguments, {{"QUILLPOST_PASSWORD", "x"}});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.err, HasSubstr(c.error));
    }
    // Run apart from the table because it needs the secret to be absent. With xoauth2 the message
    // has to name the token variable, not the password one.
    const CliResult noTerminal = RunCli({"send", "--server", "127.0.0.1:25", "--from", "a@quillpost.test", "--to",
                                         "b@example.test", "--user", "alice", "--auth", "xoauth2"});
    EXPECT_EQ(noTerminal.exitCode, 2);
    EXPECT_THAT(noTerminal.err, HasSubstr("QUILLPOST_OAUTH_TOKEN"));
}

TEST(CliSend, HelpPrintsTheOptions) {
    const CliResult run = RunCli({"send", "--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.out, HasSubstr("--server HOST[:PORT]"));
    EXPECT_THAT(run.out, HasSubstr("QUILLPOST_PASSWORD"));
}

// Every action's help is its usage on stdout, wherever the help option stands, and nothing is read.
TEST(CliHelp, EveryActionPrintsItsUsage) {
    // In the row with --store, the help option stands where a value is expected, and it must still
    // be taken as help.
    const std::vector<std::vector<std::string>> cases{
        {"send", "--help"},         {"bulk", "--help"},          {"bounces", "--help"},
        {"show", "--help"},         {"resend", "--help"},        {"cert", "--help"},
        {"cert", "show", "--help"}, {"cert", "show", "-h"},      {"cert", "show", "--store", "--help"},
        {"dkim-record", "--help"},  {"queue", "--help"},         {"queue", "list", "--help"},
        {"queue", "delete", "-h"}};
    for (const auto& arguments : cases) {
        const CliResult run = RunCli(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments[0] << " " << arguments.back() << ": " << run.err;
        // Compares the first word alone, so "cert show --help" needs a usage text that begins with
        // "usage: quillpost cert".
        EXPECT_THAT(run.out, HasSubstr("usage: quillpost " + arguments[0])) << arguments[0];
        EXPECT_EQ(run.err, "") << arguments[0];
    }
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::string named;  // what the message must name
};

// Carries no state; it exists to hand each UsageCase to the TEST_P body through GetParam.
class CliUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, ExitsTwoAndNamesTheCulprit) {
    const CliResult run = RunCli(GetParam().arguments);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr(GetParam().named));
    // Nothing may reach stdout, even in a case where valid actions stand before the faulty one.
    EXPECT_EQ(run.out, "");
}

// Some cases are less plain than they look: SendMail exists but is a method, so --get must refuse
// it; "subject=x" is matched without regard to case and sent to --subject; the header with a line
// break would otherwise add a Bcc line of its own; port 99999 is above 65535. The tests are named
// by index because googletest allows no quotes or dashes in names, so a case added in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsage,
    ::testing::Values(UsageCase{{"--NoSuchMember", "1"}, "'NoSuchMember'"},
                      UsageCase{{"--get", "NoSuchMember"}, "'NoSuchMember'"},
                      UsageCase{{"--Subject", "x", "--get", "SendMail"}, "'SendMail'"},
                      UsageCase{{"--Version", "6"}, "'Version' is read-only"},
                      UsageCase{{"--AddRecipient", "a", "b", "0", "extra"}, "'AddRecipient'"},
                      UsageCase{{"--AddHeader"}, "'AddHeader'"},
                      UsageCase{{"--Subject"}, "'Subject'"},
                      UsageCase{{"--Timeout", "soon"}, "'Timeout'"},
                      UsageCase{{"--object", "Nothing", "--Subject", "x"}, "'Nothing'"},
                      UsageCase{{"--list", "Nothing"}, "'Nothing'"},
                      UsageCase{{"Subject"}, "'Subject'"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--password", "x"}, "--password"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--bogus"}, "'--bogus'"},
                      UsageCase{{"send", "--to", "c@d.test"}, "--from"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--server", "h:99999"}, "--server"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "", "--dry-run"}, "--to"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--header", "X-A=1\r\nBcc: e@f.test"}, "line break"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--header", "X A=1"}, "'X A=1'"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--header", "=1"}, "NAME=VALUE"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--header", "subject=x"}, "--subject"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--header", "Bcc=e@f.test"}, "--bcc"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--body-file", "/"}, "is a folder"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--port", "0"}, "--port"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--server", "h:25", "--port", "26"}, "two ports"},
                      UsageCase{{"send", "--from", "a@b.test", "--to", "c@d.test", "--timeout", "soon"}, "--timeout"},
                      UsageCase{{"--BodyText", "@/nonexistent/body.txt"}, "cannot read /nonexistent/body.txt"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(CliGeneric, UsageErrorRunsNothing) {
    SmtpServer server;
    // The unknown name stands last, after --SendMail. A program that acted while still reading its
    // arguments would have sent the message by then, so the whole line must be checked first.
    const CliResult run = RunCli({"--ServerAddr", server.entry(), "--FromAddr", "a@quillpost.test", "--AddRecipient", "",
                                  "b@example.test", "0", "--SendMail", "--Bogus"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(server.Transactions().empty());
}

TEST(CliGeneric, PrintsEveryResultInOrder) {
    // Names are given in other cases ("subject", "ADDRECIPIENT") to show that case does not
    // matter. Values such as -1 and -30 begin with a dash and must not be taken for options.
    const CliResult run = RunCli({"--Subject", "Hello", "--get", "subject", "--get", "Priority", "--Priority", "1",
                                  "--get", "Priority", "--ADDRECIPIENT", "", "Ada <ada@example.test>", "0", "--AddRecipient",
                                  "Bob", "bob@example.test", "2", "--GetAllRecipients", "--ReadReceipt", "-1", "--get",
                                  "ReadReceipt", "--Timeout", "-30", "--get", "Timeout", "--Reset", "--get", "Subject"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Setting a property and calling Reset print nothing. The lines are: the subject, priority 3
    // by default and 1 once set, 0 for each AddRecipient, the address list, -1 for a true
    // ReadReceipt, 30 for the timeout given as -30, and an empty line for the subject after Reset.
    EXPECT_EQ(run.out, "Hello\n3\n1\n0\n0\nada@example.test;bob@example.test;\n-1\n30\n\n");
}

TEST(CliGeneric, ArrayResultsPrintOneElementPerLineAndBytesRaw) {
    const CliResult recipients = RunCli({"--AddRecipientEx", "a@example.test, b@example.test; c@example.test", "0",
                                         "--get", "Recipients"});
    ASSERT_EQ(recipients.exitCode, 0) << recipients.err;
    // The 3 is the result of AddRecipientEx, which splits at commas and semicolons alike; the
    // three array elements follow.
    EXPECT_EQ(recipients.out, "3\na@example.test\nb@example.test\nc@example.test\n");

    const CliResult chunk = RunCli({"--Charset", "utf-8", "--raw_Content", "Subject: raw\r\n\r\nGrüße\r\n", "--GetEmailChunk"});
    ASSERT_EQ(chunk.exitCode, 0) << chunk.err;
    // Bytes go out as they are, with no newline added: the last CRLF is the message's own. The
    // literal is split before the "e" because a hexadecimal escape would otherwise take that
    // letter as a further digit.
    EXPECT_EQ(chunk.out, "Subject: raw\r\n\r\nGr\xC3\xBC\xC3\x9F" "e\r\n");
}

// A send or save whose result says it failed ends the run with exit 3, after the actions that follow.
TEST(CliGeneric, FailedSendOrSaveExitsThreeWithTheDescriptionOnStderr) {
    ClosedPort closed;
    const CliResult run = RunCli({"--ServerAddr", "127.0.0.1 " + std::to_string(closed.port()), "--FromAddr",
                                  "a@quillpost.test", "--AddRecipient", "", "b@example.test", "0", "--SendMail",
                                  "--GetLastError"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // The results of AddRecipient (0), SendMail (1, a failure) and GetLastError. The third line
    // proves that the actions after the failed send still run.
    EXPECT_EQ(run.out, "0\n1\n0\n");
    EXPECT_THAT(run.err, HasSubstr("Error with connecting server;"));

    const CliResult saved = RunCli({"--FromAddr", "a@quillpost.test", "--SaveMail", "/nonexistent/folder/m.eml"});
    EXPECT_EQ(saved.exitCode, 3) << saved.err;
    EXPECT_EQ(saved.out, "1\n");
}

// "@FILE" hands the content of a file to a property or method: a body beyond the 128 KB a single
// argument may hold reaches the server whole.
TEST(CliGeneric, ArgumentFromAFile) {
    SmtpServer server;
    TempDir dir;
    // Each line is 23 bytes, so the loop stops after 8696 lines at 200008 bytes, well over the
    // 131072 bytes of 128 KB. The different last line would reveal a cut at the end.
    std::string body;
    while (body.size() < 200000) body += "a line of a long body\r\n";
    body += "the last line";
    WriteFile(dir.path() / "body.txt", body);
    // A doubled "@" stands for one literal "@", so the subject is not read as a file name.
    // Transfer encoding 2 sends the body unencoded, which lets the test compare it byte for byte.
    const CliResult run = RunCli({"--ServerAddr", server.entry(), "--FromAddr", "a@quillpost.test", "--AddRecipient", "",
                                  "b@example.test", "0", "--Subject", "@@not a file", "--TransferEncoding", "2",
                                  "--BodyText", "@" + (dir.path() / "body.txt").string(), "--SendMail"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto transactions = server.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_THAT(transactions[0].data, HasSubstr("Subject: @not a file\r\n"));
    // The empty line before the body ties the match to its start, so a loss at the front would
    // show as well.
    EXPECT_THAT(transactions[0].data, HasSubstr("\r\n\r\n" + body));
}

TEST(CliGeneric, VersionNamesTheRelease) {
    const CliResult run = RunCli({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "quillpost 5.0.0.1\n");
}

TEST(CliGeneric, SendMailDeliversThroughTheDispatchInterface) {
    SmtpServer server;
    const CliResult run = RunCli({"--ServerAddr", server.entry(), "--From", "Ada <ada@quillpost.test>", "--AddRecipient",
                                  "", "b@example.test", "0", "--Subject", "generic", "--SendMail", "--GetLastError"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // AddRecipient and SendMail give 0 for success, and GetLastError gives -1 after a send that
    // worked, where the failed send above left 0.
    EXPECT_EQ(run.out, "0\n0\n-1\n");
    EXPECT_EQ(run.err, "");
    const auto transactions = server.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].mailFrom, "ada@quillpost.test");
    EXPECT_THAT(transactions[0].rcptTos, ElementsAre("b@example.test"));
}

TEST(CliGeneric, ObjectByProgIdAndAutomationErrors) {
    // The object is found by its short name, by its ProgID with or without the version suffix, and
    // in any of these spellings whatever the case.
    for (const std::string name : {"Mail", "QuillpostObj.Mail", "QuillpostObj.Mail.1", "quillpostobj.mail"}) {
        const CliResult run = RunCli({"--object", name, "--get", "Version"});
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        EXPECT_EQ(run.out, "Quillpost ActiveX Object V5.0.0.1\n") << name;
    }
    // A byte stream given as text is attached as its UTF-16 bytes.
    const CliResult attached = RunCli({"--AddAttachment1", "a.bin", "x", "--GetEmailContent"});
    EXPECT_EQ(attached.exitCode, 0) << attached.err;
    EXPECT_THAT(attached.out, HasSubstr("multipart/mixed"));
    // The letter x is the two bytes 78 00 in little-endian UTF-16, which is eAA= in base64. As a
    // single byte it would be eA== instead.
    EXPECT_THAT(attached.out, HasSubstr("\r\n\r\neAA=\r\n"));
}

TEST(CliList, ShowsKindNameParametersAndResult) {
    const CliResult run = RunCli({"--list", "Mail"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("method   AddRecipient(strName: BSTR, strAddress: BSTR, Flags: long): long\n"));
    EXPECT_THAT(run.out, HasSubstr("method   SendMail(): long\n"));
    EXPECT_THAT(run.out, HasSubstr("method   Reset()\n"));
    EXPECT_THAT(run.out, HasSubstr("property Version: BSTR, read-only\n"));
    EXPECT_THAT(run.out, HasSubstr("property Subject: BSTR\n"));
    EXPECT_THAT(run.out, HasSubstr("property ReadReceipt: VARIANT_BOOL\n"));
    EXPECT_THAT(run.out, HasSubstr("property Date: DATE\n"));
    // Each member's meaning from the member table, the meaning of flag values with it.
    EXPECT_THAT(run.out, HasSubstr("AddRecipient(strName: BSTR, strAddress: BSTR, Flags: long): long\n"
                                   "         adds a recipient; Flags: 0 To, 1 Cc, 2 Bcc; 0 on success\n"));
    for (const char* meaning : {"body format: 0 plain text, 1 HTML\n", "priority: 1 highest, 2 high, 3 normal, 4 low, 5 lowest\n",
                                "body transfer encoding: 1 7bit, 2 8bit without a header, 3 quoted-printable, 4 base64\n"})
        EXPECT_THAT(run.out, HasSubstr(meaning));
    // Every member has one: no signature line is followed by another without its meaning between.
    size_t signatures = 0, meanings = 0;
    // Steps from line start to line start. A line that begins with nine spaces counts as a
    // meaning, any other as a signature; the conditional yields the counter itself, which is then
    // raised.
    for (size_t at = 0; at < run.out.size(); at = run.out.find('\n', at) + 1)
        (run.out.compare(at, 9, "         ") == 0 ? meanings : signatures) += 1;
    EXPECT_EQ(meanings, signatures);
    // Without a name, --list describes the Mail object.
    EXPECT_EQ(RunCli({"--list"}).out, run.out);
}

}  // namespace
}  // namespace quillpost::test
