// Helpers for the composer tests.
#include "tests/compose/message_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quillpost::test {

// Prepares composers, takes built messages apart and changes environment variables for a limited
// time. The constructor follows the machine's code page, so Utf8Composer overwrites both fields
// that depend on it. HeaderNames and HeaderValue read through ParseHeaders, so a malformed header
// line fails the test from either of them.
CSmtpMessage Utf8Composer() {
    CSmtpMessage message;
    message.Charset = "utf-8";
    message.CodePage = 65001;
    return message;
}

std::string Build(CSmtpMessage& message) {
    std::string out;
    EXPECT_TRUE(message.BuildMessage(out, false, false));
    return out;
}

std::vector<HeaderLine> ParseHeaders(std::string_view message) {
    std::vector<HeaderLine> headers;
    size_t pos = 0;
    while (pos < message.size()) {
        size_t end = message.find("\r\n", pos);
        // A last line without CR LF runs to the end; pos then passes the size and the loop stops.
        if (end == std::string_view::npos) end = message.size();
        const std::string_view line = message.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) break;
        // Folded lines join the field before them. With no field yet, the line goes on to the
        // colon check.
        if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
            headers.back().value += "\r\n";
            headers.back().value += line;
            continue;
        }
        // The space is required: "X-A:1" is reported as a failure.
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos) {
            ADD_FAILURE() << "not a header line: " << line;
            continue;
        }
        headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 2))});
    }
    return headers;
}

std::vector<std::string> HeaderNames(std::string_view message) {
    std::vector<std::string> names;
    for (const HeaderLine& h : ParseHeaders(message)) names.push_back(h.name);
    return names;
}

std::optional<std::string> HeaderValue(std::string_view message, std::string_view name) {
    std::optional<std::string> value;
    for (const HeaderLine& h : ParseHeaders(message)) {
        if (h.name != name) continue;
        EXPECT_FALSE(value.has_value()) << "header " << name << " occurs twice";
        value = h.value;
    }
    return value;
}

std::string BodyOf(std::string_view message) {
    const size_t end = message.find("\r\n\r\n");
    return end == std::string_view::npos ? std::string() : std::string(message.substr(end + 4));
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before Apply, since setenv may invalidate the pointer from getenv. An unset variable
    // leaves saved_ empty, and the destructor then unsets it again.
    if (const char* old = std::getenv(name)) saved_ = old;
    Apply(value);
}

ScopedEnv::~ScopedEnv() { Apply(saved_ ? saved_->c_str() : nullptr); }

void ScopedEnv::Apply(const char* value) {
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
    // The C library may keep using the old zone until tzset reads TZ again.
    if (name_ == "TZ") tzset();
}

}  // namespace quillpost::test
