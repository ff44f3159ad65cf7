// The generic mode: ACTION... run left to right on one object. `--Name VALUE` writes a property,
// `--Name ARG...` calls a method with up to as many arguments as it has parameters (an argument that
// begins with "--" starts the next action), `--get Name` reads a property, `--wait` waits until an
// asynchronous send has ended (the object's _Idle reads 1). A value or argument "@FILE" is the
// content of FILE. Every result is printed on stdout in order. The whole command line is checked against the class's members before the
// first call, so a usage error runs nothing.
#pragma once

#include "tools/quillpost/member_summary.h"

#include <quillpost/com.h>

#include <string>
#include <vector>

namespace quillpost::cli {

struct Action {
    enum Kind { kPut, kGet, kCall, kWait };
    Kind kind;
    const MemberSummary* member;  // none for kWait
    std::vector<std::string> arguments;
};

// Throws UsageError naming the member or the argument at fault.
std::vector<Action> ParseActions(const std::vector<std::string>& arguments, const std::vector<MemberSummary>& members);

// Runs the actions; returns the exit status: 3 when a send, test or save call reported a failure.
// Throws UsageError and AutomationError.
int RunActions(const std::vector<Action>& actions, IDispatch* object);

// `--list`: one line per member: kind, name, parameters, result type; then its meaning, indented.
std::string ListMembers(const std::vector<MemberSummary>& members);

}  // namespace quillpost::cli
