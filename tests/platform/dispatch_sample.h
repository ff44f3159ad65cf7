// A small dual interface for the dispatch tests, with a class behind it, and a caller that drives
// any IDispatch only through GetIDsOfNames and Invoke.
#pragma once

#include "platform/automation/com_error_info.h"
#include "platform/automation/com_object.h"
#include "platform/automation/dispatch_impl.h"

#include <quillpost/automation.h>
#include <quillpost/com.h>
#include <quillpost/com_ptr.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillpost::test {

struct ISample : IDispatch {
    static constexpr IID kIid = {0x6F1C2A10, 0x3B4D, 0x4E5F, {0x90, 0x81, 0x72, 0x63, 0x54, 0x45, 0x36, 0x27}};

    virtual HRESULT get_Count(int32_t* value) = 0;
    virtual HRESULT put_Count(int32_t value) = 0;
    virtual HRESULT get_Name(BSTR* value) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT get_Version(BSTR* value) = 0;
    virtual HRESULT get_When(DATE* value) = 0;
    virtual HRESULT put_When(DATE value) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    // text repeated `times` times, joined by `separator`; both optional.
    virtual HRESULT Join(BSTR text, int32_t times, BSTR separator, BSTR* result) = 0;
    // Raises an automation error with this description.
    virtual HRESULT Fail(BSTR description) = 0;
    // Like a byte export that cannot make its array: an empty result and S_FALSE.
    virtual HRESULT Chunk(VARIANT* result) = 0;
    // Returns code as its HRESULT and sets no error information.
    virtual HRESULT Status(int32_t code) = 0;
    // The type tag of the VARIANT it was handed.
    virtual HRESULT Describe(VARIANT value, int32_t* type) = 0;
    // The other sample's Count; -1 for none.
    virtual HRESULT Partner(ISample* other, int32_t* count) = 0;
    virtual HRESULT get_Self(ISample** value) = 0;

protected:
    ~ISample() = default;
};

const MemberTable<ISample>& SampleMembers();

class CSample final : public ComObject<CSample, DispatchImpl<ISample, &SampleMembers>, SupportErrorInfoImpl<ISample>> {
public:
    HRESULT get_Count(int32_t* value) override;
    HRESULT put_Count(int32_t value) override;
    HRESULT get_Name(BSTR* value) override;
    HRESULT put_Name(BSTR value) override;
    HRESULT get_Version(BSTR* value) override;
    HRESULT get_When(DATE* value) override;
    HRESULT put_When(DATE value) override;
    HRESULT get_Enabled(VARIANT_BOOL* value) override;
    HRESULT put_Enabled(VARIANT_BOOL value) override;
    HRESULT Join(BSTR text, int32_t times, BSTR separator, BSTR* result) override;
    HRESULT Fail(BSTR description) override;
    HRESULT Chunk(VARIANT* result) override;
    HRESULT Status(int32_t code) override;
    HRESULT Describe(VARIANT value, int32_t* type) override;
    HRESULT Partner(ISample* other, int32_t* count) override;
    HRESULT get_Self(ISample** value) override;

private:
    int32_t count_ = 0;
    Bstr name_;
    DATE when_ = 0;
    VARIANT_BOOL enabled_ = VARIANT_FALSE;
};

// A second dual interface, for arguments of the wrong interface.
struct IOther : IDispatch {
    static constexpr IID kIid = {0x6F1C2A11, 0x3B4D, 0x4E5F, {0x90, 0x81, 0x72, 0x63, 0x54, 0x45, 0x36, 0x27}};
    virtual HRESULT get_Value(int32_t* value) = 0;

protected:
    ~IOther() = default;
};

const MemberTable<IOther>& OtherMembers();

class COther final : public ComObject<COther, DispatchImpl<IOther, &OtherMembers>> {
public:
    HRESULT get_Value(int32_t* value) override;
};

// Late-bound calls the way a script host makes them. Arguments are given first first.
class Caller {
public:
    explicit Caller(IDispatch* object) : object_(object) {}

    DISPID Id(std::u16string_view name) const;

    struct Outcome {
        HRESULT hr = S_OK;
        Variant result;
        uint32_t argumentError = 0xFFFFFFFF;
        std::string source;
        std::string description;
        SCODE scode = 0;
    };
    // put: a property put; namedPut: with the named argument DISPID_PROPERTYPUT.
    Outcome Invoke(DISPID id, uint16_t flags, std::vector<Variant> arguments, bool namedPut = true,
                   bool withException = true) const;
    Outcome Call(std::u16string_view name, std::vector<Variant> arguments = {}) const;
    Outcome Get(std::u16string_view name) const;
    Outcome Put(std::u16string_view name, Variant value) const;

private:
    IDispatch* object_;
};

Variant Text(std::u16string_view text);
Variant Dispatch(IDispatch* object);  // VT_DISPATCH holding its own reference
Variant Missing();  // an omitted optional argument: VT_ERROR with DISP_E_PARAMNOTFOUND
std::u16string TextOf(const VARIANT& v);

}  // namespace quillpost::test
