// Splitting of address texts: name and address, address lists, and the recipient list behind
// AddRecipientEx with its quoting, separators and length limits.
#include "compose/address_text.h"

#include <gtest/gtest.h>

#include <utility>

namespace quillpost {
namespace {

// The address is what follows the first "<", less one ">" only when that is the very last
// character, so "A <b> <c>" gives "b> <c". A missing or empty name is replaced by the address.
TEST(CodecAddress, SplitsNameAndAddress) {
    const struct {
        std::string in;
        // Matters for encoded-words: the same =?utf-8?B?w6k=?= input comes back as bytes C3 A9
        // when true and untouched when false.
        bool decode;
        std::string name;
        std::string address;
    } cases[] = {
        {"\"John Doe\" <john@example.test>", false, "John Doe", "john@example.test"},
        {"<john@example.test>", false, "john@example.test", "john@example.test"},
        {"john@example.test", false, "john@example.test", "john@example.test"},
        {"  Jane <jane@example.test> (work)", false, "Jane", "jane@example.test> (work)"},
        {"A <b> <c>", false, "A", "b> <c"},
        {"=?utf-8?B?w6k=?= <e@example.test>", true, "\xC3\xA9", "e@example.test"},
        {"=?utf-8?B?w6k=?= <e@example.test>", false, "=?utf-8?B?w6k=?=", "e@example.test"},
        {"\"\" <e@example.test>", true, "e@example.test", "e@example.test"},
        {"", true, "", ""},
    };
    for (const auto& c : cases) {
        const NameAddress split = SplitNameAddress(c.in, 65001, c.decode);
        EXPECT_EQ(split.name, c.name) << c.in;
        EXPECT_EQ(split.address, c.address) << c.in;
    }
}

TEST(CodecAddress, AddsRecipientLists) {
    using Calls = std::vector<std::pair<std::string, std::string>>;  // address, name
    // These straddle the length limit, which applies to name and address separately: 249 n's plus
    // " <a@x>" make 255 characters and still pass, while a 250-character name drops its entry but
    // not the b@y after it.
    const std::string long249(249, 'n'), long250(250, 'n');
    const struct {
        std::string in;
        int count;
        // In callback order. Unlike SplitNameAddress, an entry without a name gives an empty one
        // here, not a copy of the address.
        Calls calls;
    } cases[] = {
        {"\"Doe, John\" <j@example.test>; a@example.test", 2, {{"j@example.test", "Doe, John"}, {"a@example.test", ""}}},
        {"'Ann' <ann@x>\nbob@y,\r\n<carl@z>", 3, {{"ann@x", "Ann"}, {"bob@y", ""}, {"carl@z", ""}}},
        {" \"<quoted@x>\" ", 1, {{"quoted@x>\"", ""}}},  // only space and brackets are trimmed
        {"<>", 1, {{"", ""}}},  // counted although the composer refuses the empty address
        {";;,\n", 0, {}},
        {long249 + "@x", 0, {}},
        {long249, 1, {{long249, ""}}},
        {long250, 0, {}},
        {long249 + " <a@x>", 1, {{"a@x", long249}}},
        {long250 + " <a@x>, b@y", 1, {{"b@y", ""}}},
    };
    for (const auto& c : cases) {
        Calls calls;
        const int count =
            AddRecipientList(c.in, [&](const std::string& address, const std::string& name) { calls.emplace_back(address, name); });
        EXPECT_EQ(count, c.count) << c.in;
        // Vector equality also checks the order of the recipients.
        EXPECT_EQ(calls, c.calls) << c.in;
    }
}

}  // namespace
}  // namespace quillpost
