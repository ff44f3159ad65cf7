// Reference results for the codec tests, from OpenSSL and from Python's email package run as a
// separate process on a file.
#include "tests/compose/codec_oracle.h"

#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace quillpost::test {

std::string OpenSslBase64(std::string_view bytes) {
    // Every started group of three bytes takes four characters, and EVP_EncodeBlock also writes a
    // closing NUL, hence the extra one: 58 bytes need 4 * 20 + 1 = 81.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL, so this trims 81 to 80, and to an empty string for
    // empty input.
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string PythonDecodedSubject(std::string_view message) {
    TempDir dir;
    const auto file = dir.path() / "message.eml";
    WriteFile(file, message);
    const std::string command = std::string(kSystemPython) +
                                " -c 'import sys, email, email.policy\n"
                                "m = email.message_from_bytes(open(sys.argv[1], \"rb\").read(), policy=email.policy.default)\n"
                                "sys.stdout.buffer.write(str(m[\"Subject\"]).encode(\"utf-8\"))' " +
                                file.string();
    // Declared after dir, so it is destroyed first: pclose waits for the child while the directory
    // object still exists. A null pipe never reaches pclose, because unique_ptr skips its deleter
    // then.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        // A fatal ASSERT_ needs a void function, so the failure is recorded and an empty string
        // returned.
        ADD_FAILURE() << "cannot start " << kSystemPython;
        return {};
    }
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

}  // namespace quillpost::test
