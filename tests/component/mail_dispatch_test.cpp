// Late binding on a Mail object when the call is wrong (unknown names and ids, wrong counts, wrong
// types, read-only members, bad pointers) and when the member fails (an automation error raised by
// the message build), and the object's identity, interfaces and creation by name.
#include "tests/component/late_bound.h"
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"

#include "platform/automation/com_object.h"

#include <quillpost/quillpost.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;

// Drives a Mail object through IDispatch with deliberately wrong calls, then through correct ones,
// and finally checks its COM identity, creation and lifetime. Most calls pass through LateBound,
// which hands back the whole outcome; tests that need null pointers or several names at once go to
// the raw interface from get(). Members are often addressed by bare dispatch id, so these numbers
// must agree with the ids the object publishes. Tests share no state: each makes its own objects.
Variant Missing() {
    Variant value;
    value.vt = VT_ERROR;
    // VT_ERROR with this code is automation's standard marker for an argument left out, so the
    // argument is still counted although it has no value.
    value.scode = DISP_E_PARAMNOTFOUND;
    return value;
}

TEST(MailDispatch, NamesIgnoreLetterCaseAndMapParameters) {
    const LateBound mail = Created("Mail");
    EXPECT_EQ(mail.IdOf(u"sendmail"), 26);
    EXPECT_EQ(mail.IdOf(u"SERVERADDR"), 8);
    EXPECT_EQ(mail.IdOf(u"NoSuchMember"), DISPID_UNKNOWN);

    // The first name is the member and the rest are its parameters, whose ids are zero-based
    // positions in the call: strName gives 0 and flags gives 2. One bad name fails the whole call,
    // yet the good ones still get their ids.
    Bstr names[] = {Bstr(u"AddRecipient"), Bstr(u"flags"), Bstr(u"strName"), Bstr(u"nothing")};
    OLECHAR* raw[] = {names[0].get(), names[1].get(), names[2].get(), names[3].get()};
    DISPID ids[4] = {};
    EXPECT_EQ(mail.get()->GetIDsOfNames(IID_NULL, raw, 4, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 20);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(ids[3], DISPID_UNKNOWN);

    OLECHAR* unknown[] = {names[3].get()};
    // Starts at 0 so that the check below proves the failed lookup wrote DISPID_UNKNOWN.
    DISPID id = 0;
    EXPECT_EQ(mail.get()->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

// One wrong call and the exact failure it must give. The arguments are in call order, whereas
// argumentError counts from the last argument, as automation stores them in reverse.
struct BadCall {
    std::string label;
    DISPID id;
    uint16_t flags;
    std::vector<Variant> arguments;
    HRESULT expected;
    uint32_t argumentError;  // 0xFFFFFFFF: not set
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case, so
// it must stay in the same namespace as BadCall.
void PrintTo(const BadCall& c, std::ostream* out) { *out << c.label; }

class MailBadCalls : public ::testing::TestWithParam<BadCall> {};

TEST_P(MailBadCalls, GiveTheStandardError) {
    const LateBound mail = Created("Mail");
    const BadCall& call = GetParam();
    const CallOutcome outcome = mail.Invoke(call.id, call.flags, call.arguments);
    EXPECT_EQ(outcome.hr, call.expected);
    EXPECT_EQ(outcome.argumentError, call.argumentError);
    // A refused call must leave the result empty as well as return the error.
    EXPECT_EQ(outcome.result.vt, VT_EMPTY);
}

// Equals the initial value of CallOutcome::argumentError, so expecting it means that no argument
// was blamed.
constexpr uint32_t kNone = 0xFFFFFFFF;

// Wrong counts blame no argument, while a missing or unconvertible one is named by its index from
// the end: Flags is third of three in AddRecipient, so its index is 0. A put's single value is
// also index 0. Text that is no number gives a type mismatch, but 99999999999 is a number beyond
// 32 bits and gives overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailBadCalls,
    ::testing::Values(
        BadCall{"id without a member", 7, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, kNone},
        BadCall{"id past the table", 1000, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND, kNone},
        BadCall{"put on read-only Version", 16, DISPATCH_PROPERTYPUT, {Text("V6")}, DISP_E_MEMBERNOTFOUND, kNone},
        BadCall{"put on read-only _Idle", 61, DISPATCH_PROPERTYPUT, {Long(0)}, DISP_E_MEMBERNOTFOUND, kNone},
        BadCall{"put on a method", 26, DISPATCH_PROPERTYPUT, {Long(0)}, DISP_E_MEMBERNOTFOUND, kNone},
        BadCall{"AddRecipient with two arguments", 20, DISPATCH_METHOD, {Text(""), Text("a@b.test")}, DISP_E_BADPARAMCOUNT, kNone},
        BadCall{"AddRecipient with four arguments", 20, DISPATCH_METHOD, {Text(""), Text("a@b.test"), Long(0), Long(0)}, DISP_E_BADPARAMCOUNT, kNone},
        BadCall{"AddRecipient with Flags missing", 20, DISPATCH_METHOD, {Text(""), Text("a@b.test"), Missing()}, DISP_E_PARAMNOTOPTIONAL, 0},
        BadCall{"AddRecipient with text for Flags", 20, DISPATCH_METHOD, {Text(""), Text("a@b.test"), Text("cc")}, DISP_E_TYPEMISMATCH, 0},
        BadCall{"ServerPort from a word", 9, DISPATCH_PROPERTYPUT, {Text("twenty-five")}, DISP_E_TYPEMISMATCH, 0},
        BadCall{"ServerPort too large", 9, DISPATCH_PROPERTYPUT, {Text("99999999999")}, DISP_E_OVERFLOW, 0},
        BadCall{"put with two values", 10, DISPATCH_PROPERTYPUT, {Text("a"), Text("b")}, DISP_E_BADPARAMCOUNT, kNone},
        BadCall{"SendMail with an argument", 26, DISPATCH_METHOD, {Long(1)}, DISP_E_BADPARAMCOUNT, kNone}));

TEST(MailDispatch, ObjectArgumentIsATypeMismatch) {
    // An interface pointer where text is expected: the object itself as strName.
    const LateBound mail = Created("Mail");
    Variant self;
    self.vt = VT_DISPATCH;
    self.pdispVal = mail.get();
    // Assigning pdispVal takes no reference, so this adds the one that clearing the VARIANT gives
    // up. Without it the object could be released too early.
    mail.get()->AddRef();
    const CallOutcome outcome = mail.Call(u"AddRecipient", {self, Text("a@b.test"), Long(0)});
    EXPECT_EQ(outcome.hr, DISP_E_TYPEMISMATCH);
    // strName is the first of three arguments, so counted from the end its index is 2.
    EXPECT_EQ(outcome.argumentError, 2u);
    // The refused call must not have added a recipient.
    EXPECT_EQ(Describe(mail.Call(u"GetAllRecipients").result), "BSTR \"\"");
}

TEST(MailDispatch, BadPointersAreRefused) {
    const LateBound mail = Created("Mail");
    IDispatch* object = mail.get();
    EXPECT_EQ(object->Invoke(26, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    // Claims two arguments but has no array, which must be caught before any argument is read.
    DISPPARAMS noArray{nullptr, nullptr, 2, 0};
    EXPECT_EQ(object->Invoke(20, IID_NULL, 0, DISPATCH_METHOD, &noArray, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, nullptr, 1, 0, nullptr), E_INVALIDARG);
    // A call without a result slot still runs.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(object->Invoke(25, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    // Starts at 7 so that the 0 below must have been written by the call; 0 means the object
    // offers no type information.
    uint32_t count = 7;
    EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

// Some callers cannot tell a property read from a method call without arguments and set both
// flags. Id 10 is the Subject property and id 35 the GetLastError method; both must accept the
// pair.
TEST(MailDispatch, MethodAndGetTogetherAsScriptHostsSendThem) {
    const LateBound mail = Created("Mail");
    ASSERT_EQ(mail.Put(u"Subject", Text("both")).hr, S_OK);
    const CallOutcome read = mail.Invoke(10, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {});
    EXPECT_EQ(read.hr, S_OK);
    EXPECT_EQ(Describe(read.result), "BSTR \"both\"");
    const CallOutcome call = mail.Invoke(35, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {});
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(Describe(call.result), "I4 -1");
}

// An HTML body with a text alternative, composed and sent through late binding.
TEST(MailDispatch, MultipartMessageIsComposedAndSent) {
    // Declared before the Mail object, so it is destroyed after it and outlasts any connection the
    // object holds.
    SmtpServer server;
    const LateBound mail = Created("Mail");
    ASSERT_EQ(mail.Put(u"BodyFormat", Long(1)).hr, S_OK);
    ASSERT_EQ(mail.Put(u"BodyText", Text("<p>html</p>")).hr, S_OK);
    ASSERT_EQ(mail.Put(u"AltBody", Text("plain")).hr, S_OK);
    // Composing comes before any server, sender or recipient is set, so it must work without them.
    const CallOutcome content = mail.Call(u"GetEmailContent");
    ASSERT_EQ(content.hr, S_OK);
    EXPECT_THAT(Describe(content.result), HasSubstr("Content-Type: multipart/alternative;"));

    ASSERT_EQ(mail.Put(u"ServerAddr", Text(server.entry())).hr, S_OK);
    ASSERT_EQ(mail.Put(u"FromAddr", Text("a@quillpost.test")).hr, S_OK);
    ASSERT_EQ(Describe(mail.Call(u"AddRecipient", {Text(""), Text("b@example.test"), Long(0)}).result), "I4 0");
    EXPECT_EQ(Describe(mail.Call(u"SendMail").result), "I4 0");
    const auto transactions = server.Transactions();
    // Stops the test here if nothing arrived, since the next lines index the first transaction.
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_THAT(transactions[0].data, HasSubstr("\r\nplain\r\n"));
    EXPECT_THAT(transactions[0].data, HasSubstr("<p>html</p>"));
}

TEST(MailObject, AnswersItsInterfacesWithOneIdentity) {
    ComPtr<IMail> mail = CreateMail();
    ASSERT_TRUE(mail);
    ComPtr<IUnknown> first, second;
    ASSERT_EQ(mail.As(&first), S_OK);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(mail.As(&dispatch), S_OK);
    ASSERT_EQ(dispatch.As(&second), S_OK);
    // COM identity: asking for IUnknown must give the same pointer whichever interface is asked.
    EXPECT_EQ(first.get(), second.get());

    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(mail.As(&errors), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IMail::kIid), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IConnectionPoint), S_FALSE);

    // A non-null start shows that a failed QueryInterface clears the pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(mail->QueryInterface(IID_IConnectionPoint, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST(MailObject, CreatedByNameOrProgId) {
    // Compared as a difference, because other live objects may already count. Both pointers go out
    // of scope on each pass, so every name starts again from this value.
    const long before = ModuleLockCount();
    for (const char* name : {"Mail", "mail", "QuillpostObj.Mail", "QuillpostObj.Mail.1", "QUILLPOSTOBJ.MAIL.1"}) {
        ComPtr<IDispatch> object;
        ASSERT_EQ(CreateObject(name, object.Out()), S_OK) << name;
        ComPtr<IMail> mail;
        EXPECT_EQ(object.As(&mail), S_OK) << name;
        // The Mail object with its own signer certificate and recipient collection.
        EXPECT_EQ(ModuleLockCount(), before + 3);
    }
    EXPECT_EQ(ModuleLockCount(), before);

    // A non-null start shows that a failed creation clears the output.
    IDispatch* object = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(CreateObject("QuillpostObj.Mail.2", &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CreateObject("NoSuchClass", &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(CreateObject("Mail", nullptr), E_POINTER);
}

TEST(MailObject, ObjectsAreIndependent) {
    const LateBound first = Created("Mail");
    const LateBound second = Created("Mail");
    ASSERT_EQ(first.Put(u"Subject", Text("one")).hr, S_OK);
    EXPECT_EQ(Describe(second.Get(u"Subject").result), "BSTR \"\"");
}

}  // namespace
}  // namespace quillpost::test
