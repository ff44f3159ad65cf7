// Text forms of the automation values a member can return, each one a form the same property
// accepts back: booleans print as the numbers automation gives them (-1 true, 0 false), dates as
// the text a date coerces to.
#include "tools/quillpost/result_printer.h"

#include "tools/quillpost/script_host.h"

#include <charconv>
#include <string>

namespace quillpost::cli {
namespace {

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// 0.1 prints as 0.1 and 3.0 as 3. That form takes at most 24 characters, which is why 32 are
// enough and the error code is not looked at.
std::string DoubleText(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The form a date property accepts back when it is written as text.
std::string DateText(const VARIANT& value) {
    Variant text;
    // When the coercion fails, the date prints as its plain day number, so a value is shown in
    // either case.
    if (Failed(VariantChangeType(&text, &value, 0, VT_BSTR)) || text.vt != VT_BSTR) return DoubleText(value.date);
    return Utf8FromWide({text.bstrVal ? text.bstrVal : u"", SysStringLen(text.bstrVal)});
}

std::string ScalarText(const VARIANT& value) {
    switch (value.vt) {
        // Both give empty text, and PrintResult still ends the line, so a call without a result
        // prints one blank line.
        case VT_EMPTY:
        case VT_NULL: return {};
        case VT_BSTR: return Utf8FromWide({value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)});
        case VT_BOOL: return value.boolVal ? "-1" : "0";
        case VT_I1: return std::to_string(value.cVal);
        case VT_UI1: return std::to_string(value.bVal);
        case VT_I2: return std::to_string(value.iVal);
        case VT_UI2: return std::to_string(value.uiVal);
        case VT_I4:
        case VT_INT: return std::to_string(value.lVal);
        case VT_UI4:
        case VT_UINT: return std::to_string(value.ulVal);
        case VT_I8: return std::to_string(value.llVal);
        case VT_UI8: return std::to_string(value.ullVal);
        case VT_ERROR: return std::to_string(value.scode);
        case VT_R4: return DoubleText(value.fltVal);
        case VT_R8: return DoubleText(value.dblVal);
        case VT_DATE: return DateText(value);
        case VT_DISPATCH:
        case VT_UNKNOWN: return value.punkVal ? "(object)" : "(nothing)";
        default: return "(value of type " + std::to_string(value.vt) + ")";
    }
}

void PrintArray(std::ostream& out, SAFEARRAY* array) {
    if (!array) return;
    VARTYPE type = VT_EMPTY;
    // These bounds describe an empty array, for which upper is one below lower.
    int32_t lower = 0, upper = -1;
    if (Failed(SafeArrayGetVartype(array, &type)) || Failed(SafeArrayGetLBound(array, 1, &lower)) ||
        Failed(SafeArrayGetUBound(array, 1, &upper))) {
        return;
    }
    if (type == VT_UI1 || type == VT_I1) {
        void* data = nullptr;
        if (Failed(SafeArrayAccessData(array, &data))) return;
        // Both bounds are inclusive: 0 to 4 is 5 bytes, and 0 to -1 writes none.
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(upper - lower + 1));
        SafeArrayUnaccessData(array);
        return;
    }
    for (int32_t index = lower; index <= upper; ++index) {
        Variant element;
        if (type == VT_VARIANT) {
            if (Failed(SafeArrayGetElement(array, &index, &element))) continue;
        } else {
            // The type is set first because SafeArrayGetElement writes only the bare value. The
            // union's members share one address, so that of llVal serves for the other element
            // types too.
            element.vt = type;
            if (Failed(SafeArrayGetElement(array, &index, &element.llVal))) {
                // Nothing was stored, so the type must not go on claiming a value when the element
                // is destroyed.
                element.vt = VT_EMPTY;
                continue;
            }
        }
        PrintResult(out, element);
    }
}

}  // namespace

void PrintResult(std::ostream& out, const VARIANT& value) {
    // This test comes before the array test because a by-reference array carries both bits, and
    // its union then holds a pointer to the array pointer. The copy has no VT_BYREF, so the
    // recursion goes one level deep.
    if (value.vt & VT_BYREF) {
        Variant plain;
        if (Succeeded(VariantCopyInd(&plain, &value))) PrintResult(out, plain);
        return;
    }
    if (value.vt & VT_ARRAY) {
        PrintArray(out, value.parray);
        return;
    }
    out << ScalarText(value) << '\n';
}

void PrintMessage(std::ostream& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out << text[i];
    }
    // The test reads the original text: "a\r\n" already ends its line, while "a" and the empty
    // text get a line end here.
    if (text.empty() || text.back() != '\n') out << '\n';
}

}  // namespace quillpost::cli
