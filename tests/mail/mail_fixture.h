// A Mail object for the tests: CMail with an empty member table behind IDispatch (late binding is
// the component's, and its tests drive it), a hook over the commands raw mode reports, the wait for
// an asynchronous send's worker, and shorthands for reading and writing properties through the
// C++ interface.
#pragma once

#include "mail/cmail.h"
#include "platform/automation/bytes_variant.h"
#include "platform/automation/dispatch_impl.h"
#include "tests/test_support.h"

#include <quillpost/com_ptr.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillpost::test {

inline const MemberTable<CMail>& NoMembers() {
    static const MemberTable<CMail> table{};
    return table;
}

class TestMail final : public DispatchImpl<CMail, &NoMembers> {
public:
    using CMail::Composer;
    using CMail::Engine;
    using CMail::WaitForWorker;

    // Called with every command (UTF-8) while raw mode is on; returns the text to send instead.
    // Unset, the command goes to the event sinks.
    std::function<std::string(const std::string&)> onCommand;
    int commandsSeen = 0;

protected:
    void RaiseSendCommand(BSTR* command) override {
        ++commandsSeen;
        if (!onCommand) return CMail::RaiseSendCommand(command);
        const std::string replaced = onCommand(Utf8(*command));
        SysFreeString(*command);
        *command = MakeBstr(replaced).Detach();
    }
};

inline ComPtr<TestMail> NewMail() { return MakeObject<TestMail>(); }

using TextGetter = HRESULT (IMail::*)(BSTR*);
using TextPutter = HRESULT (IMail::*)(BSTR);
using LongGetter = HRESULT (IMail::*)(int32_t*);
using LongPutter = HRESULT (IMail::*)(int32_t);

inline std::string Read(const ComPtr<TestMail>& mail, TextGetter get) {
    Bstr value;
    EXPECT_EQ((mail.get()->*get)(value.Out()), S_OK);
    return Utf8(value.get());
}
inline int32_t Read(const ComPtr<TestMail>& mail, LongGetter get) {
    int32_t value = -12345;
    EXPECT_EQ((mail.get()->*get)(&value), S_OK);
    return value;
}
inline void Write(const ComPtr<TestMail>& mail, TextPutter put, std::string_view utf8) {
    const Bstr value = MakeBstr(utf8);
    EXPECT_EQ((mail.get()->*put)(value.get()), S_OK);
}
inline void WriteNull(const ComPtr<TestMail>& mail, TextPutter put) { EXPECT_EQ((mail.get()->*put)(nullptr), S_OK); }
inline void Write(const ComPtr<TestMail>& mail, LongPutter put, int32_t value) { EXPECT_EQ((mail.get()->*put)(value), S_OK); }

inline int32_t AddTo(const ComPtr<TestMail>& mail, std::string_view name, std::string_view address, int32_t flags = 0) {
    int32_t result = -1;
    EXPECT_EQ(mail->AddRecipient(MakeBstr(name).get(), MakeBstr(address).get(), flags, &result), S_OK);
    return result;
}
inline int32_t Send(const ComPtr<TestMail>& mail) {
    int32_t result = -1;
    EXPECT_EQ(mail->SendMail(&result), S_OK);
    return result;
}

// A Mail object aimed at one server, with a fixed client name, date and Message-ID so that two
// builds of the same content give the same text.
inline ComPtr<TestMail> MailFor(const std::string& serverAddr, const TempDir& dir) {
    ComPtr<TestMail> mail = NewMail();
    Write(mail, &IMail::put_ServerAddr, serverAddr);
    Write(mail, &IMail::put_ComputerName, "client.test");
    Write(mail, &IMail::put_Timeout, 10);
    Write(mail, &IMail::put_LogFileName, (dir.path() / "mail.log").string());
    Write(mail, &IMail::put_FromAddr, "Alice <alice@x.test>");
    Write(mail, &IMail::put_Subject, "Quarterly report");
    Write(mail, &IMail::put_BodyText, "Hello,\nthe numbers are in.\n");
    Write(mail, &IMail::put_MessageID, "<fixed.1@x.test>");
    EXPECT_EQ(mail->put_Date(46000.5), S_OK);
    return mail;
}

// LoadMessageChunk of bytes; its result.
inline int32_t LoadBytes(const ComPtr<TestMail>& mail, std::string_view bytes) {
    VARIANT chunk;
    BytesToVariant(bytes, &chunk);
    int32_t result = -1;
    EXPECT_EQ(mail->LoadMessageChunk(chunk, &result), S_OK);
    VariantClear(&chunk);
    return result;
}

// A Mail object for direct delivery one domain at a time (SpecialFlags 0x00080000) in the test's
// own network, with a fixed client name and a short time-out.
inline ComPtr<TestMail> PerDomainMail(std::string_view subject) {
    ComPtr<TestMail> mail = NewMail();
    Write(mail, &IMail::put_ComputerName, "client.test");
    Write(mail, &IMail::put_Timeout, 5);
    Write(mail, &IMail::put_FromAddr, "alice@sender.test");
    Write(mail, &IMail::put_Subject, subject);
    Write(mail, &IMail::put_BodyText, "One transaction per domain.\n");
    Write(mail, &IMail::put_SpecialFlags, 0x00080000);
    return mail;
}

// The log file of a MailFor object, empty while nothing was logged.
inline std::string LogOf(const TempDir& dir) {
    const auto path = dir.path() / "mail.log";
    return std::filesystem::exists(path) ? ReadFile(path) : std::string();
}

// How often part occurs in text.
inline size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

inline int32_t LastCode(const ComPtr<TestMail>& mail) { return Read(mail, &IMail::GetLastError); }
inline std::string LastText(const ComPtr<TestMail>& mail) { return Read(mail, &IMail::GetLastErrDescription); }

}  // namespace quillpost::test
