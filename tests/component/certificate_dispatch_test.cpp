// The Certificate and CertificateCollection classes through late binding, as a script drives them:
// created by ProgID, loaded, handed to a Mail object's RecipientsCerts by reference, and refused
// arguments with their error texts.
#include "tests/component/late_bound.h"
#include "tests/peers/smime_pki.h"

#include <quillpost/quillpost.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;

Variant Object(const LateBound& object) {
    Variant value;
    value.vt = VT_DISPATCH;
    value.pdispVal = object.get();
    object.get()->AddRef();
    return value;
}

TEST(CertificateDispatch, MembersThroughLateBinding) {
    const SmimePki& pki = SmimePki::Shared();
    const LateBound certificate = Created("QuillpostObj.Certificate.1");
    EXPECT_EQ(Describe(certificate.Get(u"HasCertificate").result), "BOOL 0");
    EXPECT_EQ(Describe(certificate.Call(u"LoadPFXFromFile", {Text(pki.Path("signer-pw.pfx")), Text("s3cret"), Long(4096)}).result),
              "BOOL -1");
    EXPECT_EQ(Describe(certificate.Get(u"HasPrivateKey").result), "BOOL -1");
    const CallOutcome handle = certificate.Get(u"Handle");
    EXPECT_EQ(handle.result.vt, VT_UI8);
    EXPECT_NE(handle.result.ullVal, 0u);
    const CallOutcome signature = certificate.Call(u"SignMessage", {Text("content")});
    EXPECT_EQ(signature.result.vt, VT_ARRAY | VT_UI1);

    const LateBound other = Created("QuillpostObj.Certificate");
    EXPECT_EQ(other.Put(u"Handle", Long(5)).hr, S_OK);
    EXPECT_THAT(Describe(other.Call(u"GetLastError").result), HasSubstr("NativeErrorCode: 87 [Handle]"));
    EXPECT_EQ(other.Call(u"FindSubject", {NullText(), Long(0x10000), Text("My")}).hr, S_OK);
    EXPECT_THAT(Describe(other.Call(u"GetLastError").result), HasSubstr("NativeErrorCode: 87 [FindKey]"));

    // A Mail object's own collection takes a certificate object by reference.
    const LateBound mail = Created("QuillpostObj.Mail");
    const CallOutcome recipients = mail.Get(u"RecipientsCerts");
    ASSERT_EQ(recipients.result.vt, VT_DISPATCH);
    recipients.result.pdispVal->AddRef();
    const LateBound collection{ComPtr<IDispatch>::Attach(recipients.result.pdispVal)};
    const LateBound recipient = Created("QuillpostObj.Certificate");
    recipient.Call(u"LoadCertFromFile", {Text(pki.Path("recip.crt"))});
    EXPECT_EQ(collection.Call(u"Add", {Object(recipient)}).hr, S_OK);
    EXPECT_EQ(Describe(collection.Get(u"Count").result), "I4 1");
    EXPECT_EQ(Describe(collection.Get(u"HasEncryptCert").result), "BOOL -1");
    const CallOutcome item = collection.Call(u"Item", {Long(0)});
    EXPECT_EQ(item.result.vt, VT_DISPATCH);
    const CallOutcome none = collection.Call(u"Item", {Long(1)});
    EXPECT_TRUE(none.result.vt == VT_DISPATCH && none.result.pdispVal == nullptr);
    // The collection takes only the component's own certificates: a Mail object is no certificate.
    EXPECT_NE(collection.Call(u"Add", {Object(mail)}).hr, S_OK);
    EXPECT_EQ(Describe(collection.Get(u"Count").result), "I4 1");
}

// A build that cannot encrypt raises an automation error through late binding, with the reason.
TEST(CertificateDispatch, FailedEncryptionIsAnAutomationError) {
    const SmimePki& pki = SmimePki::Shared();
    const LateBound mail = Created("QuillpostObj.Mail");
    mail.Put(u"FromAddr", Text("a@x.test"));
    mail.Call(u"AddRecipient", {Text(""), Text("b@y.test"), Long(0)});
    const CallOutcome recipients = mail.Get(u"RecipientsCerts");
    ASSERT_EQ(recipients.result.vt, VT_DISPATCH);
    recipients.result.pdispVal->AddRef();
    const LateBound collection{ComPtr<IDispatch>::Attach(recipients.result.pdispVal)};
    const LateBound ec = Created("QuillpostObj.Certificate");
    ec.Call(u"LoadCertFromFile", {Text(pki.Path("ed25519.crt"))});
    collection.Call(u"Add", {Object(ec)});
    const CallOutcome content = mail.Call(u"GetEmailContent");
    EXPECT_EQ(content.hr, DISP_E_EXCEPTION);
    EXPECT_THAT(content.description, HasSubstr("[EncryptContent]"));
    EXPECT_FALSE(content.source.empty());
}

}  // namespace
}  // namespace quillpost::test
