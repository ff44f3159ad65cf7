// The messages a path holds: a file of one message, an mbox file (split at its "From " lines,
// ">From " lines unquoted), or a Maildir folder (the files of its new/ and cur/).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillpost::cli {

// Calls visit with every message, in file order (a Maildir's by name). Returns the texts of what
// could not be read, one line each; empty when everything was read.
std::string ReadMailbox(const std::string& path, const std::function<void(std::string_view message)>& visit);

}  // namespace quillpost::cli
