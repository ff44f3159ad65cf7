// `quillpost queue list [--spool DIR]`: what the queue service holds, read from its spool: id,
// recipients, attempts, next try and last error of every message, and the dead letters with their
// reasons. Reading needs the service's rights on the spool (it is 0700).
#pragma once

#include <string>
#include <vector>

namespace quillpost::cli {

int RunQueue(const std::vector<std::string>& arguments);

}  // namespace quillpost::cli
