// `quillpost show` and `quillpost resend` on messages Python's email wrote: what a person sees, and
// what the aiosmtpd peer receives when the file is sent again.
#include "tests/peers/peer_process.h"
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Has a Python script write the sample messages into a fresh folder for each test, so no test sees
// files changed by another.
class CliMessage : public ::testing::Test {
protected:
    void SetUp() override {
        // Waiting for "made" ensures that the files are complete before a test opens them. This is
        // done in SetUp because ASSERT macros need a void function, and a fatal failure here keeps
        // the test body from running.
        PeerProcess maker({kSystemPython, SourcePath("tests/mail/mime_parts.py").string(), "make", dir_.path().string()});
        ASSERT_EQ(maker.ReadLine(std::chrono::seconds(30)), "made");
    }
    std::string File(const char* name) const { return (dir_.path() / name).string(); }

    TempDir dir_;
};

// The headers must come out as readable UTF-8 and the attachment name with its umlaut. In the
// tree, each level of nesting adds two spaces.
TEST_F(CliMessage, ShowDecodesHeadersAndDrawsThePartTree) {
    const CliResult run = RunCli({"show", File("alternative-attachments.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Subject: Grüße aus Köln\n"));
    EXPECT_THAT(run.out, HasSubstr("From: Änne <anne@example.test>\n"));
    EXPECT_THAT(run.out, HasSubstr("Recipients: bob@example.test;carol@example.test;dan@example.test;\n"));
    EXPECT_THAT(run.out, HasSubstr("  multipart/mixed\n    multipart/alternative\n      text/plain  32 bytes  (body)\n"
                                   "      text/html  45 bytes  (body)\n"
                                   "    application/octet-stream  \"Bericht März.bin\"  1024 bytes  (attachment)\n"));
}

// No sender or recipient is passed, so the envelope has to come from the file. The Content-ID
// shows that the inline picture is still among the parts.
TEST_F(CliMessage, ResendDeliversTheFilesEnvelopeAndParts) {
    SmtpServer server;
    const CliResult run = RunCli({"resend", File("related.eml"), "--server", "127.0.0.1:" + std::to_string(server.port())});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, "ann@example.test");
    EXPECT_THAT(received[0].rcptTos, ElementsAre("bob@example.test"));
    EXPECT_THAT(received[0].data, HasSubstr("Content-ID: <pic1@example.test>"));
    EXPECT_THAT(received[0].data, HasSubstr("Subject: inline picture"));
}

TEST_F(CliMessage, Refusals) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string named;
    };
    // A file that cannot be loaded gives exit code 1; wrong arguments give 2. The last case names
    // a file that exists, so it is the --to option that gets refused.
    for (const Case& c : {Case{{"show", File("missing.eml")}, 1, "NativeErrorCode: 2 Mail.LoadMessage"},
                          Case{{"show"}, 2, "one message file"},
                          Case{{"resend", "--server", "h"}, 2, "message file first"},
                          Case{{"resend", File("related.eml"), "--to", "x@y.test"}, 2, "delivery options only"}}) {
        const CliResult run = RunCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0];
        EXPECT_THAT(run.err, HasSubstr(c.named));
    }
}

}  // namespace
}  // namespace quillpost::test
