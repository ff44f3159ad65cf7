// Class objects through the library's exports, with an outer object that aggregates each class:
// the inner object's interfaces count their references on the outer object and answer its
// identity, while the outer object holds the inner one through its own IUnknown.
#include <quillpost/icertificate.h>
#include <quillpost/quillpost.h>

#include <gtest/gtest.h>

using namespace quillpost;

namespace {

// Checks the COM aggregation rules for four classes, using a hand-written outer object that hands
// every interface request except IUnknown to the inner object. Each class is created through its
// class object, then followed through its reference counts, its two separate identities and the
// module's unload state. The other tests cover creation requests that must be refused and the
// sharing of class objects. Outer lives on the stack, so its count is only observed and reaching
// zero frees nothing.
class Outer final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // The inner object's own IUnknown answers, yet the interface it returns must add its
        // reference here: from 1 to 2 in the test below.
        if (iid != IID_IUnknown) return inner->QueryInterface(iid, object);
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }

    ULONG references = 1;
    // A plain pointer to the inner object's own IUnknown; the test releases it by hand, since
    // Outer has no destructor to do so.
    IUnknown* inner = nullptr;
};

ComPtr<IClassFactory> ClassObject(REFCLSID clsid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.Out())), S_OK);
    return factory;
}

}  // namespace

TEST(Aggregation, EachClassIsAggregatedBehindItsOuterObject) {
    for (const CLSID* clsid : {&CLSID_Mail, &CLSID_Certificate, &CLSID_CertificateCollection, &CLSID_FastSender}) {
        // Each pass must start with nothing alive, or the S_FALSE and S_OK checks at its end would
        // say nothing about this class.
        ASSERT_EQ(DllCanUnloadNow(), S_OK);
        Outer outer;
        ASSERT_EQ(ClassObject(*clsid)->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
                  S_OK);
        EXPECT_EQ(outer.references, 1u) << "creation takes no reference on the outer object";

        IDispatch* dispatch = nullptr;
        ASSERT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
        EXPECT_EQ(outer.references, 2u) << "the inner interface counts on the outer object";
        IUnknown* identity = nullptr;
        ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity, &outer) << "an inner interface answers the outer object's identity";
        identity->Release();
        ISupportErrorInfo* errors = nullptr;
        ASSERT_EQ(dispatch->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errors)), S_OK);
        errors->Release();
        // Starts at 9 so that the expected 0 must have been written by the call.
        uint32_t count = 9;
        EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 0u);
        dispatch->Release();
        EXPECT_EQ(outer.references, 1u);

        // Asking the inner IUnknown directly must give itself, whereas the same request through
        // dispatch gave the outer object.
        IUnknown* again = nullptr;
        ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
        EXPECT_EQ(again, outer.inner) << "the inner object's own IUnknown stays apart from the outer one";
        again->Release();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        // This count belongs to the inner object alone; dropping its last reference destroys it
        // and lets the module go.
        EXPECT_EQ(outer.inner->Release(), 0u);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
}

TEST(Aggregation, OnlyIUnknownMayBeAskedWithAnOuterObject) {
    Outer outer;
    ComPtr<IClassFactory> factory = ClassObject(CLSID_Mail);
    for (const IID* iid : {&IID_IDispatch, &IMail::kIid, &IID_ISupportErrorInfo}) {
        // Starts non-null to show that a refused creation also clears the result pointer.
        void* object = &outer;
        EXPECT_EQ(factory->CreateInstance(&outer, *iid, &object), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(outer.references, 1u);
}

TEST(Aggregation, ClassObjectsAreSharedAndCreateWhatTheyServe) {
    ComPtr<IClassFactory> first = ClassObject(CLSID_Certificate);
    ComPtr<IClassFactory> second = ClassObject(CLSID_Certificate);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(first.get(), ClassObject(CLSID_Mail).get());
    ComPtr<ICertificate> certificate;
    ASSERT_EQ(first->CreateInstance(nullptr, ICertificate::kIid, reinterpret_cast<void**>(certificate.Out())), S_OK);
    // Starts true, so the false below shows that a new certificate object reports itself empty.
    VARIANT_BOOL has = VARIANT_TRUE;
    EXPECT_EQ(certificate->get_HasCertificate(&has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE);
    ComPtr<IMail> notThis;
    EXPECT_EQ(first->CreateInstance(nullptr, IMail::kIid, reinterpret_cast<void**>(notThis.Out())), E_NOINTERFACE);
}
