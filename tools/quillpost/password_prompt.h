// Reads a password from the controlling terminal without echo. It never comes from the command line,
// where other users of the machine could read it.
#pragma once

#include <string>

namespace quillpost::cli {

// Throws UsageError when the process has no terminal to ask on; its text names the environment
// variable that would have given the secret.
std::string PromptPassword(const std::string& prompt, const std::string& environmentName);

}  // namespace quillpost::cli
