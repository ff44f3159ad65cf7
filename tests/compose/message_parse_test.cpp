// Composed messages read back by an independent parser (Python's email package): subjects, display
// names and addresses, and body texts in several charsets, header encodings and transfer encodings
// must come out exactly as they were put in.
#include "compose/smtp_message.h"
#include "platform/text/text_util.h"
#include "tests/compose/message_test_support.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cctype>
#include <memory>
#include <optional>

namespace quillpost::test {
namespace {

// UTF-8 -> a charset, by iconv directly, so that the inputs do not depend on the code-page layer.
std::string FromUtf8(std::string_view utf8, const char* charset) {
    const iconv_t cd = iconv_open(charset, "UTF-8");
    // iconv_open reports failure as -1, not as null. The recorded failure fails the test, while
    // the empty result lets the other cases go on.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert to " << charset;
        return {};
    }
    // Closes the descriptor on both returns below.
    const std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    std::string in(utf8);
    // Four output bytes for each input byte, plus 16, so that the single iconv call does not run
    // out of room.
    std::string out(in.size() * 4 + 16, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        ADD_FAILURE() << "not convertible to " << charset << ": " << utf8;
        return {};
    }
    // iconv lowers outLeft by what it wrote. "é" is two UTF-8 bytes and gets a 24-byte buffer;
    // ISO-8859-1 uses one, 23 are left, and the result has size 1.
    out.resize(out.size() - outLeft);
    return out;
}

std::string Json(const std::optional<std::string>& text) { return text ? JsonText(*text) : "null"; }
std::string Json(const Recipient& r) { return "[" + JsonText(r.name) + "," + JsonText(r.address) + "]"; }

// One message, described once and used twice: Message composes it, and Expected works out what the
// parser must report. Rows are filled by position, so a new field belongs at the end with a
// default, or every row in Cases has to change.
struct Case {
    const char* label;
    const char* charset;   // as the composer writes it
    // Kept apart from charset because the two names can differ: "shift-jis" is converted as CP932
    // and "gb2312" as CP936.
    const char* iconvName;
    uint32_t codePage;
    // Also the index into kEncodings in Expected: 1 is 7bit, 3 quoted-printable, 4 base64. With 2
    // the parser is expected to report no encoding.
    uint32_t transferEncoding;
    uint32_t headerEncoding;
    std::string subject;  // UTF-8, as is every text below
    Recipient from;
    std::vector<Recipient> to;
    std::string body;  // lines end in "\n"; sent as CR LF
    // Goes into SpecialFlags; a bit of 0xC0 also makes Message ask for priority 1.
    uint32_t flags = 1;
    // Adds a return path and a blind recipient, and builds with the envelope headers on.
    bool envelope = false;
};

// Expects bare "\n" line ends: "a\nb" becomes "a\r\nb", but text that already has CR LF would get
// a second CR.
std::string CrLf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The composer takes its texts as bytes in the configured code page, so subject, names and body
// are converted first. Addresses are plain ASCII in the cases and go in as they are.
std::string Message(const Case& c) {
    CSmtpMessage message;
    message.Charset = c.charset;
    message.CodePage = c.codePage;
    message.TransferEncoding = c.transferEncoding;
    message.HeaderEncoding = c.headerEncoding;
    message.SpecialFlags = c.flags;
    message.Subject = FromUtf8(c.subject, c.iconvName);
    message.From = FromUtf8(c.from.name, c.iconvName);
    message.FromAddr = c.from.address;
    for (const Recipient& r : c.to) message.AddRecipient(r.address, FromUtf8(r.name, c.iconvName), 0);
    message.BodyText = FromUtf8(CrLf(c.body), c.iconvName);
    // The hidden reader is added as kind 2, Bcc. Expected lists it under x_receiver only, so the
    // comparison also fails if it turns up among the To recipients.
    if (c.envelope) {
        message.ReturnPath = "bounce@example.net";
        message.AddRecipient("hidden@example.net", "Hidden Reader", 2);
    }
    // Flags 0x80 and 0x40 | 0x100 both meet the mask and give priority 1; the default 1 does not
    // and gives 3.
    message.SetPriority(c.flags & 0xC0 ? 1 : 3);
    std::string out;
    EXPECT_TRUE(message.BuildMessage(out, c.envelope, false)) << c.label;
    return out;
}

// Builds the exact line the check script must print. The comparison is on text, not on parsed
// JSON, so the alphabetical key order and the lack of spaces have to match the script's output.
// The empty defects list demands that the parser found nothing to complain about.
std::string Expected(const Case& c) {
    static const char* const kEncodings[] = {nullptr, "7bit", nullptr, "quoted-printable", "base64"};
    std::string charset = c.charset;
    // The parser's charset is expected in lower case, so the row that sends "ISO-8859-1" still
    // compares equal.
    for (char& ch : charset) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Line ends at the end of the body are left out of the comparison: "Body\n" is expected as
    // "Body". Those between lines stay.
    std::string body = c.body;
    while (!body.empty() && body.back() == '\n') body.pop_back();
    std::string to = "[";
    for (size_t i = 0; i < c.to.size(); ++i) {
        Recipient shown = c.to[i];
        if (EqualsIgnoreCase(shown.name, shown.address)) shown.name.clear();  // written as the address only
        to += (i ? "," : "") + Json(shown);
    }
    to += "]";
    // The range check comes first because it guards the table access. A value of 5 or more, like
    // the null entries 0 and 2, gives null.
    const std::optional<std::string> cte =
        c.transferEncoding < 5 && kEncodings[c.transferEncoding] ? std::optional<std::string>(kEncodings[c.transferEncoding])
                                                                  : std::nullopt;
    return "{\"body\":" + JsonText(body) + ",\"charset\":" + JsonText(charset) + ",\"cte\":" + Json(cte) +
           ",\"defects\":[],\"from\":" + Json(c.from) + ",\"subject\":" + JsonText(c.subject) + ",\"to\":" + to +
           ",\"x_receiver\":" + Json(c.envelope ? std::optional<std::string>("\"Hidden Reader\" <hidden@example.net>") : std::nullopt) +
           ",\"x_sender\":" + Json(c.envelope ? std::optional<std::string>("bounce@example.net") : std::nullopt) + "}";
}

std::vector<Case> Cases() {
    // 98 characters, more than the 76 quoted-printable allows on a line, so reading it back
    // unchanged proves that the soft breaks vanish.
    const std::string longAscii =
        "This line is longer than any encoded line may be, so the encoder has to break it softly somewhere.";
    // Many characters here take two or more bytes, so a line break put between the bytes of one
    // character must be undone as well.
    const std::string longUtf8 = "Überlange Zeile mit Umlauten: äöüß ÄÖÜ äöüß ÄÖÜ äöüß ÄÖÜ äöüß ÄÖÜ äöüß ÄÖÜ äöüß ÄÖÜ – Ende.";
    const Recipient ann{"Ann Example", "ann@example.org"};
    // Several texts are chosen for characters that need care: the comma in "Doe, John" forces
    // quotes, "=" must be escaped in quoted-printable, and "?" and "_" have a meaning of their own
    // inside Q-encoded words. Rows that stop at the body take flags 1 and no envelope.
    return {
        {"ascii 7bit", "utf-8", "UTF-8", 65001, 1, 1, "Plain subject", {"Sender Name", "sender@example.com"},
         {ann, {"bob@example.org", "bob@example.org"}, {"Doe, John", "john@example.org"}}, "Hello,\nshort lines only.\n"},
        {"ascii 8bit", "utf-8", "UTF-8", 65001, 2, 1, "A subject that is longer than fifty-six characters in plain ASCII",
         {"", "sender@example.com"}, {ann}, "Line one\nLine two"},
        {"ascii qp", "utf-8", "UTF-8", 65001, 3, 1, "O'Brien says \"hi\"", {"O'Brien", "ob@example.com"}, {ann},
         longAscii + "\n.leading dot\nx=y\n"},
        {"ascii base64", "utf-8", "UTF-8", 65001, 4, 2, "Q-encoded? yes_indeed", {"Q Sender", "q@example.com"}, {ann},
         longAscii},
        {"utf-8 emoji qp", "utf-8", "UTF-8", 65001, 3, 1, "Grüße aus Köln 🎉 Party", {"Jürgen Müller", "j@example.de"},
         {{"Zoë", "zoe@example.de"}, ann}, "Hallo Zoë,\nwir feiern 🎉.\n" + longUtf8 + "\n"},
        {"utf-8 long subject base64", "utf-8", "UTF-8", 65001, 4, 1,
         "Ein ziemlich langer Betreff mit Umlauten äöü und noch viel mehr Text 🎉🎉🎉 danach",
         {"Ein sehr langer Absendername mit Ümläuten und mehr", "long@example.de"}, {ann}, longUtf8},
        {"utf-8 8bit q-words", "utf-8", "UTF-8", 65001, 2, 2, "Grüße 🎉 per Q", {"Jürgen", "j@example.de"}, {{"Zoë", "zoe@example.de"}},
         "Grüße,\nZoë\n"},
        {"iso-8859-1 qp", "iso-8859-1", "ISO-8859-1", 28591, 3, 1, "Café crème à la française", {"François", "f@example.fr"},
         {{"Hélène", "h@example.fr"}}, "Voilà: déjà vu.\n" + std::string("Ça va très bien, merci. ") + longAscii + "\n"},
        {"iso-8859-1 8bit q-words", "ISO-8859-1", "ISO-8859-1", 28591, 2, 2, "Réunion à 10h", {"Zoé", "z@example.fr"}, {ann},
         "Bonjour à tous.\n"},
        {"windows-1251 base64", "windows-1251", "CP1251", 1251, 4, 1, "Привет, мир", {"Иван Петров", "ivan@example.ru"},
         {{"Мария", "maria@example.ru"}}, "Съешь же ещё этих мягких французских булок, да выпей чаю.\n"},
        {"windows-1251 qp", "windows-1251", "CP1251", 1251, 3, 1, "Отчёт за месяц", {"Бухгалтерия", "b@example.ru"}, {ann},
         "Добрый день!\nОтчёт во вложении.\n"},
        {"shift-jis base64", "shift-jis", "CP932", 932, 4, 1, "こんにちは世界", {"山田太郎", "taro@example.jp"},
         {{"鈴木花子", "hanako@example.jp"}}, "日本語のテキストです。\n二行目。\n"},
        {"shift-jis 8bit", "shift-jis", "CP932", 932, 2, 1, "会議の案内", {"山田", "y@example.jp"}, {ann}, "明日の会議について。\n"},
        {"gb2312 qp", "gb2312", "CP936", 936, 3, 1, "你好，世界", {"王小明", "wang@example.cn"}, {{"李华", "li@example.cn"}},
         "这是中文邮件。\n第二行。\n"},
        {"gb2312 base64", "gb2312", "CP936", 936, 4, 2, "会议通知", {"张伟", "zhang@example.cn"}, {ann}, "明天开会。\n"},
        {"outlook imo", "utf-8", "UTF-8", 65001, 3, 1, "Outlook styled", {"Out Look", "ol@example.com"}, {ann}, "Body\n", 0x80},
        {"outlook express", "utf-8", "UTF-8", 65001, 4, 1, "Express styled ✓", {"Exprèss", "oe@example.com"}, {ann}, "Body ✓\n",
         0x40 | 0x100},
        {"envelope headers", "utf-8", "UTF-8", 65001, 3, 1, "For the pickup folder", {"Pick Up", "p@example.com"}, {ann},
         "Queued.\n", 1, true},
    };
}

// Composes all cases first and reads them in one Python run, which must print one line for each
// file, in the order given; the index alone ties a line to its case.
TEST(MessageParse, PythonEmailReadsBackWhatWasComposed) {
    TempDir dir;
    const std::vector<Case> cases = Cases();
    std::vector<std::filesystem::path> files;
    for (size_t i = 0; i < cases.size(); ++i) {
        files.push_back(dir.path() / ("message" + std::to_string(i) + ".eml"));
        WriteFile(files.back(), Message(cases[i]));
    }
    const std::vector<std::string> lines = PythonLines("tests/compose/check_message.py", files);
    // Has to stop the test, because the loop below indexes lines by case number.
    ASSERT_EQ(lines.size(), cases.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The message shown on failure is composed anew, so its generated Message-ID can differ
        // from the one in the file that was read.
        EXPECT_EQ(lines[i], Expected(cases[i])) << cases[i].label << "\n" << Message(cases[i]);
    }
}

}  // namespace
}  // namespace quillpost::test
