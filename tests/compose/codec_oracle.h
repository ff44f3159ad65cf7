// Independent reference results for the codec tests: OpenSSL's base64 encoder, and Python's email
// package reading a message we wrote.
#pragma once

#include <string>
#include <string_view>

namespace quillpost::test {

std::string OpenSslBase64(std::string_view bytes);  // one line, no breaks
// The Subject of a message (header block and body) as Python's email package decodes it, in UTF-8.
std::string PythonDecodedSubject(std::string_view message);

}  // namespace quillpost::test
