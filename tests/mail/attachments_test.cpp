// The attachment, inline, body, calendar and file-system members through IMail: what each hands to
// the composer, the results and the error texts of refused arguments, files and streams.
#include "tests/mail/mail_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every text built from this ends in a bracketed tag naming the argument or method at fault, which
// is why it stops at a trailing space: kInvalid + "[Stream]\r\n" gives "... NativeErrorCode: 87
// [Stream]\r\n".
const std::string kInvalid = "The parameter is incorrect.\r\nNativeErrorCode: 87 ";

// The HRESULT is expected to be S_OK even for a refused call; the outcome is in the out argument.
// It starts at -1, so a method that leaves it alone cannot pass for 0 or 1.
int32_t Long(HRESULT (IMail::*method)(BSTR, int32_t*), const ComPtr<TestMail>& mail, const Bstr& arg) {
    int32_t result = -1;
    EXPECT_EQ((mail.get()->*method)(arg.get(), &result), S_OK);
    return result;
}

int32_t Long(HRESULT (IMail::*method)(BSTR, BSTR, int32_t*), const ComPtr<TestMail>& mail, const Bstr& a, const Bstr& b) {
    int32_t result = -1;
    EXPECT_EQ((mail.get()->*method)(a.get(), b.get(), &result), S_OK);
    return result;
}

// Returns the Content-ID the method hands out. The refusal cases below read an empty string as "no
// part was added".
std::string Cid(HRESULT (IMail::*method)(BSTR, BSTR*), const ComPtr<TestMail>& mail, const Bstr& arg) {
    Bstr id;
    EXPECT_EQ((mail.get()->*method)(arg.get(), id.Out()), S_OK);
    return Utf8(id.get());
}

// A one-dimensional array VARIANT of the element type holding the byte values.
Variant ArrayOf(VARTYPE type, std::string_view bytes) {
    // The lower bound is 0, so the loop counter serves directly as the element index.
    SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(bytes.size()));
    for (int32_t i = 0; i < static_cast<int32_t>(bytes.size()); ++i) {
        if (type == VT_I4) {
            // SafeArrayPutElement copies as many bytes as the element type has, so VT_I4 needs a
            // real 32-bit variable behind the pointer. Going through unsigned char keeps \xFF at
            // 255 instead of -1.
            int32_t value = static_cast<unsigned char>(bytes[i]);
            SafeArrayPutElement(array, &i, &value);
        } else {
            char value = bytes[i];
            SafeArrayPutElement(array, &i, &value);
        }
    }
    Variant v;
    // The type must carry VT_ARRAY beside the element type, since that flag makes parray the valid
    // member. The array passes to the VARIANT, and this function does not destroy it.
    v.vt = VT_ARRAY | type;
    v.parray = array;
    return v;
}

// GoogleTest builds a new fixture for each test, so files deleted or attachments added in one test
// do not reach the next. The folder and the Mail object are members and exist before the
// constructor body writes the two files.
class MailAttachments : public ::testing::Test {
protected:
    MailAttachments() {
        WriteFile(dir_.path() / "report.pdf", "%PDF-1.4 bytes");
        WriteFile(dir_.path() / "logo.png", "PNGDATA");
    }
    // Only joins the name to the folder without checking that it exists, so it also serves for
    // files meant to be missing.
    std::string Path(const char* name) const { return (dir_.path() / name).string(); }
    CSmtpMessage& Composer() { return mail_->Composer(); }
    TempDir dir_;
    ComPtr<TestMail> mail_ = NewMail();
};

// One attachment per way of naming: name and type from the file, a name given by the caller, and a
// type given by the caller that replaces the one expected for .png.
TEST_F(MailAttachments, FileAttachmentsAndTheirNames) {
    EXPECT_EQ(Long(&IMail::AddAttachment, mail_, MakeBstr(Path("report.pdf"))), 0);
    EXPECT_EQ(Long(&IMail::AddAttachmentEx, mail_, MakeBstr(Path("report.pdf")), MakeBstr("Bericht.pdf")), 0);
    EXPECT_EQ(Long(&IMail::AddAttachmentCT, mail_, MakeBstr(Path("logo.png")), MakeBstr("image/x-special")), 0);
    ASSERT_EQ(Composer().Attachments.size(), 3u);
    EXPECT_THAT(Composer().Attachments[0].text, StartsWith("Content-Type: application/pdf;\r\n\tname=\"report.pdf\"\r\n"));
    EXPECT_THAT(Composer().Attachments[1].text, HasSubstr("filename=\"Bericht.pdf\""));
    EXPECT_THAT(Composer().Attachments[2].text, StartsWith("Content-Type: image/x-special;\r\n\tname=\"logo.png\""));
    EXPECT_EQ(mail_->ClearAttachment(), S_OK);
    EXPECT_TRUE(Composer().Attachments.empty());
}

TEST_F(MailAttachments, RefusalsLeaveTheListsAndSayWhy) {
    const std::string tooLong(251, 'p');
    const std::string pathTooLong(4096, 'p');
    const std::string missing = "The system cannot find the file specified.\r\nNativeErrorCode: 2 [AddAttachment]\r\n";
    const struct {
        const char* what;
        std::function<int32_t(const ComPtr<TestMail>&)> call;
        std::string description;
    } cases[] = {
        {"null", [](auto& m) { return Long(&IMail::AddAttachment, m, Bstr()); }, kInvalid + "[FileName]\r\n"},
        {"long", [&](auto& m) { return Long(&IMail::AddAttachment, m, MakeBstr("/" + pathTooLong)); }, kInvalid + "[FileName]\r\n"},
        {"long alt", [&](auto& m) { return Long(&IMail::AddAttachmentEx, m, MakeBstr(Path("logo.png")), MakeBstr(tooLong)); },
         kInvalid + "[FileName]\r\n"},
        {"long type",
         [&](auto& m) { return Long(&IMail::AddAttachmentCT, m, MakeBstr(Path("logo.png")), MakeBstr(std::string(129, 't'))); },
         kInvalid + "[FileName]\r\n"},
        {"missing", [&](auto& m) { return Long(&IMail::AddAttachment, m, MakeBstr(Path("none.pdf"))); }, missing},
        {"file url", [&](auto& m) { return Long(&IMail::AddAttachment, m, MakeBstr("file://" + Path("logo.png"))); }, missing},
        {"null folder", [](auto& m) { return Long(&IMail::AddAttachments, m, Bstr()) == 0 ? 1 : 0; },
         kInvalid + "[AddAttachments]\r\n"},
        {"inline null", [](auto& m) { return Cid(&IMail::AddInline, m, Bstr()).empty() ? 1 : 0; }, kInvalid + "[FileName]\r\n"},
        {"inline missing", [&](auto& m) { return Cid(&IMail::AddInline, m, MakeBstr(Path("none.png"))).empty() ? 1 : 0; },
         missing},
        {"import null", [](auto& m) { return Long(&IMail::ImportHtml, m, MakeBstr("<p>"), Bstr()); },
         kInvalid + "[ImportHtml]\r\n"},
    };
    for (const auto& c : cases) {
        const ComPtr<TestMail> mail = NewMail();
        EXPECT_EQ(c.call(mail), 1) << c.what;
        EXPECT_EQ(LastText(mail), c.description) << c.what;
        EXPECT_EQ(LastCode(mail), -1) << c.what;
        EXPECT_TRUE(mail->Composer().Attachments.empty() && mail->Composer().Inlines.empty()) << c.what;
    }
}

// A file the caller names is read through symbolic links, and paths may be as long as the system's.
TEST_F(MailAttachments, FilesThroughLinksAndLongPaths) {
    std::filesystem::create_symlink(dir_.path() / "report.pdf", dir_.path() / "link.pdf");
    std::filesystem::path deep = dir_.path();
    for (int level = 0; level < 3; ++level) deep /= std::string(100, static_cast<char>('a' + level));
    std::filesystem::create_directories(deep);
    WriteFile(deep / "long.txt", "deep file");
    const std::string longPath = (deep / "long.txt").string();
    ASSERT_GT(longPath.size(), 300u);
    WriteFile(dir_.path() / "letter.eml", "From: ann@x.test\r\nSubject: linked\r\n\r\nbody\r\n");
    std::filesystem::create_symlink(dir_.path() / "letter.eml", dir_.path() / "letter-link.eml");

    EXPECT_EQ(Long(&IMail::AddAttachment, mail_, MakeBstr(Path("link.pdf"))), 0) << LastText(mail_);
    EXPECT_EQ(Long(&IMail::AddAttachmentEx, mail_, MakeBstr(longPath), MakeBstr("long.txt")), 0) << LastText(mail_);
    EXPECT_EQ(Long(&IMail::AddAttachmentCT, mail_, MakeBstr(longPath), MakeBstr("text/plain")), 0) << LastText(mail_);
    EXPECT_EQ(Long(&IMail::AddAttachment, mail_, MakeBstr(longPath)), 0) << LastText(mail_);
    EXPECT_FALSE(Cid(&IMail::AddInline, mail_, MakeBstr(Path("link.pdf"))).empty()) << LastText(mail_);
    EXPECT_FALSE(Cid(&IMail::AddInline, mail_, MakeBstr(longPath)).empty()) << LastText(mail_);
    ASSERT_EQ(Composer().Attachments.size(), 4u);
    EXPECT_THAT(Composer().Attachments[0].text, HasSubstr("name=\"link.pdf\""));
    EXPECT_EQ(Long(&IMail::ImportMail, mail_, MakeBstr(Path("letter-link.eml"))), 0) << LastText(mail_);
    EXPECT_EQ(Long(&IMail::LoadMessage, mail_, MakeBstr(Path("letter-link.eml"))), 0) << LastText(mail_);
    EXPECT_EQ(Long(&IMail::DeleteFile, mail_, MakeBstr(longPath)), 0);
    EXPECT_FALSE(std::filesystem::exists(longPath));
}

TEST_F(MailAttachments, StreamsOfBytesOnly) {
    // The explicit length is needed because the text begins with a NUL, at which a plain C string
    // would end.
    const std::string bytes("\x00\x01\xFFzz", 5);
    for (const VARTYPE type : {VT_UI1, VT_I1}) {
        const ComPtr<TestMail> mail = NewMail();
        int32_t result = -1;
        EXPECT_EQ(mail->AddAttachment1(MakeBstr("data.bin").get(), ArrayOf(type, bytes), &result), S_OK);
        EXPECT_EQ(result, 0);
        ASSERT_EQ(mail->Composer().Attachments.size(), 1u);
        // The blank line ends the part's headers and Base64 follows: 00 01 FF becomes "AAH/" and
        // the two z bytes, 7A 7A, become "eno=". Both element types must give the same text, so FF
        // is not altered by the signed one.
        EXPECT_THAT(mail->Composer().Attachments[0].text, HasSubstr("\r\n\r\nAAH/eno=\r\n"));
        Bstr id;
        EXPECT_EQ(mail->AddInline1(MakeBstr("pic.gif").get(), ArrayOf(type, bytes), id.Out()), S_OK);
        EXPECT_FALSE(Utf8(id.get()).empty());
        EXPECT_EQ(mail->Composer().Inlines.size(), 1u);
    }
    // Wider elements would each lose all but one byte: refused, as is anything that is no array.
    Variant number;
    number.vt = VT_I4;
    number.lVal = 7;
    const Variant words = ArrayOf(VT_I4, bytes);
    // The cast gives both list entries the type const Variant*, without which the list's element
    // type could not be deduced.
    for (const Variant* stream : {&words, static_cast<const Variant*>(&number)}) {
        const ComPtr<TestMail> mail = NewMail();
        int32_t result = -1;
        EXPECT_EQ(mail->AddAttachment1(MakeBstr("data.bin").get(), *stream, &result), S_OK);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(LastText(mail), kInvalid + "[Stream]\r\n");
        Bstr id;
        EXPECT_EQ(mail->AddInline1(MakeBstr("pic.gif").get(), *stream, id.Out()), S_OK);
        EXPECT_EQ(Utf8(id.get()), "");
        EXPECT_TRUE(mail->Composer().Attachments.empty() && mail->Composer().Inlines.empty());
    }
}

TEST_F(MailAttachments, InlinePartsGiveTheirContentIds) {
    const std::string first = Cid(&IMail::AddInline, mail_, MakeBstr(Path("logo.png")));
    Bstr second;
    EXPECT_EQ(mail_->AddInlineEx(MakeBstr(Path("logo.png")).get(), MakeBstr("brand.png").get(), second.Out()), S_OK);
    ASSERT_EQ(Composer().Inlines.size(), 2u);
    // The same file added twice must give two ids, or a reference in the HTML could not tell the
    // parts apart.
    EXPECT_NE(first, Utf8(second.get()));
    EXPECT_THAT(Composer().Inlines[0].text, HasSubstr("Content-ID: <" + first + ">\r\n"));
    EXPECT_THAT(Composer().Inlines[1].text, HasSubstr("name=\"brand.png\""));
    EXPECT_EQ(mail_->ClearInline(), S_OK);
    EXPECT_TRUE(Composer().Inlines.empty());
}

// Only regular files directly in the folder: links, FIFOs and subfolders are passed over.
TEST_F(MailAttachments, FolderOfRegularFiles) {
    std::filesystem::create_directory(dir_.path() / "sub");
    WriteFile(dir_.path() / "sub" / "deep.txt", "deep");
    std::filesystem::create_symlink(dir_.path() / "report.pdf", dir_.path() / "link.pdf");
    // This link leads back to the folder itself, so a walk that followed it would go round in
    // circles.
    std::filesystem::create_directory_symlink(dir_.path(), dir_.path() / "loop");
    // Opening a FIFO for reading normally blocks until a writer comes, so a FIFO that was not
    // passed over could hang the test.
    ASSERT_EQ(mkfifo((dir_.path() / "pipe").c_str(), 0600), 0);
    // The result here is the number of files attached, not 0 for success.
    EXPECT_EQ(Long(&IMail::AddAttachments, mail_, MakeBstr(dir_.path().string())), 2);
    ASSERT_EQ(Composer().Attachments.size(), 2u);
    // The parts are expected in name order, although the fixture writes report.pdf first.
    EXPECT_THAT(Composer().Attachments[0].text, HasSubstr("name=\"logo.png\""));
    EXPECT_THAT(Composer().Attachments[1].text, HasSubstr("name=\"report.pdf\""));
    // A folder that does not exist counts as 0 files and leaves no description, unlike the null
    // folder among the refusals.
    EXPECT_EQ(Long(&IMail::AddAttachments, mail_, MakeBstr(Path("nothing"))), 0);
    EXPECT_EQ(LastText(mail_), "");
}

TEST_F(MailAttachments, BodyCalendarAndConversion) {
    Write(mail_, &IMail::put_BodyText, "<p>a</p>");
    // The second argument picks the target: 0 appends to the body, 1 to the alternative body. A
    // null text changes neither.
    EXPECT_EQ(mail_->AppendBody(MakeBstr("b<br>c\n").get(), 0), S_OK);
    EXPECT_EQ(mail_->AppendBody(MakeBstr("alt").get(), 1), S_OK);
    EXPECT_EQ(mail_->AppendBody(nullptr, 0), S_OK);
    EXPECT_EQ(Composer().BodyText, "<p>a</p>b<br>c\n");
    EXPECT_EQ(Composer().AltBody, "alt");
    EXPECT_EQ(mail_->ConvertHTML(0), S_OK);
    // The closing p and the br each become CRLF, while the bare newline already in the text stays
    // as it is.
    EXPECT_EQ(Composer().BodyText, "a\r\nb\r\nc\n");

    // Without a method the call still returns S_OK but stores nothing.
    EXPECT_EQ(mail_->AddCalendar(MakeBstr("BEGIN:VCALENDAR").get(), nullptr), S_OK);
    EXPECT_EQ(Composer().CalendarContent, "");
    EXPECT_EQ(mail_->AddCalendar(MakeBstr("BEGIN:VCALENDAR").get(), MakeBstr("REQUEST").get()), S_OK);
    // Reset keeps the calendar; it takes ClearCalendar to empty it.
    EXPECT_EQ(mail_->Reset(), S_OK);
    EXPECT_EQ(Composer().CalendarMethod, "REQUEST");
    EXPECT_EQ(mail_->ClearCalendar(), S_OK);
    EXPECT_EQ(Composer().CalendarContent, "");
    EXPECT_EQ(Composer().CalendarMethod, "");
}

TEST_F(MailAttachments, ImportHtmlEmbedsFromTheBaseFolder) {
    const Bstr html = MakeBstr("<img src=\"logo.png\"><img src=\"../elsewhere.png\">");
    // The reference that climbs out of the base folder adds no inline part, and the import still
    // reports 0.
    EXPECT_EQ(Long(&IMail::ImportHtml, mail_, html, MakeBstr(dir_.path().string())), 0);
    EXPECT_EQ(Composer().Inlines.size(), 1u);
    EXPECT_EQ(Composer().BodyFormat, 1);
    EXPECT_THAT(Composer().BodyText, HasSubstr("src=\"cid:"));
}

TEST_F(MailAttachments, CreateFolderAndDeleteFile) {
    const std::string levels = (dir_.path() / "one" / "two" / "three").string();
    // One call creates all three levels, and a trailing slash is accepted.
    EXPECT_EQ(Long(&IMail::CreateFolder, mail_, MakeBstr(levels + "/")), 0);
    EXPECT_TRUE(std::filesystem::is_directory(levels));
    EXPECT_EQ(Long(&IMail::CreateFolder, mail_, MakeBstr(levels)), 0);  // already there
    // A file in the way, a relative path, and a share path in both slash styles. The check on
    // logo.png relies on the file still being there, so the deletion has to come later.
    for (const std::string& refused : {Path("logo.png"), std::string("relative/dir"), std::string("//server/share"),
                                      std::string("\\\\server\\share")})
        EXPECT_EQ(Long(&IMail::CreateFolder, mail_, MakeBstr(refused)), 1) << refused;
    EXPECT_EQ(Long(&IMail::CreateFolder, mail_, Bstr()), 1);

    EXPECT_EQ(Long(&IMail::DeleteFile, mail_, MakeBstr(Path("logo.png"))), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("logo.png")));
    // Deleting a file that is already gone is a failure, whereas creating a folder that already
    // exists is not.
    EXPECT_EQ(Long(&IMail::DeleteFile, mail_, MakeBstr(Path("logo.png"))), 1);
    EXPECT_EQ(Long(&IMail::DeleteFile, mail_, Bstr()), 1);
}

}  // namespace
}  // namespace quillpost::test
