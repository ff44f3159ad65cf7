// Building and searching a member table: the checks that keep a table consistent (one name per
// id, one entry per id and kind, parameter defaults that fit), and lookups by id and by name.
#include "platform/automation/dispatch_table.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quillpost {
namespace {

std::u16string Folded(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return folded;
}

bool Before(const Member& a, const Member& b) {
    return a.id != b.id ? a.id < b.id : a.kind < b.kind;
}

[[noreturn]] void Fail(const std::string& what) { throw std::logic_error("member table: " + what); }

}  // namespace

MemberList::MemberList(std::vector<Member> members) : members_(std::move(members)) {
    std::stable_sort(members_.begin(), members_.end(), Before);
    for (size_t i = 0; i < members_.size(); ++i) {
        const Member& member = members_[i];
        if (!member.invoke) Fail("entry without a function, id " + std::to_string(member.id));
        if (i > 0 && members_[i - 1].id == member.id) {
            if (members_[i - 1].kind == member.kind) Fail("two entries of one kind for id " + std::to_string(member.id));
            if (members_[i - 1].name != member.name) Fail("two names for id " + std::to_string(member.id));
        }
        const auto [slot, added] = ids_.emplace(Folded(member.name), member.id);
        if (!added && slot->second != member.id) Fail("one name for two ids, id " + std::to_string(member.id));
    }
}

const Member* MemberList::Find(DISPID id, MemberKind kind) const {
    Member key;
    key.id = id;
    key.kind = kind;
    const auto found = std::lower_bound(members_.begin(), members_.end(), key, Before);
    return found != members_.end() && found->id == id && found->kind == kind ? &*found : nullptr;
}

std::optional<DISPID> MemberList::IdOf(std::u16string_view name) const {
    const auto found = ids_.find(Folded(name));
    if (found == ids_.end()) return std::nullopt;
    return found->second;
}

std::optional<DISPID> MemberList::ParameterPosition(DISPID id, std::u16string_view name) const {
    const Member* member = Find(id, MemberKind::Method);
    if (!member) return std::nullopt;
    const std::u16string wanted = Folded(name);
    for (size_t i = 0; i < member->parameters.size(); ++i) {
        if (!member->parameters[i].name.empty() && Folded(member->parameters[i].name) == wanted) {
            return static_cast<DISPID>(i);
        }
    }
    return std::nullopt;
}

void MemberRowBase::AddParameter(std::u16string_view name, const Variant* defaultValue) {
    if (entries_.size() != 1 || entries_[0].kind != MemberKind::Method) Fail("only methods name parameters");
    std::vector<MemberParameter>& parameters = entries_[0].parameters;
    if (named_ >= parameters.size()) Fail("more parameter names than parameters of a method");
    MemberParameter& parameter = parameters[named_];
    if (!defaultValue && named_ > 0 && parameters[named_ - 1].defaultValue) {
        Fail("a required parameter after an optional one");
    }
    if (defaultValue) {
        Variant value;
        const HRESULT hr = parameter.type == VT_VARIANT ? VariantCopy(&value, defaultValue)
                                                        : VariantChangeType(&value, defaultValue, 0, parameter.type);
        if (Failed(hr)) Fail("a default that does not fit its parameter");
        parameter.defaultValue = std::move(value);
    }
    parameter.name = name;
    ++named_;
}

void MemberRowBase::SetHelp(std::u16string_view text) {
    for (Member& entry : entries_) entry.helpString = text;
}

void MemberRowBase::SetValueType(VARTYPE type) {
    if (type != VT_R8 && type != VT_DATE) Fail("only a double property can be a DATE");
    for (Member& entry : entries_) {
        if (entry.kind == MemberKind::Method) Fail("only properties have a value type");
        VARTYPE& slot = entry.kind == MemberKind::PropertyGet ? entry.resultType : entry.parameters[0].type;
        if (slot != VT_R8 && slot != VT_DATE) Fail("only a double property can be a DATE");
        slot = type;
    }
}

}  // namespace quillpost
