// quillpost send's text values: "@FILE" values, inline images named by file name in the HTML body,
// and the warning for characters the chosen charset cannot write exactly.
#include "platform/text/text_util.h"
#include "tests/test_support.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The quoted-printable body of a dry run as text.
std::string Decoded(const std::string& message) { return ReplaceAll(ReplaceAll(message, "=\r\n", ""), "=3D", "="); }

// Googletest builds a new fixture object for each test, so the files one test writes into dir_ are
// not there for the next.
class CliValues : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return (dir_.path() / name).string(); }
    // The fixed sender, recipient and --dry-run come before a test's own options; a test that
    // needs another --to has to write out its whole command line.
    std::vector<std::string> Send(std::vector<std::string> options) const {
        std::vector<std::string> arguments{"send", "--from", "ada@quillpost.test", "--to", "bob@example.test", "--dry-run"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return arguments;
    }
    TempDir dir_;
};

TEST_F(CliValues, AtFileValuesAndTheirEscape) {
    WriteFile(dir_.path() / "subject.txt", "Subject from a file\r\n");
    WriteFile(dir_.path() / "body.txt", "Body line one\nline two\n");
    // The line break that ends this file must not become part of the address, or the bracketed
    // form expected in the To header would not match.
    WriteFile(dir_.path() / "to.txt", "carol@example.test\n");
    WriteFile(dir_.path() / "header.txt", "X-Note=from a file\n");
    const CliResult run = RunCli({"send", "--from", "ada@quillpost.test", "--to", "@" + Path("to.txt"), "--subject",
                                  "@" + Path("subject.txt"), "--body", "@" + Path("body.txt"), "--header",
                                  "@" + Path("header.txt"), "--dry-run"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\r\nSubject: Subject from a file\r\n"));
    EXPECT_THAT(run.out, HasSubstr("\r\nTo: <carol@example.test>\r\n"));
    EXPECT_THAT(run.out, HasSubstr("X-Note: from a file\r\n"));
    // The bare LF between the two lines of body.txt has to come out as CRLF.
    EXPECT_THAT(run.out, HasSubstr("Body line one\r\nline two\r\n"));

    // Only the first @ of a doubled one is dropped and no file is read: "@@home" gives "@home",
    // and "@@ all" gives "@ all".
    const CliResult escaped = RunCli(Send({"--subject", "@@home", "--body", "@@ all"}));
    ASSERT_EQ(escaped.exitCode, 0) << escaped.err;
    EXPECT_THAT(escaped.out, HasSubstr("\r\nSubject: @home\r\n"));
    EXPECT_THAT(escaped.out, HasSubstr("\r\n@ all\r\n"));

    const CliResult missing = RunCli(Send({"--subject", "@" + Path("none.txt")}));
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_THAT(missing.err, HasSubstr("cannot read"));
}

// src="cid:NAME", src='NAME' and src=NAME name the inline file NAME before its Content-ID exists.
TEST_F(CliValues, InlineImagesNamedByFileName) {
    WriteFile(dir_.path() / "sig.gif", "GIF89a");
    // The first three images cover the three quoting styles; other.gif is not passed with
    // --inline, so its src must come out unchanged.
    WriteFile(dir_.path() / "page.html",
              "<p><img src=\"cid:sig.gif\"> <img src='sig.gif'> <img src=sig.gif> <img src=\"other.gif\"></p>");
    const CliResult run = RunCli(Send({"--html", "--body", "@" + Path("page.html"), "--inline", Path("sig.gif")}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The Content-ID is generated during the run, so it is read back from stderr: the text after
    // the four characters of "cid:" up to the end of that line.
    const size_t at = run.err.find("cid:");
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string cid = run.err.substr(at + 4, run.err.find('\n', at) - at - 4);
    // Soft line breaks may split a long tag and "=" is written as =3D, so the body is decoded
    // before whole tags are compared.
    const std::string html = Decoded(run.out.substr(run.out.find("<p>")));
    EXPECT_THAT(html, HasSubstr("<img src=\"cid:" + cid + "\"> <img src='cid:" + cid + "'> <img src=cid:" + cid +
                                "> <img src=\"other.gif\">"));
    EXPECT_THAT(run.out, Not(HasSubstr("cid:sig.gif")));
    EXPECT_THAT(run.out, HasSubstr("Content-ID: <" + cid + ">"));
}

TEST_F(CliValues, CharsetWarnsOnceForEveryInexactCharacter) {
    // The euro sign stands in both subject and body, the en dash in the subject alone; ISO-8859-1
    // has neither, but it has the two letters of the German word. That literal is split before "e"
    // because e is a hex digit and would be read as part of the \x9F escape.
    const CliResult run = RunCli(Send({"--charset", "iso-8859-1", "--subject", "\xE2\x82\xAC price \xE2\x80\x93 now",
                                       "--body", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The semicolon right after the en dash shows that the euro sign of the body is not listed a
    // second time.
    EXPECT_THAT(run.err, HasSubstr("--charset iso-8859-1 has no exact form for \xE2\x82\xAC \xE2\x80\x93;"));
    // The first and last match are at the same place, so there is one warning for subject and body
    // together.
    EXPECT_EQ(run.err.find("no exact form"), run.err.rfind("no exact form"));
    const CliResult exact = RunCli(Send({"--charset", "iso-8859-1", "--body", "Gr\xC3\xBC\xC3\x9F" "e"}));
    ASSERT_EQ(exact.exitCode, 0) << exact.err;
    EXPECT_THAT(exact.err, Not(HasSubstr("no exact form")));
}

}  // namespace
}  // namespace quillpost::test
