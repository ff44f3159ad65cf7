// `quillpost show FILE` and `quillpost resend FILE [options]`: a message read back with LoadMessage,
// shown to a person or sent again.
#pragma once

#include <quillpost/com.h>

#include <string>
#include <vector>

namespace quillpost::cli {

// Headers decoded, then the parts as a tree with their types, names and sizes.
int RunShow(const std::vector<std::string>& arguments, IDispatch* mail);
// Loads the message and sends it with the delivery options of `send` (--server, --tls, --user, ...).
int RunResend(const std::vector<std::string>& arguments, IDispatch* mail);

}  // namespace quillpost::cli
