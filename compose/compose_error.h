// The composer's automation error: a failure inside a message build that no caller can mend by
// retrying (a failed encryption, a body structure that cannot be built). The Mail object catches it
// and reports DISP_E_EXCEPTION with the description as the error text. Out of memory stays
// std::bad_alloc; the Mail object turns that into its own "Out of memory!" error.
#pragma once

#include <stdexcept>
#include <string>

namespace quillpost {

class ComposeError : public std::runtime_error {
public:
    explicit ComposeError(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

}  // namespace quillpost
