// LoadMessage and LoadMessageChunk: messages of each structure read back into a Mail object, the
// failures and their texts, and hostile messages that must stay bounded.
#include "compose/message_reader.h"
#include "platform/automation/bytes_variant.h"
#include "tests/mail/mail_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Copies each part's text in list order, so a test can compare the carried parts with a plain
// vector of strings. The comparison therefore checks order and count as well as content.
std::vector<std::string> Texts(const std::vector<EncodedPart>& parts) {
    std::vector<std::string> texts;
    for (const auto& part : parts) texts.push_back(part.text);
    return texts;
}

// Ends after the MIME-Version line without the blank line that closes a header block. A case can
// append its own Content-Type, or just "\r\n" to start the body at once.
const std::string kHead = "From: \"Ann Example\" <ann@x.test>\r\nTo: bob@y.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
// This piece, kHtml and kFile each start with the delimiter line of boundary b and end with a line
// break, so they can be joined in any order. The case declares the boundary and adds the closing
// "--b--".
const std::string kPlain = "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain body\r\n";
const std::string kHtml = "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html body</p>\r\n";
// The five characters "--b\r\n" come first, so kFile.substr(5) is exactly the part without its
// delimiter: its headers, the blank line and the still encoded content. Changing the boundary's
// length here would break the cases that expect that substring.
const std::string kFile =
    "--b\r\nContent-Type: application/octet-stream; name=\"f.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"f.bin\"\r\n\r\nAAEC\r\n";

// One message and what the object must hold after loading it. bodyFormat is 0 where the body comes
// from plain text and 1 where it comes from HTML. attachments lists the complete text of each
// carried part, headers included and transfer encoding untouched, while inline parts are only
// counted.
struct Shape {
    const char* name;
    std::string message;
    int32_t bodyFormat;
    std::string bodyText;
    std::string altBody;
    std::vector<std::string> attachments;
    size_t inlines;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name. Without
// it a failure would show the struct as raw bytes.
void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

class Shapes : public ::testing::TestWithParam<Shape> {};

// Runs once per Shape on a fresh object, so nothing from one message can show up in the next. A
// load that reports failure ends the case at once, because the properties would then say nothing
// about the structure.
TEST_P(Shapes, LoadIntoBodiesAndCarriedParts) {
    const Shape& c = GetParam();
    auto mail = NewMail();
    ASSERT_EQ(LoadBytes(mail, c.message), 0);
    EXPECT_EQ(Read(mail, &IMail::get_BodyFormat), c.bodyFormat);
    EXPECT_EQ(Read(mail, &IMail::get_BodyText), c.bodyText);
    EXPECT_EQ(Read(mail, &IMail::get_AltBody), c.altBody);
    EXPECT_EQ(Texts(mail->Composer().Attachments), c.attachments);
    EXPECT_EQ(mail->Composer().Inlines.size(), c.inlines);
}

// The cases fix how parts are assigned. Plain text before HTML in an alternative becomes AltBody,
// but after the HTML it is carried as an attachment. In TextThenAlternative the alternative
// supplies both bodies and the earlier text "first" is carried. A delimiter counts only at the
// start of a line and as a whole: "--b1" must not end a part of boundary b. A boundary that is
// never found leaves the whole content as the body. Bare line feeds come back as CRLF, and the
// line break before a delimiter stays in the text.
INSTANTIATE_TEST_SUITE_P(
    Structures, Shapes,
    ::testing::Values(
        Shape{"PlainRfc822", kHead + "\r\nline one\r\nline two", 0, "line one\r\nline two", "", {}, 0},
        Shape{"LfOnlyFile", "Subject: s\n\nline one\nline two\n", 0, "line one\r\nline two\r\n", "", {}, 0},
        Shape{"AlternativeTextFirst",
              kHead + "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\npreamble\r\n" + kPlain + kHtml + "--b--\r\n",
              1, "<p>html body</p>\r\n", "plain body\r\n", {}, 0},
        Shape{"AlternativeHtmlFirst",
              kHead + "Content-Type: multipart/alternative; boundary=b\r\n\r\n" + kHtml + kPlain + "--b--\r\n", 1,
              "<p>html body</p>\r\n", "", {"Content-Type: text/plain; charset=utf-8\r\n\r\nplain body\r\n"}, 0},
        Shape{"MixedWithFile",
              kHead + "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + kPlain + kFile + "--b--\r\n", 0,
              "plain body\r\n", "", {kFile.substr(5)}, 0},
        Shape{"RelatedWithInlineImage",
              kHead + "Content-Type: multipart/related; boundary=b\r\n\r\n" + kHtml +
                  "--b\r\nContent-Type: image/png\r\nContent-ID: <i1>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBO\r\n--b--\r\n",
              1, "<p>html body</p>\r\n", "", {}, 1},
        Shape{"OnlyPartIsAttachment",
              "Content-Type: application/pdf; name=a.pdf\r\n\r\nPDF", 0, "", "",
              {"Content-Type: application/pdf; name=a.pdf\r\n\r\nPDF"}, 0},
        Shape{"BoundaryNeverOccurs", "Content-Type: multipart/mixed; boundary=zz\r\n\r\nall of it\r\n", 0,
              "all of it\r\n", "", {}, 0},
        Shape{"BoundaryOnlyAtLineStart",
              "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee --b inside\r\n--b--\r\n",
              0, "see --b inside\r\n", "", {}, 0},
        Shape{"NestedBoundaryStartsWithOuter",
              "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: multipart/alternative; boundary=b1\r\n\r\n"
              "--b1\r\nContent-Type: text/plain\r\n\r\nnested text\r\n--b1\r\nContent-Type: text/html\r\n\r\n<b>n</b>\r\n"
              "--b1--\r\n" + kFile + "--b--\r\n",
              1, "<b>n</b>\r\n", "nested text\r\n", {kFile.substr(5)}, 0},
        Shape{"TextThenAlternative",
              "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
              "--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n--c\r\nContent-Type: text/plain\r\n\r\nalt text\r\n"
              "--c\r\nContent-Type: text/html\r\n\r\n<i>alt</i>\r\n--c--\r\n--b--\r\n",
              1, "<i>alt</i>\r\n", "alt text\r\n", {"Content-Type: text/plain\r\n\r\nfirst\r\n"}, 0},
        Shape{"EncodedBodies",
              "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n77u/R3LDvMOfZQ==\r\n--b--\r\n",
              0, "Grüße", "", {}, 0},
        // RFC 2231 boundaries: continued, and extended with a charset.
        Shape{"ContinuedBoundary",
              kHead + "Content-Type: multipart/mixed; boundary*0=\"b\"; boundary*1=\"2\"\r\n\r\n--b2\r\n"
                      "Content-Type: text/plain\r\n\r\nfirst\r\n--b2\r\nContent-Type: image/png; name*=utf-8''p.png\r\n\r\npng\r\n--b2--\r\n",
              0, "first\r\n", "", {"Content-Type: image/png; name*=utf-8''p.png\r\n\r\npng\r\n"}, 0},
        Shape{"ExtendedBoundary",
              kHead + "Content-Type: multipart/alternative;\r\n boundary*=us-ascii'en'b%3D3\r\n\r\n--b=3\r\n"
                      "Content-Type: text/plain\r\n\r\nt\r\n--b=3\r\nContent-Type: text/html\r\n\r\n<p>h</p>\r\n--b=3--\r\n",
              1, "<p>h</p>\r\n", "t\r\n", {}, 0},
        Shape{"Latin1QuotedPrintable",
              "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe",
              0, "Grüße", "", {}, 0}));

// Covers encoded words in a display name and in the subject, a repeated To header and a Cc list
// folded over two lines. Both To lines must add recipients; keeping only the last one would lose
// Bob.
TEST(LoadMessage, HeadersSubjectAddressesAndDate) {
    auto mail = NewMail();
    ASSERT_EQ(LoadBytes(mail, "From: \"=?utf-8?B?R3LDvMOfZQ==?=\" <ann@x.test>\r\nReply-To: Desk <desk@x.test>\r\n"
                              "To: Bob <bob@y.test>\r\nTo: carol@y.test\r\nCc: a@c.test,\r\n b@c.test\r\n"
                              "Subject: =?utf-8?Q?caf=C3=A9?=\r\nDate: Tue, 1 Jun 2004 10:20:30 -0500\r\n\r\nbody"),
              0);
    EXPECT_EQ(Read(mail, &IMail::get_Subject), "café");
    EXPECT_EQ(Read(mail, &IMail::get_From), "Grüße");
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "ann@x.test");
    EXPECT_EQ(Read(mail, &IMail::get_ReplyTo), "desk@x.test");
    // The message has no Content-Type header, so this value cannot come from a charset parameter.
    EXPECT_EQ(Read(mail, &IMail::get_Charset), "utf-8");
    // To recipients come before Cc recipients, each in message order, and every address is
    // followed by a semicolon, the last one too.
    EXPECT_EQ(Read(mail, &IMail::GetAllRecipients), "bob@y.test;carol@y.test;a@c.test;b@c.test;");
    const CSmtpMessage& composer = mail->Composer();
    // The size check must stop the test here, since the next line indexes the list.
    ASSERT_EQ(composer.ToList.size(), 2u);
    EXPECT_EQ(composer.ToList[0].name, "Bob");
    EXPECT_EQ(composer.CcList.size(), 2u);
    // 15:20:30 UTC on that day, in the machine's zone.
    SYSTEMTIME time{};
    ASSERT_TRUE(VariantTimeToSystemTime(composer.Date, &time));
    std::tm expected{};
    // 10:20:30 at -0500 is 15:20:30 UTC, which is 1086103230 seconds after the epoch. Converting
    // it with localtime_r keeps the test independent of the machine's zone. The day is compared as
    // well because it can change: at +0900 the same instant is 00:20:30 on 2 June.
    const time_t instant = 1086103230;
    localtime_r(&instant, &expected);
    EXPECT_EQ(time.wHour, expected.tm_hour);
    EXPECT_EQ(time.wDay, expected.tm_mday);
}

// An address without a display name leaves From empty instead of repeating the address there. The
// failures that follow are reported through the result argument and the last error text, while the
// HRESULT stays S_OK.
TEST(LoadMessage, BareFromAddressAndFailures) {
    auto mail = NewMail();
    ASSERT_EQ(LoadBytes(mail, "From: ann@x.test\r\n\r\nx"), 0);
    EXPECT_EQ(Read(mail, &IMail::get_From), "");
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "ann@x.test");

    int32_t result = -1;
    EXPECT_EQ(mail->LoadMessage(nullptr, &result), S_OK);
    EXPECT_EQ(result, 1);
    // 87 is the system code for an invalid parameter, and the brackets name the argument at fault.
    // The missing file below gives 2, file not found, followed by the method's name.
    EXPECT_THAT(LastText(mail), HasSubstr("NativeErrorCode: 87 [FileName]"));
    EXPECT_EQ(mail->LoadMessage(MakeBstr("/nonexistent/m.eml").get(), &result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_THAT(LastText(mail), HasSubstr("NativeErrorCode: 2 Mail.LoadMessage"));
    // This device never reaches an end of file, so a loader that reads until the end would hang or
    // exhaust memory. The load has to give up and report failure.
    EXPECT_EQ(mail->LoadMessage(MakeBstr("/dev/zero").get(), &result), S_OK);
    EXPECT_EQ(result, 1);
    VARIANT number;
    // An integer is not a byte array, so the chunk must be refused by its type. The variant owns
    // no memory and needs no VariantClear, unlike the array below.
    number.vt = VT_I4;
    number.lVal = 5;
    EXPECT_EQ(mail->LoadMessageChunk(number, &result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_THAT(LastText(mail), HasSubstr("NativeErrorCode: 87 [Chunk]"));
    // An empty byte array is an empty message.
    VARIANT empty;
    empty.vt = VT_ARRAY | VT_UI1;
    empty.parray = SafeArrayCreateVector(VT_UI1, 0, 0);
    EXPECT_EQ(mail->LoadMessageChunk(empty, &result), S_OK);
    EXPECT_EQ(result, 0);
    VariantClear(&empty);
}

// Both entry points get the same bytes and must produce the same body and carried parts, so a
// difference points to how the file is read and not to the parsing.
TEST(LoadMessage, FileAndBytesLoadAlike) {
    TempDir dir;
    const std::string message = kHead + "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + kPlain + kFile + "--b--\r\n";
    WriteFile(dir.path() / "m.eml", message);
    auto fromFile = NewMail();
    int32_t result = -1;
    ASSERT_EQ(fromFile->LoadMessage(MakeBstr((dir.path() / "m.eml").string()).get(), &result), S_OK);
    ASSERT_EQ(result, 0);
    auto fromBytes = NewMail();
    ASSERT_EQ(LoadBytes(fromBytes, message), 0);
    EXPECT_EQ(Read(fromFile, &IMail::get_BodyText), Read(fromBytes, &IMail::get_BodyText));
    EXPECT_EQ(Texts(fromFile->Composer().Attachments), Texts(fromBytes->Composer().Attachments));
}

TEST(DateHeader, FixedDigitsAndRanges) {
    struct Case {
        const char* text;
        bool parses;
    };
    // The overlong year and hour have more digits than a 32-bit integer can hold, so they must be
    // rejected and not wrap into a plausible number.
    for (const Case& c : {Case{"Tue, 1 Jun 2004 10:20:30 -0500", true}, Case{"Tue, 1 Jun 04 10:20:30 CST", true},
                          Case{"1 Jun 2004 10:20", false}, Case{"Tue, 1 Jun 99999999999999 10:20:30 +0000", false},
                          Case{"Tue, 1 Jun 2004 99999999:20:30 +0000", false}, Case{"Tue, 32 Jun 2004 10:20:30", false},
                          Case{"Tue, 1 Jux 2004 10:20:30", false}, Case{"", false}}) {
        EXPECT_EQ(ParseDateHeader(c.text).has_value(), c.parses) << c.text;
    }
    // A two-digit year is in this century, and CST is -0600.
    const auto cst = ParseDateHeader("Tue, 1 Jun 04 10:20:30 CST");
    const auto numeric = ParseDateHeader("Tue, 1 Jun 2004 10:20:30 -0600");
    // Both optionals must hold a value before they are dereferenced below.
    ASSERT_TRUE(cst && numeric);
    EXPECT_EQ(cst->year, numeric->year);
    EXPECT_EQ(cst->hour, numeric->hour);
    // Obsolete two- and three-digit years.
    for (const auto& [text, year] : {std::pair{"21 Nov 97 09:55:06 GMT", 1997}, std::pair{"Sun, 1 Jan 49 00:00:00 +0000", 2049},
                                     std::pair{"Mon, 1 Jan 103 12:00:00 +0000", 2003}}) {
        // 97 becomes 1900 + 97 = 1997, 49 becomes 2000 + 49 = 2049, and the three-digit 103
        // becomes 1900 + 103 = 2003. The first text also shows that the weekday may be left out.
        const auto date = ParseDateHeader(text);
        ASSERT_TRUE(date) << text;
        EXPECT_EQ(date->year, year) << text;
    }
}

// Hostile structure ends with a bounded tree and nothing lost.
TEST(HostileMessages, NestingDepthAndPartCountAreBounded) {
    // Each level declares a new boundary and the next delimiter opens a part inside it, so the
    // message nests 5000 multiparts deep and closes none of them. A reader that recursed without a
    // limit could run out of stack.
    std::string nested = "Content-Type: multipart/mixed; boundary=x0\r\n\r\n";
    for (int i = 1; i <= 5000; ++i)
        nested += "--x" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=x" + std::to_string(i) + "\r\n\r\n";
    nested += "--x5000\r\nContent-Type: text/plain\r\n\r\ndeep\r\n";
    auto deep = NewMail();
    EXPECT_EQ(LoadBytes(deep, nested), 0);

    std::string many = "Content-Type: multipart/mixed; boundary=p\r\n\r\n";
    // Each part is 41 bytes, 36 without its delimiter line, and its type makes it no candidate for
    // a body, so without a limit there would be 200000 attachments.
    for (int i = 0; i < 200000; ++i) many += "--p\r\nContent-Type: application/x-a\r\n\r\nz\r\n";
    many += "--p--\r\n";
    auto wide = NewMail();
    EXPECT_EQ(LoadBytes(wide, many), 0);
    const auto& parts = wide->Composer().Attachments;
    EXPECT_LE(parts.size(), kMaxMimeParts + 1);
    // Adds up the carried text. Delimiter lines may be missing from it, which costs at most 5
    // bytes in 41, so half the message is a loose lower bound that still exposes a dropped tail.
    size_t carried = 0;
    for (const auto& part : parts) carried += part.text.size();
    // The parts past the limit stay inside the last one.
    EXPECT_GT(carried, many.size() / 2);
}

TEST(HostileMessages, DashFloodAndHugeHeaderLine) {
    // With "-" as the boundary the delimiter is "---", which matches at nearly every position of
    // the two million dashes. Only the start of the line may count, so at most a couple of parts
    // can result.
    std::string flood = "Content-Type: multipart/mixed; boundary=\"-\"\r\n\r\n" + std::string(2000000, '-');
    auto dashes = NewMail();
    EXPECT_EQ(LoadBytes(dashes, flood), 0);
    EXPECT_LE(dashes->Composer().Attachments.size(), 2u);

    auto header = NewMail();
    // A single unfolded header line of 1048576 characters must neither be cut nor hide the blank
    // line after it, so both the body and the subject's full length are checked.
    EXPECT_EQ(LoadBytes(header, "Subject: " + std::string(1 << 20, 'a') + "\r\n\r\nbody"), 0);
    EXPECT_EQ(Read(header, &IMail::get_BodyText), "body");
    EXPECT_EQ(Read(header, &IMail::get_Subject).size(), size_t{1} << 20);
}

}  // namespace
}  // namespace quillpost::test

namespace quillpost::test {
namespace {

// Both imports run on one object. The second replaces the body set by the first, while the subject
// set beforehand survives both.
TEST(ImportMail, BodiesFromFilesWithoutAReset) {
    TempDir dir;
    WriteFile(dir.path() / "body.txt", "imported body");
    WriteFile(dir.path() / "page.html", "<p>imported page</p>");
    auto mail = NewMail();
    Write(mail, &IMail::put_Subject, "kept");
    int32_t result = -1;
    ASSERT_EQ(mail->ImportMail(MakeBstr((dir.path() / "body.txt").string()).get(), &result), S_OK);
    EXPECT_EQ(result, 0) << LastText(mail);
    EXPECT_EQ(Read(mail, &IMail::get_BodyText), "imported body");
    ASSERT_EQ(mail->ImportMailEx(MakeBstr((dir.path() / "page.html").string()).get(), &result), S_OK);
    EXPECT_EQ(result, 0) << LastText(mail);
    EXPECT_THAT(Read(mail, &IMail::get_BodyText), HasSubstr("imported page"));
    EXPECT_EQ(Read(mail, &IMail::get_Subject), "kept");

    struct Case {
        // Both import methods share this signature, so a single table can drive them. Each case
        // owns its source string, and the call only borrows it.
        HRESULT (IMail::*method)(BSTR, int32_t*);
        Bstr source;
        std::string text;
    };
    const Case cases[] = {{&IMail::ImportMail, Bstr(), "NativeErrorCode: 87 [ImportMail]"},
                          {&IMail::ImportMailEx, Bstr(), "NativeErrorCode: 87 [ImportMailEx]"},
                          {&IMail::ImportMail, MakeBstr((dir.path() / "none.txt").string()), "NativeErrorCode: 2 "}};
    for (const Case& c : cases) {
        // Reset for every case, since a 1 left over from the case before would hide a call that
        // never wrote its result.
        result = -1;
        EXPECT_EQ((mail.get()->*c.method)(c.source.get(), &result), S_OK);
        EXPECT_EQ(result, 1);
        EXPECT_THAT(LastText(mail), HasSubstr(c.text));
    }
}

}  // namespace
}  // namespace quillpost::test
