// Helpers for the composer tests: a composer with fixed text settings, a reader for the header block
// of a built message, and scoped environment variables for the code-page and zone settings.
#pragma once

#include "compose/smtp_message.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::test {

// A composer writing UTF-8, whatever the machine's code page.
CSmtpMessage Utf8Composer();

// Builds for sending (no envelope headers, directive dropped) and checks that the build succeeded.
std::string Build(CSmtpMessage& message);

struct HeaderLine {
    std::string name;
    std::string value;  // continuation lines kept with their CR LF and leading white space
};
// The header block of a message: every field up to the first empty line.
std::vector<HeaderLine> ParseHeaders(std::string_view message);
std::vector<std::string> HeaderNames(std::string_view message);
// Value of the one field called exactly name; nullopt when there is none. Fails the test when the
// field occurs more than once.
std::optional<std::string> HeaderValue(std::string_view message, std::string_view name);
// Everything after the first CR LF CR LF.
std::string BodyOf(std::string_view message);

// Sets (or with a null value, unsets) an environment variable for the object's lifetime; TZ changes
// are applied with tzset.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Apply(const char* value);
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace quillpost::test
