// Automation errors through Invoke: DISP_E_EXCEPTION with the source and description a method
// raised, the thread's error information when the caller takes no EXCEPINFO, and ISupportErrorInfo.
#include "tests/platform/dispatch_sample.h"

#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillpost::test {
namespace {

// Follows an error from the method that raises it to the caller, which finds it either in the
// EXCEPINFO or in the error information of its thread. TakeThreadError empties that slot into a
// TakenError, so a second call shows whether anything was left. The fixture supplies a sample
// object and a Caller that invokes its methods by name or id, with or without an EXCEPINFO.
struct TakenError {
    HRESULT hr;
    std::string source;
    std::string description;
    GUID guid{};
};

// GetErrorInfo passes on the thread's error object and clears the slot. With nothing there it
// returns S_FALSE, and the strings stay empty and the guid zero.
TakenError TakeThreadError() {
    ComPtr<IErrorInfo> info;
    TakenError taken{GetErrorInfo(0, info.Out()), "", ""};
    if (info) {
        Bstr source, description;
        info->GetSource(source.Out());
        info->GetDescription(description.Out());
        info->GetGUID(&taken.guid);
        taken.source = Utf8(source.get());
        taken.description = Utf8(description.get());
    }
    return taken;
}

class DispatchErrors : public ::testing::Test {
protected:
    // Error information outlives a call and tests share a thread, so it is cleared on both sides
    // of each test.
    void SetUp() override { SetErrorInfo(0, nullptr); }
    void TearDown() override { SetErrorInfo(0, nullptr); }

    // Must come before caller, which is initialised from its pointer.
    ComPtr<CSample> sample = MakeObject<CSample>();
    Caller caller{sample.get()};
};

TEST_F(DispatchErrors, RaisedErrorBecomesDispException) {
    const auto outcome = caller.Call(u"Fail", {Text(u"Disk full")});
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(outcome.source, "Sample");
    EXPECT_EQ(outcome.description, "Disk full");
    // The scode is the HRESULT the method itself returned, and a method that raised an error
    // returns DISP_E_EXCEPTION.
    EXPECT_EQ(outcome.scode, DISP_E_EXCEPTION);
    EXPECT_EQ(outcome.result.vt, VT_EMPTY);
    // The EXCEPINFO took the error object: nothing is left on the thread.
    EXPECT_EQ(TakeThreadError().hr, S_FALSE);
}

TEST_F(DispatchErrors, WithoutExceptInfoTheErrorStaysOnTheThread) {
    const auto outcome = caller.Invoke(caller.Id(u"Fail"), DISPATCH_METHOD, {Text(u"No route")}, true, false);
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
    const TakenError taken = TakeThreadError();
    EXPECT_EQ(taken.hr, S_OK);
    EXPECT_EQ(taken.source, "Sample");
    EXPECT_EQ(taken.description, "No route");
    // The error names the interface whose method raised it.
    EXPECT_TRUE(taken.guid == ISample::kIid);
    EXPECT_EQ(TakeThreadError().hr, S_FALSE);  // taking it cleared it
}

TEST_F(DispatchErrors, PlainFailuresKeepTheirCode) {
    const HRESULT codes[] = {E_FAIL, E_OUTOFMEMORY, E_INVALIDARG};
    for (HRESULT code : codes) {
        // An error left over from an earlier call must not be reported with this one.
        ASSERT_EQ(caller.Invoke(caller.Id(u"Fail"), DISPATCH_METHOD, {Text(u"stale")}, true, false).hr,
                  DISP_E_EXCEPTION);
        // Status fails without raising an error. Its code moves to scode while Invoke returns
        // DISP_E_EXCEPTION, and the empty strings show that "stale" was dropped.
        const auto reported = caller.Call(u"Status", {Variant::FromLong(code)});
        EXPECT_EQ(reported.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(reported.scode, code);
        EXPECT_EQ(reported.source, "");
        EXPECT_EQ(reported.description, "");

        // With no EXCEPINFO to carry the code, Invoke returns it directly.
        const auto bare = caller.Invoke(caller.Id(u"Status"), DISPATCH_METHOD, {Variant::FromLong(code)}, true, false);
        EXPECT_EQ(bare.hr, code);
    }
}

TEST_F(DispatchErrors, ErrorInformationBelongsToItsThread) {
    ASSERT_EQ(RaiseAutomationError(u"Mail", u"Out of memory!"), DISP_E_EXCEPTION);
    HRESULT otherThread = S_OK;
    std::thread([&] {
        otherThread = TakeThreadError().hr;
        RaiseAutomationError(u"Other", u"left behind at thread exit");
    }).join();
    // The new thread starts with no error of its own, and what it raises afterwards does not
    // replace "Mail" on this one.
    EXPECT_EQ(otherThread, S_FALSE);
    const TakenError taken = TakeThreadError();
    EXPECT_EQ(taken.source, "Mail");
    EXPECT_EQ(taken.description, "Out of memory!");
    // Raised here directly with no interface given, so the guid is null, unlike the error from
    // ISample.
    EXPECT_TRUE(taken.guid == IID_NULL);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
}

TEST_F(DispatchErrors, SupportErrorInfoAnswersForTheDualInterface) {
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(ComPtr<IDispatch>(sample.get()).As(&support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(ISample::kIid), S_OK);
    // Only the object's own dual interface gets S_OK. Even IDispatch, which the object does
    // implement, gets S_FALSE.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IOther::kIid), S_FALSE);
}

}  // namespace
}  // namespace quillpost::test
