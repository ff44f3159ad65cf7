// The member table of a class, read as the command line sees it: a property's get and put entries
// become one property, and automation types get the names the interface description uses.
#include "tools/quillpost/member_summary.h"

#include "component/class_registry.h"
#include "platform/text/text_util.h"
#include "tools/quillpost/script_host.h"

namespace quillpost::cli {
namespace {

// Builds the list of members that the command line checks its arguments against. DescribeClass
// finds the class, walks its table in order and folds neighbouring entries of one property into a
// single summary, with TypeName and DefaultText supplying the printable types and defaults.
// FindMember then searches such a list; the pointer it returns points into the caller's vector,
// which must outlive it and stay unmodified.
std::string TypeName(VARTYPE type) {
    switch (type) {
        case VT_EMPTY: return {};
        case VT_I4: return "long";
        case VT_BSTR: return "BSTR";
        case VT_BOOL: return "VARIANT_BOOL";
        case VT_R8: return "double";
        case VT_UI8: return "unsigned 64-bit";
        case VT_DATE: return "DATE";
        case VT_VARIANT: return "VARIANT";
        case VT_DISPATCH: return "IDispatch*";
        default: return "type " + std::to_string(type);
    }
}

// Converts a copy to BSTR, so a numeric default of 25 reads 25, while a string default is put in
// quotes and stays visible even when it is empty. A value that cannot be converted reads "?".
std::string DefaultText(const Variant& value) {
    Variant text;
    if (Failed(VariantChangeType(&text, &value, 0, VT_BSTR)) || text.vt != VT_BSTR) return "?";
    // A null BSTR is a valid empty string: its length is 0, and the literal keeps the view's
    // pointer from being null.
    const std::string utf8 = Utf8FromWide({text.bstrVal ? text.bstrVal : u"", SysStringLen(text.bstrVal)});
    return value.vt == VT_BSTR ? "\"" + utf8 + "\"" : utf8;
}

std::string Narrow(std::u16string_view name) { return Utf8FromWide(name); }

}  // namespace

size_t MemberSummary::RequiredParameters() const {
    size_t required = 0;
    for (const auto& parameter : parameters) required += parameter.optional ? 0 : 1;
    return required;
}

std::optional<std::vector<MemberSummary>> DescribeClass(std::string_view className) {
    const ClassEntry* entry = FindClass(className);
    if (!entry) return std::nullopt;
    std::vector<MemberSummary> members;
    for (const Member& member : entry->members().Members()) {
        // Only the last summary is compared, so the entries of a property merge only when they are
        // adjacent: get 5, put 5 becomes one property that is both readable and writable. The
        // result type stays that of the first entry.
        if (member.kind != MemberKind::Method && !members.empty() && members.back().dispatchId == member.id &&
            members.back().kind == MemberSummary::kProperty) {
            (member.kind == MemberKind::PropertyGet ? members.back().readable : members.back().writable) = true;
            continue;
        }
        MemberSummary summary;
        summary.name = Narrow(member.name);
        summary.dispatchId = member.id;
        summary.help = Narrow(member.helpString);
        if (member.kind == MemberKind::Method) {
            summary.kind = MemberSummary::kMethod;
            summary.resultType = TypeName(member.resultType);
            for (const MemberParameter& parameter : member.parameters) {
                // A parameter is optional exactly when the table holds a default for it, even an
                // empty one.
                summary.parameters.push_back({Narrow(parameter.name), TypeName(parameter.type),
                                              parameter.defaultValue.has_value(),
                                              parameter.defaultValue ? DefaultText(*parameter.defaultValue) : ""});
            }
        } else {
            summary.kind = MemberSummary::kProperty;
            summary.readable = member.kind == MemberKind::PropertyGet;
            summary.writable = member.kind == MemberKind::PropertyPut;
            // A put entry carries the property's type on its first parameter, the value being
            // written, so it must have at least one.
            summary.resultType = TypeName(member.kind == MemberKind::PropertyGet ? member.resultType
                                                                                 : member.parameters.front().type);
        }
        members.push_back(std::move(summary));
    }
    return members;
}

const MemberSummary* FindMember(const std::vector<MemberSummary>& members, std::string_view name) {
    for (const MemberSummary& member : members) {
        if (EqualsIgnoreCase(member.name, name)) return &member;
    }
    return nullptr;
}

}  // namespace quillpost::cli
