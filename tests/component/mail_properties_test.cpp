// The Mail object's properties through late binding only (GetIDsOfNames + Invoke): dispatch ids,
// initial values, and what each write accessor stores, ignores, cuts, trims or maps, read back.
#include "tests/component/late_bound.h"
#include "tests/test_support.h"

#include <quillpost/quillpost.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Writes properties of a fresh Mail object by name and compares what reads back, as text from
// Describe that holds both the type and the value. Two tables check the ids and the initial
// values; a third lists short scripts of writes and calls, each followed by one read, which a
// single parameterized test plays in order. The last tests look at a method's result and at the
// composed message, where a property's effect cannot be read back. Each test or script gets its
// own object, so no write can leak into another.
LateBound NewMail() {
    ComPtr<IDispatch> object;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns one.
    EXPECT_EQ(CreateObject("Mail", object.Out()), S_OK);
    return LateBound(object);
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(MailDispatchIds, NamesMapToTheirIds) {
    // Late-bound clients may keep these numbers, and the dispatch tests call members by them, for
    // example 26 for SendMail and 10 for Subject. An id must therefore stay with its name; the
    // gaps, such as 7, are part of the numbering and must not be closed up.
    const std::pair<std::u16string_view, DISPID> expected[] = {
        {u"BodyFormat", 1}, {u"BodyText", 2}, {u"Charset", 3}, {u"From", 4}, {u"FromAddr", 5}, {u"LogFileName", 6},
        {u"ServerAddr", 8}, {u"ServerPort", 9}, {u"Subject", 10}, {u"ReplyTo", 11}, {u"Priority", 12},
        {u"Timeout", 13}, {u"UserName", 14}, {u"Password", 15}, {u"Version", 16}, {u"Asynchronous", 17},
        {u"AltBody", 18}, {u"AddRecipient", 20}, {u"ClearRecipient", 22}, {u"Reset", 25}, {u"SendMail", 26},
        {u"SaveMail", 31}, {u"AddHeader", 32}, {u"ClearHeader", 33}, {u"Terminate", 34}, {u"GetLastError", 35},
        {u"GetLastErrDescription", 36}, {u"Anonymous", 37}, {u"SetMailer", 38}, {u"KeepConnection", 39},
        {u"TransferEncoding", 41}, {u"GetEmailServer", 42}, {u"AddRecipientEx", 43}, {u"ComputerName", 45}, {u"BodyFormatEx", 46},
        {u"HeaderEncoding", 47}, {u"TestEmailAddr", 49}, {u"GetAllEmailServers", 50}, {u"GetEmailContent", 51}, {u"GetEmailHeaders", 52},
        {u"GetAllRecipients", 53}, {u"GetSenderAddr", 54}, {u"TryAllSmtpServers", 55}, {u"RawModeEnable", 58},
        {u"WrapEmailAddr", 59}, {u"DeliveryNotification", 60}, {u"_Idle", 61}, {u"SSL_init", 62},
        {u"SSL_ignorecerterror", 63}, {u"SSL_starttls", 64}, {u"SSL_uninit", 65}, {u"SSL_enabled", 66},
        {u"raw_Content", 67}, {u"LogLevel", 68}, {u"WriteLog", 71}, {u"ReturnPath", 72}, {u"LocalIP", 73},
        {u"AuthType", 76}, {u"SpecialFlags", 77}, {u"DisplayTo", 78}, {u"Date", 79}, {u"MessageID", 80},
        {u"NoWrapBody", 84}, {u"EncryptionAlgorithm", 85}, {u"ClearHeaderEx", 86}, {u"GetEmailChunk", 87},
        {u"SocksProxyServer", 89}, {u"SocksProxyUser", 90}, {u"SocksProxyPassword", 91}, {u"SocksProxyPort", 92},
        {u"ProxyProtocol", 93}, {u"DK_PublicKey", 94}, {u"ReadReceipt", 96}, {u"Recipients", 98},
    };
    const LateBound mail = NewMail();
    for (const auto& [name, id] : expected) {
        // The name is UTF-16, so it is converted to UTF-8 for the failure message, which would
        // otherwise not show which row failed.
        EXPECT_EQ(mail.IdOf(name), id) << Utf8(Bstr(name).get());
    }
}

// A property and the Describe text expected on a new object. The text starts with the variant
// type, so a number returned as a string fails even if its digits match: "I4 25" is not "BSTR
// \"25\"".
struct InitialCase {
    std::u16string_view name;
    std::string expected;
};

TEST(MailProperties, InitialValues) {
    // Scripts that never set a property depend on these defaults, so changing one changes the
    // message or the connection they get. An unset text property reads as an empty BSTR and an
    // unset date as DATE 0, while AuthType starts at -1 and the on/off settings read as I4 0 or 1,
    // apart from ReadReceipt, which is a BOOL.
    const InitialCase cases[] = {
        {u"BodyFormat", "I4 0"}, {u"BodyText", "BSTR \"\""}, {u"Charset", "BSTR \"utf-8\""}, {u"From", "BSTR \"\""},
        {u"FromAddr", "BSTR \"\""}, {u"LogFileName", "BSTR \"\""}, {u"ServerAddr", "BSTR \"\""},
        {u"ServerPort", "I4 25"}, {u"Subject", "BSTR \"\""}, {u"ReplyTo", "BSTR \"\""}, {u"Priority", "I4 3"},
        {u"Timeout", "I4 60"}, {u"UserName", "BSTR \"\""}, {u"Password", "BSTR \"\""},
        {u"Version", "BSTR \"Quillpost ActiveX Object V5.0.0.1\""}, {u"Asynchronous", "I4 0"},
        {u"AltBody", "BSTR \"\""}, {u"Anonymous", "I4 0"}, {u"KeepConnection", "I4 0"},
        {u"TransferEncoding", "I4 3"}, {u"ComputerName", "BSTR \"\""}, {u"BodyFormatEx", "BSTR \"\""},
        {u"HeaderEncoding", "I4 1"}, {u"TryAllSmtpServers", "I4 1"}, {u"RawModeEnable", "I4 0"},
        {u"WrapEmailAddr", "I4 1"}, {u"DeliveryNotification", "I4 0"}, {u"_Idle", "I4 1"},
        {u"SSL_ignorecerterror", "I4 0"}, {u"SSL_starttls", "I4 1"}, {u"SSL_enabled", "I4 0"},
        {u"LogLevel", "I4 1"}, {u"ReturnPath", "BSTR \"\""}, {u"LocalIP", "BSTR \"\""}, {u"AuthType", "I4 -1"},
        {u"SpecialFlags", "I4 1"}, {u"DisplayTo", "BSTR \"\""}, {u"Date", "DATE 0"}, {u"MessageID", "BSTR \"\""},
        {u"NoWrapBody", "I4 0"}, {u"EncryptionAlgorithm", "I4 5"}, {u"SocksProxyServer", "BSTR \"\""},
        {u"SocksProxyUser", "BSTR \"\""}, {u"SocksProxyPassword", "BSTR \"\""}, {u"SocksProxyPort", "I4 1080"},
        {u"ProxyProtocol", "I4 1"}, {u"DK_PublicKey", "BSTR \"\""}, {u"ReadReceipt", "BOOL 0"},
    };
    // One object serves all the reads, so reading a property must not disturb those that follow.
    const LateBound mail = NewMail();
    for (const auto& [name, expected] : cases) {
        const CallOutcome read = mail.Get(name);
        // EXPECT lets the loop go on after a mismatch, so one run reports every wrong default.
        EXPECT_EQ(read.hr, S_OK) << Utf8(Bstr(name).get());
        EXPECT_EQ(Describe(read.result), expected) << Utf8(Bstr(name).get());
    }
}

// One write (a value) or one method call (no value).
struct Step {
    std::u16string_view name;
    // Empty means a method call. A null BSTR from NullText() is still a value and so still a
    // write, which is how the rows for null text are told apart from calls.
    std::optional<Variant> value;
};
// Only builds a Step; nothing reaches the object until ReadBack plays it. It shares its name with
// LateBound::Put so that a row reads like the calls it stands for.
Step Put(std::u16string_view name, Variant value) { return {name, std::move(value)}; }
// The step carries no arguments, so only methods that can be called without any fit in a row.
Step Call(std::u16string_view name) { return {name, std::nullopt}; }

// A script for one object and a single read at its end. A first write usually puts in a value
// other than the default, so that an ignored second write can be told from a reset: AuthType 2 and
// then 5 must read 2, where a reset would give -1.
struct PropertyCase {
    std::string label;
    std::vector<Step> steps;
    // Often not the property written, because some writes spill over: ServerAddr
    // "smtp.example.test 587" is read through ServerPort as 587, and From with a name and address
    // is read through FromAddr.
    std::u16string_view read;
    // In the form of Describe, which keeps line breaks as they are: a body written as "a\nb\rc" is
    // expected with a real CR LF in both places.
    std::string expected;
};

// Prints the label in place of the raw bytes of the struct, so a failing row can be found by its
// text.
void PrintTo(const PropertyCase& c, std::ostream* out) { *out << c.label; }

class MailPropertyWrites : public ::testing::TestWithParam<PropertyCase> {};

// Plays the steps on a new object and reads one property. A row with several writes tests the
// state they leave together, so the order of the steps matters.
TEST_P(MailPropertyWrites, ReadBack) {
    const LateBound mail = NewMail();
    for (const Step& step : GetParam().steps) {
        // A step with a value becomes a property put, one without becomes a method call with no
        // arguments.
        const CallOutcome outcome = step.value ? mail.Put(step.name, *step.value) : mail.Call(step.name);
        // Every step must succeed, even one whose value the object drops: AuthType 5 returns S_OK
        // and changes nothing. An accessor changed to report an error for such values would fail
        // here, before the read. The assertion is fatal because a later read means nothing once a
        // step has failed.
        ASSERT_EQ(outcome.hr, S_OK) << Utf8(Bstr(step.name).get());
    }
    const CallOutcome read = mail.Get(GetParam().read);
    // Checked first, so that a failed read is reported as such and not as a wrong value.
    ASSERT_EQ(read.hr, S_OK);
    EXPECT_EQ(Describe(read.result), GetParam().expected);
}

// One over the 250 limit that several text properties share, but they treat it differently:
// ServerAddr, DisplayTo and LogFileName keep their old value, while UserName and ReturnPath read
// empty. ReplyTo and SocksProxyServer cut longer text to 250 instead.
const std::string k251 = Repeat('a', 251);
// The longest DisplayTo that is stored; together with k251 it fixes the limit from both sides.
const std::string k250 = Repeat('a', 250);

// Out-of-range values are handled per property: Timeout -30 becomes 30 but 0 is ignored,
// TransferEncoding 0 or 9 becomes 4, Priority 7 becomes 3. An unknown Charset of 50 bytes turns
// into utf-8, one of 51 is ignored. Null text empties Subject but leaves BodyText and From alone.
// SSL_init depends on the port already set: 2525 moves to 465 with SSL_starttls 0, whereas 587
// stays and gets 1. Setting the port to 25 afterwards keeps the mode at 0. ReadReceipt takes
// VARIANT_TRUE, which is -1, and reads false after a raw 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, MailPropertyWrites,
    ::testing::Values(
        PropertyCase{"BodyFormat non-zero stores 1", {Put(u"BodyFormat", Long(-7))}, u"BodyFormat", "I4 1"},
        PropertyCase{"BodyText line breaks become CR LF", {Put(u"BodyText", Text("a\nb\rc"))}, u"BodyText", "BSTR \"a\r\nb\r\nc\""},
        PropertyCase{"BodyText null keeps the body", {Put(u"BodyText", Text("kept")), Put(u"BodyText", NullText())}, u"BodyText", "BSTR \"kept\""},
        PropertyCase{"AltBody null keeps", {Put(u"AltBody", Text("alt")), Put(u"AltBody", NullText())}, u"AltBody", "BSTR \"alt\""},
        PropertyCase{"Subject null empties", {Put(u"Subject", Text("x")), Put(u"Subject", NullText())}, u"Subject", "BSTR \"\""},
        PropertyCase{"Subject empty empties", {Put(u"Subject", Text("x")), Put(u"Subject", Text(""))}, u"Subject", "BSTR \"\""},
        PropertyCase{"Charset UNICODE reads utf-8", {Put(u"Charset", Text("iso-8859-1")), Put(u"Charset", Text("UNICODE"))}, u"Charset", "BSTR \"utf-8\""},
        PropertyCase{"Charset of 51 bytes ignored", {Put(u"Charset", Text("iso-8859-2")), Put(u"Charset", Text(Repeat('c', 51)))}, u"Charset", "BSTR \"iso-8859-2\""},
        PropertyCase{"Charset unknown of 50 bytes taken as utf-8", {Put(u"Charset", Text("iso-8859-2")), Put(u"Charset", Text(Repeat('c', 50)))}, u"Charset", "BSTR \"utf-8\""},
        PropertyCase{"Charset null ignored", {Put(u"Charset", Text("windows-1252")), Put(u"Charset", NullText())}, u"Charset", "BSTR \"windows-1252\""},
        PropertyCase{"Charset empty ignored", {Put(u"Charset", Text("windows-1252")), Put(u"Charset", Text(""))}, u"Charset", "BSTR \"windows-1252\""},
        PropertyCase{"TransferEncoding 0 stores 4", {Put(u"TransferEncoding", Long(0))}, u"TransferEncoding", "I4 4"},
        PropertyCase{"TransferEncoding 9 stores 4", {Put(u"TransferEncoding", Long(9))}, u"TransferEncoding", "I4 4"},
        PropertyCase{"TransferEncoding 2 stored", {Put(u"TransferEncoding", Long(2))}, u"TransferEncoding", "I4 2"},
        PropertyCase{"HeaderEncoding -1 ignored", {Put(u"HeaderEncoding", Long(2)), Put(u"HeaderEncoding", Long(-1))}, u"HeaderEncoding", "I4 2"},
        PropertyCase{"HeaderEncoding 0 stored", {Put(u"HeaderEncoding", Long(0))}, u"HeaderEncoding", "I4 0"},
        PropertyCase{"Priority 7 stores 3", {Put(u"Priority", Long(5)), Put(u"Priority", Long(7))}, u"Priority", "I4 3"},
        PropertyCase{"Priority 1 stored", {Put(u"Priority", Long(1))}, u"Priority", "I4 1"},
        PropertyCase{"Timeout -30 reads 30", {Put(u"Timeout", Long(-30))}, u"Timeout", "I4 30"},
        PropertyCase{"Timeout 0 ignored", {Put(u"Timeout", Long(45)), Put(u"Timeout", Long(0))}, u"Timeout", "I4 45"},
        PropertyCase{"Timeout from text", {Put(u"Timeout", Text("12"))}, u"Timeout", "I4 12"},
        PropertyCase{"ServerAddr with a port: the host", {Put(u"ServerAddr", Text(" smtp.example.test 587 "))}, u"ServerAddr", "BSTR \"smtp.example.test\""},
        PropertyCase{"ServerAddr with a port: the port", {Put(u"ServerAddr", Text("smtp.example.test 587"))}, u"ServerPort", "I4 587"},
        PropertyCase{"ServerAddr with port 0 keeps the port", {Put(u"ServerPort", Long(2525)), Put(u"ServerAddr", Text("smtp.example.test 0"))}, u"ServerPort", "I4 2525"},
        PropertyCase{"ServerAddr list is kept", {Put(u"ServerAddr", Text("\t127.0.0.1;localhost\r\n"))}, u"ServerAddr", "BSTR \"127.0.0.1;localhost\""},
        PropertyCase{"ServerAddr null empties", {Put(u"ServerAddr", Text("h")), Put(u"ServerAddr", NullText())}, u"ServerAddr", "BSTR \"\""},
        PropertyCase{"ServerAddr of 251 bytes: no change", {Put(u"ServerAddr", Text("h")), Put(u"ServerAddr", Text(k251))}, u"ServerAddr", "BSTR \"h\""},
        PropertyCase{"ServerPort any value", {Put(u"ServerPort", Long(-4))}, u"ServerPort", "I4 -4"},
        PropertyCase{"AuthType 5 ignored", {Put(u"AuthType", Long(2)), Put(u"AuthType", Long(5))}, u"AuthType", "I4 2"},
        PropertyCase{"AuthType -1 stored", {Put(u"AuthType", Long(3)), Put(u"AuthType", Long(-1))}, u"AuthType", "I4 -1"},
        PropertyCase{"ProxyProtocol 3 ignored", {Put(u"ProxyProtocol", Long(3))}, u"ProxyProtocol", "I4 1"},
        PropertyCase{"ProxyProtocol -1 ignored", {Put(u"ProxyProtocol", Long(2)), Put(u"ProxyProtocol", Long(-1))}, u"ProxyProtocol", "I4 2"},
        PropertyCase{"SocksProxyPort 0 ignored", {Put(u"SocksProxyPort", Long(0))}, u"SocksProxyPort", "I4 1080"},
        PropertyCase{"SocksProxyServer cut to 250", {Put(u"SocksProxyServer", Text(Repeat('s', 300)))}, u"SocksProxyServer", "BSTR \"" + Repeat('s', 250) + "\""},
        PropertyCase{"SocksProxyUser null empties", {Put(u"SocksProxyUser", Text("u")), Put(u"SocksProxyUser", NullText())}, u"SocksProxyUser", "BSTR \"\""},
        PropertyCase{"ReturnPath of 251 characters reads empty", {Put(u"ReturnPath", Text("a@b.test")), Put(u"ReturnPath", Text(k251))}, u"ReturnPath", "BSTR \"\""},
        PropertyCase{"ReturnPath keeps the address only", {Put(u"ReturnPath", Text("Bounces <bounce@example.test>"))}, u"ReturnPath", "BSTR \"bounce@example.test\""},
        PropertyCase{"From in angle brackets: From", {Put(u"From", Text("<ada@example.test>"))}, u"From", "BSTR \"ada@example.test\""},
        PropertyCase{"From in angle brackets: FromAddr", {Put(u"From", Text("<ada@example.test>"))}, u"FromAddr", "BSTR \"ada@example.test\""},
        PropertyCase{"From name and address: From", {Put(u"From", Text("\"Ada L\" <ada@example.test>"))}, u"From", "BSTR \"Ada L\""},
        PropertyCase{"second From keeps FromAddr", {Put(u"From", Text("Ada <ada@example.test>")), Put(u"From", Text("Bob <bob@example.test>"))}, u"FromAddr", "BSTR \"ada@example.test\""},
        PropertyCase{"second From takes the name", {Put(u"From", Text("Ada <ada@example.test>")), Put(u"From", Text("Bob <bob@example.test>"))}, u"From", "BSTR \"Bob\""},
        PropertyCase{"From null: no change", {Put(u"From", Text("Ada")), Put(u"From", NullText())}, u"From", "BSTR \"Ada\""},
        PropertyCase{"bare FromAddr leaves From", {Put(u"From", Text("Ada")), Put(u"FromAddr", Text("ada@example.test"))}, u"From", "BSTR \"Ada\""},
        PropertyCase{"FromAddr with a name sets From", {Put(u"From", Text("Ada")), Put(u"FromAddr", Text("Grace <grace@example.test>"))}, u"From", "BSTR \"Grace\""},
        PropertyCase{"FromAddr replaces FromAddr", {Put(u"FromAddr", Text("a@example.test")), Put(u"FromAddr", Text("Grace <grace@example.test>"))}, u"FromAddr", "BSTR \"grace@example.test\""},
        PropertyCase{"ReplyTo trimmed", {Put(u"ReplyTo", Text(" \treply@example.test \r\n"))}, u"ReplyTo", "BSTR \"reply@example.test\""},
        PropertyCase{"ReplyTo cut to 250 bytes", {Put(u"ReplyTo", Text(Repeat('r', 260)))}, u"ReplyTo", "BSTR \"" + Repeat('r', 250) + "\""},
        PropertyCase{"DisplayTo of 251 characters: no change", {Put(u"DisplayTo", Text("list")), Put(u"DisplayTo", Text(k251))}, u"DisplayTo", "BSTR \"list\""},
        PropertyCase{"DisplayTo of 250 characters stored", {Put(u"DisplayTo", Text(k250))}, u"DisplayTo", "BSTR \"" + k250 + "\""},
        PropertyCase{"ComputerName of 129 characters: no change", {Put(u"ComputerName", Text("host")), Put(u"ComputerName", Text(Repeat('h', 129)))}, u"ComputerName", "BSTR \"host\""},
        PropertyCase{"BodyFormatEx of 129 characters: no change", {Put(u"BodyFormatEx", Text("text/enriched")), Put(u"BodyFormatEx", Text(Repeat('t', 129)))}, u"BodyFormatEx", "BSTR \"text/enriched\""},
        PropertyCase{"UserName of 251 bytes reads empty", {Put(u"UserName", Text("alice")), Put(u"UserName", Text(k251))}, u"UserName", "BSTR \"\""},
        PropertyCase{"Password stored", {Put(u"Password", Text("s3cret"))}, u"Password", "BSTR \"s3cret\""},
        PropertyCase{"LocalIP null empties", {Put(u"LocalIP", Text("127.0.0.1")), Put(u"LocalIP", NullText())}, u"LocalIP", "BSTR \"\""},
        PropertyCase{"LogFileName in UTF-8", {Put(u"LogFileName", Text("/tmp/Grüße ✉.log"))}, u"LogFileName", "BSTR \"/tmp/Grüße ✉.log\""},
        PropertyCase{"LogFileName of 251 bytes: no change", {Put(u"LogFileName", Text("/tmp/a.log")), Put(u"LogFileName", Text(k251))}, u"LogFileName", "BSTR \"/tmp/a.log\""},
        PropertyCase{"LogLevel stored unchanged", {Put(u"LogLevel", Long(-5))}, u"LogLevel", "I4 -5"},
        PropertyCase{"Anonymous 2 stores 0", {Put(u"Anonymous", Long(1)), Put(u"Anonymous", Long(2))}, u"Anonymous", "I4 0"},
        PropertyCase{"KeepConnection non-zero stores 1", {Put(u"KeepConnection", Long(-2))}, u"KeepConnection", "I4 1"},
        PropertyCase{"TryAllSmtpServers negative stores 0", {Put(u"TryAllSmtpServers", Long(-3))}, u"TryAllSmtpServers", "I4 0"},
        PropertyCase{"Asynchronous non-zero stores 1", {Put(u"Asynchronous", Long(9))}, u"Asynchronous", "I4 1"},
        PropertyCase{"RawModeEnable 2 stores 1", {Put(u"RawModeEnable", Long(2))}, u"RawModeEnable", "I4 1"},
        PropertyCase{"WrapEmailAddr 0 stored", {Put(u"WrapEmailAddr", Long(0))}, u"WrapEmailAddr", "I4 0"},
        PropertyCase{"NoWrapBody 3 stores 1", {Put(u"NoWrapBody", Long(3))}, u"NoWrapBody", "I4 1"},
        PropertyCase{"DeliveryNotification stored", {Put(u"DeliveryNotification", Long(0x16))}, u"DeliveryNotification", "I4 22"},
        PropertyCase{"SpecialFlags stored", {Put(u"SpecialFlags", Long(0x220))}, u"SpecialFlags", "I4 544"},
        PropertyCase{"EncryptionAlgorithm 7 stores 0", {Put(u"EncryptionAlgorithm", Long(3)), Put(u"EncryptionAlgorithm", Long(7))}, u"EncryptionAlgorithm", "I4 0"},
        PropertyCase{"ReadReceipt true", {Put(u"ReadReceipt", Bool(VARIANT_TRUE))}, u"ReadReceipt", "BOOL -1"},
        PropertyCase{"ReadReceipt 1 reads false", {Put(u"ReadReceipt", Bool(1))}, u"ReadReceipt", "BOOL 0"},
        PropertyCase{"Date of 1.0 or more stored", {Put(u"Date", Date(46000.25))}, u"Date", "DATE 46000.25"},
        PropertyCase{"Date below 1.0 ignored", {Put(u"Date", Date(46000.5)), Put(u"Date", Date(0.5))}, u"Date", "DATE 46000.5"},
        PropertyCase{"MessageID reads the built one", {Put(u"MessageID", Text("<id1@quillpost.test>")), Call(u"GetEmailContent")}, u"MessageID", "BSTR \"<id1@quillpost.test>\""},
        PropertyCase{"raw_Content passes through", {Put(u"raw_Content", Text("Subject: raw\r\n\r\nbody\r\n"))}, u"raw_Content", "BSTR \"Subject: raw\r\n\r\nbody\r\n\""},
        PropertyCase{"SSL_init on 2525 moves to 465", {Put(u"ServerPort", Long(2525)), Call(u"SSL_init")}, u"ServerPort", "I4 465"},
        PropertyCase{"SSL_init on 2525: TLS from the first byte", {Put(u"ServerPort", Long(2525)), Call(u"SSL_init")}, u"SSL_starttls", "I4 0"},
        PropertyCase{"SSL_init on 587 keeps the port", {Put(u"ServerPort", Long(587)), Call(u"SSL_init")}, u"ServerPort", "I4 587"},
        PropertyCase{"SSL_init on 587: STARTTLS", {Put(u"ServerPort", Long(587)), Put(u"SSL_starttls", Long(0)), Call(u"SSL_init")}, u"SSL_starttls", "I4 1"},
        PropertyCase{"SSL_init enables", {Call(u"SSL_init")}, u"SSL_enabled", "I4 1"},
        PropertyCase{"SSL_uninit disables", {Call(u"SSL_init"), Call(u"SSL_uninit")}, u"SSL_enabled", "I4 0"},
        PropertyCase{"port after SSL_init keeps the mode", {Put(u"ServerPort", Long(2525)), Call(u"SSL_init"), Put(u"ServerPort", Long(25))}, u"SSL_starttls", "I4 0"},
        PropertyCase{"SSL_ignorecerterror 5 stores 1", {Put(u"SSL_ignorecerterror", Long(5))}, u"SSL_ignorecerterror", "I4 1"}));

// The rows above check only the HRESULT of a method step, so the value SSL_init itself returns is
// checked here: 0, as a 32-bit integer.
TEST(MailProperties, SslInitResultIsZero) {
    const LateBound mail = NewMail();
    const CallOutcome init = mail.Call(u"SSL_init");
    EXPECT_EQ(init.hr, S_OK);
    EXPECT_EQ(Describe(init.result), "I4 0");
}

// A side effect of Priority that no property shows, so the composed message is searched. Each part
// uses a new object, because a mailer name left by one would decide the outcome of the next.
TEST(MailProperties, PrioritySetsTheMailerNameOnlyWhenNotThree) {
    const LateBound seven = NewMail();
    // 7 is out of range and is stored as 3, the default, so it must act like 3 and add no mailer
    // name.
    ASSERT_EQ(seven.Put(u"Priority", Long(7)).hr, S_OK);
    EXPECT_THAT(Describe(seven.Call(u"GetEmailContent").result), Not(HasSubstr("SMTP COMPONENT")));

    const LateBound one = NewMail();
    // 1 is kept as written and differs from 3, so the write also supplies a mailer name where none
    // was set.
    ASSERT_EQ(one.Put(u"Priority", Long(1)).hr, S_OK);
    // The closing CR LF in the pattern ties the name to the end of its header line, so a longer
    // name would not match.
    EXPECT_THAT(Describe(one.Call(u"GetEmailContent").result), HasSubstr("X-Mailer: SMTP COMPONENT\r\n"));

    const LateBound named = NewMail();
    // The name is set before the priority on purpose: the later write of 1 must find it and leave
    // it in place. In the opposite order the test would not show this, as SetMailer would simply
    // come last.
    ASSERT_EQ(named.Call(u"SetMailer", {Text("Quillpost CLI")}).hr, S_OK);
    ASSERT_EQ(named.Put(u"Priority", Long(1)).hr, S_OK);
    // Built once and kept, so both checks look at the same message: the chosen name has to be
    // there and the supplied one must not appear anywhere, not even as a second header.
    const std::string built = Describe(named.Call(u"GetEmailContent").result);
    EXPECT_THAT(built, HasSubstr("X-Mailer: Quillpost CLI\r\n"));
    EXPECT_THAT(built, Not(HasSubstr("SMTP COMPONENT")));
}

}  // namespace
}  // namespace quillpost::test
