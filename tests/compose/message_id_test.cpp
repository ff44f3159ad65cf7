// Generated Message-IDs: the counter digits, the domain rules, the Outlook shape, caller-given IDs.
#include "compose/smtp_message.h"
#include "platform/system/system_info.h"
#include "tests/compose/message_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <set>

namespace quillpost::test {
namespace {

// Checks the text GenerateMessageId returns by cutting each ID at the "@" and comparing the halves
// with fixed patterns and expected values. Most tests set FromAddr, ComputerName, Mailer or
// MessageIdCounter on a composer, generate once and pass the result to Split. The last test runs
// whole builds instead, to show how a preset MessageID, the header table and the counter affect
// one another.
struct IdParts {
    std::string local;
    std::string domain;
};

// Cuts at the first "@", so a second one stays in the domain. For "<ab@c>" the "@" is at 3: local
// is substr(1, 2) = "ab", domain is substr(4, 1) = "c".
IdParts Split(const std::string& id) {
    EXPECT_GE(id.size(), 3u);
    EXPECT_EQ(id.front(), '<');
    EXPECT_EQ(id.back(), '>');
    const size_t at = id.find('@');
    EXPECT_NE(at, std::string::npos) << id;
    if (at == std::string::npos) return {};
    return {id.substr(1, at - 1), id.substr(at + 1, id.size() - at - 2)};
}

TEST(MessageId, CounterDigitsAndWrap) {
    struct Case {
        int before;
        int after;
        const char* digits;
    };
    // The counter steps before it is printed, as three hex digits, and runs from 0 to 999: 160
    // becomes 161 = 0x0a1, and 999 wraps to 0.
    const Case cases[] = {{0, 1, "001"}, {5, 6, "006"}, {160, 161, "0a1"}, {998, 999, "3e7"}, {999, 0, "000"}};
    for (const Case& c : cases) {
        CSmtpMessage message = Utf8Composer();
        message.FromAddr = "a@x.org";
        message.MessageIdCounter = c.before;
        const IdParts id = Split(message.GenerateMessageId());
        EXPECT_EQ(message.MessageIdCounter, c.after);
        ASSERT_EQ(id.local.size(), 32u);
        EXPECT_THAT(id.local, ::testing::MatchesRegex("[0-9a-f]{32}"));
        EXPECT_EQ(id.local.substr(24, 3), c.digits) << c.before;
    }
}

TEST(MessageId, DomainRules) {
    struct Case {
        const char* fromAddr;
        const char* computerName;
        std::string domain;
    };
    const std::string netbios = NetBiosName();
    std::string escapedNetbios;  // NetBIOS names are letters, digits and "-" in practice
    for (char c : netbios) escapedNetbios += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The address's text after its first "@" is lower-cased and escaped byte by byte, or the whole
    // address when it has no "@". ComputerName counts only when the address is empty or when it
    // starts like "{$VAR_Domain}", and is then copied unchanged. "{$va" is too short for that. The
    // "\x9c" literal is split because "be" would be read as more hex digits.
    const Case cases[] = {
        {"alice@Example.COM", "", "example.com"},
        {"LocalOnly", "", "localonly"},
        {"a@b@C.org", "", "b@c.org"},
        {"a@ex ample+x.Org", "", "ex%20ample%2bx.org"},
        {"a@\xc3\x9c" "ber.de", "", "%c3%9cber.de"},
        {"", "Host.Example", "host.example"},
        {"alice@example.com", "Host.Example", "example.com"},
        {"alice@example.com", "{$VAR_Domain}", "{$VAR_Domain}"},
        {"", "{$vAr x+Y}", "{$vAr x+Y}"},
        {"alice@example.com", "{$va", "example.com"},
        {"", "", escapedNetbios},
    };
    for (const Case& c : cases) {
        CSmtpMessage message = Utf8Composer();
        message.FromAddr = c.fromAddr;
        message.ComputerName = c.computerName;
        const IdParts id = Split(message.GenerateMessageId());
        EXPECT_EQ(id.domain, c.domain) << c.fromAddr << " / " << c.computerName;
        EXPECT_THAT(id.local, ::testing::MatchesRegex("[0-9a-f]{32}"));
    }
}

TEST(MessageId, OutlookShapeCarriesTheFileTime) {
    for (const char* mailer : {"Outlook", "My OUTLOOK tool"}) {
        CSmtpMessage message = Utf8Composer();
        message.FromAddr = "a@x.org";
        message.Mailer = mailer;
        message.MessageIdCounter = 41;
        // The upper 32 bits of a time in 100 ns ticks since 1601. They step about every 429
        // seconds (2^32 / 1e7).
        const auto fileTimeHigh = [] {
            return static_cast<uint32_t>(std::floor(UnixTimeNow() * 1e7 / 4294967296.0 + 116444736000000000.0 / 4294967296.0));
        };
        const uint32_t before = fileTimeHigh();
        const IdParts id = Split(message.GenerateMessageId());
        const uint32_t after = fileTimeHigh();
        ASSERT_EQ(id.local.size(), 30u) << id.local;
        EXPECT_THAT(id.local, ::testing::MatchesRegex("00[0-9a-f]{10}\\$[0-9a-f]{8}\\$00[0-9a-f]{6}"));
        const uint32_t stamp = static_cast<uint32_t>(std::stoul(id.local.substr(4, 8), nullptr, 16));
        // The upper half may step during the call, so either bracketing reading is accepted.
        EXPECT_TRUE(stamp == before || stamp == after) << id.local << " " << before;
        // The last group starts at 22 with "00", which puts the counter at 24 here too: 41 + 1 =
        // 42 = 0x02a.
        EXPECT_EQ(id.local.substr(24, 3), "02a");
        EXPECT_EQ(id.domain, "x.org");
    }
}

TEST(MessageId, SuccessiveIdsDiffer) {
    CSmtpMessage message = Utf8Composer();
    message.FromAddr = "a@x.org";
    std::set<std::string> ids;
    // Fifty calls stay below the counter's wrap at 1000; the set would swallow a repeated ID and
    // end up smaller.
    for (int i = 0; i < 50; ++i) ids.insert(message.GenerateMessageId());
    EXPECT_EQ(ids.size(), 50u);
}

TEST(MessageId, CallerGivenIdIsUsedAsIs) {
    CSmtpMessage message = Utf8Composer();
    message.FromAddr = "a@x.org";
    message.MessageID = "<Given.ID@Somewhere>";
    EXPECT_EQ(HeaderValue(Build(message), "Message-ID"), "<Given.ID@Somewhere>");
    EXPECT_EQ(message.MessageIdCounter, 0);
    EXPECT_EQ(message.GetHeaderValue("Message-ID"), "<Given.ID@Somewhere>");

    // With the field empty again the next build generates an ID, replaces the table's old entry
    // and moves the counter from 0 to 1.
    message.MessageID.clear();
    const std::string generated = HeaderValue(Build(message), "Message-ID").value_or("");
    EXPECT_EQ(message.GetHeaderValue("Message-ID"), generated);
    EXPECT_EQ(Split(generated).domain, "x.org");
    EXPECT_EQ(message.MessageIdCounter, 1);
}

}  // namespace
}  // namespace quillpost::test
