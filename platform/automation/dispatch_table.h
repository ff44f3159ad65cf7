// The member table of a dual interface: the one description of its members that late binding
// (GetIDsOfNames, Invoke) runs on and that tools enumerate. Adding a member is adding a row:
//
//     const MemberTable<IMail>& MailMembers() {
//         static const MemberTable<IMail> table{
//             Property<&IMail::get_Subject, &IMail::put_Subject>(u"Subject", 10),
//             ReadOnly<&IMail::get_Version>(u"Version", 16),
//             Property<&IMail::get_Date, &IMail::put_Date>(u"Date", 79).As(VT_DATE),
//             Method<&IMail::SendMail>(u"SendMail", 26).Help(u"composes and sends the message"),
//             Method<&IMail::AddRecipient>(u"AddRecipient", 20)
//                 .Param(u"strName").Param(u"strAddress").Param(u"Flags", 0),
//             Method<&IMail::SaveMailEx>(u"SaveMailEx", 48)
//                 .Param(u"PickupPath", u"C:\\Inetpub\\mailroot\\Pickup"),
//         };
//
// The table of an outgoing interface is made of EventMethod rows.
//         return table;
//     }
//
// Parameter and result types come from the member function (see dispatch_types.h); a trailing
// pointer is the [out,retval] result. Param(name) names the next parameter, Param(name, default)
// names it and makes it optional; optional parameters come last. As(VT_DATE) marks a double
// property as a DATE. Help(text) says what the member means (a type library's help string), for
// tools that list the members. A mistake in a row (a default that does not fit its parameter, more names than
// parameters, two rows for one id) throws std::logic_error when the table is built, so the first
// test that touches the table finds it.
#pragma once

#include "platform/automation/dispatch_types.h"

#include <quillpost/automation.h>
#include <quillpost/com.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillpost {

enum class MemberKind : uint8_t { Method, PropertyGet, PropertyPut };

struct MemberParameter {
    std::u16string name;                  // empty when the row gave none
    VARTYPE type = VT_EMPTY;
    std::optional<Variant> defaultValue;  // set: optional, already of `type` (or any VARIANT)
    detail::NarrowFn narrow = nullptr;    // for interface parameters other than IDispatch
};

struct Member;
// Calls the member on object with one argument per parameter (first first, already coerced) and
// moves the result, if any, into *result (which may be null).
using MemberInvoker = HRESULT (*)(IDispatch* object, const Member& member, VARIANT* arguments, VARIANT* result);

struct Member {
    std::u16string name;
    DISPID id = DISPID_UNKNOWN;
    MemberKind kind = MemberKind::Method;
    std::vector<MemberParameter> parameters;
    VARTYPE resultType = VT_EMPTY;  // VT_EMPTY: no [out,retval]
    MemberInvoker invoke = nullptr;
    std::u16string helpString;  // what the member means, as a type library's help string says it
};

// The members of one interface, in dispatch-id order (a property's get before its put).
class MemberList {
public:
    explicit MemberList(std::vector<Member> members);

    std::span<const Member> Members() const { return members_; }
    const Member* Find(DISPID id, MemberKind kind) const;
    // Names are matched ignoring letter case.
    std::optional<DISPID> IdOf(std::u16string_view name) const;
    // The position of a method's parameter (0 = first).
    std::optional<DISPID> ParameterPosition(DISPID id, std::u16string_view name) const;

private:
    std::vector<Member> members_;
    std::unordered_map<std::u16string, DISPID> ids_;
};

// One row: a method, or a property's get (and put) entry. Rows of class C serve the table of C or
// of an interface derived from C.
class MemberRowBase {
public:
    const std::vector<Member>& Entries() const { return entries_; }

protected:
    explicit MemberRowBase(std::vector<Member> entries) : entries_(std::move(entries)) {}
    void AddParameter(std::u16string_view name, const Variant* defaultValue);
    void SetValueType(VARTYPE type);
    void SetHelp(std::u16string_view text);

private:
    std::vector<Member> entries_;
    size_t named_ = 0;
};

template <class C>
class MemberRow : public MemberRowBase {
public:
    explicit MemberRow(std::vector<Member> entries) : MemberRowBase(std::move(entries)) {}

    MemberRow& Param(std::u16string_view name) {
        AddParameter(name, nullptr);
        return *this;
    }
    MemberRow& Param(std::u16string_view name, const Variant& defaultValue) {
        AddParameter(name, &defaultValue);
        return *this;
    }
    MemberRow& Param(std::u16string_view name, int32_t defaultValue) {
        return Param(name, Variant::FromLong(defaultValue));
    }
    MemberRow& Param(std::u16string_view name, double defaultValue) {
        return Param(name, Variant::FromDouble(defaultValue));
    }
    MemberRow& Param(std::u16string_view name, const char16_t* defaultValue) {
        return Param(name, Variant::FromString(defaultValue));
    }
    MemberRow& As(VARTYPE type) {
        SetValueType(type);
        return *this;
    }
    MemberRow& Help(std::u16string_view text) {
        SetHelp(text);
        return *this;
    }
};

template <class I>
class MemberTable : public MemberList {
public:
    template <class... C>
    explicit MemberTable(const MemberRow<C>&... rows) : MemberList(Collect(rows...)) {
        static_assert((std::is_base_of_v<C, I> && ...), "a row belongs to another interface");
    }

private:
    static std::vector<Member> Collect(const auto&... rows) {
        std::vector<Member> members;
        (members.insert(members.end(), rows.Entries().begin(), rows.Entries().end()), ...);
        return members;
    }
};

namespace detail {

template <auto Fn, bool Retval>
HRESULT CallMember(IDispatch* object, const Member& member, [[maybe_unused]] VARIANT* arguments,
                   VARIANT* result) {
    using S = MemberSignature<decltype(Fn), Retval>;
    auto* self = static_cast<typename S::Class*>(object);
    return [&]<size_t... N>(std::index_sequence<N...>) -> HRESULT {
        if constexpr (S::kHasResult) {
            using Out = OutType<typename S::Last>;
            typename Out::Value value{};
            const HRESULT hr = (self->*Fn)(InType<typename S::template In<N>>::Get(arguments[N])..., &value);
            if (Succeeded(hr) && result) {
                Out::Put(result, value, member.resultType);
            } else {
                Out::Discard(value);
            }
            return hr;
        } else {
            return (self->*Fn)(InType<typename S::template In<N>>::Get(arguments[N])...);
        }
    }(std::make_index_sequence<S::kInCount>{});
}

template <auto Fn, bool Retval = true>
Member MakeMember(std::u16string_view name, DISPID id, MemberKind kind) {
    using S = MemberSignature<decltype(Fn), Retval>;
    Member member;
    member.name = name;
    member.id = id;
    member.kind = kind;
    member.invoke = &CallMember<Fn, Retval>;
    if constexpr (S::kHasResult) member.resultType = OutType<typename S::Last>::kType;
    [&]<size_t... N>(std::index_sequence<N...>) {
        (member.parameters.push_back(MemberParameter{{},
                                                     InType<typename S::template In<N>>::kType,
                                                     std::nullopt,
                                                     InType<typename S::template In<N>>::kNarrow}),
         ...);
    }(std::make_index_sequence<S::kInCount>{});
    return member;
}

template <auto Get>
constexpr bool IsGetter() {
    using S = MemberSignature<decltype(Get)>;
    return S::kHasResult && S::kInCount == 0;
}

}  // namespace detail

template <auto Fn>
MemberRow<typename detail::MemberSignature<decltype(Fn)>::Class> Method(std::u16string_view name, DISPID id) {
    return MemberRow<typename detail::MemberSignature<decltype(Fn)>::Class>(
        {detail::MakeMember<Fn>(name, id, MemberKind::Method)});
}

// A method of an outgoing (event) interface: no result, a BSTR* parameter is [in,out].
template <auto Fn>
MemberRow<typename detail::MemberSignature<decltype(Fn)>::Class> EventMethod(std::u16string_view name, DISPID id) {
    return MemberRow<typename detail::MemberSignature<decltype(Fn)>::Class>(
        {detail::MakeMember<Fn, false>(name, id, MemberKind::Method)});
}

template <auto Get>
MemberRow<typename detail::MemberSignature<decltype(Get)>::Class> ReadOnly(std::u16string_view name, DISPID id) {
    static_assert(detail::IsGetter<Get>(), "a property's get takes nothing but its [out,retval] result");
    return MemberRow<typename detail::MemberSignature<decltype(Get)>::Class>(
        {detail::MakeMember<Get>(name, id, MemberKind::PropertyGet)});
}

template <auto Get, auto Put>
MemberRow<typename detail::MemberSignature<decltype(Get)>::Class> Property(std::u16string_view name, DISPID id) {
    using G = detail::MemberSignature<decltype(Get)>;
    using P = detail::MemberSignature<decltype(Put)>;
    static_assert(detail::IsGetter<Get>(), "a property's get takes nothing but its [out,retval] result");
    static_assert(!P::kHasResult && P::kInCount == 1, "a property's put takes the value alone");
    static_assert(std::is_same_v<typename G::Class, typename P::Class>, "get and put of one interface");
    static_assert(std::is_same_v<typename detail::OutType<typename G::Last>::Value, typename P::template In<0>>,
                  "get and put of one type");
    return MemberRow<typename G::Class>({detail::MakeMember<Get>(name, id, MemberKind::PropertyGet),
                                         detail::MakeMember<Put>(name, id, MemberKind::PropertyPut)});
}

}  // namespace quillpost
