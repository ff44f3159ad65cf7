// How the C++ types of an interface's member functions cross a late-bound call: the automation
// type of each parameter and of the [out,retval] result, how a coerced argument is handed to the
// member, and how its result is handed back. Used by the member table; nothing here runs a call.
//
//     int32_t       VT_I4         BSTR          VT_BSTR       VARIANT_BOOL  VT_BOOL
//     double        VT_R8 (a row may say VT_DATE instead)       VARIANT       VT_VARIANT
//     uint64_t      VT_UI8
//     IDispatch* or a pointer to an interface derived from it   VT_DISPATCH
//
// A trailing pointer to one of these (int32_t*, BSTR*, VARIANT*, ICertificate**, ...) is the
// [out,retval] result. VARIANT_BOOL is int16_t: an int16_t parameter is therefore a VT_BOOL.
// Members of an outgoing (event) interface have no result; there a BSTR* is an [in,out] parameter,
// VT_BYREF | VT_BSTR.
#pragma once

#include <quillpost/automation.h>
#include <quillpost/com.h>
#include <quillpost/com_ptr.h>

#include <cstddef>
#include <tuple>
#include <type_traits>

namespace quillpost::detail {

// Narrows a VT_DISPATCH argument to the interface a parameter asks for (with a reference the caller
// owns); null when the parameter takes any IDispatch.
using NarrowFn = HRESULT (*)(IDispatch* argument, IDispatch** narrowed);

template <class I>
HRESULT Narrow(IDispatch* argument, IDispatch** narrowed) {
    void* found = nullptr;
    const HRESULT hr = argument->QueryInterface(IidOf<I>(), &found);
    *narrowed = Succeeded(hr) ? static_cast<IDispatch*>(static_cast<I*>(found)) : nullptr;
    return hr;
}

template <class T>
struct InType;

template <class V, VARTYPE Type, V VARIANT::*Field>
struct ScalarIn {
    static constexpr VARTYPE kType = Type;
    static constexpr NarrowFn kNarrow = nullptr;
    static V Get(const VARIANT& v) { return v.*Field; }
};

template <>
struct InType<int32_t> : ScalarIn<int32_t, VT_I4, &VARIANT::lVal> {};
template <>
struct InType<BSTR> : ScalarIn<BSTR, VT_BSTR, &VARIANT::bstrVal> {};
template <>
struct InType<VARIANT_BOOL> : ScalarIn<VARIANT_BOOL, VT_BOOL, &VARIANT::boolVal> {};
template <>
struct InType<double> : ScalarIn<double, VT_R8, &VARIANT::dblVal> {};  // dblVal shares its storage with date
template <>
struct InType<uint64_t> : ScalarIn<uint64_t, VT_UI8, &VARIANT::ullVal> {};
template <>
struct InType<VARIANT> {
    static constexpr VARTYPE kType = VT_VARIANT;
    static constexpr NarrowFn kNarrow = nullptr;
    static VARIANT Get(const VARIANT& v) { return v; }
};
template <>
struct InType<BSTR*> {
    static constexpr VARTYPE kType = VT_BYREF | VT_BSTR;
    static constexpr NarrowFn kNarrow = nullptr;
    static BSTR* Get(const VARIANT& v) { return v.pbstrVal; }
};
template <class I>
    requires std::is_base_of_v<IDispatch, I>
struct InType<I*> {
    static constexpr VARTYPE kType = VT_DISPATCH;
    static constexpr NarrowFn kNarrow = std::is_same_v<I, IDispatch> ? nullptr : &Narrow<I>;
    static I* Get(const VARIANT& v) { return static_cast<I*>(v.pdispVal); }
};

// The [out,retval] result: Value is what the member writes, Put moves it into the caller's VARIANT
// (type says VT_R8 or VT_DATE for a double), Discard frees it when nobody takes it.
template <class T>
struct OutType {
    static constexpr bool kIsResult = false;
};

template <class V, VARTYPE Type, V VARIANT::*Field>
struct ScalarOut {
    static constexpr bool kIsResult = true;
    static constexpr VARTYPE kType = Type;
    using Value = V;
    static void Put(VARIANT* result, Value value, VARTYPE type) {
        result->vt = type;
        result->*Field = value;
    }
    static void Discard(Value&) {}
};

template <>
struct OutType<int32_t*> : ScalarOut<int32_t, VT_I4, &VARIANT::lVal> {};
template <>
struct OutType<VARIANT_BOOL*> : ScalarOut<VARIANT_BOOL, VT_BOOL, &VARIANT::boolVal> {};
template <>
struct OutType<double*> : ScalarOut<double, VT_R8, &VARIANT::dblVal> {};
template <>
struct OutType<uint64_t*> : ScalarOut<uint64_t, VT_UI8, &VARIANT::ullVal> {};
template <>
struct OutType<BSTR*> : ScalarOut<BSTR, VT_BSTR, &VARIANT::bstrVal> {
    static void Discard(Value& value) { SysFreeString(value); }
};
template <>
struct OutType<VARIANT*> {
    static constexpr bool kIsResult = true;
    static constexpr VARTYPE kType = VT_VARIANT;
    using Value = VARIANT;
    static void Put(VARIANT* result, const Value& value, VARTYPE) { *result = value; }
    static void Discard(Value& value) { VariantClear(&value); }
};
template <class I>
    requires std::is_base_of_v<IDispatch, I>
struct OutType<I**> {
    static constexpr bool kIsResult = true;
    static constexpr VARTYPE kType = VT_DISPATCH;
    using Value = I*;
    static void Put(VARIANT* result, Value value, VARTYPE) {
        result->vt = VT_DISPATCH;
        result->pdispVal = value;
    }
    static void Discard(Value& value) {
        if (value) value->Release();
    }
};

template <class... A>
struct LastOf {
    using type = void;
};
template <class... A>
    requires(sizeof...(A) > 0)
struct LastOf<A...> {
    using type = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
};

// The parts of an interface member function `HRESULT (C::*)(ins..., [result])`; with Retval false
// (an event) every parameter is an argument.
template <class F, bool Retval = true>
struct MemberSignature;
template <class C, class... A, bool Retval>
struct MemberSignature<HRESULT (C::*)(A...), Retval> {
    static_assert(std::is_base_of_v<IDispatch, C>, "members of a dispatch table belong to a dual interface");
    using Class = C;
    using Last = typename LastOf<A...>::type;
    static constexpr bool kHasResult = Retval && OutType<Last>::kIsResult;
    static constexpr size_t kInCount = sizeof...(A) - (kHasResult ? 1 : 0);
    template <size_t N>
    using In = std::tuple_element_t<N, std::tuple<A...>>;
};

}  // namespace quillpost::detail
