// The test messages of Python's email package (many of them real mail of many programs), loaded
// and compared with what Python's email (policy.default) reads in them: subject, sender, the To and
// Cc addresses, both bodies and each carried part's name and content (its SHA-256). The comparison is written
// to a table; every message agrees or is named below with the reason.
#include "compose/base64.h"
#include "compose/header_field.h"
#include "compose/header_text.h"
#include "compose/message_reader.h"
#include "platform/text/code_page.h"
#include "platform/text/text_util.h"
#include "tests/mail/mail_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace quillpost::test {
namespace {

namespace fs = std::filesystem;

struct Named {
    std::vector<std::string> fields;
    const char* reason;
};

// Where we and Python's email read a message differently, and why.
const std::map<std::string, Named>& NamedDifferences() {
    // The sender's only name is a comment after the address, the old "address (Full Name)" form:
    // kept as the display name, a resent message still names its sender.
    static const char* const kCommentName =
        "the sender's name is the comment after its address; we keep it, Python's email drops it";
    // Without a boundary that occurs, a multipart part has no parts: we read its text as plain
    // text, Python's email keeps it as one part of unknown content.
    static const char* const kNoBoundary =
        "its boundary is missing or never occurs; we read the text as the plain-text body, Python's email keeps it "
        "as one part";
    static const std::map<std::string, Named> named = {
        {"msg_01.txt", {{"from"}, kCommentName}},
        {"msg_03.txt", {{"from"}, kCommentName}},
        {"msg_04.txt", {{"from"}, kCommentName}},
        {"msg_06.txt", {{"from"}, kCommentName}},
        {"msg_14.txt", {{"from"}, kCommentName}},
        {"msg_20.txt", {{"from"}, kCommentName}},
        {"msg_27.txt", {{"from"}, kCommentName}},
        {"msg_29.txt", {{"from"}, kCommentName}},
        {"msg_44.txt",
         {{"from", "text", "attachments"},
          "the sender's name is a comment (as above); both text parts name a file, which makes both attachments here, "
          "while Python's email takes the first as the body"}},
        {"msg_15.txt",
         {{"attachments"},
          "the inner multipart reuses the outer boundary, which RFC 2046 5.1.1 forbids; Python's email loses the "
          "image part after the inner closing line, we keep it"}},
        {"msg_38.txt",
         {{"text", "attachments"},
          "a text part holds the boundary lines of the parts around it, which RFC 2046 5.1.2 forbids; no reading "
          "is right, and Python's email cuts the text at the first such line, we at the next line of its own "
          "boundary"}},
        {"msg_39.txt",
         {{"text", "attachments"},
          "nested multiparts share one boundary, which RFC 2046 5.1.1 forbids; Python's email and we split the "
          "parts differently"}},
        {"msg_17.txt", {{"text", "attachments"}, kNoBoundary}},
        {"msg_25.txt", {{"text", "attachments"}, kNoBoundary}},
        {"msg_31.txt", {{"text", "attachments"}, kNoBoundary}},
        {"msg_41.txt", {{"text", "attachments"}, kNoBoundary}},
        {"msg_43.txt",
         {{"from"}, "the sender is the null address \"<>\"; Python's email gives \"<>\" as its address, we give none"}},
    };
    return named;
}

// The folder of the corpus, from the Debian package libpython3.11-testsuite (scripts/install-deps).
fs::path CorpusFolder() {
    for (const char* version : {"3.11", "3.12", "3.13"}) {
        const fs::path folder = fs::path(std::string("/usr/lib/python") + version) / "test/test_email/data";
        if (fs::exists(folder / "msg_01.txt")) return folder;
    }
    return {};
}

std::string JsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + item;
    return out + "]";
}

std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonText(text); }

// A carried part as a reader sees it: its file name, its decoded content (base64 here) and its
// transfer encoding; for a message, its subject instead.
std::string CarriedPart(const std::string& text) {
    const std::unique_ptr<MimeNode> root = BuildMimeTree(text);
    const MimeNode& leaf = *root->children.at(0);
    const std::string name = JsonText(PartFileName(leaf, text));
    const std::string content = DecodePartBytes(leaf, text);
    if (StartsWithIgnoreCase(GetMediaType(GetHeaderField(leaf.headers, "Content-Type").value), "message/")) {
        const std::string subject = GetHeaderField(GetHeaderBlock(content), "Subject").value;
        return "[" + name + "," + JsonText("message: " + DecodeHeaderText(subject, CP_UTF8)) + "]";
    }
    return "[" + name + "," + JsonText(EncodeBase64(content)) + "," +
           JsonText(GetHeaderField(leaf.headers, "Content-Transfer-Encoding").value) + "]";
}

std::string Reading(const ComPtr<TestMail>& mail, const fs::path& file) {
    const CSmtpMessage& composer = mail->Composer();
    std::vector<std::string> to, cc, parts;
    for (const Recipient& r : composer.ToList) to.push_back(JsonText(r.address));
    for (const Recipient& r : composer.CcList) cc.push_back(JsonText(r.address));
    for (const auto* list : {&composer.Attachments, &composer.Inlines})
        for (const EncodedPart& part : *list) parts.push_back(CarriedPart(part.text));
    const bool html = Read(mail, &IMail::get_BodyFormat) == 1;
    const std::string body = Read(mail, &IMail::get_BodyText);
    std::string named = "null";
    if (const auto it = NamedDifferences().find(file.filename().string()); it != NamedDifferences().end()) {
        std::vector<std::string> fields;
        for (const std::string& field : it->second.fields) fields.push_back(JsonText(field));
        named = "{\"fields\":" + JsonList(fields) + ",\"reason\":" + JsonText(it->second.reason) + "}";
    }
    return "{\"file\":" + JsonText(file.string()) + ",\"subject\":" + JsonText(Read(mail, &IMail::get_Subject)) +
           ",\"from\":[" + JsonText(Read(mail, &IMail::get_From)) + "," + JsonText(Read(mail, &IMail::get_FromAddr)) +
           "],\"to\":" + JsonList(to) + ",\"cc\":" + JsonList(cc) +
           ",\"text\":" + JsonOrNull(html ? Read(mail, &IMail::get_AltBody) : body) +
           ",\"html\":" + JsonOrNull(html ? body : std::string()) + ",\"attachments\":" + JsonList(parts) +
           ",\"named\":" + named + "}";
}

TEST(CorpusRead, PythonsTestMessagesReadAsPythonReadsThem) {
    const fs::path corpus = CorpusFolder();
    ASSERT_FALSE(corpus.empty()) << "the corpus comes with libpython3.11-testsuite; run scripts/install-deps";
    std::vector<fs::path> messages;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("msg_", 0) == 0 && entry.path().extension() == ".txt") messages.push_back(entry.path());
    }
    std::sort(messages.begin(), messages.end());
    ASSERT_GE(messages.size(), 47u);

    TempDir dir;
    const fs::path table = fs::path(QUILLPOST_BINARY_DIR) / "corpus_read_table.md";
    std::vector<fs::path> arguments{table};
    for (const fs::path& message : messages) {
        auto mail = NewMail();
        int32_t result = -1;
        ASSERT_EQ(mail->LoadMessage(MakeBstr(message.string()).get(), &result), S_OK);
        ASSERT_EQ(result, 0) << message;
        arguments.push_back(dir.path() / (message.stem().string() + ".json"));
        WriteFile(arguments.back(), Reading(mail, message));
    }
    const std::vector<std::string> lines = PythonLines("tests/mail/corpus_compare.py", arguments);
    ASSERT_EQ(lines.size(), messages.size()) << ::testing::PrintToString(lines);
    size_t agree = 0;
    for (const std::string& line : lines) {
        if (line.size() > 7 && line.compare(line.size() - 7, 7, " agrees") == 0) ++agree;
        else EXPECT_TRUE(line.size() > 6 && line.compare(line.size() - 6, 6, " named") == 0) << line;
    }
    EXPECT_EQ(agree + NamedDifferences().size(), messages.size()) << "a named message is missing from the corpus";
    std::cout << agree << " of " << messages.size() << " messages agree; the table is " << table << "\n";
}

}  // namespace
}  // namespace quillpost::test
