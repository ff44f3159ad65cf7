// The bounces mode: reads every message of every path, prints the recipients its bounces report
// on stdout and a count of what was read on stderr, so that stdout holds only the report.
#include "tools/quillpost/bounces_mode.h"

#include "tools/quillpost/bounce_reader.h"
#include "tools/quillpost/cli_error.h"
#include "tools/quillpost/mailbox_reader.h"

#include <iostream>

namespace quillpost::cli {
namespace {

constexpr const char* kUsage =
    "usage: quillpost bounces [--csv] PATH...\n"
    "Reads the delivery status notifications (RFC 3464) in PATH: a file of one message, an mbox\n"
    "file or a Maildir folder. Prints one line per recipient reported as failed or delayed:\n"
    "address, action, status (RFC 3463, such as 5.1.1) and the remote server's text, separated by\n"
    "tabs. A mailer daemon's bounce without a report, sent to a VERP address\n"
    "(bounces+LOCAL=DOMAIN@host, as quillpost bulk --verp makes them), counts as failed with status\n"
    "unknown. Other messages are counted and skipped.\n"
    "--csv   the same as CSV with the columns email,action,status,text\n"
    "Exit status: 0 every input was read, 2 usage error or an input that could not be read.\n";

// RFC 4180: a field with a comma, a quote or a line break goes in quotes, its quotes doubled.
std::string CsvField(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

}  // namespace

int RunBounces(const std::vector<std::string>& arguments) {
    bool csv = false;
    std::vector<std::string> paths;
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return kExitOk;
        }
        if (argument == "--csv") {
            csv = true;
        } else if (argument.starts_with("-")) {
            throw UsageError("unknown bounces option " + argument + " (quillpost bounces --help)");
        } else {
            paths.push_back(argument);
        }
    }
    if (paths.empty()) throw UsageError("bounces needs a message file, mbox file or Maildir folder");

    if (csv) std::cout << "email,action,status,text\r\n";
    size_t messages = 0, bounces = 0, recipients = 0;
    std::string problems;
    for (const std::string& path : paths) {
        problems += ReadMailbox(path, [&](std::string_view message) {
            ++messages;
            const std::vector<BouncedRecipient> found = ReadBounce(message);
            if (!found.empty()) ++bounces;
            for (const BouncedRecipient& r : found) {
                ++recipients;
                if (csv) {
                    std::cout << CsvField(r.address) << "," << r.action << "," << CsvField(r.status) << ","
                              << CsvField(r.diagnostic) << "\r\n";
                } else {
                    std::cout << r.address << "\t" << r.action << "\t" << r.status << "\t" << r.diagnostic << "\n";
                }
            }
        });
    }
    std::cout.flush();
    std::cerr << problems;
    std::cerr << messages << (messages == 1 ? " message" : " messages") << " read: " << bounces
              << (bounces == 1 ? " bounce" : " bounces") << " naming " << recipients
              << (recipients == 1 ? " recipient" : " recipients") << ", " << messages - bounces << " skipped\n";
    return problems.empty() ? kExitOk : kExitUsage;
}

}  // namespace quillpost::cli
