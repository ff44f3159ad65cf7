// quillpost bounces [--csv] PATH...: the recipients that the delivery status notifications in
// message files, mbox files and Maildir folders report as failed or delayed, one line each.
#pragma once

#include <string>
#include <vector>

namespace quillpost::cli {

// Exit status: 0 every input was read, 2 a usage error or an input that could not be read.
int RunBounces(const std::vector<std::string>& arguments);

}  // namespace quillpost::cli
