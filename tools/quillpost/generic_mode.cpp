// The generic mode's parsing against the member table, its run through the dispatch interface, and
// the member listing.
#include "tools/quillpost/generic_mode.h"

#include "tools/quillpost/argument_value.h"

#include "platform/text/text_util.h"
#include "tools/quillpost/cli_error.h"
#include "tools/quillpost/mail_event_watch.h"
#include "tools/quillpost/result_printer.h"
#include "tools/quillpost/script_host.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace quillpost::cli {
namespace {

// Only a double dash at the very start counts, so a negative number such as -5 can be a method's
// argument.
bool StartsAction(const std::string& argument) { return argument.rfind("--", 0) == 0; }

std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

const MemberSummary& Lookup(const std::vector<MemberSummary>& members, std::string_view name) {
    const MemberSummary* member = FindMember(members, name);
    if (!member) throw UsageError("unknown member " + Quoted(name));
    return *member;
}

// Methods whose non-zero result means a failed send, test or save: their description goes to
// stderr and the exit status is 3.
bool IsDeliveryMethod(const MemberSummary& member) {
    for (const char* name : {"SendMail", "TestEmailAddr", "SaveMail", "SaveMailEx", "SendMailToQueue"})
        if (member.name == name) return true;
    return false;
}

}  // namespace

// Checks the whole command line against the member table before anything runs, so a mistake in the
// last action stops the first one too. The actions hold pointers to the table's entries, not
// copies, so the table must outlive them and stay unchanged.
std::vector<Action> ParseActions(const std::vector<std::string>& arguments, const std::vector<MemberSummary>& members) {
    std::vector<Action> actions;
    for (size_t i = 0; i < arguments.size();) {
        const std::string& argument = arguments[i++];
        if (!StartsAction(argument) || argument.size() == 2) {
            throw UsageError("expected --Name, got " + Quoted(argument));
        }
        const std::string name = argument.substr(2);
        // The words wait and get are recognised before the table is searched, so a member with
        // exactly such a name cannot be reached here.
        if (name == "wait") {
            if (!FindMember(members, "_Idle")) throw UsageError("--wait: the object has no _Idle to wait for");
            actions.push_back({Action::kWait, nullptr, {}});
            continue;
        }
        if (name == "get") {
            if (i >= arguments.size()) throw UsageError("--get needs a property name");
            const MemberSummary& member = Lookup(members, arguments[i++]);
            if (member.kind != MemberSummary::kProperty || !member.readable) {
                throw UsageError(Quoted(member.name) + " is not a readable property; call it as --" + member.name);
            }
            actions.push_back({Action::kGet, &member, {}});
            continue;
        }
        const MemberSummary& member = Lookup(members, name);
        if (member.kind == MemberSummary::kProperty) {
            if (!member.writable) {
                throw UsageError(Quoted(member.name) + " is read-only; read it with --get " + member.name);
            }
            if (i >= arguments.size()) throw UsageError(Quoted(member.name) + " needs a value");
            // The value is not tested for a leading "--", unlike a method's arguments, so a
            // property can be set to such a text directly.
            actions.push_back({Action::kPut, &member, {ArgumentValue(arguments[i++])}});
            continue;
        }
        Action call{Action::kCall, &member, {}};
        // Takes words until the next action or until the parameters are used up. For a method with
        // three parameters, two of them required, "a b --get X" gives two arguments and leaves
        // "--get" to the next round.
        while (i < arguments.size() && !StartsAction(arguments[i]) && call.arguments.size() < member.parameters.size()) {
            call.arguments.push_back(ArgumentValue(arguments[i++]));
        }
        if (call.arguments.size() < member.RequiredParameters()) {
            throw UsageError(Quoted(member.name) + " needs " + std::to_string(member.RequiredParameters()) +
                             " argument(s), got " + std::to_string(call.arguments.size()));
        }
        // Reached with a word left over once all parameters are filled; reporting it here names
        // the method, where the next round could only say that it expected a --Name.
        if (i < arguments.size() && !StartsAction(arguments[i])) {
            throw UsageError(Quoted(member.name) + " takes at most " + std::to_string(member.parameters.size()) +
                             " argument(s); unexpected " + Quoted(arguments[i]));
        }
        actions.push_back(std::move(call));
    }
    return actions;
}

int RunActions(const std::vector<Action>& actions, IDispatch* object) {
    ScriptHost host(object);
    // An asynchronous send reports its failure only through OnError, while its method returns 0.
    auto failures = ComPtr<FailureRecorder>::Attach(new FailureRecorder);
    const EventSubscription subscription(object, failures.get());
    int status = kExitOk;
    for (const Action& action : actions) {
        if (action.kind == Action::kWait) {
            WaitUntilIdle(host);
            if (const auto failure = failures->Take()) {
                std::cout.flush();
                PrintMessage(std::cerr, failure->description);
                std::cerr.flush();
                status = kExitActionFailed;
            }
            continue;
        }
        const std::string& name = action.member->name;
        switch (action.kind) {
            case Action::kPut:
                host.Put(name, action.arguments.front());
                break;
            case Action::kGet:
                PrintResult(std::cout, host.Get(name));
                break;
            case Action::kWait:
                break;
            case Action::kCall: {
                const Variant result = host.Call(name, action.arguments);
                if (action.member->resultType.empty()) break;
                PrintResult(std::cout, result);
                Variant code;
                if (IsDeliveryMethod(*action.member) && Succeeded(VariantChangeType(&code, &result, 0, VT_I4)) &&
                    code.lVal != 0) {
                    std::cout.flush();
                    PrintMessage(std::cerr, host.CallText("GetLastErrDescription"));
                    std::cerr.flush();
                    status = kExitActionFailed;
                }
                break;
            }
        }
        std::cout.flush();
    }
    return status;
}

// Writes one line per member and, where there is one, its help text below, indented to the column
// where the names begin. An optional parameter is put in brackets together with its default, as in
// "[port: Long = 25]".
std::string ListMembers(const std::vector<MemberSummary>& members) {
    std::ostringstream out;
    for (const MemberSummary& member : members) {
        if (member.kind == MemberSummary::kProperty) {
            out << "property " << member.name << ": " << member.resultType;
            if (!member.writable) out << ", read-only";
            if (!member.readable) out << ", write-only";
        } else {
            out << "method   " << member.name << "(";
            for (size_t p = 0; p < member.parameters.size(); ++p) {
                const ParameterSummary& parameter = member.parameters[p];
                if (p) out << ", ";
                if (parameter.optional) out << "[";
                out << parameter.name << ": " << parameter.type;
                if (!parameter.defaultValue.empty()) out << " = " << parameter.defaultValue;
                if (parameter.optional) out << "]";
            }
            out << ")";
            if (!member.resultType.empty()) out << ": " << member.resultType;
        }
        out << "\n";
        if (!member.help.empty()) out << "         " << member.help << "\n";
    }
    return out.str();
}

}  // namespace quillpost::cli
