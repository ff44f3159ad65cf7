// The object base: reference counting, QueryInterface over the listed interfaces, IUnknown
// identity, the module's live-object count, and ComPtr's ownership.
#include "tests/platform/dispatch_sample.h"

#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

// Checks object identity and lifetime through the reference counts that AddRef and Release return
// and through ModuleLockCount. Query seeds its pointer with 0x1, so a null answer proves that
// QueryInterface cleared it on failure. When it succeeds, the caller owns one reference and must
// release it, or the exact counts checked later will be off.
void* Query(IUnknown* object, REFIID iid, HRESULT* hr) {
    void* found = reinterpret_cast<void*>(0x1);
    *hr = object->QueryInterface(iid, &found);
    return found;
}

TEST(DispatchObject, QueryInterfaceAnswersTheListedInterfaces) {
    ComPtr<CSample> sample = MakeObject<CSample>();
    // CSample reaches IUnknown through two separate bases, so the conversion has to name one. The
    // two pointers address different parts of the same object.
    IUnknown* asDispatch = static_cast<IDispatch*>(sample.get());
    IUnknown* asSupport = static_cast<ISupportErrorInfo*>(sample.get());

    HRESULT hr = E_FAIL;
    void* identity = Query(asDispatch, IID_IUnknown, &hr);
    ASSERT_EQ(hr, S_OK);
    // Gives back the reference at once. The address is kept just for comparison, and sample keeps
    // the object alive meanwhile.
    static_cast<IUnknown*>(identity)->Release();
    // The same IUnknown, whichever interface it is asked through.
    EXPECT_EQ(Query(asSupport, IID_IUnknown, &hr), identity);
    static_cast<IUnknown*>(identity)->Release();

    struct Case {
        const char* what;
        const IID& iid;
        // Stored as void* so that the comparison is on the exact address, which must be that of
        // the requested interface's own base.
        void* expected;
    } cases[] = {
        {"dual interface", ISample::kIid, static_cast<ISample*>(sample.get())},
        {"IDispatch", IID_IDispatch, static_cast<IDispatch*>(sample.get())},
        {"ISupportErrorInfo", IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(sample.get())},
    };
    for (const Case& c : cases) {
        for (IUnknown* through : {asDispatch, asSupport}) {
            EXPECT_EQ(Query(through, c.iid, &hr), c.expected) << c.what;
            EXPECT_EQ(hr, S_OK) << c.what;
            // Releases through the expected pointer. Each one was stored from an interface derived
            // from IUnknown, so the cast back from void* reaches its Release.
            static_cast<IUnknown*>(c.expected)->Release();
        }
    }
    for (const IID* iid : {&IOther::kIid, &IID_IConnectionPointContainer, &IID_IConnectionPoint, &IID_IErrorInfo,
                           &IID_NULL}) {
        EXPECT_EQ(Query(asDispatch, *iid, &hr), nullptr);
        EXPECT_EQ(hr, E_NOINTERFACE);
    }
    EXPECT_EQ(asDispatch->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
    EXPECT_EQ(sample->AddRef(), 2u);  // every successful query above was released
    EXPECT_EQ(sample->Release(), 1u);
}

TEST(DispatchObject, LastReleaseDestroysAndTheModuleCountFollows) {
    // The count is shared by the whole module, so the expectations are relative to whatever was
    // alive before.
    const long before = ModuleLockCount();
    ComPtr<CSample> first = MakeObject<CSample>();
    ComPtr<COther> second = MakeObject<COther>();
    EXPECT_EQ(ModuleLockCount(), before + 2);

    // Does not own a reference; it must not be used once first.Reset() below has destroyed the
    // object.
    IDispatch* raw = first.get();
    EXPECT_EQ(raw->AddRef(), 2u);
    ComPtr<CSample> copy = first;
    // first, the AddRef on raw, copy and this call make 4. The two releases that follow undo both
    // manual ones and leave first and copy.
    EXPECT_EQ(raw->AddRef(), 4u);
    EXPECT_EQ(raw->Release(), 3u);
    EXPECT_EQ(raw->Release(), 2u);
    ComPtr<CSample> moved = std::move(copy);
    EXPECT_FALSE(copy);
    // Moving transferred copy's reference without changing the count, so this drops it from 2 to 1
    // and the object stays alive through first.
    moved.Reset();
    EXPECT_EQ(ModuleLockCount(), before + 2);
    first.Reset();
    EXPECT_EQ(ModuleLockCount(), before + 1);

    // Detach gives up the reference and Attach takes it over, so the count does not change.
    ComPtr<IDispatch> adopted = ComPtr<IDispatch>::Attach(second.Detach());
    ComPtr<IOther> other;
    EXPECT_EQ(adopted.As(&other), S_OK);
    ComPtr<ISample> notSample;
    EXPECT_EQ(adopted.As(&notSample), E_NOINTERFACE);
    EXPECT_FALSE(notSample);
    // The reference that As obtained for other keeps the object alive, so the module count does
    // not drop until other is reset.
    adopted.Reset();
    EXPECT_EQ(ModuleLockCount(), before + 1);
    other.Reset();
    EXPECT_EQ(ModuleLockCount(), before);
}

}  // namespace
}  // namespace quillpost::test
