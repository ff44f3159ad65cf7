// The Mail object's property surface through IMail: initial values, what each write keeps, maps or
// ignores, where the value ends up (composer or engine), and the code page text crosses by.
#include "tests/mail/mail_fixture.h"
#include "tests/platform/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;

// One row of the table for whole-number properties: the accessor pair as member pointers into
// IMail, the value a new object reads, and a series of writes. The writes go to one object in
// order, so an expected value may depend on the write before it.
struct LongCase {
    const char* name;
    LongGetter get;
    LongPutter put;
    int32_t initial;
    std::vector<std::pair<int32_t, int32_t>> writes;  // value written, value read back
};

TEST(MailProperties, LongValuesAreStoredMappedOrIgnored) {
    const LongCase cases[] = {
        {"BodyFormat", &IMail::get_BodyFormat, &IMail::put_BodyFormat, 0, {{5, 1}, {-1, 1}, {0, 0}}},
        {"Priority", &IMail::get_Priority, &IMail::put_Priority, 3, {{7, 3}, {1, 1}, {-4, 3}, {5, 5}}},
        {"Timeout", &IMail::get_Timeout, &IMail::put_Timeout, 60, {{-30, 30}, {0, 30}, {45, 45}}},
        {"TransferEncoding", &IMail::get_TransferEncoding, &IMail::put_TransferEncoding, 3, {{0, 4}, {2, 2}, {9, 4}, {1, 1}}},
        {"HeaderEncoding", &IMail::get_HeaderEncoding, &IMail::put_HeaderEncoding, 1, {{2, 2}, {-1, 2}, {3, 2}, {0, 0}}},
        {"AuthType", &IMail::get_AuthType, &IMail::put_AuthType, -1, {{3, 3}, {5, 3}, {-2, 3}, {-1, -1}}},
        {"ProxyProtocol", &IMail::get_ProxyProtocol, &IMail::put_ProxyProtocol, 1, {{2, 2}, {3, 2}, {-1, 2}, {0, 0}}},
        {"SocksProxyPort", &IMail::get_SocksProxyPort, &IMail::put_SocksProxyPort, 1080, {{1081, 1081}, {0, 1081}, {-5, 1081}}},
        {"NoWrapBody", &IMail::get_NoWrapBody, &IMail::put_NoWrapBody, 0, {{4, 1}, {-1, 0}}},
        {"Anonymous", &IMail::get_Anonymous, &IMail::put_Anonymous, 0, {{2, 0}, {1, 1}, {-1, 0}}},
        {"EncryptionAlgorithm", &IMail::get_EncryptionAlgorithm, &IMail::put_EncryptionAlgorithm, 5, {{3, 3}, {4, 4}, {6, 6}, {7, 0}, {2, 2}, {-1, 0}}},
        {"WrapEmailAddr", &IMail::get_WrapEmailAddr, &IMail::put_WrapEmailAddr, 1, {{0, 0}, {7, 1}, {-1, 0}}},
        {"DeliveryNotification", &IMail::get_DeliveryNotification, &IMail::put_DeliveryNotification, 0, {{6, 6}, {-1, -1}}},
        {"KeepConnection", &IMail::get_KeepConnection, &IMail::put_KeepConnection, 0, {{-1, 1}, {0, 0}}},
        {"TryAllSmtpServers", &IMail::get_TryAllSmtpServers, &IMail::put_TryAllSmtpServers, 1, {{-1, 0}, {3, 1}}},
        {"Asynchronous", &IMail::get_Asynchronous, &IMail::put_Asynchronous, 0, {{3, 1}, {0, 0}}},
        {"RawModeEnable", &IMail::get_RawModeEnable, &IMail::put_RawModeEnable, 0, {{2, 1}, {-1, 0}}},
        {"SSL_starttls", &IMail::get_SSL_starttls, &IMail::put_SSL_starttls, 1, {{0, 0}, {2, 1}}},
        {"SSL_ignorecerterror", &IMail::get_SSL_ignorecerterror, &IMail::put_SSL_ignorecerterror, 0, {{2, 1}, {-2, 0}}},
        {"SpecialFlags", &IMail::get_SpecialFlags, &IMail::put_SpecialFlags, 1, {{0x220, 0x220}, {0, 0}}},
        {"LogLevel", &IMail::get_LogLevel, &IMail::put_LogLevel, 1, {{-3, -3}, {0, 0}}},
        {"ServerPort", &IMail::get_ServerPort, &IMail::put_ServerPort, 25, {{2525, 2525}, {-7, -7}}},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto mail = NewMail();
        EXPECT_EQ(Read(mail, c.get), c.initial);
        for (const auto& [value, expected] : c.writes) {
            Write(mail, c.put, value);
            EXPECT_EQ(Read(mail, c.get), expected) << "after writing " << value;
        }
    }
}

// The state before any write or send. These values also serve as the reference for later tests,
// which expect the same -1 and empty text after a successful send.
TEST(MailProperties, ReadOnlyValuesOfANewObject) {
    auto mail = NewMail();
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
    EXPECT_EQ(Read(mail, &IMail::get_SSL_enabled), 0);
    // The value for "no error" is -1, not 0, because 0 is itself a failure code: a send that
    // cannot connect reports it.
    EXPECT_EQ(Read(mail, &IMail::GetLastError), -1);
    EXPECT_EQ(Read(mail, &IMail::GetLastErrDescription), "");
    EXPECT_EQ(Read(mail, &IMail::get_Version), "Quillpost ActiveX Object V5.0.0.1");
    EXPECT_EQ(Read(mail, &IMail::get_DK_PublicKey), "");
    EXPECT_EQ(Read(mail, &IMail::get_Charset), "utf-8");
    // The getter already reads 1 on a new object, as the table of long values shows, so property
    // and engine differ until the first write of SpecialFlags, which sets both.
    EXPECT_EQ(mail->Engine().specialFlags, 0u);  // the engine's copy starts clear
}

// One row of the table for text properties. The two optionals mean different things when empty:
// without a first value that write is skipped, while without a second value a null BSTR is still
// written.
struct TextCase {
    const char* name;
    TextGetter get;
    TextPutter put;
    std::optional<std::string> before;  // written first, when set
    std::optional<std::string> value;   // nullopt: a null BSTR
    std::string expected;
};

// Null and overlong text each have more than one outcome. Null leaves Charset, BodyText and
// AltBody alone but clears Subject, DisplayTo and UserName. Text over the limit is ignored by
// DisplayTo and ServerAddr, clears ReturnPath, UserName and LocalIP, and is cut to 250 characters
// by ReplyTo and SocksProxyServer.
TEST(MailProperties, TextValuesAreNormalisedOrIgnored) {
    // One character past the limit of 250 that several properties share; the Password row shows
    // that 250 characters still fit.
    const std::string long251(251, 'a');
    const std::string long250(250, 'b');
    // Rows that expect a write to be ignored store something else first, since otherwise an
    // ignored write and a cleared value would read the same. For Charset the first value is
    // iso-8859-2 because utf-8 is what a new object reads, and so 50 and 51 characters give
    // visibly different results.
    const TextCase cases[] = {
        {"Charset unicode", &IMail::get_Charset, &IMail::put_Charset, {}, "UNICODE", "utf-8"},
        {"Charset too long", &IMail::get_Charset, &IMail::put_Charset, "iso-8859-2", std::string(51, 'x'), "iso-8859-2"},
        {"Charset unknown of 50 bytes taken as utf-8", &IMail::get_Charset, &IMail::put_Charset, "iso-8859-2", std::string(50, 'x'), "utf-8"},
        {"Charset empty", &IMail::get_Charset, &IMail::put_Charset, "iso-8859-2", "", "iso-8859-2"},
        {"Charset null", &IMail::get_Charset, &IMail::put_Charset, "iso-8859-2", std::nullopt, "iso-8859-2"},
        {"BodyText line breaks", &IMail::get_BodyText, &IMail::put_BodyText, {}, "a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"BodyText null", &IMail::get_BodyText, &IMail::put_BodyText, "kept", std::nullopt, "kept"},
        {"AltBody null", &IMail::get_AltBody, &IMail::put_AltBody, "kept", std::nullopt, "kept"},
        {"Subject null", &IMail::get_Subject, &IMail::put_Subject, "gone", std::nullopt, ""},
        {"Subject text up to a NUL", &IMail::get_Subject, &IMail::put_Subject, {}, std::string("cut\0here", 8), "cut"},
        {"BodyFormatEx 128", &IMail::get_BodyFormatEx, &IMail::put_BodyFormatEx, {}, std::string(128, 't'), std::string(128, 't')},
        {"BodyFormatEx 129", &IMail::get_BodyFormatEx, &IMail::put_BodyFormatEx, "text/x", std::string(129, 't'), "text/x"},
        {"BodyFormatEx null", &IMail::get_BodyFormatEx, &IMail::put_BodyFormatEx, "text/x", std::nullopt, ""},
        {"DisplayTo 251", &IMail::get_DisplayTo, &IMail::put_DisplayTo, "list", long251, "list"},
        {"DisplayTo null", &IMail::get_DisplayTo, &IMail::put_DisplayTo, "list", std::nullopt, ""},
        {"ReplyTo trimmed", &IMail::get_ReplyTo, &IMail::put_ReplyTo, {}, " \t r@x.test\r\n", "r@x.test"},
        {"ReplyTo cut", &IMail::get_ReplyTo, &IMail::put_ReplyTo, {}, long250 + "zzz", long250},
        {"ReturnPath address", &IMail::get_ReturnPath, &IMail::put_ReturnPath, {}, "Name <rp@x.test>", "rp@x.test"},
        {"ReturnPath 251", &IMail::get_ReturnPath, &IMail::put_ReturnPath, "old@x.test", long251, ""},
        {"ReturnPath null", &IMail::get_ReturnPath, &IMail::put_ReturnPath, "old@x.test", std::nullopt, ""},
        {"ServerAddr trimmed", &IMail::get_ServerAddr, &IMail::put_ServerAddr, {}, "\t127.0.0.1;127.0.0.2 \r\n", "127.0.0.1;127.0.0.2"},
        {"ServerAddr 251", &IMail::get_ServerAddr, &IMail::put_ServerAddr, "127.0.0.1", long251, "127.0.0.1"},
        {"ServerAddr null", &IMail::get_ServerAddr, &IMail::put_ServerAddr, "127.0.0.1", std::nullopt, ""},
        {"UserName 251", &IMail::get_UserName, &IMail::put_UserName, "old", long251, ""},
        {"UserName null", &IMail::get_UserName, &IMail::put_UserName, "old", std::nullopt, ""},
        {"Password 250", &IMail::get_Password, &IMail::put_Password, {}, long250, long250},
        {"LocalIP null", &IMail::get_LocalIP, &IMail::put_LocalIP, "127.0.0.1", std::nullopt, ""},
        {"LocalIP 251", &IMail::get_LocalIP, &IMail::put_LocalIP, "127.0.0.1", long251, ""},
        {"ComputerName 129", &IMail::get_ComputerName, &IMail::put_ComputerName, "me", std::string(129, 'c'), "me"},
        {"ComputerName null", &IMail::get_ComputerName, &IMail::put_ComputerName, "me", std::nullopt, ""},
        {"SocksProxyServer cut", &IMail::get_SocksProxyServer, &IMail::put_SocksProxyServer, {}, long250 + "x", long250},
        {"SocksProxyUser null", &IMail::get_SocksProxyUser, &IMail::put_SocksProxyUser, "u", std::nullopt, ""},
        {"SocksProxyPassword", &IMail::get_SocksProxyPassword, &IMail::put_SocksProxyPassword, {}, "p w", "p w"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto mail = NewMail();
        if (c.before) Write(mail, c.put, *c.before);
        if (c.value) {
            Write(mail, c.put, *c.value);
        } else {
            // Null needs its own call because a std::string can only be empty, never null, and the
            // two inputs are separate cases here, as the Charset rows show.
            WriteNull(mail, c.put);
        }
        EXPECT_EQ(Read(mail, c.get), c.expected);
    }
}

// Both properties accept the "Name <address>" form and can change each other, so the steps share
// one object and each result depends on what the earlier writes left behind.
TEST(MailProperties, FromAndFromAddrSplitNameAndAddress) {
    auto mail = NewMail();
    // With no display name in front, the address stands in for the name, so From and FromAddr read
    // the same.
    Write(mail, &IMail::put_From, "<only@x.test>");
    EXPECT_EQ(Read(mail, &IMail::get_From), "only@x.test");
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "only@x.test");
    // A later From with another address keeps FromAddr.
    Write(mail, &IMail::put_From, "\"Jane Roe\" <jane@x.test>");
    EXPECT_EQ(Read(mail, &IMail::get_From), "Jane Roe");
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "only@x.test");
    // FromAddr as a bare address leaves From; with a name it sets From too.
    Write(mail, &IMail::put_FromAddr, "bare@x.test");
    EXPECT_EQ(Read(mail, &IMail::get_From), "Jane Roe");
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "bare@x.test");
    Write(mail, &IMail::put_FromAddr, "Sales Desk <sales@x.test>");
    EXPECT_EQ(Read(mail, &IMail::get_From), "Sales Desk");
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "sales@x.test");
    // Null changes neither property, unlike ReturnPath or Subject, which a null write clears.
    WriteNull(mail, &IMail::put_From);
    WriteNull(mail, &IMail::put_FromAddr);
    EXPECT_EQ(Read(mail, &IMail::get_From), "Sales Desk");
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "sales@x.test");

    // The envelope sender: FromAddr, else the From text, and ReturnPath over both.
    auto other = NewMail();
    Write(other, &IMail::put_From, "Plain Name");
    // With FromAddr written as empty text, the sender comes from From even though "Plain Name" is
    // not an address. The two writes below then show the order of preference upwards, to FromAddr
    // and to ReturnPath.
    Write(other, &IMail::put_FromAddr, "");
    EXPECT_EQ(Read(other, &IMail::GetSenderAddr), "Plain Name");
    Write(other, &IMail::put_FromAddr, "f@x.test");
    EXPECT_EQ(Read(other, &IMail::GetSenderAddr), "f@x.test");
    Write(other, &IMail::put_ReturnPath, "rp@x.test");
    EXPECT_EQ(Read(other, &IMail::GetSenderAddr), "rp@x.test");
}

TEST(MailProperties, ServerAddrWithAPortNumber) {
    auto mail = NewMail();
    Write(mail, &IMail::put_ServerAddr, " 127.0.0.5   587 ");
    EXPECT_EQ(Read(mail, &IMail::get_ServerAddr), "127.0.0.5");
    EXPECT_EQ(Read(mail, &IMail::get_ServerPort), 587);
    // Zero, a negative number, one too large for an integer and plain text are all removed from
    // the address but give no port. The object is the one from above, so the port that has to
    // survive is its 587.
    for (const char* text : {"127.0.0.6 0", "127.0.0.6 -25", "127.0.0.6 99999999999999999999", "127.0.0.6 x"}) {
        SCOPED_TRACE(text);
        Write(mail, &IMail::put_ServerAddr, text);
        EXPECT_EQ(Read(mail, &IMail::get_ServerAddr), "127.0.0.6");
        EXPECT_EQ(Read(mail, &IMail::get_ServerPort), 587);
    }
}

// Priority has a side effect on the composer's Mailer. The 7 is out of range, reads back as 3 and
// leaves Mailer empty, while a 1 fills in the default name.
TEST(MailProperties, PriorityGivesADefaultMailerName) {
    auto mail = NewMail();
    Write(mail, &IMail::put_Priority, 7);
    EXPECT_EQ(mail->Composer().Mailer, "");
    Write(mail, &IMail::put_Priority, 1);
    EXPECT_EQ(mail->Composer().Mailer, "SMTP COMPONENT");

    auto named = NewMail();
    // The text is 203 characters long and is cut after 200, so exactly the "cut" at its end is
    // lost.
    Write(named, &IMail::SetMailer, std::string(200, 'm') + "cut");
    EXPECT_EQ(named->Composer().Mailer, std::string(200, 'm'));
    // The default name does not replace one that was set explicitly, so the order of SetMailer and
    // Priority matters to callers.
    Write(named, &IMail::put_Priority, 5);
    EXPECT_EQ(named->Composer().Mailer, std::string(200, 'm'));
    WriteNull(named, &IMail::SetMailer);
    EXPECT_EQ(named->Composer().Mailer, "");
}

TEST(MailProperties, ReadReceiptDateAndTimeoutStorage) {
    auto mail = NewMail();
    // 5 is neither VARIANT_TRUE nor VARIANT_FALSE, so the checks below can only pass if the getter
    // really writes its result.
    VARIANT_BOOL receipt = 5;
    // VARIANT_TRUE is -1, so a plain 1 does not count as true and is stored as false, though the
    // call still returns S_OK.
    EXPECT_EQ(mail->put_ReadReceipt(1), S_OK);
    mail->get_ReadReceipt(&receipt);
    EXPECT_EQ(receipt, VARIANT_FALSE);
    EXPECT_EQ(mail->put_ReadReceipt(VARIANT_TRUE), S_OK);
    mail->get_ReadReceipt(&receipt);
    EXPECT_EQ(receipt, VARIANT_TRUE);

    DATE date = -1;
    // In a DATE the whole part counts days and the fraction is the time of day. 0.75 is a time
    // without a day and reads back as 0, whereas 45000.25 keeps both parts.
    mail->put_Date(0.75);
    mail->get_Date(&date);
    EXPECT_EQ(date, 0.0);
    mail->put_Date(45000.25);
    mail->get_Date(&date);
    EXPECT_EQ(date, 45000.25);

    // The sign is dropped and the engine holds milliseconds: -30 becomes 30 seconds, or 30000.
    Write(mail, &IMail::put_Timeout, -30);
    EXPECT_EQ(mail->Engine().timeoutMs, 30000u);
    // The most negative number has no 32-bit absolute value; the time-out keeps the longest it can.
    Write(mail, &IMail::put_Timeout, INT_MIN);
    // The limit comes from the engine's unsigned 32-bit milliseconds, whose maximum is 4294967295.
    // 4294967 seconds make 4294967000, which fits; one second more would make 4294968000 and wrap
    // round.
    EXPECT_EQ(Read(mail, &IMail::get_Timeout), 4294967);
    EXPECT_EQ(mail->Engine().timeoutMs, 4294967000u);
}

// Several properties are held twice, once in the composer that builds the text and once in the
// engine that talks to the server. A putter that updated just one of them would let the two drift
// apart.
TEST(MailProperties, ValuesLandInTheComposerAndTheEngine) {
    auto mail = NewMail();
    // The two copies differ on purpose of the check: the engine keeps the spaces and the tab as
    // written, while the composer holds the trimmed name.
    Write(mail, &IMail::put_ComputerName, "  client.test \t");
    EXPECT_EQ(mail->Engine().computerName, "  client.test \t");
    EXPECT_EQ(mail->Composer().ComputerName, "client.test");
    Write(mail, &IMail::put_SpecialFlags, 0x821);
    EXPECT_EQ(mail->Composer().SpecialFlags, 0x821u);
    EXPECT_EQ(mail->Engine().specialFlags, 0x821u);
    Write(mail, &IMail::put_DeliveryNotification, 0x14);
    EXPECT_EQ(mail->Engine().dsnFlags, 0x14u);
    Write(mail, &IMail::put_LocalIP, "127.0.0.9");
    EXPECT_EQ(mail->Engine().localIp, "127.0.0.9");
    // The charset name is also turned into the number of a Windows code page; 28592 is the one for
    // ISO 8859-2.
    Write(mail, &IMail::put_Charset, "iso-8859-2");
    EXPECT_EQ(mail->Composer().CodePage, 28592u);
}

// SSL_init works on the port already set and needs no connection. Ports 25 and 587 stay and use
// STARTTLS; 465 stays with TLS from the start; another port, here 2525, is moved to 465 in that
// same mode. ServerPort therefore has to be written before the call to have a say in the mode.
TEST(MailProperties, SslInitChoosesTheModeByPort) {
    struct Case {
        int32_t port;
        int32_t expectedPort;
        int32_t startTls;
    } cases[] = {{25, 25, 1}, {587, 587, 1}, {2525, 465, 0}, {465, 465, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        auto mail = NewMail();
        Write(mail, &IMail::put_ServerPort, c.port);
        // Preset to a value other than 0, so that the 0 expected below must come from the call.
        int32_t result = -1;
        EXPECT_EQ(mail->SSL_init(&result), S_OK);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Read(mail, &IMail::get_SSL_enabled), 1);
        EXPECT_EQ(Read(mail, &IMail::get_ServerPort), c.expectedPort);
        EXPECT_EQ(Read(mail, &IMail::get_SSL_starttls), c.startTls);
        // A port set afterwards keeps the chosen mode.
        Write(mail, &IMail::put_ServerPort, 10025);
        EXPECT_EQ(Read(mail, &IMail::get_SSL_starttls), c.startTls);
        EXPECT_EQ(mail->SSL_uninit(), S_OK);
        EXPECT_EQ(Read(mail, &IMail::get_SSL_enabled), 0);
    }
}

TEST(MailProperties, CharsetSetsTheCodePageTextIsHeldIn) {
    // Fixes the system code page to UTF-8 so that the result for DisplayTo does not depend on the
    // machine. It is declared before the mail object and so outlives it.
    ScopedEnv acp("QUILLPOST_ACP", "65001");
    auto mail = NewMail();
    Write(mail, &IMail::put_Charset, "iso-8859-1");
    Write(mail, &IMail::put_Subject, "Caf\u00e9 cr\u00e8me");
    // In ISO 8859-1 each accented letter is one byte, é being E9. The getter converts back by the
    // same code page, so the caller sees the original text.
    EXPECT_EQ(mail->Composer().Subject, "Caf\xe9 cr\xe8me");
    EXPECT_EQ(Read(mail, &IMail::get_Subject), "Caf\u00e9 cr\u00e8me");
    // ANSI-rule properties keep the system code page.
    Write(mail, &IMail::put_DisplayTo, "\u00e9quipe");
    // Here é takes the two bytes C3 A9 although Charset is still iso-8859-1, which shows that this
    // property does not follow it.
    EXPECT_EQ(mail->Composer().DisplayTo, "\xc3\xa9quipe");

    Write(mail, &IMail::put_Charset, "utf-8");
    Write(mail, &IMail::put_Subject, "Caf\u00e9");
    EXPECT_EQ(mail->Composer().Subject, "Caf\xc3\xa9");
}

// The getter does not return what the putter stored but what the built header contains, so it
// reads empty until GetEmailContent has composed the message.
TEST(MailProperties, MessageIdReadsTheHeaderTable) {
    auto mail = NewMail();
    Write(mail, &IMail::put_MessageID, "<wanted@x.test>");
    EXPECT_EQ(Read(mail, &IMail::get_MessageID), "");
    AddTo(mail, "", "bob@y.test");
    const std::string content = Read(mail, &IMail::GetEmailContent);
    EXPECT_THAT(content, HasSubstr("<wanted@x.test>"));
    EXPECT_EQ(Read(mail, &IMail::get_MessageID), "<wanted@x.test>");

    Write(mail, &IMail::put_MessageID, std::string(251, 'm'));
    // Checked on the composer because the getter would still look at the header built earlier. The
    // overlong identifier clears the previous one instead of being ignored.
    EXPECT_EQ(mail->Composer().MessageID, "");
}

// The one path goes to the socket's log and to the composer's, and the accented letters in the
// name check that it survives the conversion to and from a BSTR.
TEST(MailProperties, LogFileNameAndWriteLog) {
    TempDir dir;
    const std::string path = (dir.path() / "journal \u00e9t\u00e9.log").string();
    auto mail = NewMail();
    Write(mail, &IMail::put_LogFileName, path);
    EXPECT_EQ(Read(mail, &IMail::get_LogFileName), path);
    EXPECT_EQ(mail->Engine().socket.logPath, path);
    EXPECT_EQ(mail->Composer().LogPath, path);

    Write(mail, &IMail::WriteLog, "first");
    Write(mail, &IMail::WriteLog, "second");
    WriteNull(mail, &IMail::WriteLog);
    // WriteLog appends the text exactly as given, with no line break between entries, and the null
    // call adds nothing.
    EXPECT_EQ(ReadFile(std::filesystem::u8path(path)), "firstsecond");

    // The file name alone has 251 characters and the directory comes on top, so the path is over
    // the limit and the earlier one stays. Null, in contrast, clears the path.
    Write(mail, &IMail::put_LogFileName, (dir.path() / std::string(251, 'l')).string());
    EXPECT_EQ(Read(mail, &IMail::get_LogFileName), path);
    WriteNull(mail, &IMail::put_LogFileName);
    EXPECT_EQ(Read(mail, &IMail::get_LogFileName), "");
    Write(mail, &IMail::WriteLog, "nowhere");
    // One entry in the directory means that neither the rejected name nor the write without a log
    // file created anything.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace quillpost::test
