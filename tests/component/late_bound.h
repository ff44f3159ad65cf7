// Late-bound calls on an automation object for the tests: every call goes through GetIDsOfNames
// and Invoke with VARIANT arguments, and the outcome (HRESULT, result, exception, argument index)
// comes back whole, so that a test can assert on any part of it.
#pragma once

#include <quillpost/com.h>
#include <quillpost/com_ptr.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillpost::test {

struct CallOutcome {
    HRESULT hr = E_FAIL;
    Variant result;
    std::string source;       // of the exception, UTF-8
    std::string description;  // of the exception, UTF-8
    uint32_t argumentError = 0xFFFFFFFF;
};

// Argument shorthands.
Variant Long(int32_t value);
Variant Text(std::string_view utf8);
Variant NullText();  // a null BSTR
Variant Bool(VARIANT_BOOL raw);
Variant Date(double value);

class LateBound {
public:
    explicit LateBound(ComPtr<IDispatch> object) : object_(std::move(object)) {}
    IDispatch* get() const { return object_.get(); }

    DISPID IdOf(std::u16string_view name) const;  // DISPID_UNKNOWN when unknown
    // arguments in call order (first first).
    CallOutcome Invoke(DISPID id, uint16_t flags, const std::vector<Variant>& arguments) const;
    CallOutcome Put(std::u16string_view name, const Variant& value) const;
    CallOutcome Get(std::u16string_view name) const;
    CallOutcome Call(std::u16string_view name, const std::vector<Variant>& arguments = {}) const;

private:
    ComPtr<IDispatch> object_;
};

// A new object of a class, by class name or ProgID, ready for late-bound calls.
LateBound Created(std::string_view classOrProgId);

// A readable form of a value for assertions: "I4 25", "BSTR \"text\"", "BSTR null", "BOOL -1", ...
std::string Describe(const VARIANT& value);

}  // namespace quillpost::test
