// The composer's state operations: construction from the system code page, the header table, the
// recipient lists, SetPriority and Reset.
#include "compose/smtp_message.h"
#include "tests/compose/message_test_support.h"

#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

// Sets the composer's state through its operations and reads the public fields straight back,
// without building a message. Table-driven tests make a new composer for each row, so no row sees
// what another left behind. The constructor picks the charset from the system code page, which the
// tests steer with an environment variable that must be set before the object is made. The header
// table is tried alone and then through the composer, and the Reset test fills nearly everything
// to show what is cleared and what stays.
TEST(MessageConstruction, CharsetAndCodePageFollowTheSystemCodePage) {
    struct Case {
        const char* acp;
        const char* charset;
        uint32_t codePage;
    };
    // Charset and code page move together: 437 does not keep its own number beside "utf-8" but
    // becomes 65001.
    const Case cases[] = {
        {"1252", "windows-1252", 1252}, {"936", "gb2312", 936},  {"65001", "utf-8", 65001},
        {"28591", "iso-8859-1", 28591}, {"437", "utf-8", 65001},  // no table row: "utf-8"
    };
    for (const Case& c : cases) {
        // Declared before the message, so the constructor sees the value; the old one is put back
        // at the end of each pass.
        ScopedEnv acp("QUILLPOST_ACP", c.acp);
        const CSmtpMessage message;
        EXPECT_EQ(message.Charset, c.charset) << c.acp;
        EXPECT_EQ(message.CodePage, c.codePage) << c.acp;
        // These defaults are the same for every code page.
        EXPECT_EQ(message.Priority, 3u);
        EXPECT_EQ(message.TransferEncoding, 3u);
        EXPECT_EQ(message.HeaderEncoding, 1u);
        EXPECT_EQ(message.SpecialFlags, 1u);
    }
}

// Names are compared with their case. Setting "X-A" again removes the first entry and appends the
// new one, so it moves from first place to last, while "x-a" stays as a header of its own. Line
// breaks inside a value are stored untouched.
TEST(MessageHeaderTable, SetReplacesTheExactNameAndAppends) {
    HeaderTable table;
    table.Set("X-A", "1");
    table.Set("X-B", "2");
    table.Set("x-a", "lower");
    table.Set("X-A", "3\r\n\tfolded");
    std::vector<std::pair<std::string, std::string>> entries;
    for (const HeaderTable::Entry& e : table) entries.emplace_back(e.name, e.value);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"X-B", "2"}, {"x-a", "lower"}, {"X-A", "3\r\n\tfolded"}};
    EXPECT_EQ(entries, expected);

    table.Drop("x-A");  // no exact match: nothing happens
    EXPECT_EQ(table.size(), 3u);
    table.Drop("x-a");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.Find("x-a"), nullptr);
    // Stops the test on null, since the next line reads through the pointer.
    ASSERT_NE(table.Find("X-A"), nullptr);
    EXPECT_EQ(*table.Find("X-A"), "3\r\n\tfolded");
}

TEST(MessageHeaderTable, CallerOperations) {
    CSmtpMessage message;
    message.SetHeader("X-One", "a");
    message.SetHeader("X-Two", "b");
    message.SetHeader("X-One", "c");
    EXPECT_EQ(message.GetHeaderValue("X-One"), "c");
    // A header that is not there reads as an empty string, so this call cannot tell it from one
    // set to "". HeaderTable::Find can, as it returns null.
    EXPECT_EQ(message.GetHeaderValue("x-one"), "");
    message.RemoveHeader("X-One");
    EXPECT_EQ(message.GetHeaderValue("X-One"), "");
    EXPECT_EQ(message.GetHeaderValue("X-Two"), "b");
    message.ClearHeaders();
    EXPECT_TRUE(message.Headers.empty());
}

TEST(MessageRecipients, KindsTrimmingAndEmptyAddresses) {
    struct Case {
        int kind;
        const char* address;
        const char* name;
        bool stored;
        // A pointer to member lets each row name the list its recipient should land in;
        // message.*c.list picks that list on the row's own composer.
        const std::vector<Recipient> CSmtpMessage::*list;
        const char* wantAddress;
        const char* wantName;
    };
    // Kind 1 is Cc and 2 is Bcc; other numbers, such as 7 and -1, mean To. Spaces, tabs and line
    // breaks are trimmed from both ends of address and name. An address with nothing left after
    // trimming is refused, even when a name was given.
    const Case cases[] = {
        {0, " a@x.org\t", "\r\nAnn ", true, &CSmtpMessage::ToList, "a@x.org", "Ann"},
        {1, "b@x.org", "", true, &CSmtpMessage::CcList, "b@x.org", ""},
        {2, "c@x.org", "Cy", true, &CSmtpMessage::BccList, "c@x.org", "Cy"},
        {7, "d@x.org", "Di", true, &CSmtpMessage::ToList, "d@x.org", "Di"},
        {-1, "e@x.org", "", true, &CSmtpMessage::ToList, "e@x.org", ""},
        {1, " \r\n\t", "Nobody", false, &CSmtpMessage::CcList, "", ""},
        {0, "", "", false, &CSmtpMessage::ToList, "", ""},
    };
    for (const Case& c : cases) {
        CSmtpMessage message;
        EXPECT_EQ(message.AddRecipient(c.address, c.name, c.kind), c.stored) << c.address;
        const std::vector<Recipient>& list = message.*c.list;
        // The sum over all lists shows that the recipient was not stored in a second one as well.
        const size_t total = message.ToList.size() + message.CcList.size() + message.BccList.size();
        if (!c.stored) {
            EXPECT_EQ(total, 0u);
            continue;
        }
        // Must stop the test here, because list[0] is read next.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(total, 1u);
        EXPECT_EQ(list[0].address, c.wantAddress);
        EXPECT_EQ(list[0].name, c.wantName);
    }
}

TEST(MessageRecipients, NoDuplicateCheckAndClearOneKind) {
    CSmtpMessage message;
    // The same address twice gives two entries; a caller who wants each address once has to check
    // beforehand.
    EXPECT_TRUE(message.AddRecipient("a@x.org", "", 0));
    EXPECT_TRUE(message.AddRecipient("a@x.org", "", 0));
    EXPECT_TRUE(message.AddRecipient("b@x.org", "", 1));
    EXPECT_TRUE(message.AddRecipient("c@x.org", "", 2));
    EXPECT_EQ(message.ToList.size(), 2u);
    message.ClearRecipients(9);  // any other kind means To
    EXPECT_TRUE(message.ToList.empty());
    EXPECT_EQ(message.CcList.size(), 1u);
    message.ClearRecipients(2);
    EXPECT_TRUE(message.BccList.empty());
    EXPECT_EQ(message.CcList.size(), 1u);
}

TEST(MessageRecipients, ListTextGoesToTheChosenKind) {
    CSmtpMessage message;
    // Semicolon and line break separate entries, while the comma inside the quotes belongs to the
    // name. The result counts the entries read, not those stored: three here, with two in the
    // list.
    EXPECT_EQ(message.AddRecipientList("\"Doe, John\" <john@x.org>; jane@y.org\n<>", 1), 3);
    ASSERT_EQ(message.CcList.size(), 2u);  // "<>" counts, but stores nothing
    EXPECT_EQ(message.CcList[0].name, "Doe, John");
    EXPECT_EQ(message.CcList[0].address, "john@x.org");
    EXPECT_EQ(message.CcList[1].name, "");
    EXPECT_EQ(message.CcList[1].address, "jane@y.org");
    EXPECT_TRUE(message.ToList.empty());
    EXPECT_TRUE(message.BccList.empty());
}

TEST(MessagePriority, LevelsAndTheDefaultMailer) {
    struct Case {
        uint32_t level;
        const char* mailerBefore;
        uint32_t priority;
        const char* mailerAfter;
    };
    // Levels 1, 2, 4 and 5 are kept; 0, 6 and 0xFFFFFFFF fall back to 3. A level other than 3 also
    // fills in the default mailer, but only if Mailer is empty, so "Mine" survives.
    const Case cases[] = {
        {1, "", 1, "SMTP COMPONENT"}, {2, "", 2, "SMTP COMPONENT"}, {4, "", 4, "SMTP COMPONENT"},
        {5, "", 5, "SMTP COMPONENT"}, {3, "", 3, ""},               {0, "", 3, ""},
        {6, "", 3, ""},               {0xFFFFFFFF, "", 3, ""},      {1, "Mine", 1, "Mine"},
    };
    for (const Case& c : cases) {
        CSmtpMessage message;
        message.Mailer = c.mailerBefore;
        message.SetPriority(c.level);
        EXPECT_EQ(message.Priority, c.priority) << c.level;
        EXPECT_EQ(message.Mailer, c.mailerAfter) << c.level;
    }
}

TEST(MessageReset, EmptiesTheContentAndKeepsTheSettings) {
    CSmtpMessage message = Utf8Composer();
    message.Attachments.push_back({"part"});
    message.Inlines.push_back({"inline"});
    message.SetHeader("X-Any", "1");
    message.AddRecipient("a@x.org", "", 0);
    message.AddRecipient("b@x.org", "", 1);
    message.AddRecipient("c@x.org", "", 2);
    message.Subject = "s";
    message.BodyText = "b";
    message.AltBody = "alt";
    message.raw_Content = "raw";
    message.From = "Me";
    message.FromAddr = "me@x.org";
    message.Mailer = "M";
    message.CalendarContent = "cal";
    message.CalendarMethod = "REQUEST";
    // Neither 4 nor 0x100 is the constructor's default (3 and 1), so finding them after Reset
    // proves that it keeps settings instead of restoring defaults.
    message.TransferEncoding = 4;
    message.SpecialFlags = 0x100;

    message.Reset();
    EXPECT_TRUE(message.Attachments.empty());
    EXPECT_TRUE(message.Inlines.empty());
    EXPECT_TRUE(message.Headers.empty());
    EXPECT_TRUE(message.ToList.empty());
    EXPECT_TRUE(message.CcList.empty());
    EXPECT_TRUE(message.BccList.empty());
    EXPECT_EQ(message.Subject, "");
    EXPECT_EQ(message.BodyText, "");
    EXPECT_EQ(message.AltBody, "");
    EXPECT_EQ(message.raw_Content, "");
    // From here on the fields must survive: sender, mailer, charset and encoding settings.
    EXPECT_EQ(message.From, "Me");
    EXPECT_EQ(message.FromAddr, "me@x.org");
    EXPECT_EQ(message.Mailer, "M");
    EXPECT_EQ(message.Charset, "utf-8");
    // The calendar part counts as a setting, so a composer reused after Reset still carries it
    // until the caller clears it.
    EXPECT_EQ(message.CalendarContent, "cal");
    EXPECT_EQ(message.CalendarMethod, "REQUEST");
    EXPECT_EQ(message.TransferEncoding, 4u);
    EXPECT_EQ(message.SpecialFlags, 0x100u);
}

}  // namespace
}  // namespace quillpost::test
