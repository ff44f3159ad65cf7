// The progress meter of `quillpost send` (on a terminal only, off with --quiet) and the generic
// mode's --wait for an asynchronous send, against aiosmtpd.
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;

// Runs the send command against a local SMTP server and looks for the meter's lines in what the
// program wrote. SendArguments writes the body file and builds the command line the meter tests
// share; OnTerminal runs it through a terminal helper script, while RunCli runs it with plain
// pipes. The last test leaves the meter aside and checks in the generic mode that --wait lets an
// asynchronous send finish before the next action reads its state.
std::vector<std::string> SendArguments(const SmtpServer& server, const TempDir& dir) {
    // A line is 65 bytes with its newline, so the loop stops after 616 lines, at 40040 bytes.
    std::string body;
    while (body.size() < 40000) body += "A line of the report that makes the message take several chunks.\n";
    WriteFile(dir.path() / "body.txt", body);
    return {"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--from", "a@quillpost.test",
            "--to", "b@example.test", "--subject", "Progress", "--body-file", (dir.path() / "body.txt").string()};
}

CliResult OnTerminal(const std::vector<std::string>& arguments) {
    // The argument after the script is the slot in which the password prompt test passes its
    // answer; the program and its own arguments must follow it.
    std::vector<std::string> argv{kSystemPython, SourcePath("tests/tools/pty_run.py").string(), "", QUILLPOST_CLI};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv);
}

TEST(CliProgress, TheMeterShowsOnATerminalWithStageBytesAndRate) {
    SmtpServer server;
    TempDir dir;
    const CliResult run = OnTerminal(SendArguments(server, dir));
    // The program's status is read from the text the script prints, since run.exitCode belongs to
    // the Python process.
    ASSERT_THAT(run.out, HasSubstr("exit 0\n")) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("\rconnecting"));
    EXPECT_THAT(run.out, HasSubstr("\rsending"));
    // The unit's prefix is optional in the pattern, so a rate in B/s, KiB/s or MiB/s matches
    // whatever the machine's speed.
    EXPECT_THAT(run.out, ::testing::ContainsRegex("\rsent +[0-9.]+ KiB of [0-9.]+ KiB \\(100%\\)  [0-9.]+ [KMG]?i?B/s"));
    ASSERT_EQ(server.Transactions().size(), 1u);
    EXPECT_THAT(server.Transactions()[0].data, HasSubstr("several chunks."));
}

TEST(CliProgress, NoMeterWithQuietOrWhenStderrIsNotATerminal) {
    SmtpServer server;
    TempDir dir;
    auto quiet = SendArguments(server, dir);
    quiet.push_back("--quiet");
    const CliResult onTerminal = OnTerminal(quiet);
    // Equality, not a substring: one stray meter character on the terminal would fail here.
    EXPECT_EQ(onTerminal.out, "exit 0\n");
    // No --quiet here: stderr is a pipe, and that alone has to keep the meter away.
    const CliResult redirected = RunCli(SendArguments(server, dir));
    EXPECT_EQ(redirected.exitCode, 0);
    EXPECT_EQ(redirected.err, "");
    EXPECT_EQ(server.Transactions().size(), 2u);
}

TEST(CliProgress, AFailureUnderTheMeterIsReportedAsWithoutIt) {
    SmtpServer server({"--reject-rcpt", "b@example.test"});
    TempDir dir;
    const CliResult run = OnTerminal(SendArguments(server, dir));
    EXPECT_THAT(run.out, HasSubstr("exit 1\n"));
    EXPECT_THAT(run.out, HasSubstr("\rfailed"));
    EXPECT_THAT(run.out, HasSubstr("quillpost: sending failed at stage 4 (envelope recipient (RCPT TO))"));
    EXPECT_THAT(run.out, HasSubstr("Error with sending recipients;Server says: 550 5.1.1 Recipient address rejected"));
}

TEST(CliGenericWait, WaitHoldsTheScriptUntilTheAsynchronousSendHasEnded) {
    SmtpServer server;
    const CliResult run = RunCli({"--ServerAddr", server.entry(), "--FromAddr", "a@quillpost.test", "--AddRecipient",
                                  "", "b@example.test", "0", "--Asynchronous", "1", "--SendMail", "--wait",
                                  "--get", "_Idle", "--GetLastError"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // In order: AddRecipient 0, SendMail 0, _Idle 1, GetLastError -1. The property set and --wait
    // print nothing.
    EXPECT_EQ(run.out, "0\n0\n1\n-1\n");
    EXPECT_EQ(server.Transactions().size(), 1u);  // sent before the program ended

    const CliResult refused = RunCli({"--object", "Mail", "--wait", "--nothing"});
    EXPECT_EQ(refused.exitCode, 2);
}

}  // namespace
}  // namespace quillpost::test
