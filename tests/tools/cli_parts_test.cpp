// quillpost send with attachments, inline images, an HTML file with its images and a calendar,
// against aiosmtpd; what the server received is read back by Python's email.
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// read_mime.py's lines for a message: the structure first, then one line per leaf part.
std::vector<std::string> MimeLines(const std::string& message) {
    TempDir dir;
    WriteFile(dir.path() / "message.eml", message);
    const CliResult read =
        RunProgram({kSystemPython, SourcePath("tests/compose/read_mime.py").string(), (dir.path() / "message.eml").string()});
    // EXPECT is used because ASSERT works only in functions that return void. After a failure the
    // lines read so far are still returned.
    EXPECT_EQ(read.exitCode, 0) << read.err;
    std::vector<std::string> lines;
    // A final newline adds no empty line: "a\nb\n" gives a and b, then at equals the size and the
    // loop ends. If the last line has no newline, end is npos, substr stops at the end of the
    // text, and at is set to the size.
    for (size_t at = 0; at < read.out.size();) {
        const size_t end = read.out.find('\n', at);
        lines.push_back(read.out.substr(at, end - at));
        at = end == std::string::npos ? read.out.size() : end + 1;
    }
    return lines;
}

// GoogleTest builds a new fixture for each test, so each one gets its own folder and may add files
// to it, as the symbolic link test does.
class CliParts : public ::testing::Test {
protected:
    CliParts() {
        std::filesystem::create_directories(dir_.path() / "site" / "img");
        WriteFile(dir_.path() / "site" / "img" / "logo.png", "LOGO");
        // The image is named relative to the page's own folder, site, and not to the folder the
        // test runs in.
        WriteFile(dir_.path() / "site" / "page.html", "<p>Hello <img src=\"img/logo.png\"></p>");
        // The blank and the non-ASCII letter in the name have to survive the encoding of the
        // part's headers.
        WriteFile(dir_.path() / "Bericht über.pdf", "%PDF report");
        WriteFile(dir_.path() / "sig.gif", "GIF89a");
        WriteFile(dir_.path() / "invite.ics", "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n");
    }
    // The file need not exist; the usage error cases ask for paths of missing ones.
    std::string Path(const char* name) const { return (dir_.path() / name).string(); }
    TempDir dir_;
};

TEST_F(CliParts, HtmlFileAttachmentInlineAndCalendarArriveWhole) {
    SmtpServer server;
    // sig.gif is given twice on purpose, as an attachment and as an inline image, and has to
    // arrive as two separate parts.
    const CliResult run = RunCli({"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--from",
                                  "ada@quillpost.test", "--to", "bob@example.test", "--subject", "parts",
                                  "--html-file", Path("site/page.html"), "--attach", Path("Bericht über.pdf"),
                                  "--attach", Path("sig.gif"), "--inline", Path("sig.gif"), "--calendar",
                                  Path("invite.ics")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto transactions = server.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    const std::vector<std::string> lines = MimeLines(transactions[0].data);
    // One structure line and seven leaf parts make eight lines, which covers the highest index
    // used below, 7.
    ASSERT_GE(lines.size(), 8u);
    // The nesting follows the use of the parts: the versions of the body are innermost, the images
    // shown in it surround them, and the attachments are outermost. The leaf lines keep this
    // order, so index 4 is the logo, 5 the inline GIF, 6 the PDF and 7 the attached GIF.
    EXPECT_EQ(lines[0], "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html,text/calendar),"
                        "image/png,image/gif),application/pdf,image/gif)");
    EXPECT_THAT(lines[1], HasSubstr("\t\"Hello\"")); // the text alternative made from the HTML
    // The reader prints text with its quotes escaped, so the pattern expects a backslash before
    // each quote. The relative path img/logo.png must have become a cid: reference.
    EXPECT_THAT(lines[2], MatchesRegex(".*<img src=\\\\\"cid:[^\"]+\\\\\">.*"));
    EXPECT_THAT(lines[3], HasSubstr("BEGIN:VCALENDAR"));
    EXPECT_THAT(lines[4], StartsWith("image/png\tlogo.png\t"));
    EXPECT_THAT(lines[6], StartsWith("application/pdf\tBericht über.pdf\t-\t"));
    EXPECT_THAT(lines[7], StartsWith("image/gif\tsig.gif\t-\t"));
    // Nothing after the colon means that Python's parser reported no defects in the message.
    EXPECT_EQ(lines.back(), "defects:");
}

TEST_F(CliParts, DryRunNamesInlineContentIdsAndMissingFilesAreUsageErrors) {
    const CliResult dry = RunCli({"send", "--from", "ada@quillpost.test", "--to", "bob@example.test", "--html", "--body",
                                  "<img src=x>", "--inline", Path("sig.gif"), "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_THAT(dry.err, MatchesRegex("quillpost: --inline .*sig\\.gif: cid:[^\n]+@[^\n]+\n"));
    // The length leaves out the four characters of cid: and the final newline, hence the 5. For
    // "cid:a@b\n" that is 8 - 0 - 5 = 3 characters, a@b. The ID reported on stderr must be the one
    // in the message on stdout.
    const std::string cid = dry.err.substr(dry.err.find("cid:") + 4, dry.err.size() - dry.err.find("cid:") - 5);
    EXPECT_THAT(dry.out, HasSubstr("Content-ID: <" + cid + ">\r\n"));

    // The first three cases name missing files. The last two name files that exist, so there it is
    // the combination of options that is refused.
    const struct {
        std::vector<std::string> options;
        const char* says;
    } refused[] = {
        {{"--attach", Path("missing.pdf")}, "--attach "},
        {{"--inline", Path("missing.png")}, "--inline "},
        {{"--html-file", Path("missing.html")}, "--html-file: cannot read"},
        {{"--calendar", Path("invite.ics")}, "--calendar needs an HTML body"},
        {{"--html-file", Path("site/page.html"), "--body", "x"}, "give either --body, --body-file or --html-file"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> arguments{"send", "--from", "ada@quillpost.test", "--to", "bob@example.test", "--dry-run"};
        arguments.insert(arguments.end(), r.options.begin(), r.options.end());
        const CliResult run = RunCli(arguments);
        EXPECT_EQ(run.exitCode, 2) << r.says;
        EXPECT_THAT(run.err, HasSubstr(r.says));
    }
}

// Files reached through symbolic links are attached like any other.
TEST_F(CliParts, LinkedFilesAreAttached) {
    std::filesystem::create_symlink(Path("sig.gif"), dir_.path() / "link.gif");
    const CliResult dry = RunCli({"send", "--from", "ada@quillpost.test", "--to", "bob@example.test", "--html", "--body",
                                  "<img src=x>", "--attach", Path("link.gif"), "--inline", Path("link.gif"), "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    // The part is named after the link and not after sig.gif, to which it points.
    EXPECT_THAT(dry.out, HasSubstr("filename=\"link.gif\""));
    // Finding the target's bytes shows that the link was followed.
    EXPECT_THAT(dry.out, HasSubstr("R0lGODlh"));  // "GIF89a" in base64
}

}  // namespace
}  // namespace quillpost::test
