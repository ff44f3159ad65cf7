// Base64: line rules, junk and short input, "=" inside a group, and round trips checked against
// OpenSSL's encoder at many lengths and line lengths; every vector encoder and decoder against the
// scalar one.
#include "compose/base64.h"

#include "compose/base64_simd.h"

#include "tests/compose/codec_oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quillpost {
namespace {

using test::OpenSslBase64;

std::string RandomBytes(std::mt19937& rng, size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

TEST(CodecBase64, LineRules) {
    const std::string b57(57, 'x'), b58(58, 'x');
    const std::string flat57 = OpenSslBase64(b57), flat58 = OpenSslBase64(b58);
    ASSERT_EQ(flat57.size(), 76u);
    ASSERT_EQ(flat58.size(), 80u);

    EXPECT_EQ(EncodeBase64(b57, true, 76, "\r\n"), flat57 + "\r\n");
    EXPECT_EQ(EncodeBase64(b58, true, 76, "\r\n"), flat58.substr(0, 76) + "\r\n" + flat58.substr(76));
    EXPECT_EQ(EncodeBase64(b58, false, 76, "\r\n"), flat58);
    EXPECT_EQ(EncodeBase64(b58, true, 9, "\r\n"), flat58);
    EXPECT_EQ(EncodeBase64(b58, true, 76, ""), flat58);
    // A line length that is not a whole number of groups still gives lines of exactly that length.
    EXPECT_EQ(EncodeBase64("abcdefghij", true, 10, "|"), "YWJjZGVmZ2|hpag==");
    EXPECT_EQ(EncodeBase64(std::string(56, 'x'), true, 76, "\r\n"), OpenSslBase64(std::string(56, 'x')) + "\r\n");
    EXPECT_EQ(EncodeBase64("", true, 76, "\r\n"), "");
    EXPECT_EQ(EncodeBase64(""), "");
}

TEST(CodecBase64, EveryLineHasTheLineLength) {
    std::mt19937 rng(7);
    for (const int width : {10, 11, 64, 76, 100}) {
        for (size_t size = 1; size <= 300; ++size) {
            const std::string bytes = RandomBytes(rng, size);
            const std::string flat = OpenSslBase64(bytes);
            const std::string text = EncodeBase64(bytes, true, width, "\r\n");
            std::string joined;
            size_t pos = 0;
            while (pos < text.size()) {
                const size_t br = text.find("\r\n", pos);
                const size_t end = br == std::string::npos ? text.size() : br;
                if (br != std::string::npos) ASSERT_EQ(end - pos, static_cast<size_t>(width)) << size;
                else ASSERT_LT(end - pos, static_cast<size_t>(width)) << size;
                joined.append(text, pos, end - pos);
                pos = br == std::string::npos ? text.size() : br + 2;
            }
            ASSERT_EQ(joined, flat) << "width " << width << " size " << size;
            ASSERT_EQ(DecodeBase64(text), bytes) << "width " << width << " size " << size;
        }
    }
}

TEST(CodecBase64, RoundTripsAgainstOpenSsl) {
    std::mt19937 rng(11);
    for (size_t size = 0; size <= 300; ++size) {
        const std::string bytes = RandomBytes(rng, size);
        const std::string text = EncodeBase64(bytes);
        ASSERT_EQ(text, OpenSslBase64(bytes)) << size;
        ASSERT_EQ(DecodeBase64(text), bytes) << size;
    }
}

// Every path the machine runs writes what the scalar encoder writes, for each line setting (line
// lengths the vector encoders write whole lines of, and others), at every size up to a few lines,
// near the ends of 57-byte lines (76 characters), and at 1 MiB. The input
// sits in a buffer of exactly its size, so a read past it shows under AddressSanitizer.
TEST(CodecBase64, EveryPathWritesTheScalarText) {
    const std::vector<Base64Path> paths = AvailableBase64Paths();
    std::vector<size_t> sizes;
    for (size_t size = 0; size <= 400; ++size) sizes.push_back(size);
    for (size_t lines = 4; lines <= 40; lines += 9) {
        for (size_t size = lines * 57 - 4; size <= lines * 57 + 4; ++size) sizes.push_back(size);
    }
    sizes.push_back(1 << 20);
    const struct {
        bool lineBreaks;
        int width;
        std::string_view separator;
    } settings[] = {{false, 76, "\r\n"}, {true, 76, "\r\n"}, {true, 76, "\n"}, {true, 64, "\r\n"},
                    {true, 12, "|"}, {true, 10, "--"}, {true, 77, "\r\n"}, {true, 32, "\r\n"},
                    {true, 36, "--"}, {true, 40, "<->"}, {true, 100, "\n"}};
    std::mt19937 rng(13);
    for (const size_t size : sizes) {
        const std::string random = RandomBytes(rng, size);
        const std::vector<char> bytes(random.begin(), random.end());
        const std::string_view view(bytes.data(), bytes.size());
        std::string scalarFlat;
        AppendBase64On(Base64Path::kScalar, scalarFlat, view, false, 76, "");
        if (size <= 200) {
            ASSERT_EQ(scalarFlat, OpenSslBase64(random)) << size;
        }
        for (const auto& setting : settings) {
            std::string scalar = "prefix:";
            AppendBase64On(Base64Path::kScalar, scalar, view, setting.lineBreaks, setting.width, setting.separator);
            for (const Base64Path path : paths) {
                std::string text = "prefix:";
                AppendBase64On(path, text, view, setting.lineBreaks, setting.width, setting.separator);
                ASSERT_EQ(text, scalar) << "path " << static_cast<int>(path) << " size " << size << " width "
                                        << setting.width << " breaks " << setting.lineBreaks;
            }
        }
    }
}

// Every decoding path reads what the scalar decoder reads: encoded text with each line end and line
// length (lines the vector decoder takes whole and lines it must not), texts whose line length or line
// break changes partway, and the same with junk, "=", bytes past 0x7F or a cut end put in at random places.
TEST(CodecBase64, EveryPathDecodesAsTheScalarDecoder) {
    const std::vector<Base64Path> paths = AvailableBase64Paths();
    std::mt19937 rng(17);
    const std::string_view inserts[] = {"\r\n", "\n", "\r", "=", "==", "!", "\x80", "\xFF", " ", "A", "-_"};
    const auto check = [&](const std::string& each) {
        const std::vector<char> exact(each.begin(), each.end());
        const std::string_view view(exact.data(), exact.size());
        const std::string scalar = DecodeBase64On(Base64Path::kScalar, view);
        for (const Base64Path path : paths) {
            ASSERT_EQ(DecodeBase64On(path, view), scalar) << "path " << static_cast<int>(path) << " " << each;
        }
    };
    for (const int width : {76, 32, 64, 128, 132, 60, 77}) {
        for (size_t size = 0; size <= 600; size += 1 + size / 8) {
            const std::string bytes = RandomBytes(rng, size);
            for (const std::string_view separator : {"", "\r\n", "\n"}) {
                const std::string text = EncodeBase64(bytes, true, width, separator);
                ASSERT_EQ(DecodeBase64On(Base64Path::kScalar, text), bytes) << size;
                std::vector<std::string> texts{text, text.substr(0, text.size() / 2), RandomBytes(rng, size)};
                for (const std::string_view insert : inserts) {
                    std::string spoilt = text;
                    for (int n = 0; n < 3 && !spoilt.empty(); ++n) spoilt.insert(rng() % spoilt.size(), insert);
                    texts.push_back(spoilt);
                }
                for (const std::string& each : texts) {
                    check(each);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
    // Whole lines of one length, then of another, or with another line break, and one cut line.
    for (const size_t lines : {2, 5, 9}) {
        const std::string bytes = RandomBytes(rng, lines * 57);
        const std::string crlf = EncodeBase64(bytes, true, 76, "\r\n");
        const std::string texts[] = {
            crlf + EncodeBase64(bytes, true, 64, "\r\n"),
            crlf + EncodeBase64(bytes, true, 76, "\n"),
            crlf + EncodeBase64(bytes, true, 76, "\n\r"),
            crlf + crlf.substr(0, 40) + "\r\n" + crlf,
            crlf + crlf.substr(0, 80) + "\r\n" + crlf,
            crlf.substr(0, crlf.size() - 1) + crlf,
        };
        for (const std::string& each : texts) {
            check(each);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(CodecBase64, DecodesWhatTheArithmeticGives) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"SGVsbG8=", "Hello"},
        {" S\tGV\r\nsb!!G8*=\r\n", "Hello"},   // junk and line breaks dropped
        {"SGVsbG8gV29ybGQ=", "Hello World"},
        {"QQ==QUJD", "A\0\0ABC"s},             // "=" inside a group reads as zero
        {"A===", "\0"s},                        // at most two trailing "=" count
        {"QUJDRA", "ABC"},                      // characters past the last whole group are ignored
        {"QUJD=", "AB"},                        // a trailing "=" past the last group still shortens it
        {"QUJ", ""},                            // no whole group
        {"QQ", ""},                             // shorter than three characters
        {"", ""},
        {"!!!!@@@@", ""},
        {"////", "\xFF\xFF\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace quillpost
