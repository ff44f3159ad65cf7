// The recipient and header members through IMail: what AddRecipient and AddRecipientEx add to
// which list, the recipient listings, the header table, and what Reset empties.
#include "tests/mail/mail_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reduces recipients to pairs of name and address, which the matchers can compare with plain
// expected values and print when they differ.
std::vector<std::pair<std::string, std::string>> Entries(const std::vector<Recipient>& list) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Recipient& r : list) entries.emplace_back(r.name, r.address);
    return entries;
}

TEST(MailRecipients, AddRecipientSplitsChecksAndChoosesTheList) {
    const std::string long251(251, 'n');
    // A null list marks a refused entry. The name is split out of the address when none is given,
    // and white space around an address is trimmed. Flags 1 and 2 choose Cc and Bcc, while 0, 7
    // and -1 all fall to To. An address of 250 characters is accepted and one of 251 refused; a
    // name of 251 is refused as well.
    struct Case {
        std::string name;
        std::string address;
        int32_t flags;
        int32_t result;
        std::vector<Recipient> CSmtpMessage::*list;
        std::pair<std::string, std::string> entry;
    } cases[] = {
        {"", "Bob Smith <bob@y.test>", 0, 0, &CSmtpMessage::ToList, {"Bob Smith", "bob@y.test"}},
        {"", "bob@y.test", 1, 0, &CSmtpMessage::CcList, {"", "bob@y.test"}},
        {"Given", "  bob@y.test ", 2, 0, &CSmtpMessage::BccList, {"Given", "bob@y.test"}},
        {"Seven", "s@y.test", 7, 0, &CSmtpMessage::ToList, {"Seven", "s@y.test"}},
        {"", "<angle@y.test>", -1, 0, &CSmtpMessage::ToList, {"", "angle@y.test"}},
        {"Nobody", "", 0, 1, nullptr, {}},
        {"", " \t ", 0, 1, nullptr, {}},
        {long251, "bob@y.test", 0, 1, nullptr, {}},
        {"", std::string(250, 'a'), 0, 0, &CSmtpMessage::ToList, {"", std::string(250, 'a')}},
        {"", std::string(251, 'a'), 0, 1, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "|" + c.address);
        auto mail = NewMail();
        EXPECT_EQ(AddTo(mail, c.name, c.address, c.flags), c.result);
        CSmtpMessage& composer = mail->Composer();
        // Goes through all three lists, so an entry that lands in a second list is caught too. For
        // a refused entry no list equals the null pointer, and all three must be empty.
        for (auto list : {&CSmtpMessage::ToList, &CSmtpMessage::CcList, &CSmtpMessage::BccList}) {
            if (list == c.list) {
                EXPECT_THAT(Entries(composer.*list), ElementsAre(c.entry));
            } else {
                EXPECT_THAT(composer.*list, IsEmpty());
            }
        }
    }
}

TEST(MailRecipients, AddRecipientExCountsTheEntriesOfAList) {
    auto mail = NewMail();
    int32_t added = -1;
    // Both the semicolon and the comma separate entries, but the comma inside the quoted name does
    // not, so the count is 3 and not 4.
    const Bstr list = MakeBstr("a@y.test; \"Doe, John\" <john@y.test>,c@y.test");
    EXPECT_EQ(mail->AddRecipientEx(list.get(), 1, &added), S_OK);
    EXPECT_EQ(added, 3);
    EXPECT_THAT(Entries(mail->Composer().CcList),
                ElementsAre(std::pair<std::string, std::string>{"", "a@y.test"},
                            std::pair<std::string, std::string>{"Doe, John", "john@y.test"},
                            std::pair<std::string, std::string>{"", "c@y.test"}));
    // A null list is no error. The count still holds 3 from the call before, so reading 0 proves
    // that the call wrote it.
    EXPECT_EQ(mail->AddRecipientEx(nullptr, 0, &added), S_OK);
    EXPECT_EQ(added, 0);
    EXPECT_THAT(mail->Composer().ToList, IsEmpty());
}

TEST(MailRecipients, ListingsAndClearing) {
    auto mail = NewMail();
    EXPECT_EQ(Read(mail, &IMail::GetAllRecipients), "");
    AddTo(mail, "To One", "to@y.test");
    AddTo(mail, "", "cc@y.test", 1);
    AddTo(mail, "", "bcc@y.test", 2);
    // The order is To, Cc, Bcc whatever the order of adding, and each address is followed by a
    // semicolon, the last one included.
    EXPECT_EQ(Read(mail, &IMail::GetAllRecipients), "to@y.test;cc@y.test;bcc@y.test;");
    // With this flag GetAllRecipients leaves out the Cc address and still lists the Bcc one.
    Write(mail, &IMail::put_SpecialFlags, 0x20);
    EXPECT_EQ(Read(mail, &IMail::GetAllRecipients), "to@y.test;bcc@y.test;");

    // Recipients keeps Cc whatever the flags say.
    Variant all;
    ASSERT_EQ(mail->get_Recipients(&all), S_OK);
    ASSERT_EQ(all.vt, VT_ARRAY | VT_VARIANT);
    int32_t lower = -1, upper = -1;
    SafeArrayGetLBound(all.parray, 1, &lower);
    SafeArrayGetUBound(all.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    std::vector<std::string> addresses;
    // The upper bound is the last valid index, not a count, so the loop includes it. Three
    // recipients give the bounds 0 and 2.
    for (int32_t i = lower; i <= upper; ++i) {
        // SafeArrayGetElement copies the element out, so each turn has a Variant of its own to
        // receive the copy.
        Variant element;
        ASSERT_EQ(SafeArrayGetElement(all.parray, &i, &element), S_OK);
        ASSERT_EQ(element.vt, VT_BSTR);
        addresses.push_back(Utf8(element.bstrVal));
    }
    EXPECT_THAT(addresses, ElementsAre("to@y.test", "cc@y.test", "bcc@y.test"));

    EXPECT_EQ(mail->ClearRecipient(), S_OK);
    EXPECT_EQ(Read(mail, &IMail::GetAllRecipients), "");
    Variant none;
    ASSERT_EQ(mail->get_Recipients(&none), S_OK);
    ASSERT_EQ(none.vt, VT_ARRAY | VT_VARIANT);
    // Starts at 0 so that -1 can only come from the call. An array that starts at 0 and has no
    // elements ends at 0 + 0 - 1 = -1. Callers thus get an empty array, not an empty Variant, and
    // can loop over it without a special case.
    int32_t noneUpper = 0;
    SafeArrayGetUBound(none.parray, 1, &noneUpper);
    EXPECT_EQ(noneUpper, -1);  // zero elements
}

// Copies the composer's header table in its stored order, which the exact comparisons below depend
// on.
std::vector<std::pair<std::string, std::string>> Headers(const ComPtr<TestMail>& mail) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& entry : mail->Composer().Headers) headers.emplace_back(entry.name, entry.value);
    return headers;
}

TEST(MailHeaders, AddHeaderReplacesAndClearHeaderExRemovesOneName) {
    auto mail = NewMail();
    int32_t result = -1;
    // A missing value, a missing name and a name of 251 characters are each refused through the
    // result while the HRESULT stays S_OK, and none of them leaves an entry in the table.
    EXPECT_EQ(mail->AddHeader(MakeBstr("X-Tag").get(), nullptr, &result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(mail->AddHeader(nullptr, MakeBstr("v").get(), &result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(mail->AddHeader(MakeBstr(std::string(251, 'h')).get(), MakeBstr("v").get(), &result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_THAT(Headers(mail), IsEmpty());

    for (const auto& [name, value] : {std::pair{"X-Tag", "first"}, {"X-Other", "o"}, {"x-tag", "lower"}, {"X-Tag", "second"}}) {
        EXPECT_EQ(mail->AddHeader(MakeBstr(name).get(), MakeBstr(value).get(), &result), S_OK);
        EXPECT_EQ(result, 0);
    }
    using Pair = std::pair<std::string, std::string>;
    // The second X-Tag removed the first and went to the end of the table. The lower-case x-tag
    // stayed, so names are matched here with regard to case, and ClearHeaderEx below follows the
    // same rule.
    EXPECT_THAT(Headers(mail), ElementsAre(Pair{"X-Other", "o"}, Pair{"x-tag", "lower"}, Pair{"X-Tag", "second"}));

    EXPECT_EQ(mail->ClearHeaderEx(MakeBstr("X-Tag").get()), S_OK);
    EXPECT_EQ(mail->ClearHeaderEx(nullptr), S_OK);
    EXPECT_THAT(Headers(mail), ElementsAre(Pair{"X-Other", "o"}, Pair{"x-tag", "lower"}));
    // Building the headers writes the caller's fields first, in table order. It also adds fields
    // to the table itself, which is why the table holds more than two entries afterwards.
    const std::string headers = Read(mail, &IMail::GetEmailHeaders);
    EXPECT_THAT(headers, ::testing::StartsWith("X-Other: o\r\nx-tag: lower\r\n"));
    EXPECT_THAT(headers, ::testing::Not(::testing::HasSubstr("second")));
    // ClearHeader also drops what the build left in the table.
    EXPECT_GT(Headers(mail).size(), 2u);
    EXPECT_EQ(mail->ClearHeader(), S_OK);
    EXPECT_THAT(Headers(mail), IsEmpty());
}

TEST(MailReset, EmptiesTheContentAndKeepsTheSettings) {
    auto mail = NewMail();
    // The setter splits this into a name and an address, and both parts must survive Reset as
    // separate properties.
    Write(mail, &IMail::put_FromAddr, "Alice <alice@x.test>");
    Write(mail, &IMail::put_Charset, "iso-8859-2");
    Write(mail, &IMail::put_ServerAddr, "127.0.0.1");
    Write(mail, &IMail::put_Subject, "s");
    Write(mail, &IMail::put_BodyText, "b");
    Write(mail, &IMail::put_AltBody, "a");
    // Filled alongside the ordinary body so that Reset has to clear it as well. The test looks at
    // it through the composer.
    Write(mail, &IMail::put_raw_Content, "X: y\r\n\r\nz");
    AddTo(mail, "", "to@y.test");
    AddTo(mail, "", "cc@y.test", 1);
    AddTo(mail, "", "bcc@y.test", 2);
    int32_t result = -1;
    mail->AddHeader(MakeBstr("X-Tag").get(), MakeBstr("v").get(), &result);

    EXPECT_EQ(mail->Reset(), S_OK);
    EXPECT_EQ(Read(mail, &IMail::GetAllRecipients), "");
    EXPECT_EQ(Read(mail, &IMail::get_Subject), "");
    EXPECT_EQ(Read(mail, &IMail::get_BodyText), "");
    EXPECT_EQ(Read(mail, &IMail::get_AltBody), "");
    EXPECT_EQ(mail->Composer().raw_Content, "");
    EXPECT_THAT(Headers(mail), IsEmpty());
    // From here on the sender, the charset and the server must be unchanged, so one object can
    // send a series of messages without being set up again.
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "alice@x.test");
    EXPECT_EQ(Read(mail, &IMail::get_From), "Alice");
    EXPECT_EQ(Read(mail, &IMail::get_Charset), "iso-8859-2");
    EXPECT_EQ(Read(mail, &IMail::get_ServerAddr), "127.0.0.1");
}

}  // namespace
}  // namespace quillpost::test
