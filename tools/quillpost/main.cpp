// quillpost: a script host over the dispatch interface of Quillpost's objects.
//   quillpost [--object CLASS] ACTION...   generic mode (see generic_mode.h)
//   quillpost --list [CLASS]               the members of a class
//   quillpost send OPTION...               compose and send one message (see send_options.h)
//   quillpost bulk OPTION... FILE.csv      many messages through a FastSender (see bulk_mode.h)
//   quillpost bounces [--csv] PATH...     the recipients that bounces report (see bounces_mode.h)
//   quillpost dkim-record SETTINGS-FILE    the DNS record of a DKIM signing key (see dkim_record.h)
//   quillpost queue list|flush|delete|requeue   what the queue service holds, and changes to it (see queue_list.h)
//   quillpost --version
// Exit status: 0 success, 1 a call failed (an automation error, or in send mode a refused message),
// 2 usage error, 3 in generic mode a send, test or save call that reported a failure.
#include "tools/quillpost/bounces_mode.h"
#include "tools/quillpost/bulk_mode.h"
#include "tools/quillpost/cli_error.h"
#include "tools/quillpost/dkim_record.h"
#include "tools/quillpost/generic_mode.h"
#include "tools/quillpost/member_summary.h"
#include "tools/quillpost/message_modes.h"
#include "tools/quillpost/queue_list.h"
#include "tools/quillpost/result_printer.h"
#include "tools/quillpost/send_mode.h"
#include "tools/quillpost/smime_options.h"

#include <quillpost/quillpost.h>

#include <iostream>
#include <string>
#include <vector>

namespace quillpost::cli {
namespace {

constexpr const char* kUsage =
    "usage: quillpost [--object CLASS] ACTION...\n"
    "       quillpost --list [CLASS]\n"
    "       quillpost send [options]   (quillpost send --help)\n"
    "       quillpost bulk [options] FILE.csv | --eml DIR   many messages (quillpost bulk --help)\n"
    "       quillpost bounces [--csv] PATH...   failed and delayed recipients from bounces\n"
    "       quillpost show FILE            a message file: headers decoded, the parts as a tree\n"
    "       quillpost resend FILE [options]   send a message file again (delivery options of send)\n"
    "       quillpost cert show FILE|--store NAME   subject, issuer, validity, key and usage\n"
    "       quillpost dkim-record SETTINGS-FILE   the DNS TXT record of a DKIM signing key\n"
    "       quillpost queue list|flush|delete ID|--all-dead|requeue ID [--spool DIR]\n"
    "       quillpost --version\n"
    "Actions run left to right on one object (CLASS \"Mail\" unless --object names another):\n"
    "  --Name VALUE     write the property Name\n"
    "  --Name ARG...    call the method Name (trailing optional arguments may be left out;\n"
    "                   an argument that begins with \"--\" starts the next action)\n"
    "  --get Name       read the property Name\n"
    "  --wait           wait until an asynchronous send has ended (_Idle reads 1)\n"
    "A value or argument @FILE is the content of FILE (@@TEXT is @TEXT).\n"
    "Every result is printed on stdout, one per call, in order.\n"
    "Exit status: 0 every call succeeded, 1 a call raised an automation error, 2 usage error,\n"
    "3 a send, test or save call (SendMail, TestEmailAddr, SaveMail, ...) reported a failure.\n";

const std::string kDefaultClass = "Mail";

const std::vector<MemberSummary>& Members(const std::optional<std::vector<MemberSummary>>& members,
                                          const std::string& className) {
    if (!members) throw UsageError("unknown class '" + className + "'");
    return *members;
}

ComPtr<IDispatch> Create(const std::string& className) {
    ComPtr<IDispatch> object;
    const HRESULT hr = CreateObject(className, object.Out());
    if (Failed(hr) || !object) throw AutomationError("cannot create a '" + className + "' object");
    return object;
}

int Run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string& first = arguments.front();
    if (first == "--help" || first == "-h") {
        std::cout << kUsage;
        return kExitOk;
    }
    if (first == "--version") {
        std::cout << "quillpost " << QUILLPOST_VERSION << "\n";
        return kExitOk;
    }
    if (first == "send") {
        return RunSend({arguments.begin() + 1, arguments.end()}, Create(kDefaultClass).get());
    }
    if (first == "bulk") return RunBulk({arguments.begin() + 1, arguments.end()});
    if (first == "bounces") return RunBounces({arguments.begin() + 1, arguments.end()});
    if (first == "show") return RunShow({arguments.begin() + 1, arguments.end()}, Create(kDefaultClass).get());
    if (first == "resend") return RunResend({arguments.begin() + 1, arguments.end()}, Create(kDefaultClass).get());
    if (first == "cert") return RunCert({arguments.begin() + 1, arguments.end()});
    if (first == "dkim-record") return RunDkimRecord({arguments.begin() + 1, arguments.end()});
    if (first == "queue") return RunQueue({arguments.begin() + 1, arguments.end()});
    if (first == "--list") {
        if (arguments.size() > 2) throw UsageError("--list takes one class name");
        const std::string className = arguments.size() == 2 ? arguments[1] : kDefaultClass;
        std::cout << ListMembers(Members(DescribeClass(className), className));
        return kExitOk;
    }
    std::string className = kDefaultClass;
    size_t start = 0;
    if (first == "--object") {
        if (arguments.size() < 2) throw UsageError("--object needs a class name");
        className = arguments[1];
        start = 2;
    }
    const auto members = DescribeClass(className);
    const auto actions = ParseActions({arguments.begin() + start, arguments.end()}, Members(members, className));
    return RunActions(actions, Create(className).get());
}

}  // namespace
}  // namespace quillpost::cli

int main(int argc, char** argv) {
    using namespace quillpost::cli;
    try {
        return Run({argv + 1, argv + argc});
    } catch (const UsageError& error) {
        std::cout.flush();
        std::cerr << "quillpost: " << error.what() << "\n";
        return kExitUsage;
    } catch (const AutomationError& error) {
        std::cout.flush();
        std::cerr << "quillpost: ";
        PrintMessage(std::cerr, error.what());
        return kExitFailed;
    }
}
