// The message reader's header readers on the forms other mail programs write: field parameters
// (quoted strings, RFC 2231 extended and continued values).
#include "compose/message_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillpost {
namespace {

TEST(HeaderParam, PlainQuotedAndRfc2231Values) {
    const struct {
        const char* value;
        const char* param;
        std::optional<std::string> found;
    } cases[] = {
        {"multipart/mixed; boundary=\"b1\"", "boundary", "b1"},
        {"multipart/mixed; BOUNDARY = b1 ; x=y", "boundary", "b1"},
        {"text/plain; charset=us-ascii", "boundary", std::nullopt},
        // A quoted string keeps its ";" and its escaped quote, and loses the line breaks of its fold.
        {"application/x; name=\"a;b \\\"c\\\".txt\"; x=1", "name", "a;b \"c\".txt"},
        {"application/x; name=\"long\r\n name.txt\"", "name", "long name.txt"},
        // A name that only begins with the parameter's name is another parameter.
        {"text/plain; charsetx=a; charset=b", "charset", "b"},
        // RFC 2231: continuations, an extended value with charset and language, a mix of both.
        {"multipart/mixed; boundary*0=\"part-\"; boundary*1=\"two\"", "boundary", "part-two"},
        {"multipart/mixed; boundary*=us-ascii'en'b%2D1", "boundary", "b-1"},
        {"attachment; filename*=utf-8''%C3%A9t%C3%A9.txt", "filename", "\xC3\xA9t\xC3\xA9.txt"},
        {"attachment; filename*0*=iso-8859-1'fr'%E9t; filename*1=\"e.txt\"", "filename", "\xC3\xA9te.txt"},
        {"attachment; filename*1*=%41b; filename*0*=''x", "filename", "xAb"},
        // The extended form names the file more exactly than a plain fall-back beside it.
        {"attachment; filename=\"fallback.txt\"; filename*=utf-8''real.txt", "filename", "real.txt"},
        // An unknown charset leaves the bytes; a bad escape stays as written.
        {"attachment; filename*=x-none''%E9%zz", "filename", "\xE9%zz"},
        {"attachment; filename*x=1", "filename", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GetHeaderParam(c.value, c.param), c.found) << c.value;
}

}  // namespace
}  // namespace quillpost
