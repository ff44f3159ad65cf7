// Showing and resending a message file. Both load it through the object's LoadMessage; show also
// lays out the file's part tree, which the object keeps to itself.
#include "tools/quillpost/message_modes.h"

#include "compose/header_field.h"
#include "compose/message_reader.h"
#include "compose/resource_read.h"
#include "tools/quillpost/cli_error.h"
#include "tools/quillpost/script_host.h"
#include "tools/quillpost/send_mode.h"
#include "tools/quillpost/send_options.h"

#include <cstdio>
#include <iostream>

namespace quillpost::cli {
namespace {

// Each handler checks its arguments, wraps the object in a ScriptHost and loads the file through
// Load. From there show prints a few properties and then reads the same file again to build its
// own part tree, while resend hands the loaded object to Deliver. Wrong arguments leave as
// UsageError and a failed load or read as AutomationError. A leading --help returns kExitOk before
// the object is touched.
constexpr const char* kShowUsage = "usage: quillpost show FILE\n";
constexpr const char* kResendUsage =
    "usage: quillpost resend FILE [delivery options of quillpost send: --server, --tls, --user, --proxy, ...]\n"
    "The sender, recipients and content come from FILE.\n";

// A non-zero LoadMessage result becomes an exception carrying the object's own error text, so the
// code after a Load call can count on a loaded message.
void Load(ScriptHost& host, const std::string& file) {
    if (host.CallLong("LoadMessage", {file}) != 0) {
        throw AutomationError("cannot load " + file + ": " + host.CallText("GetLastErrDescription"));
    }
}

// Returns an empty string when there is no usable date, and RunShow then leaves the line out. An
// automation date counts days from 30 December 1899, so the test against 1.0 drops an unset 0.
std::string DateText(ScriptHost& host) {
    const Variant date = host.Get("Date");
    SYSTEMTIME time{};
    if (date.vt != VT_DATE || date.date < 1.0 || !VariantTimeToSystemTime(date.date, &time)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond);
    return text;
}

// Recurses one level per multipart. The indent is 2 + 2 * depth, so a top-level part starts after
// 2 spaces and a grandchild after 6. A multipart prints only its type; name, size and role belong
// to the leaves.
void PrintTree(const MimeNode& node, std::string_view message, int depth, std::ostream& out) {
    const std::string mediaType = GetMediaType(GetHeaderField(node.headers, "Content-Type").value);
    out << std::string(2 + 2 * depth, ' ') << (mediaType.empty() ? "text/plain" : mediaType);
    if (node.isMultipart) {
        out << "\n";
        for (const auto& child : node.children) PrintTree(*child, message, depth + 1, out);
        return;
    }
    if (const std::string name = PartFileName(node, message); !name.empty()) out << "  \"" << name << "\"";
    out << "  " << DecodePartBytes(node, message).size() << " bytes";
    // The order of the tests matters: a part used as a body is labelled so even if it would also
    // pass as an attachment.
    out << (node.used ? "  (body)\n" : IsAttachmentPart(node) ? "  (attachment)\n" : "  (carried over)\n");
}

}  // namespace

int RunShow(const std::vector<std::string>& arguments, IDispatch* mail) {
    if (arguments.size() != 1 || arguments[0] == "--help") {
        if (arguments.size() == 1) {
            std::cout << kShowUsage;
            return kExitOk;
        }
        throw UsageError(std::string("show takes one message file\n") + kShowUsage);
    }
    const std::string& file = arguments[0];
    ScriptHost host(mail);
    Load(host, file);
    const std::string from = host.GetText("From"), fromAddr = host.GetText("FromAddr");
    std::cout << "Subject: " << host.GetText("Subject") << "\n"
              << "From: " << (from.empty() ? fromAddr : from + " <" + fromAddr + ">") << "\n"
              << "Recipients: " << host.CallText("GetAllRecipients") << "\n";
    if (const std::string date = DateText(host); !date.empty()) std::cout << "Date: " << date << " (local time)\n";
    // GetText turns the property into text whatever its type, hence the comparison with "1", the
    // value RunSend writes for HTML.
    const bool html = host.GetText("BodyFormat") == "1";
    std::cout << "Body: " << (html ? "HTML" : "text") << ", " << host.GetText("BodyText").size() << " bytes";
    if (const size_t alternative = host.GetText("AltBody").size(); html && alternative > 0) {
        std::cout << "; text alternative, " << alternative << " bytes";
    }
    std::cout << "\nParts:\n";

    std::string raw, storage, error;
    if (!ReadFileToString(file, "show", raw, error)) throw AutomationError(error);
    // The result is a view that may point into raw or storage, so both strings must stay alive and
    // unchanged until the tree has been printed.
    const std::string_view message = ReadableMessage(raw, storage);
    const std::unique_ptr<MimeNode> root = BuildMimeTree(message);
    ImportState state;
    state.message = message;
    // Has to run before PrintTree, whose "(body)" label depends on node.used; state itself is not
    // read afterwards.
    ExtractBodies(*root, state);
    // A root that is not a multipart is not printed itself; its children take depth 0 instead.
    if (root->isMultipart) PrintTree(*root, message, 0, std::cout);
    else for (const auto& child : root->children) PrintTree(*child, message, 0, std::cout);
    return kExitOk;
}

int RunResend(const std::vector<std::string>& arguments, IDispatch* mail) {
    // The file name must come first, so a leading option is refused. rfind with position 0 is a
    // prefix test.
    if (arguments.empty() || arguments[0].rfind("--", 0) == 0) {
        if (!arguments.empty() && arguments[0] == "--help") {
            std::cout << kResendUsage;
            return kExitOk;
        }
        throw UsageError(std::string("resend needs a message file first\n") + kResendUsage);
    }
    const SendOptions options = ParseSendOptions({arguments.begin() + 1, arguments.end()}, false);
    // body is an optional, so a body that was given counts even when it is empty, while the other
    // fields count only when they hold something.
    if (!options.from.empty() || !options.to.empty() || !options.cc.empty() || !options.bcc.empty() ||
        !options.subject.empty() || options.body) {
        throw UsageError("resend: the sender, recipients and content come from the file; give delivery options only");
    }
    ScriptHost host(mail);
    Load(host, arguments[0]);
    // Set here so that a dry run has the log too; on a real send Deliver's LogFile puts the same
    // path again.
    if (!options.logFile.empty()) host.Put("LogFileName", options.logFile);
    if (options.dryRun) {
        std::cout << host.CallText("GetEmailContent");
        return kExitOk;
    }
    return Deliver(host, mail, options);
}

}  // namespace quillpost::cli
