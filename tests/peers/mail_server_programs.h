// The programs of the mail server packages the tests run (Postfix, Dovecot). scripts/install-deps
// leaves those packages out where another mail server is installed; a test that needs one of their
// programs then fails with a text naming that server's package instead of a bare "did not start".
#pragma once

#include <string>

namespace quillpost::test {

// path when it is an executable; otherwise throws std::runtime_error saying why it is missing.
const std::string& MailServerProgram(const std::string& path);

}  // namespace quillpost::test
