// What `quillpost send` tells a person about the session: --verbose shows the dialogue as it
// happens, a failure gets a hint of what to do under the object's own text, and on a terminal a
// send the server took ends with one line saying where it went and how. Against aiosmtpd (with the
// test PKI's certificates) and, for a server that never greets, the scripted peer.
#include "tests/peers/scripted_peer.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// One set of test certificates serves the server and the client, so a --cafile taken from here
// matches what the peer presents.
const TestPki& Pki() { return TestPki::Shared(); }

// These are arguments for the SMTP test server, not for quillpost, although both spell the option
// --tls. The certificate and its key are chosen by the same value so that they belong together.
std::vector<std::string> PeerTls(const char* mode, ServerCertificate certificate = ServerCertificate::kLocalhost) {
    return {"--tls", mode, "--cert", Pki().certFile(certificate), "--key", Pki().keyFile(certificate)};
}

// The server is addressed as localhost and not by number, because the name given here is what the
// certificate is checked against. The caller's options go last and choose the TLS mode and login.
std::vector<std::string> SendTo(int port, std::vector<std::string> options) {
    std::vector<std::string> args{"send", "--server", "localhost:" + std::to_string(port), "--from", "a@quillpost.test",
                                  "--to", "b@example.test", "--subject", "dialogue", "--body", "hello"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// A full session with STARTTLS and a login is run, so that the dialogue has something to hide: the
// credentials must show as asterisks and the message as a placeholder.
TEST(CliDialogue, VerboseShowsTheDialogueWithTlsAndMaskedCredentials) {
    std::vector<std::string> args = PeerTls("starttls");
    args.insert(args.end(), {"--user", "alice:s3cret-pw"});
    SmtpServer server(args);
    const CliResult run = RunCli(SendTo(server.port(), {"--tls", "starttls", "--cafile", Pki().caFile(), "--user",
                                                        "alice", "--auth", "login", "--verbose"}),
                                 {{"QUILLPOST_PASSWORD", "s3cret-pw"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Each text is searched for separately, so a new line in the dialogue does not break the test.
    // The certificate details belong to the TLS line, and the asterisks stand for what the client
    // sent after AUTH LOGIN.
    for (const char* line : {"   connecting to localhost ", "<- 220 ", "-> EHLO ", "-> STARTTLS\n", "<- 220 ",
                             "   TLS TLSv1.3, TLS_", "; subject CN=localhost; issuer CN=Quillpost Test CA; names "
                             "DNS:localhost, IP:127.0.0.1, IP:::1; valid from ",
                             "-> AUTH LOGIN\n", "-> ********\n", "<- 235 ", "-> MAIL FROM:<a@quillpost.test>\n",
                             "-> [the message text]\n", "<- 250 ", "-> QUIT\n", "<- 221 "})
        EXPECT_THAT(run.err, HasSubstr(line));
    // AUTH LOGIN sends the password in base64, which anyone can decode, so masking the plain form
    // alone would still give it away in a pasted log.
    EXPECT_THAT(run.err, Not(HasSubstr("czNjcmV0LXB3")));  // the password in base64
    EXPECT_THAT(run.err, Not(HasSubstr("hello")));
}

// The object's text stays as it is; the hint follows it.
TEST(CliDialogue, FailuresSayWhatToDo) {
    // The peer list configures the server and the options list the client; every entry in hints
    // has to be found in stderr.
    struct Case {
        const char* name;
        std::vector<std::string> peer;
        std::vector<std::string> options;
        std::vector<std::string> hints;
    };
    const std::string ca = Pki().caFile();
    // The certificate cases pass the test CA through --cafile, so that trust in that CA is not
    // what fails for the wrong name or the old date. The last case gives the server no
    // certificate, so it has no STARTTLS to offer.
    const Case cases[] = {
        {"NameMismatch", PeerTls("implicit", ServerCertificate::kWrongName), {"--tls", "implicit", "--cafile", ca},
         {"[SSL]server certificate error: 0x0000003e", "hostname mismatch",
          "quillpost: the certificate is for DNS:wrong.example, not for the server's name"}},
        {"Expired", PeerTls("implicit", ServerCertificate::kExpired), {"--tls", "implicit", "--cafile", ca},
         {"certificate has expired", "quillpost: the certificate expired on Jan  2 00:00:00 2020 GMT"}},
        {"UnknownCa", PeerTls("implicit", ServerCertificate::kUnknownCa), {"--tls", "implicit", "--cafile", ca},
         {"quillpost: issued by CN=Untrusted Test CA, which this system does not trust (--cafile FILE trusts "
          "another CA)"}},
        {"NoStartTls", {}, {"--tls", "starttls"},
         {"Error with connecting server;Server says: ", "quillpost: the server did not offer STARTTLS\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServer server(c.peer);
        const CliResult run = RunCli(SendTo(server.port(), c.options));
        EXPECT_EQ(run.exitCode, 1);
        // A failed handshake and a missing STARTTLS both count as failures to connect, hence stage
        // 0 in all four cases.
        EXPECT_THAT(run.err, HasSubstr("stage 0 (connecting to the server)"));
        for (const std::string& hint : c.hints) EXPECT_THAT(run.err, HasSubstr(hint));
        // With implicit TLS the handshake fails before the server's greeting could arrive. That
        // must not be mistaken for a silent server, whose hint is tested below.
        EXPECT_THAT(run.err, Not(HasSubstr("no greeting")));
    }
    // The name mismatch is not mended by another CA: no --cafile hint there.
    SmtpServer wrongName(PeerTls("implicit", ServerCertificate::kWrongName));
    EXPECT_THAT(RunCli(SendTo(wrongName.port(), {"--tls", "implicit", "--cafile", ca})).err, Not(HasSubstr("--cafile")));
}

// The peer accepts the connection and then stays silent for 5 s, well past the client's 1 s
// timeout, so it is the client that gives up. The object's text speaks of connecting, and the hint
// adds that the connection itself was made.
TEST(CliDialogue, SilentServerIsSaidToHaveSentNoGreeting) {
    ScriptedPeer silent({ScriptedPeer::Silence(5s)});
    const CliResult run = RunCli({"send", "--server", "127.0.0.1:" + std::to_string(silent.port()), "--timeout", "1",
                                  "--from", "a@quillpost.test", "--to", "b@example.test", "--body", "hi"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("socket timeout to connect 127.0.0.1"));
    EXPECT_THAT(run.err, HasSubstr("quillpost: connected, but the server sent no greeting within 1 s\n"));
}

// Runs quillpost under a pseudo-terminal, for output that depends on one. The arguments start at
// the subcommand, as for RunCli, since the program's path is put in front here.
CliResult OnTerminal(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kSystemPython, SourcePath("tests/tools/pty_run.py").string(), "", QUILLPOST_CLI};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv);
}

// The same send is run three ways: on a terminal, on a terminal with --quiet, and without a
// terminal. The success line may appear in the first alone.
TEST(CliDialogue, SuccessLineOnATerminalUnlessQuiet) {
    SmtpServer server(PeerTls("implicit"));
    const std::vector<std::string> send =
        SendTo(server.port(), {"--tls", "implicit", "--cafile", Pki().caFile()});
    const CliResult shown = OnTerminal(send);
    ASSERT_THAT(shown.out, HasSubstr("exit 0\n")) << shown.out;
    // Port, size and queue number change from run to run, so they are matched as digits. "No
    // login" is expected because the send gives no --user.
    EXPECT_THAT(shown.out, ::testing::ContainsRegex("quillpost: sent to localhost [0-9]+ \\(TLSv1\\.3, no login, "
                                                    "[0-9]+ B\\): 250 2\\.0\\.0 OK queued as [0-9]+"));
    std::vector<std::string> quiet = send;
    quiet.push_back("--quiet");
    const CliResult hidden = OnTerminal(quiet);
    ASSERT_THAT(hidden.out, HasSubstr("exit 0\n")) << hidden.out;
    EXPECT_THAT(hidden.out, Not(HasSubstr("quillpost: sent to")));
    // Not on a terminal: nothing but what went wrong reaches stderr.
    EXPECT_EQ(RunCli(send).err, "");
}

}  // namespace
}  // namespace quillpost::test
