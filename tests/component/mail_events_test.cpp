// The Mail object's events seen by a C++ sink (MailEventsSink, through the _IMailEvents members)
// on a Mail object made and driven late-bound, as an application does: the connection point the
// object offers and refuses, the arguments each event carries, and the sink's own late binding.
#include "tests/component/late_bound.h"
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"

#include <quillpost/connection_point.h>
#include <quillpost/mail_events.h>
#include <quillpost/quillpost.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Notes events as text lines in order of arrival, so a test can compare whole lines. The mutex is
// needed because an asynchronous send raises events while the test thread waits on the same sink.
class Progress final : public MailEventsSink {
public:
    HRESULT OnConnected() override { return Note("connected"); }
    HRESULT OnSending(int32_t sent, int32_t total) override {
        return Note("sending " + std::to_string(sent) + "/" + std::to_string(total));
    }
    HRESULT OnError(int32_t code, BSTR description) override {
        return Note("error " + std::to_string(code) + " " + Utf8(description));
    }
    HRESULT OnClosed() override { return Note("closed"); }
    // Swaps the text in place under the [in,out] rule: the callee frees the old BSTR and leaves
    // the new one for the caller to free, hence Detach(). A command other than QUIT\r\n stays
    // untouched. No line is noted, so the sizes the tests expect do not count commands.
    HRESULT OnSendCommand(BSTR* command) override {
        if (Utf8(*command) == "QUIT\r\n") {
            SysFreeString(*command);
            *command = MakeBstr("NOOP\r\n").Detach();
        }
        return S_OK;
    }

    // Waits until `times` closed lines exist since the sink was made, not since the last call: the
    // second send asks for 2. The count is tested before sleeping, so an earlier event is not
    // missed. After 20 seconds it returns what has come so far and leaves the caller's size check
    // to fail, instead of hanging.
    std::vector<std::string> WaitForClosed(size_t times) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return std::count(seen_.begin(), seen_.end(), "closed") >= static_cast<long>(times); });
        return seen_;
    }

private:
    HRESULT Note(std::string line) {
        {
            // The inner block ends the lock before notify_all, so a woken waiter does not run
            // straight into a held mutex.
            const std::lock_guard lock(mutex_);
            seen_.push_back(std::move(line));
        }
        changed_.notify_all();
        return S_OK;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

ComPtr<IConnectionPoint> EventPoint(const LateBound& mail) {
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(ComPtr<IDispatch>(mail.get()).As(&container), S_OK);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(_IMailEvents::kIid, point.Out()), S_OK);
    // An interface that is not an event source must be refused; the temporary ComPtr just gives
    // the call somewhere to write.
    EXPECT_EQ(container->FindConnectionPoint(IMail::kIid, ComPtr<IConnectionPoint>().Out()), CONNECT_E_NOCONNECTION);
    return point;
}

TEST(MailEvents, ACppSinkGetsEachEventWithItsArguments) {
    SmtpServer server({"--reject-rcpt", "nobody@y.test"});
    const LateBound mail = Created("Mail");
    const auto point = EventPoint(mail);
    auto sink = ComPtr<Progress>::Attach(new Progress);
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);
    EXPECT_EQ(mail.Put(u"ServerAddr", Text(server.entry())).hr, S_OK);
    EXPECT_EQ(mail.Put(u"FromAddr", Text("alice@x.test")).hr, S_OK);
    EXPECT_EQ(mail.Put(u"Subject", Text("Events")).hr, S_OK);
    EXPECT_EQ(mail.Put(u"Asynchronous", Long(1)).hr, S_OK);
    EXPECT_EQ(mail.Call(u"AddRecipient", {Text(""), Text("bob@y.test"), Long(0)}).hr, S_OK);

    // S_OK does not tell how the delivery went: the second send below gets S_OK too, and its
    // failure comes as an event.
    ASSERT_EQ(mail.Call(u"SendMail").hr, S_OK);
    auto seen = sink->WaitForClosed(1);
    ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[0], "connected");
    EXPECT_THAT(seen[1], StartsWith("sending 0/"));
    // The total is not fixed here, so it is cut from the first report: "sending 0/812" gives 812,
    // and the last report must then be "sending 812/812".
    EXPECT_EQ(seen[2], "sending " + seen[1].substr(seen[1].find('/') + 1) + "/" + seen[1].substr(seen[1].find('/') + 1));
    EXPECT_EQ(server.Transactions().size(), 1u);
    while (mail.Get(u"_Idle").result.lVal != 1) std::this_thread::yield();

    // A refused recipient: the code and the server's text reach the sink.
    EXPECT_EQ(mail.Call(u"AddRecipient", {Text(""), Text("nobody@y.test"), Long(0)}).hr, S_OK);
    ASSERT_EQ(mail.Call(u"SendMail").hr, S_OK);
    seen = sink->WaitForClosed(2);
    // Four lines from the first send plus connected, error and closed; no sending line comes once
    // the recipient is refused.
    ASSERT_EQ(seen.size(), 7u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[4], "connected");
    EXPECT_THAT(seen[5], StartsWith("error 4 Error with sending recipients;Server says: 550"));
    while (mail.Get(u"_Idle").result.lVal != 1) std::this_thread::yield();
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST(MailEvents, AdviseRefusesASinkWithoutTheEventInterface) {
    const LateBound mail = Created("Mail");
    const auto point = EventPoint(mail);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, _IMailEvents::kIid);
    // Starts non-zero so that the check below proves a refused Advise clears it.
    uint32_t cookie = 5;
    EXPECT_EQ(point->Advise(Created("Mail").get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point->Unadvise(1), CONNECT_E_NOCONNECTION);
}

// The sink's own IDispatch: names to the interface's ids, and an [in,out] text that the member
// replaces reaches the caller.
TEST(MailEvents, TheSinkIsLateBoundOverTheEventMembers) {
    auto sink = ComPtr<Progress>::Attach(new Progress);
    const LateBound events{ComPtr<IDispatch>(sink.get())};
    EXPECT_EQ(events.IdOf(u"OnClosed"), 1);
    // Lower case on purpose: names are matched without regard to case.
    EXPECT_EQ(events.IdOf(u"onsending"), 2);
    EXPECT_EQ(events.IdOf(u"OnServerRespond"), 7);
    EXPECT_EQ(events.IdOf(u"SendMail"), DISPID_UNKNOWN);

    Bstr command = MakeBstr("QUIT\r\n");
    VARIANT argument;
    argument.vt = VT_BYREF | VT_BSTR;
    // The text is stored again through the pointer after Out() is taken, so the variant refers to
    // a slot that holds QUIT\r\n whatever Out() leaves there.
    argument.pbstrVal = command.Out();
    *argument.pbstrVal = MakeBstr("QUIT\r\n").Detach();
    DISPPARAMS params{&argument, nullptr, 1, 0};
    EXPECT_EQ(sink->Invoke(6, IID_NULL, 0x0400, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Utf8(command.get()), "NOOP\r\n");

    Variant byValue = Variant::FromString(u"QUIT\r\n");  // an [in,out] text must come by reference
    params.rgvarg = &byValue;
    // Set to 9 so that a reported 0, the index of the sole argument, cannot be mistaken for an
    // untouched value.
    uint32_t badArgument = 9;
    EXPECT_EQ(sink->Invoke(6, IID_NULL, 0x0400, DISPATCH_METHOD, &params, nullptr, nullptr, &badArgument),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(badArgument, 0u);
}

}  // namespace
}  // namespace quillpost::test
