// MD5 and HMAC-MD5 against their published vectors: RFC 1321's test suite (each text also split
// into two blocks at every position), RFC 2202's HMAC-MD5 cases (keys shorter than, equal to and
// longer than the 64-byte block) and the CRAM-MD5 example of RFC 2195.
#include "compose/digest.h"
#include "smtp/hmac_md5.h"

#include <gtest/gtest.h>

#include <string>

namespace quillpost::test {
namespace {

std::string Hex(const std::optional<Md5Digest>& digest) {
    return digest ? LowerHex(AsText(*digest)) : "(failed)";
}

struct DigestCase {
    std::string data;
    const char* digest;
};

TEST(Md5, Rfc1321TestSuiteWholeAndInTwoBlocks) {
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        for (size_t split = 0; split <= c.data.size(); ++split) {
            const std::string_view text(c.data);
            EXPECT_EQ(Hex(Md5(text.substr(0, split), text.substr(split))), c.digest)
                << "\"" << c.data << "\" split at " << split;
        }
    }
}

TEST(HmacMd5, Rfc2202Vectors) {
    std::string key4;
    for (char c = 1; c <= 25; ++c) key4 += c;
    const struct {
        std::string key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(HmacMd5(c.data, c.key)), c.digest) << c.data;
}

// A key of exactly one block is used as it is; one byte more and it is hashed first.
TEST(HmacMd5, KeyAtTheBlockSizeIsNotHashed) {
    const std::string block(64, 'k');
    const std::string longer(65, 'k');
    EXPECT_NE(Hex(HmacMd5("data", block)), Hex(HmacMd5("data", AsText(*Md5(block)))));
    EXPECT_EQ(Hex(HmacMd5("data", longer)), Hex(HmacMd5("data", AsText(*Md5(longer)))));
}

TEST(HmacMd5, Rfc2195CramMd5Example) {
    EXPECT_EQ(Hex(HmacMd5("<1896.697170952@postoffice.reston.mci.net>", "tanstaaftanstaaf")),
              "b913a602c7eda7a495b4e6e7334d3890");
}

}  // namespace
}  // namespace quillpost::test
