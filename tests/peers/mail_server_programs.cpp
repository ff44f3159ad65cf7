/*
 * Checks that a mail server program can be executed and otherwise throws a text that depends on
 * what the install-deps script reports about other mail servers.
 */
#include "tests/peers/mail_server_programs.h"

#include "tests/peers/peer_process.h"

#include <stdexcept>
#include <unistd.h>

namespace quillpost::test {

// Returns the caller's own string, so the reference lives only as long as the argument.
const std::string& MailServerProgram(const std::string& path) {
    if (access(path.c_str(), X_OK) == 0) return path;
    // Trailing line feeds go first, so that "a\nb\n" becomes "a b" without a space at the end.
    std::string others = Shell(std::string(QUILLPOST_SOURCE_DIR) + "/scripts/install-deps --other-mta").output;
    while (!others.empty() && others.back() == '\n') others.pop_back();
    for (char& c : others) {
        if (c == '\n') c = ' ';
    }
    if (!others.empty()) {
        throw std::runtime_error(path + " is missing: scripts/install-deps does not install postfix and dovecot-core " +
                                 "beside the mail server package " + others + " installed on this machine");
    }
    throw std::runtime_error(path + " is missing: run scripts/install-deps");
}

}  // namespace quillpost::test
