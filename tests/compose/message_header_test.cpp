// The message reader's header readers on the forms other mail programs write: field parameters
// (quoted strings, RFC 2231 extended and continued values) and address lists by the RFC 5322
// grammar with its obsolete forms.
#include "compose/address_list.h"
#include "compose/message_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

TEST(AddressList, MailboxesGroupsCommentsAndObsoleteForms) {
    using List = std::vector<std::pair<std::string, std::string>>;  // name, address
    const struct {
        std::string in;
        List out;
    } cases[] = {
        {"bbb@ddd.com (John X. Doe)", {{"John X. Doe", "bbb@ddd.com"}}},
        {"\"Joe Q. Public\" <john.q.public@example.com>", {{"Joe Q. Public", "john.q.public@example.com"}}},
        {"John Q. Public <jqp@example.com>", {{"John Q. Public", "jqp@example.com"}}},
        // A quoted name may hold "<", "," and an escaped quote.
        {"\"Doe, John <jd>\" <j@example.test>, a@example.test; c@example.test",
         {{"Doe, John <jd>", "j@example.test"}, {"", "a@example.test"}, {"", "c@example.test"}}},
        {"\"say \\\"hi\\\"\" <q@x>", {{"say \"hi\"", "q@x"}}},
        // Comments are dropped from the address; a name in a phrase wins over a comment.
        {"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>", {{"Pete", "pete@silly.test"}}},
        {"<a@x> (Desk)", {{"Desk", "a@x"}}},
        // Groups give their members; an empty group gives nothing.
        {"undisclosed-recipients:;", {}},
        {"IETF-Announce:;", {}},
        {"A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;, after@x",
         {{"Ed Jones", "c@a.test"}, {"", "joe@where.test"}, {"John", "jdoe@one.test"}, {"", "after@x"}}},
        // Obsolete forms: a route, empty list elements, white space and comments inside an address.
        {"Mary Smith <@node.test,@relay.test:mary@example.net>, , jdoe@test   . example",
         {{"Mary Smith", "mary@example.net"}, {"", "jdoe@test.example"}}},
        {"\"john doe\"@example.com, \"plain\"@example.com, user@[192.0.2.1]",
         {{"", "\"john doe\"@example.com"}, {"", "plain@example.com"}, {"", "user@[192.0.2.1]"}}},
        // Folded, encoded and adjacent encoded words in a name.
        {"Ann\r\n Example <ann@x.test>", {{"Ann Example", "ann@x.test"}}},
        {"=?utf-8?Q?J=C3=BCrgen?= =?utf-8?Q?_M=C3=BCller?= <j@x>", {{"J\xC3\xBCrgen M\xC3\xBCller", "j@x"}}},
        {"\"=?utf-8?B?R3LDvMOfZQ==?=\" <g@x>", {{"Gr\xC3\xBC\xC3\x9F" "e", "g@x"}}},
        // Text that breaks the grammar is read as far as it goes.
        {" a@x ,\r\n\tb@y ", {{"", "a@x"}, {"", "b@y"}}},
        {"  ,, ; ", {}},
        {"\"unterminated, still one", {{"", "\"unterminated, still one\""}}},
        {"<b@x", {{"", "b@x"}}},
        {"(open comment a@x", {{"open comment a@x", ""}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        List got;
        for (const MailboxAddress& m : ParseAddressList(c.in, 65001)) got.emplace_back(m.name, m.address);
        EXPECT_EQ(got, c.out) << c.in;
    }
}

}  // namespace
}  // namespace quillpost
