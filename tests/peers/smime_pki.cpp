#include "tests/peers/smime_pki.h"

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>

namespace quillpost::test {

CommandResult Shell(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

SmimePki::SmimePki() {
    const CommandResult made = Shell(SourcePath("tests/peers/make_smime_pki.sh").string() + " '" + dir_.path().string() + "'");
    if (made.status != 0) throw std::runtime_error("make_smime_pki.sh failed: " + made.output);
}

const SmimePki& SmimePki::Shared() {
    static const SmimePki pki;
    return pki;
}

}  // namespace quillpost::test
