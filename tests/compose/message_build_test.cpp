// BuildMessage on the single-part path: the header steps over the caller's header table, addresses,
// priority and mailer, the Outlook variants, dates and zones, envelope headers, the body part and its
// encodings, the header block, raw content, and the signing directive.
#include "compose/compose_error.h"
#include "compose/header_line.h"
#include "compose/smtp_message.h"
#include "platform/text/text_util.h"
#include "tests/compose/message_test_support.h"
#include "tests/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// A Date field line: English names, day without leading zero, signed four-digit zone.
const char* const kDateLine =
    "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9] [+-][0-9]{4}";

// The base message that most tests here adjust. The domain has mixed case on purpose of
// comparison: Message-ID writes it in lower case, while From and x-sender keep it as given.
// Priority and Mailer are left alone, so no X-Priority or X-Mailer appears until a test sets one
// of them.
CSmtpMessage SimpleMessage() {
    CSmtpMessage message = Utf8Composer();
    message.From = "Alice";
    message.FromAddr = "alice@Example.COM";
    message.AddRecipient("bob@example.org", "Bob", 0);
    message.Subject = "Hello there";
    message.BodyText = "Hello Bob.";
    return message;
}

TEST(MessageBuild, ExampleMessageLineByLine) {
    CSmtpMessage message = SimpleMessage();
    const std::string text = Build(message);

    // The + 2 steps over the CR LF before "Date: ", so the outer search finds the end of the Date
    // line and not the break in front of it.
    const size_t dateEnd = text.find("\r\n", text.find("\r\nDate: ") + 2);
    ASSERT_NE(dateEnd, std::string::npos) << text;
    const std::string head = text.substr(0, dateEnd);
    // Message-ID and Date change from build to build, so this half is matched by pattern, and
    // everything after the Date line is compared exactly below.
    EXPECT_THAT(head, MatchesRegex("Message-ID: <[0-9a-f]{32}@example\\.com>\r\n"
                                   "From: \"Alice\" <alice@Example\\.COM>\r\n"
                                   "To: \"Bob\" <bob@example\\.org>\r\n"
                                   "Subject: Hello there\r\n"
                                   "Date: [^\r\n]+"));
    EXPECT_THAT(head.substr(head.rfind("\r\n") + 2), MatchesRegex(kDateLine));
    // The body is followed by two line breaks: the quoted-printable encoder ends its text with
    // one, and the message adds another.
    EXPECT_EQ(text.substr(dateEnd),
              "\r\nMIME-Version: 1.0\r\n"
              "Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "\r\n"
              "Hello Bob.\r\n"
              "\r\n");
}

// The first build leaves its headers in the message's table, so a second build has to cope with
// its own entries. Names must neither double nor move. A caller's header stands ahead of the
// generated ones, and priority 2 brings in both X-Priority and X-Mailer.
TEST(MessageBuild, TwoBuildsKeepTheHeaderOrder) {
    CSmtpMessage message = SimpleMessage();
    message.SetHeader("X-First", "1");
    message.SetPriority(2);
    const std::string first = Build(message);
    const std::string second = Build(message);
    EXPECT_EQ(HeaderNames(first), HeaderNames(second));
    EXPECT_THAT(HeaderNames(first), ElementsAre("X-First", "Message-ID", "From", "To", "Subject", "Date",
                                                "X-Priority", "X-Mailer", "MIME-Version", "Content-Type",
                                                "Content-Transfer-Encoding"));
    // The id is made anew for each build, so two builds of one message are never byte for byte
    // equal.
    EXPECT_NE(HeaderValue(first, "Message-ID"), HeaderValue(second, "Message-ID"));
    EXPECT_EQ(BodyOf(first), BodyOf(second));
}

// Header names are compared with case here: "Subject" is replaced by the build, while "subject" is
// a separate entry that survives next to it. Content-Type is not among the replaced names, so the
// output carries two of them.
TEST(MessageBuild, CallerHeadersTheBuildWritesAreReplaced) {
    const char* owned[] = {"X-Mailer", "X-Priority", "MIME-Version", "Subject", "From", "Date", "Message-ID"};
    CSmtpMessage message = SimpleMessage();
    message.Mailer = "Composer";
    for (const char* name : owned) message.SetHeader(name, "caller value");
    message.SetHeader("subject", "lower-case subject");
    message.SetHeader("X-Custom", "kept");
    message.SetHeader("Content-Type", "application/x-caller");
    const std::string text = Build(message);

    for (const char* name : owned) EXPECT_NE(HeaderValue(text, name), "caller value") << name;
    EXPECT_EQ(HeaderValue(text, "Subject"), "Hello there");
    EXPECT_EQ(HeaderValue(text, "X-Mailer"), "Composer");
    EXPECT_EQ(HeaderValue(text, "subject"), "lower-case subject");
    EXPECT_EQ(HeaderValue(text, "X-Custom"), "kept");
    // The caller's Content-Type stands first, untouched; the body part's own follows.
    const std::vector<std::string> names = HeaderNames(text);
    // The caller set the replaced names first, yet they appear in the build's own order after the
    // entries that were kept. X-Priority is written because a Mailer is set, even at the default
    // priority.
    EXPECT_THAT(names, ElementsAre("subject", "X-Custom", "Content-Type", "Message-ID", "From", "To", "Subject",
                                   "Date", "X-Priority", "X-Mailer", "MIME-Version", "Content-Type",
                                   "Content-Transfer-Encoding"));
    EXPECT_THAT(text, HasSubstr("Content-Type: application/x-caller\r\n"));
}

// A To header set by the caller never reaches the output. DisplayTo wins over the recipient list,
// the list is used when DisplayTo is empty, and with neither there is no To header at all, which
// nullopt stands for.
TEST(MessageBuild, ToHeaderFromListsAndDisplayTo) {
    struct Case {
        const char* name;
        bool recipient;
        const char* displayTo;
        std::optional<std::string> to;
    };
    const Case cases[] = {
        {"caller To removed without recipients", false, "", std::nullopt},
        {"DisplayTo without recipients", false, " \tFriends of Bob\r\n", "Friends of Bob"},
        {"DisplayTo replaces the list", true, "undisclosed", "undisclosed"},
        {"list", true, "", "\"Bob\" <bob@example.org>"},
    };
    for (const Case& c : cases) {
        CSmtpMessage message = Utf8Composer();
        message.SetHeader("To", "caller@example.org");
        if (c.recipient) message.AddRecipient("bob@example.org", "Bob", 0);
        message.DisplayTo = c.displayTo;
        const std::string text = Build(message);
        EXPECT_EQ(HeaderValue(text, "To"), c.to) << c.name;
        // The build trims the member itself and not just the header text, so a caller sees
        // DisplayTo changed afterwards.
        EXPECT_EQ(message.DisplayTo, Trim(c.displayTo)) << c.name;
    }
}

// The last argument of AddRecipient picks the list: 0 is written to To, 1 to Cc, and 2 is left out
// of the visible headers.
TEST(MessageBuild, RecipientListsAndNames) {
    CSmtpMessage message = Utf8Composer();
    message.AddRecipient("ann@x.org", "ANN@X.ORG", 0);  // name equals the address: address only
    message.AddRecipient("bob@x.org", "Bob Smith", 0);
    message.AddRecipient("cy@x.org", "", 0);
    message.AddRecipient("dee@x.org", "Dee", 1);
    message.AddRecipient("eve@x.org", "Eve", 2);
    message.SetHeader("Cc", "stale");
    const std::string text = Build(message);
    // Each address after the first goes on a folded line of its own, a comma and CR LF with a tab
    // between them. An empty name also gives the bare address form.
    EXPECT_EQ(HeaderValue(text, "To"), "<ann@x.org>,\r\n\t\"Bob Smith\" <bob@x.org>,\r\n\t<cy@x.org>");
    EXPECT_EQ(HeaderValue(text, "Cc"), "\"Dee\" <dee@x.org>");
    EXPECT_THAT(text, Not(HasSubstr("eve@x.org")));

    message.ClearRecipients(1);
    // The Cc entry of the first build must go once the list is empty, or cleared recipients would
    // still be shown.
    EXPECT_EQ(HeaderValue(Build(message), "Cc"), std::nullopt);
}

// One message is changed and rebuilt several times, so these checks also cover headers left in the
// table by the build before.
TEST(MessageBuild, SenderReplyToReadReceiptAndAnonymous) {
    CSmtpMessage message = Utf8Composer();
    message.FromAddr = "me@x.org";
    EXPECT_EQ(HeaderValue(Build(message), "From"), "<me@x.org>");
    message.From = "Me Myself";
    message.ReplyTo = "Help Desk <help@x.org>";
    message.ReadReceipt = true;
    std::string text = Build(message);
    EXPECT_EQ(HeaderValue(text, "From"), "\"Me Myself\" <me@x.org>");
    // ReplyTo may be a plain address or a name with an address in angle brackets. It is taken
    // apart and written again with the name quoted.
    EXPECT_EQ(HeaderValue(text, "Reply-To"), "\"Help Desk\" <help@x.org>");
    EXPECT_EQ(HeaderValue(text, "Disposition-Notification-To"), "<me@x.org>");

    message.ReplyTo = "HELP@x.org";
    message.Anonymous = true;
    text = Build(message);
    EXPECT_EQ(HeaderValue(text, "Reply-To"), "<HELP@x.org>");
    // Anonymous replaces the whole From value, without brackets or quotes, and does not touch
    // Reply-To.
    EXPECT_EQ(HeaderValue(text, "From"), "Unspecified Sender");

    CSmtpMessage empty = Utf8Composer();
    empty.SetHeader("Reply-To", "caller@x.org");
    empty.ReadReceipt = true;  // no FromAddr: no receipt header
    text = Build(empty);
    // From and Subject are written even when they are empty. An empty ReplyTo, by contrast, leaves
    // the caller's own Reply-To header in place.
    EXPECT_EQ(HeaderValue(text, "From"), "<>");
    EXPECT_EQ(HeaderValue(text, "Reply-To"), "caller@x.org");
    EXPECT_EQ(HeaderValue(text, "Disposition-Notification-To"), std::nullopt);
    EXPECT_EQ(HeaderValue(text, "Subject"), "");
    EXPECT_THAT(text, HasSubstr("\r\nSubject: \r\n"));
}

// A CR LF survives only as a fold, that is, when a space or tab follows it. Any other CR or LF
// becomes one space, so a stray CR LF leaves two. In "a\r\r\n\tb" the first CR turns into a space
// and the CR LF before the tab stays. A bare LF is no fold even before a tab, and neither is a CR
// LF at the very end.
TEST(MessageBuild, HeaderValuesKeepToTheirLine) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a,\r\n\tb,\r\n c", "a,\r\n\tb,\r\n c"},
        {"a\r\nBcc: x", "a  Bcc: x"},
        {"a\nb\rc", "a b c"},
        {"end\r\n", "end  "},
        {"a\r\n\r\nbody", "a    body"},
        {"a\r\r\n\tb", "a \r\n\tb"},
        {"a\n\tb", "a \tb"},
    };
    for (const Case& c : cases) EXPECT_EQ(KeepOnHeaderLine(c.in), c.out) << c.in;

    // Field texts with line breaks cannot add header lines or end the header block early.
    CSmtpMessage message = SimpleMessage();
    message.HeaderEncoding = 0;
    // Each field below carries a break followed by something that would read as a header or as the
    // body. Between them they cover the subject, sender, both kinds of recipient name, mailer and
    // media type.
    message.Subject = "Hi\r\nBcc: victim@x.org";
    message.FromAddr = "me@x.org>\r\nX-Injected: 1";
    message.AddRecipient("bob@x.org", "Bob\nCc: victim@x.org", 0);
    message.AddRecipient("hid@x.org", "Hidden\r\nx-receiver: <victim@x.org>", 2);
    message.Mailer = "M\r\n\r\nfake body";
    message.BodyFormatEx = "text/plain\r\nContent-Disposition: attachment";
    std::string out;
    ASSERT_TRUE(message.BuildMessage(out, true, false));
    // The exact list of names is the real check: an extra Bcc, Cc, X-Injected or
    // Content-Disposition line would show up here as one more name.
    EXPECT_THAT(HeaderNames(out), ElementsAre("x-sender", "Message-ID", "From", "To", "x-receiver", "Subject", "Date",
                                              "X-Priority", "X-Mailer", "MIME-Version", "Content-Type",
                                              "Content-Transfer-Encoding"));
    EXPECT_EQ(HeaderValue(out, "Subject"), "Hi  Bcc: victim@x.org");
    EXPECT_EQ(HeaderValue(out, "x-receiver"), "\"Hidden  x-receiver: <victim@x.org>\" <hid@x.org>");
    // The breaks in Mailer would have closed the header block early and made "fake body" the start
    // of the body.
    EXPECT_EQ(BodyOf(out), "Hello Bob.\r\n\r\n");
}

// At level 3 with no Mailer, neither header is written. Another level or a Mailer brings in both,
// with "SMTP COMPONENT" standing in for an empty Mailer. Flag 0x10 suppresses X-Priority alone, so
// level 5 still gives an X-Mailer.
TEST(MessageBuild, PriorityAndMailerHeaders) {
    struct Case {
        uint32_t level;
        const char* mailer;
        uint32_t flags;
        std::optional<std::string> priority;
        std::optional<std::string> xMailer;
    };
    const Case cases[] = {
        {1, "", 1, "1", "SMTP COMPONENT"},
        {3, "", 1, std::nullopt, std::nullopt},
        {3, "Tool 2", 1, "3", "Tool 2"},
        {5, "", 1 | 0x10, std::nullopt, "SMTP COMPONENT"},
        {4, "Tool", 0, "4", "Tool"},
    };
    for (const Case& c : cases) {
        CSmtpMessage message = SimpleMessage();
        message.Mailer = c.mailer;
        message.SpecialFlags = c.flags;
        message.SetPriority(c.level);
        const std::string text = Build(message);
        EXPECT_EQ(HeaderValue(text, "X-Priority"), c.priority) << c.level << " " << c.mailer;
        EXPECT_EQ(HeaderValue(text, "X-Mailer"), c.xMailer) << c.level << " " << c.mailer;
    }
}

// Flag 0x80 selects one header block and 0x40 the other, and 0x80 wins when both are set. Under
// 0x40 the levels collapse to three, so 2 is written as 1 and 4 as 5. Only the block under 0x80
// has an Importance line and words in brackets after the number.
TEST(MessageBuild, OutlookPriorityBlocks) {
    const std::string imoMailer = "X-Mailer: Microsoft Outlook IMO, Build 9.0.2416 (9.0.2911.0)\r\n";
    const std::string imoOle = "X-MimeOLE: Produced By Microsoft MimeOLE V6.00.2739.300\r\n";
    const std::string oeTail =
        "X-Mailer: Microsoft Outlook Express 6.00.2900.2180\r\n"
        "X-MIMEOLE: Produced By Microsoft MimeOLE V6.00.2900.2180\r\n";
    struct Case {
        uint32_t flags;
        uint32_t level;
        std::string block;
    };
    const Case cases[] = {
        {0x80, 1, "X-Priority: 1 (Highest)\r\nX-MSMail-Priority: High\r\n" + imoMailer + "Importance: High\r\n" + imoOle},
        {0x80 | 0x40, 5, "X-Priority: 5 (Lowest)\r\nX-MSMail-Priority: Low\r\n" + imoMailer + "Importance: Low\r\n" + imoOle},
        {0x80, 3, "X-Priority: 3 (Normal)\r\nX-MSMail-Priority: Normal\r\n" + imoMailer + "Importance: Normal\r\n" + imoOle},
        {0x40, 2, "X-Priority: 1\r\nX-MSMail-Priority: High\r\n" + oeTail},
        {0x40, 4, "X-Priority: 5\r\nX-MSMail-Priority: Low\r\n" + oeTail},
        {0x40, 3, "X-Priority: 3\r\nX-MSMail-Priority: Normal\r\n" + oeTail},
    };
    for (const Case& c : cases) {
        CSmtpMessage message = SimpleMessage();
        message.SpecialFlags = c.flags;
        message.SetPriority(c.level);
        message.SetHeader("X-Mailer", "caller");
        const std::string text = Build(message);
        // The build overwrites the Mailer member under these flags, so the caller's earlier text
        // is not there for a later build without them.
        EXPECT_EQ(message.Mailer, "Outlook");
        // The block closes the header block: right before its empty line.
        const size_t end = text.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        // Keeps the subtraction below from wrapping around when the header block is shorter than
        // the expected text.
        ASSERT_GE(end + 2, c.block.size());
        // end + 2 takes in the CR LF of the last header line, so the compared piece is the final
        // c.block.size() characters before the empty line.
        EXPECT_EQ(text.substr(end + 2 - c.block.size(), c.block.size()), c.block) << c.flags << " " << c.level;
        // Both names may occur in the block alone, which also shows that the caller's X-Mailer is
        // gone.
        EXPECT_THAT(text.substr(0, end + 2 - c.block.size()), Not(HasSubstr("X-Priority")));
        EXPECT_THAT(text.substr(0, end + 2 - c.block.size()), Not(HasSubstr("X-Mailer")));
        EXPECT_THAT(text.substr(0, end + 2 - c.block.size()),
                    HasSubstr("Content-Transfer-Encoding: quoted-printable\r\n"));
        // These flags also change the form of the Message-ID: hex groups parted by "$" in place of
        // 32 plain hex digits. A missing header becomes an empty text here and fails the match.
        EXPECT_THAT(HeaderValue(text, "Message-ID").value_or(""),
                    MatchesRegex("<00[0-9a-f]{2}[0-9a-f]{8}\\$[0-9a-f]{8}\\$00[0-9a-f]{6}@example\\.com>"));
    }
}

// BuildMessage appends to the output and does not clear it. The earlier text has an empty line of
// its own, so the closing block must be placed by the end of the new headers and not by the first
// empty line in the output, where it would land ahead of Message-ID.
TEST(MessageBuild, AppendsToTextAlreadyInTheOutput) {
    CSmtpMessage message = SimpleMessage();
    message.SpecialFlags = 0x40;
    std::string out = "Earlier: text\r\n\r\n";
    ASSERT_TRUE(message.BuildMessage(out, false, false));
    ASSERT_THAT(out, StartsWith("Earlier: text\r\n\r\nMessage-ID: "));
    const std::string own = out.substr(std::string("Earlier: text\r\n\r\n").size());
    EXPECT_THAT(own, HasSubstr("Content-Transfer-Encoding: quoted-printable\r\nX-Priority: 3\r\n"));
    EXPECT_THAT(own, ::testing::EndsWith("X-MIMEOLE: Produced By Microsoft MimeOLE V6.00.2900.2180\r\n\r\nHello Bob.\r\n\r\n"));
}

TEST(MessageBuild, BoundariesAndTopMediaType) {
    CSmtpMessage message = Utf8Composer();
    for (char level : {'A', 'B', 'C'}) {
        const std::string boundary = message.Boundary(level);
        EXPECT_THAT(boundary, MatchesRegex("----=NextMime00[ABC]_001_-?[0-9]+D"));
        // Index 15 is the level letter: "----=" takes 5 characters, "NextMime" 8 and "00" 2.
        EXPECT_EQ(boundary.substr(15, 1), std::string(1, level)) << boundary;
    }
    message.SpecialFlags = 0x80;
    // Under flags 0x80 and 0x40 the boundary has no varying number, and only the level letter
    // tells nested parts apart.
    EXPECT_EQ(message.Boundary('A'), "----=_NextPart_00A_0010_01C61059.E8A3A3D0");
    message.SpecialFlags = 0x40;
    EXPECT_EQ(message.Boundary('B'), "----=_NextPart_00B_0010_01C61059.E8A3A3D0");

    message.SpecialFlags = 1;
    // Empty means a single part: no attachment, no inline part and no alternative text.
    EXPECT_EQ(message.TopMediaType("B1"), "");
    message.BodyFormat = 1;
    message.AltBody = "plain";
    // The outermost layer decides the type: attachments give mixed, otherwise inline parts give
    // related, otherwise an alternative text gives alternative. The steps below add these one at a
    // time, and each new one takes over the top.
    EXPECT_EQ(message.TopMediaType("B1"), "multipart/alternative;\r\n\tboundary=\"B1\"");
    message.Inlines.push_back({"inline"});
    EXPECT_EQ(message.TopMediaType("B1"),
              "multipart/related;\r\n\tboundary=\"B1\";\r\n\ttype=\"multipart/alternative\"");
    message.SpecialFlags = 0x02;
    // Flag 0x02 puts the boundary on the same line as the type, but the type parameter after it is
    // still folded.
    EXPECT_EQ(message.TopMediaType("B1"), "multipart/related; boundary=\"B1\";\r\n\ttype=\"multipart/alternative\"");
    message.Attachments.push_back({"attachment"});
    EXPECT_EQ(message.TopMediaType("B1"), "multipart/mixed; boundary=\"B1\"");
    message.SpecialFlags = 0;
    EXPECT_EQ(message.TopMediaType("B1"), "multipart/mixed;\r\n\tboundary=\"B1\"");
}

// BodyFormat 1 selects text/html, and a non-empty BodyFormatEx takes precedence over it. Flag 0x01
// has to be off, since with it an alternative text is made from the HTML and the message becomes
// multipart.
TEST(MessageBuild, HtmlBodyWithoutAlternativeIsSinglePart) {
    CSmtpMessage message = SimpleMessage();
    message.SpecialFlags = 0;  // no text alternative made from the HTML
    message.BodyFormat = 1;
    message.BodyText = "<p>Hi</p>";
    const std::string text = Build(message);
    EXPECT_EQ(message.AltBody, "");
    EXPECT_THAT(text, HasSubstr("\r\nContent-Type: text/html;\r\n\tcharset=\"utf-8\"\r\n"));
    message.BodyFormatEx = "text/enriched";
    EXPECT_THAT(Build(message), HasSubstr("\r\nContent-Type: text/enriched;\r\n\tcharset=\"utf-8\"\r\n"));
}

// The flag moves Date from behind Subject to just before From and changes nothing else in the
// order. The receipt header, when asked for, comes ahead of both.
TEST(MessageBuild, DateBeforeFromWithFlag0x100) {
    CSmtpMessage message = SimpleMessage();
    EXPECT_THAT(HeaderNames(Build(message)),
                ElementsAre("Message-ID", "From", "To", "Subject", "Date", "MIME-Version", "Content-Type",
                            "Content-Transfer-Encoding"));
    message.SpecialFlags = 0x100;
    message.ReadReceipt = true;
    EXPECT_THAT(HeaderNames(Build(message)),
                ElementsAre("Message-ID", "Disposition-Notification-To", "Date", "From", "To", "Subject",
                            "MIME-Version", "Content-Type", "Content-Transfer-Encoding"));
}

// POSIX zone strings count the other way round from mail dates: "IST-5:30" lies east of Greenwich
// and gives +0530. ZoneOffset holds hours and minutes as one decimal number, so 5 h 45 min is 545
// and not 345. The build stores it in the message.
TEST(MessageBuild, ZoneOffsetOfTheDateHeader) {
    struct Case {
        const char* tz;
        int offset;
        const char* suffix;
    };
    const Case cases[] = {{"UTC0", 0, " +0000"}, {"IST-5:30", 530, " +0530"}, {"EST5", -500, " -0500"},
                          {"NPT-5:45", 545, " +0545"}, {"NST3:30", -330, " -0330"}};
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        CSmtpMessage message = SimpleMessage();
        const std::string date = HeaderValue(Build(message), "Date").value_or("");
        EXPECT_EQ(message.ZoneOffset, c.offset) << c.tz;
        EXPECT_THAT(date, ::testing::EndsWith(c.suffix)) << c.tz;
    }
}

// Date counts days from 30 December 1899, with the time of day as the fraction: 45000 is 15 March
// 2023 and .75 of a day is 18:00. The clock time is not converted, the current zone is merely
// written after it.
TEST(MessageBuild, CallerDateKeepsItsClockTimeWithTheCurrentZone) {
    ScopedEnv tz("TZ", "IST-5:30");
    CSmtpMessage message = SimpleMessage();
    message.Date = 45000.75;  // 15 March 2023, 18:00
    EXPECT_EQ(HeaderValue(Build(message), "Date"), "Wed, 15 Mar 2023 18:00:00 +0530");
    EXPECT_EQ(message.MessageTime.wYear, 2023);
    EXPECT_EQ(message.MessageTime.wMonth, 3);
    EXPECT_EQ(message.MessageTime.wDay, 15);
    EXPECT_EQ(message.MessageTime.wHour, 18);

    // Values below 1 and values far beyond the calendar's range fall back to the current time. One
    // message is reused throughout, so its 2023 date must not linger.
    for (double unusable : {0.0, 0.99, -5.0, 1e9}) {
        message.Date = unusable;
        const std::string line = "Date: " + HeaderValue(Build(message), "Date").value_or("");
        EXPECT_THAT(line, MatchesRegex(kDateLine)) << unusable;
        EXPECT_THAT(line, Not(HasSubstr("Mar 2023 18:00:00"))) << unusable;
        // This holds only while the machine's clock is set to 2024 or later.
        EXPECT_GE(message.MessageTime.wYear, 2024) << unusable;
    }
}

TEST(MessageBuild, EnvelopeHeaders) {
    CSmtpMessage message = SimpleMessage();
    message.AddRecipient("hidden@x.org", "Hidden One", 2);
    message.AddRecipient("secret@x.org", "SECRET@x.org", 2);
    std::string out;
    ASSERT_TRUE(message.BuildMessage(out, true, false));
    // The sender is written as the bare address, without name or brackets.
    EXPECT_EQ(HeaderValue(out, "x-sender"), "alice@Example.COM");
    // Only recipients of kind 2 are listed, so Bob from the To list is absent. Unlike in To, a
    // name equal to its address is still written in quotes.
    EXPECT_EQ(HeaderValue(out, "x-receiver"),
              "\"Hidden One\" <hidden@x.org>,\r\n\t\"SECRET@x.org\" <secret@x.org>");
    EXPECT_THAT(HeaderNames(out), ElementsAre("x-sender", "Message-ID", "From", "To", "x-receiver", "Subject",
                                              "Date", "MIME-Version", "Content-Type",
                                              "Content-Transfer-Encoding"));

    // A build without them removes the entries an earlier build left.
    const std::string plain = Build(message);
    EXPECT_EQ(HeaderValue(plain, "x-sender"), std::nullopt);
    EXPECT_EQ(HeaderValue(plain, "x-receiver"), std::nullopt);
    // The entry is gone from the message's table too, not merely skipped in the output.
    // GetHeaderValue gives an empty text for a missing name.
    EXPECT_EQ(message.GetHeaderValue("x-sender"), "");

    struct Sender {
        const char* from;
        const char* fromAddr;
        const char* returnPath;
        const char* expected;
    };
    // The order of choice is ReturnPath, then FromAddr, then the From name.
    const Sender senders[] = {{"Name", "addr@x.org", "", "addr@x.org"},
                              {"Name only", "", "", "Name only"},
                              {"Name", "addr@x.org", "bounce@x.org", "bounce@x.org"}};
    for (const Sender& s : senders) {
        CSmtpMessage m = Utf8Composer();
        m.From = s.from;
        m.FromAddr = s.fromAddr;
        m.ReturnPath = s.returnPath;
        std::string text;
        ASSERT_TRUE(m.BuildMessage(text, true, false));
        EXPECT_EQ(HeaderValue(text, "x-sender"), s.expected);
        // With no recipient of kind 2 there is no x-receiver header, rather than an empty one.
        EXPECT_EQ(HeaderValue(text, "x-receiver"), std::nullopt);
    }
}

// Encoding 1 is 7bit, 3 quoted-printable and 4 base64, while 2 and 9 send the text without a
// Content-Transfer-Encoding header, shown as nullopt. The closing breaks differ: quoted-printable
// ends with two, the others with one, and an empty body adds none unless it is base64.
TEST(MessageBuild, BodyEncodings) {
    struct Case {
        uint32_t encoding;
        std::string body;
        bool noWrap;
        std::optional<std::string> cte;
        std::string encoded;  // everything after the empty line
    };
    // 70 letters, a space and 10 more make 81 characters, too long for one line. The break falls
    // after the space, and NoWrapBody turns it off.
    const std::string longLine = std::string(70, 'a') + " bbbbbbbbbb";
    // In 7bit text each byte from 0x7F up becomes one "?", so the two bytes of the accented letter
    // and the 0x7F give three.
    const Case cases[] = {
        {4, "", false, "base64", "IA==\r\n"},
        {3, "", false, "quoted-printable", ""},
        {1, "", false, "7bit", ""},
        {4, "Hi", false, "base64", "SGk=\r\n"},
        {1, "caf\xc3\xa9\x7f ok", false, "7bit", "caf??? ok\r\n"},
        {1, longLine, false, "7bit", std::string(70, 'a') + " \r\nbbbbbbbbbb\r\n"},
        {2, longLine, false, std::nullopt, std::string(70, 'a') + " \r\nbbbbbbbbbb\r\n"},
        {2, longLine, true, std::nullopt, longLine + "\r\n"},
        {9, "r\xc3\xa9sum\xc3\xa9", false, std::nullopt, "r\xc3\xa9sum\xc3\xa9\r\n"},
        {3, "x=y", false, "quoted-printable", "x=3Dy\r\n\r\n"},
    };
    for (const Case& c : cases) {
        CSmtpMessage message = SimpleMessage();
        message.TransferEncoding = c.encoding;
        message.BodyText = c.body;
        message.NoWrapBody = c.noWrap;
        const std::string text = Build(message);
        EXPECT_EQ(HeaderValue(text, "Content-Transfer-Encoding"), c.cte) << c.encoding << " " << c.body;
        EXPECT_EQ(BodyOf(text), c.encoded) << c.encoding << " " << c.body;
    }
}

TEST(MessageBuild, EmptyBase64BodyBecomesOneSpace) {
    CSmtpMessage message = SimpleMessage();
    message.TransferEncoding = 4;
    message.BodyText.clear();
    const std::string text = Build(message);
    // The build puts the space into BodyText itself, so the test must clear the member again
    // before it tries another encoding.
    EXPECT_EQ(message.BodyText, " ");
    EXPECT_THAT(text, ::testing::EndsWith("Content-Transfer-Encoding: base64\r\n\r\nIA==\r\n"));
    // Any other encoding: the part ends right after its empty line.
    message.BodyText.clear();
    message.TransferEncoding = 3;
    EXPECT_THAT(Build(message), ::testing::EndsWith("Content-Transfer-Encoding: quoted-printable\r\n\r\n"));
    EXPECT_EQ(message.BodyText, "");
}

TEST(MessageBuild, BodyPartForMultipartUse) {
    CSmtpMessage message = Utf8Composer();
    message.BodyText = "Line";
    message.TransferEncoding = 1;
    // The argument adds one more line break after the part. With true "Line" is followed by two,
    // with false by one.
    EXPECT_EQ(message.BuildBodyPart(true),
              "Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\nLine\r\n\r\n");
    message.SpecialFlags = 0x02;  // never unfolds the body part's own media type
    EXPECT_EQ(message.BuildBodyPart(false),
              "Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\nLine\r\n");
    // EncodeBody returns the encoded text alone. Quoted-printable and base64 end with their own CR
    // LF, 7bit does not, and the part adds what is missing.
    EXPECT_EQ(message.EncodeBody("x=y", 3), "x=3Dy\r\n");
    std::string fullLine;
    // 57 bytes are 19 groups of three, and "aaa" encodes as "YWFh", so the result is exactly one
    // full line of 76 characters. It must end with a single CR LF and no empty line after it.
    for (int i = 0; i < 19; ++i) fullLine += "YWFh";
    EXPECT_EQ(message.EncodeBody(std::string(57, 'a'), 4), fullLine + "\r\n");
    EXPECT_EQ(message.EncodeBody("caf\xc3\xa9", 1), "caf??");
}

// The block stops after the last header's text, without its CR LF or the empty line, so whoever
// sends it has to supply both. With encoding 2 there is no transfer encoding header, and the
// folded charset parameter is the last line.
TEST(MessageBuild, HeaderBlockEndings) {
    struct Case {
        uint32_t encoding;
        std::string lastLine;
    };
    const Case cases[] = {{3, "Content-Transfer-Encoding: quoted-printable"},
                          {4, "Content-Transfer-Encoding: base64"},
                          {2, "\tcharset=\"utf-8\""}};
    for (const Case& c : cases) {
        CSmtpMessage message = SimpleMessage();
        message.TransferEncoding = c.encoding;
        std::string block;
        message.BuildHeaderBlock(block, false);
        EXPECT_THAT(block, ::testing::EndsWith("\r\n" + c.lastLine)) << c.encoding;
        EXPECT_THAT(block, Not(HasSubstr("\r\n\r\n")));
        EXPECT_THAT(block, StartsWith("Message-ID: "));
    }
    CSmtpMessage envelope = SimpleMessage();
    std::string block;
    envelope.BuildHeaderBlock(block, true);
    EXPECT_THAT(block, StartsWith("x-sender: alice@Example.COM\r\n"));

    CSmtpMessage raw;
    raw.raw_Content = "Subject: raw";
    block = "prefix:";
    raw.BuildHeaderBlock(block, false);
    // Like BuildMessage, this call appends to what the text already holds.
    EXPECT_EQ(block, "prefix:Subject: raw");  // no empty line: the whole text
}

// Raw content bypasses the build entirely: no envelope headers although they are asked for, no
// Message-ID drawn from the counter, and nothing added to the header table.
TEST(MessageBuild, RawContentIsTheWholeOutput) {
    CSmtpMessage message = SimpleMessage();
    message.raw_Content = "Subject: mine\r\n\r\nbody\r\n";
    message.SetHeader("X-DK-File", "/nonexistent/settings");
    std::string out;
    EXPECT_TRUE(message.BuildMessage(out, true, false));
    EXPECT_EQ(out, "Subject: mine\r\n\r\nbody\r\n");
    EXPECT_EQ(message.MessageIdCounter, 0);
    EXPECT_EQ(message.GetHeaderValue("Message-ID"), "");
    EXPECT_EQ(message.LastErrorText, "");
}

// The directive's value names the settings file; a file that cannot be read leaves the message
// unsigned, and the build succeeds.
TEST(MessageBuild, SigningDirective) {
    TempDir dir;
    const auto log = dir.path() / "composer.log";
    // Nothing creates this file in the new folder, so reading it fails with error 2, no such file,
    // which is the number at the start of the log line.
    const std::string missing = (dir.path() / "dk.conf").string();
    const std::string readFailure = "2 Failed to read DK file\r\n";
    // All three spellings work as the directive: case is ignored, and so is text after
    // "X-DK-File".
    for (const char* name : {"X-DK-File", "x-dk-file", "X-DK-FileSettings"}) {
        CSmtpMessage message = SimpleMessage();
        message.LogPath = log.string();
        message.SetHeader(name, missing);
        std::string out;
        EXPECT_TRUE(message.BuildMessage(out, false, false)) << name;
        EXPECT_EQ(message.LastErrorText, "");
        // The directive is an instruction to the composer, so neither it nor the path may go out
        // with the message.
        EXPECT_THAT(out, Not(HasSubstr("dk.conf"))) << name;
        EXPECT_THAT(out, ::testing::EndsWith("\r\n\r\nHello Bob.\r\n\r\n"));  // the whole unsigned message
        EXPECT_THAT(out, StartsWith("Message-ID: "));

        std::string queued;
        // With the third argument true the directive is kept as the first line. It is still there
        // because the earlier build took it out of the output but not out of the message.
        EXPECT_TRUE(message.BuildMessage(queued, false, true)) << name;
        EXPECT_THAT(queued, StartsWith(std::string(name) + ": " + missing + "\r\nMessage-ID: "));
    }
    // There is one line per name, though each message was built twice: only the build that acts on
    // the directive tries the file. The log is appended to, so lines from all three messages add
    // up.
    EXPECT_EQ(ReadFile(log), readFailure + readFailure + readFailure);
}

}  // namespace
}  // namespace quillpost::test
