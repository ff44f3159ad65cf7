// What the program knows of a class's members: the type information of its member table, reduced to
// what a command line needs (kind, parameters, result type, meaning).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::cli {

struct ParameterSummary {
    std::string name;
    std::string type;
    bool optional = false;
    std::string defaultValue;  // text form, when the parameter has one
};

struct MemberSummary {
    enum Kind { kMethod, kProperty };
    Kind kind = kMethod;
    std::string name;
    int dispatchId = 0;
    bool readable = false;  // properties
    bool writable = false;  // properties
    std::vector<ParameterSummary> parameters;  // [in] parameters of a method
    std::string resultType;  // method's [out,retval] type or property type; empty for none
    std::string help;        // what the member means, from the member table

    size_t RequiredParameters() const;
};

// nullopt when no class of that name exists. Accepts the class name and its ProgIDs.
std::optional<std::vector<MemberSummary>> DescribeClass(std::string_view className);
// The member of that name, letter case ignored; null when there is none.
const MemberSummary* FindMember(const std::vector<MemberSummary>& members, std::string_view name);

}  // namespace quillpost::cli
