// `quillpost bulk`: many messages through a FastSender object.
//   quillpost bulk --server HOST[:PORT] --from ADDR --subject TEMPLATE --body-file TEMPLATE
//                  [--threads N] [--keep-connection] [--quiet] FILE.csv
// sends one message per CSV row (the first row names the columns, the column "email" is the
// recipient, "{column}" in the subject and the body is the row's value; --keep-connection lets
// every connection carry message after message);
//   quillpost bulk --eml DIR [--from ADDR] [--threads N] [--quiet]
// sends every .eml file of the folder to the exchangers of its recipients (its To, Cc and Bcc;
// the sender is its From unless --from is given). A progress line on a terminal, then a report of
// every failed job; exit 0 only when every job was accepted.
#pragma once

#include <string>
#include <vector>

namespace quillpost::cli {

// Returns the exit status; throws UsageError and AutomationError.
int RunBulk(const std::vector<std::string>& arguments);

}  // namespace quillpost::cli
