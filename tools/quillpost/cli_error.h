// The two ways a command line can fail: a usage error (exit 2) and an automation error raised by a
// call on the object (exit 1). Both carry the text the program prints on stderr. A send, test or
// save call whose result says it failed makes the generic mode end with exit 3.
#pragma once

#include <stdexcept>
#include <string>

namespace quillpost::cli {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct AutomationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitActionFailed = 3;

}  // namespace quillpost::cli
