// Late-bound calls by name through GetIDsOfNames and Invoke, and the translation of their
// failures into the program's two kinds of error.
#include "tools/quillpost/script_host.h"

#include "platform/text/code_page.h"
#include "tools/quillpost/cli_error.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace quillpost::cli {
namespace {

// DISPPARAMS takes the arguments as a plain VARIANT array.
static_assert(sizeof(Variant) == sizeof(VARIANT));

// Calls members of an automation object by name, with UTF-8 going in and text or numbers coming
// out. Put, Get and Call go through Invoke, which builds the argument array; PutText builds its
// own, and both routes meet in InvokeWith, which resolves the name, makes the call and turns a
// failing HRESULT into an exception. CallLong, CallText and GetText convert the result on top of
// that. Ids are looked up anew for each call. The host holds a plain pointer without a reference
// of its own, so the object must outlive it.
std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// The cast to unsigned makes a negative HRESULT print as its usual eight digits, such as
// 0x80020009.
std::string HexCode(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Owns the strings an EXCEPINFO returns.
struct ExceptionInfo : EXCEPINFO {
    // Starts zeroed, so the destructor frees null strings, which SysFreeString accepts, when a
    // call succeeds or fills nothing in.
    ExceptionInfo() : EXCEPINFO{} {}
    ~ExceptionInfo() {
        SysFreeString(bstrSource);
        SysFreeString(bstrDescription);
        SysFreeString(bstrHelpFile);
    }
    // A copy would free the same three strings a second time.
    ExceptionInfo(const ExceptionInfo&) = delete;
    ExceptionInfo& operator=(const ExceptionInfo&) = delete;

    std::string Description() {
        // A server may postpone filling in the strings until asked, so this has to run before
        // bstrDescription is read.
        if (pfnDeferredFillIn) pfnDeferredFillIn(this);
        std::string text = Utf8FromWide({bstrDescription ? bstrDescription : u"", SysStringLen(bstrDescription)});
        // scode may be 0, as when a server reports through wCode instead; the general exception
        // code then stands in, so the message is never empty.
        if (text.empty()) text = "an automation error (" + HexCode(scode ? scode : DISP_E_EXCEPTION) + ")";
        return text;
    }
};

// Which argument (1-based, as written on the command line) Invoke's index in rgvarg names.
std::string ArgumentPosition(uint32_t indexInRgvarg, size_t count) {
    // The array is reversed: of 3 arguments, index 0 is argument 3 and index 2 is argument 1. An
    // index outside the array gets the vague wording, because the subtraction would give a
    // meaningless number.
    if (indexInRgvarg >= count) return "an argument";
    return "argument " + std::to_string(count - indexInRgvarg);
}

}  // namespace

// Converted straight into the BSTR: an argument may be a body of many megabytes.
Bstr BstrFromArgument(std::string_view utf8) {
    // The UTF-16 length is computed first, so the string is allocated once at its final size and
    // filled in place.
    Bstr text = Bstr::Attach(SysAllocStringLen(nullptr, static_cast<ULONG>(Utf16LengthOfUtf8(utf8))));
    if (!text.get()) throw AutomationError("out of memory for an argument");
    // Empty text has nothing to convert and passes as an empty BSTR, so only a real conversion
    // failure is reported as bad UTF-8.
    if (!utf8.empty() && !MultiByteToWideInto(CP_UTF8, utf8, {text.get(), SysStringLen(text.get())}))
        throw UsageError("argument is not valid UTF-8: " + std::string(utf8));
    return text;
}

std::string Utf8FromWide(std::u16string_view text) {
    if (text.empty()) return {};
    // A failed conversion comes back as empty text, which callers cannot tell from an empty input.
    return WideToMultiByte(CP_UTF8, text).value_or(std::string());
}

DISPID ScriptHost::Resolve(std::string_view name) {
    Bstr wide = BstrFromArgument(name);
    OLECHAR* names[] = {wide.get()};
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    // An unknown name is the caller's mistake and gets its own error type; any other lookup
    // failure is put down to the object.
    if (hr == DISP_E_UNKNOWNNAME) throw UsageError("unknown member " + Quoted(name));
    if (Failed(hr)) throw AutomationError("looking up " + Quoted(name) + " failed: " + HexCode(hr));
    return id;
}

Variant ScriptHost::Invoke(std::string_view name, uint16_t flags, std::span<const std::string_view> utf8Arguments) {
    // Invoke takes the arguments last first.
    std::vector<Variant> arguments(utf8Arguments.size());
    for (size_t i = 0; i < utf8Arguments.size(); ++i) {
        // For three arguments the first goes to index 3 - 1 - 0 = 2 and the last to index 0.
        arguments[utf8Arguments.size() - 1 - i] = Variant::FromBstr(BstrFromArgument(utf8Arguments[i]));
    }
    return InvokeWith(name, flags, arguments);
}

Variant ScriptHost::InvokeWith(std::string_view name, uint16_t flags, std::vector<Variant>& arguments) {
    const DISPID id = Resolve(name);
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{arguments.data(), nullptr, static_cast<uint32_t>(arguments.size()), 0};
    // Automation requires the new value of a property put to be passed as a named argument with
    // the id DISPID_PROPERTYPUT. putId is a local of this function because params points to it
    // during the call.
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    Variant result;
    ExceptionInfo exception;
    uint32_t argumentError = 0;
    const HRESULT hr = object_->Invoke(id, IID_NULL, 0, flags, &params, &result, &exception, &argumentError);
    if (Succeeded(hr)) return result;

    const std::string member = Quoted(name);
    switch (hr) {
        case DISP_E_EXCEPTION:
            throw AutomationError(std::string(name) + ": " + exception.Description());
        case DISP_E_MEMBERNOTFOUND:
            // One HRESULT covers three mistakes, so the flags of the attempted call choose the
            // wording.
            throw UsageError(flags == DISPATCH_PROPERTYPUT ? member + " cannot be written"
                             : flags == DISPATCH_PROPERTYGET ? member + " is not a readable property"
                                                             : member + " is not a method");
        case DISP_E_BADPARAMCOUNT:
            throw UsageError("wrong number of arguments for " + member);
        case DISP_E_PARAMNOTOPTIONAL:
            throw UsageError("missing argument for " + member);
        case DISP_E_TYPEMISMATCH:
            throw UsageError(ArgumentPosition(argumentError, arguments.size()) + " of " + member +
                             " has the wrong type");
        case DISP_E_OVERFLOW:
            throw UsageError(ArgumentPosition(argumentError, arguments.size()) + " of " + member +
                             " is out of range");
        default:
            throw AutomationError(std::string(name) + " failed: " + HexCode(hr));
    }
}

void ScriptHost::Put(std::string_view name, std::string_view utf8Value) {
    const std::string_view value[] = {utf8Value};
    Invoke(name, DISPATCH_PROPERTYPUT, value);
}

void ScriptHost::PutText(std::string_view name, std::string&& utf8Value) {
    std::vector<Variant> argument(1);
    argument[0] = Variant::FromBstr(BstrFromArgument(utf8Value));
    // Swapping with a temporary gives the memory back, while clear() may keep the capacity. It
    // follows the conversion, so a value that fails to convert is left with the caller.
    std::string().swap(utf8Value);
    InvokeWith(name, DISPATCH_PROPERTYPUT, argument);
}

Variant ScriptHost::Get(std::string_view name) { return Invoke(name, DISPATCH_PROPERTYGET, {}); }

Variant ScriptHost::Call(std::string_view name, const std::vector<std::string>& utf8Arguments) {
    // The views point into utf8Arguments, which outlives the call, so no text is copied before the
    // conversion to BSTR.
    const std::vector<std::string_view> arguments(utf8Arguments.begin(), utf8Arguments.end());
    return Invoke(name, DISPATCH_METHOD, arguments);
}

int32_t ScriptHost::CallLong(std::string_view name, const std::vector<std::string>& utf8Arguments) {
    Variant result = Call(name, utf8Arguments);
    if (Failed(VariantChangeType(&result, &result, 0, VT_I4))) {
        throw AutomationError(std::string(name) + " returned no number");
    }
    return result.lVal;
}

namespace {

std::string TextOf(std::string_view name, const Variant& result) {
    // Strict on purpose: CallText passes the result as it came, so a method that returns a number
    // raises an error here. GetText converts to VT_BSTR first and so accepts numbers and dates.
    if (result.vt != VT_BSTR) throw AutomationError(std::string(name) + " returned no text");
    return Utf8FromWide({result.bstrVal ? result.bstrVal : u"", SysStringLen(result.bstrVal)});
}

}  // namespace

std::string ScriptHost::CallText(std::string_view name, const std::vector<std::string>& utf8Arguments) {
    return TextOf(name, Call(name, utf8Arguments));
}

std::string ScriptHost::GetText(std::string_view name) {
    Variant value = Get(name);
    if (Failed(VariantChangeType(&value, &value, 0, VT_BSTR))) throw AutomationError(std::string(name) + " is no text");
    return TextOf(name, value);
}

// The object offers no wait of its own; a script polls, and so does this.
void WaitUntilIdle(ScriptHost& host) {
    // Leaves only when _Idle reads 1 or Get throws. Any other value, or one that does not convert
    // to a number, counts as busy and costs another 10 ms.
    for (;;) {
        const Variant value = host.Get("_Idle");
        Variant idle;
        if (Succeeded(VariantChangeType(&idle, &value, 0, VT_I4)) && idle.lVal == 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace quillpost::cli
