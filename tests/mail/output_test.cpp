// The built message handed out: SaveMail and its error texts, GetEmailContent, GetEmailHeaders,
// GetEmailChunk and raw_Content, checked against each other and against Python's email parser.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/platform/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quillpost::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// A complete small message for the tests below. Date and Message-ID are fixed because several
// tests build the message more than once and expect identical text; values generated per build
// could differ between two calls.
ComPtr<TestMail> Letter() {
    auto mail = NewMail();
    Write(mail, &IMail::put_FromAddr, "Alice <alice@x.test>");
    Write(mail, &IMail::put_Subject, "Report");
    Write(mail, &IMail::put_BodyText, "Line one\nLine two\n");
    Write(mail, &IMail::put_MessageID, "<fixed.2@x.test>");
    // An OLE date counts days, and the fraction .5 means noon.
    mail->put_Date(46000.5);
    AddTo(mail, "Bob", "bob@y.test");
    return mail;
}

// Copies the byte array from GetEmailChunk into a string. A wrong variant type returns early,
// since parray would not be valid to read.
std::string Chunk(const ComPtr<TestMail>& mail) {
    Variant chunk;
    EXPECT_EQ(mail->GetEmailChunk(&chunk), S_OK);
    EXPECT_EQ(chunk.vt, VT_ARRAY | VT_UI1);
    if (chunk.vt != (VT_ARRAY | VT_UI1)) return {};
    int32_t lower = -1, upper = -1;
    SafeArrayGetLBound(chunk.parray, 1, &lower);
    SafeArrayGetUBound(chunk.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    void* data = nullptr;
    SafeArrayAccessData(chunk.parray, &data);
    // The upper bound is inclusive, so with a lower bound of 0 the size is upper + 1; an empty
    // array has upper -1 and gives size 0. The copy must be made before SafeArrayUnaccessData,
    // which ends the right to use the pointer.
    std::string bytes(static_cast<const char*>(data), static_cast<size_t>(upper + 1));
    SafeArrayUnaccessData(chunk.parray);
    return bytes;
}

// Compares three separate builds of one message: the file, the text and the byte array. The
// message is plain ASCII, so converting it to text and back changes nothing.
TEST(MailOutput, SaveMailWritesWhatGetEmailContentShows) {
    TempDir dir;
    auto mail = Letter();
    const auto path = dir.path() / "saved.eml";
    int32_t result = -1;
    ASSERT_EQ(mail->SaveMail(MakeBstr(path.string()).get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    const std::string saved = ReadFile(path);
    EXPECT_EQ(saved, Read(mail, &IMail::GetEmailContent));
    EXPECT_EQ(saved, Chunk(mail));

    // Python's email package reads the same message back.
    const auto script = dir.path() / "read.py";
    // The script prints the body through repr, which escapes the line break. Everything therefore
    // arrives as one line and a single ReadLine is enough.
    WriteFile(script,
              "import email, sys\n"
              "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
              "print(m['Subject'], m['To'], m['Message-ID'], repr(m.get_payload(decode=True).decode().rstrip()))\n");
    PeerProcess python({kSystemPython, script.string(), path.string()});
    EXPECT_EQ(python.ReadLine(std::chrono::seconds(20)),
              "Report \"Bob\" <bob@y.test> <fixed.2@x.test> 'Line one\\nLine two'");

    // Overwritten, not appended.
    Write(mail, &IMail::put_Subject, "Second");
    ASSERT_EQ(mail->SaveMail(MakeBstr(path.string()).get(), &result), S_OK);
    EXPECT_EQ(ReadFile(path), Read(mail, &IMail::GetEmailContent));
}

TEST(MailOutput, SaveMailFailuresCarryNativeErrorTexts) {
    TempDir dir;
    struct Case {
        // No value stands for a null file name.
        std::optional<std::string> path;
        std::string description;
    } cases[] = {
        {std::nullopt, "The parameter is incorrect.\r\nNativeErrorCode: 87 [SaveMail.FileName]\r\n"},
        {(dir.path() / "missing" / "x.eml").string(),
         "The system cannot find the path specified.\r\nNativeErrorCode: 3 [SaveMail]\r\n"},
        // A write that fails is not a saved message.
        {"/dev/full", "There is not enough space on the disk.\r\nNativeErrorCode: 112 [SaveMail]\r\n"},
    };
    // Opening /dev/full succeeds and writing to it fails with a full disk, so that case reaches
    // the error only after the file is open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        auto mail = Letter();
        int32_t result = -1;
        const Bstr path = c.path ? MakeBstr(*c.path) : Bstr();
        EXPECT_EQ(mail->SaveMail(path.get(), &result), S_OK);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(LastText(mail), c.description);
        // The numeric code is -1 for all three failures; the native number appears only in the
        // text.
        EXPECT_EQ(LastCode(mail), -1);
    }
    // A failed save must not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(MailOutput, HeadersEndBeforeTheBody) {
    auto mail = Letter();
    const std::string headers = Read(mail, &IMail::GetEmailHeaders);
    const std::string content = Read(mail, &IMail::GetEmailContent);
    EXPECT_THAT(headers, EndsWith("Content-Transfer-Encoding: quoted-printable"));
    // The returned headers stop before the last header's line end, so the four characters added
    // are that CRLF and the blank line's.
    EXPECT_EQ(content.substr(0, headers.size() + 4), headers + "\r\n\r\n");
}

TEST(MailOutput, ChunkKeepsEightBitBytesThatContentConverts) {
    // Code page 28591 is ISO-8859-1, the same charset as the message, so the 8-bit bytes can be
    // turned back into the right characters for GetEmailContent.
    ScopedEnv acp("QUILLPOST_ACP", "28591");
    auto mail = Letter();
    Write(mail, &IMail::put_Charset, "iso-8859-1");
    Write(mail, &IMail::put_TransferEncoding, 2);
    Write(mail, &IMail::put_BodyText, "Caf\u00e9 \u00e0 8 bits");
    const std::string bytes = Chunk(mail);
    // In ISO-8859-1 é is the single byte E9, whereas the body was passed in as UTF-8 with two
    // bytes for it. The space after each escape also ends it, as a hex escape takes in every hex
    // digit that follows.
    EXPECT_THAT(bytes, HasSubstr("Caf\xe9 \xe0 8 bits"));
    EXPECT_THAT(Read(mail, &IMail::GetEmailContent), HasSubstr("Caf\u00e9 \u00e0 8 bits"));
}

TEST(MailOutput, RawContentIsTheWholeMessage) {
    auto mail = Letter();
    const std::string raw = "From: someone@x.test\r\nSubject: as is\r\n\r\n.dot line\r\nend\r\n";
    // From here the getters return this text unchanged, and the subject set in Letter no longer
    // shows. The line starting with a dot comes back with one dot, so no SMTP dot doubling is
    // applied to it.
    Write(mail, &IMail::put_raw_Content, raw);
    EXPECT_EQ(Read(mail, &IMail::get_raw_Content), raw);
    EXPECT_EQ(Read(mail, &IMail::GetEmailContent), raw);
    EXPECT_EQ(Chunk(mail), raw);
    // Writing null removes the raw text, and the getter then returns the message built from the
    // properties again.
    WriteNull(mail, &IMail::put_raw_Content);
    EXPECT_THAT(Read(mail, &IMail::get_raw_Content), HasSubstr("Subject: Report\r\n"));
    EXPECT_THAT(Read(mail, &IMail::get_raw_Content), Not(HasSubstr("as is")));
}

}  // namespace
}  // namespace quillpost::test
