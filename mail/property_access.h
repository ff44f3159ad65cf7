// Helpers of the Mail object's accessors: handing a value to an [out,retval] argument, and the
// length of a written BSTR in characters (up to its first NUL, as the conversions read it).
#pragma once

#include "platform/text/text_rules.h"

#include <quillpost/automation.h>

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace quillpost::mail_detail {

template <class T>
HRESULT Give(T* out, std::type_identity_t<T> value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

inline HRESULT GiveAnsi(BSTR* out, std::string_view text) {
    if (!out) return E_POINTER;
    *out = BstrFromAnsi(text);
    return S_OK;
}

inline HRESULT GiveUtf8(BSTR* out, std::string_view text) {
    if (!out) return E_POINTER;
    *out = BstrFromUtf8(text);
    return S_OK;
}

inline size_t BstrChars(BSTR value) { return BstrText(value).size(); }

// The first `limit` bytes of text.
inline std::string_view Cut(std::string_view text, size_t limit) { return text.substr(0, limit); }

}  // namespace quillpost::mail_detail
