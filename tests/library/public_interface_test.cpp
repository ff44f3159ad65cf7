// Uses Quillpost the way an application does: only the public headers, linked against the shared
// library, sending through a real SMTP server. Catches symbols the shared library fails to export.
#include <quillpost/quillpost.h>

#include "tests/peers/smtp_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quillpost;

// Drives the library through its public interfaces in three ways: a blocking send, a late-bound
// property read, and an asynchronous send watched by an event sink. Both sends end at a test SMTP
// server, whose recorded transactions are compared with what was set on the Mail object. In the
// asynchronous case the sink must be advised before SendMail, and the results are read only once
// the object reports itself idle.
TEST(PublicInterface, SendsThroughTheSharedLibrary) {
    test::SmtpServer server;
    ComPtr<IMail> mail = CreateMail();
    ASSERT_TRUE(mail);
    mail->put_ServerAddr(test::MakeBstr(server.entry()).get());
    mail->put_Charset(Bstr(u"utf-8").get());
    mail->put_From(Bstr(u"Ann <ann@example.test>").get());
    int32_t added = 1;
    mail->AddRecipient(Bstr(u"Bob").get(), Bstr(u"bob@example.test").get(), 0, &added);
    EXPECT_EQ(added, 0);
    mail->put_Subject(Bstr(u"Grüße").get());
    mail->put_BodyText(Bstr(u"Hello from Quillpost").get());
    int32_t failed = 1;
    ASSERT_EQ(mail->SendMail(&failed), S_OK);
    Bstr why;
    mail->GetLastErrDescription(why.Out());
    ASSERT_EQ(failed, 0) << test::Utf8(why.get());

    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, "ann@example.test");
    EXPECT_EQ(received[0].rcptTos, std::vector<std::string>{"bob@example.test"});
    // The subject's seven UTF-8 bytes, 47 72 C3 BC C3 9F 65, become the twelve base64 characters
    // R3LDvMOfZQ==.
    EXPECT_NE(received[0].data.find("Subject: =?utf-8?B?R3LDvMOfZQ==?="), std::string::npos) << received[0].data;
}

TEST(PublicInterface, LateBindingByProgId) {
    ComPtr<IDispatch> object;
    ASSERT_EQ(CreateObject("QuillpostObj.Mail.1", object.Out()), S_OK);
    // GetIDsOfNames takes pointers to non-const characters, so the name sits in a writable array
    // and not in a literal.
    OLECHAR name[] = u"version";
    OLECHAR* names[] = {name};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 1033, &id), S_OK);
    Variant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(object->Invoke(id, IID_NULL, 1033, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), u"Quillpost ActiveX Object V5.0.0.1");
}

// An asynchronous send followed by a C++ sink, as the README shows it.
TEST(PublicInterface, AsynchronousSendReportsToACppSink) {
    struct Closed final : MailEventsSink {
        // Atomic because the events can arrive on the sending worker's thread while the test reads
        // the counts.
        std::atomic<int> sending{0}, closed{0};
        HRESULT OnSending(int32_t, int32_t) override {
            ++sending;
            return S_OK;
        }
        HRESULT OnClosed() override {
            ++closed;
            return S_OK;
        }
    };
    test::SmtpServer server;
    ComPtr<IMail> mail = CreateMail();
    mail->put_ServerAddr(test::MakeBstr(server.entry()).get());
    mail->put_FromAddr(Bstr(u"ann@example.test").get());
    int32_t added = 1;
    mail->AddRecipient(Bstr(u"").get(), Bstr(u"bob@example.test").get(), 0, &added);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(mail.As(&container), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(_IMailEvents::kIid, point.Out()), S_OK);
    auto sink = ComPtr<Closed>::Attach(new Closed);
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);
    mail->put_Asynchronous(1);
    // 77 is a marker: SendMail returns before the outcome is known and must leave this value
    // alone.
    int32_t failed = 77;
    ASSERT_EQ(mail->SendMail(&failed), S_OK);
    EXPECT_EQ(failed, 77);
    int32_t idle = 0;
    // The comma expression refreshes idle before each comparison; 2000 rounds of 10 ms limit the
    // sleeping to about 20 seconds.
    for (int i = 0; i < 2000 && (mail->get__Idle(&idle), idle != 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(idle, 1);
    // Read straight after idle turns 1 with no further wait, so OnClosed has to be delivered
    // before the object reports itself idle.
    EXPECT_EQ(sink->closed, 1);
    EXPECT_EQ(sink->sending, 2);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(server.Transactions().size(), 1u);
}
