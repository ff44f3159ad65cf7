/*
 * Runs the key-making script once, on the first call to Shared(), and throws with the script's
 * output if it exits non-zero.
 */
#include "tests/peers/smime_pki.h"

#include <stdexcept>

namespace quillpost::test {

SmimePki::SmimePki() {
    const CommandResult made = Shell(SourcePath("tests/peers/make_smime_pki.sh").string() + " '" + dir_.path().string() + "'");
    if (made.status != 0) throw std::runtime_error("make_smime_pki.sh failed: " + made.output);
}

const SmimePki& SmimePki::Shared() {
    static const SmimePki pki;
    return pki;
}

}  // namespace quillpost::test
