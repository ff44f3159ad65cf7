// Base64 as the component writes it (fixed-length lines, optional separator) and reads it (every
// character outside the alphabet dropped, "=" inside a group read as zero). Both directions size their
// output up front and write through a pointer; the decoder takes whole groups of four valid characters
// at a time and falls back to one character at a time only around line breaks, junk and "=". Both
// hand what they can to the machine's vector kernels (compose/base64_simd.cpp) and do the rest.
#include "compose/base64.h"

#include "compose/base64_simd.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace quillpost {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for each 12-bit value: one lookup per half of a three-byte group.
constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return pairs;
}();

constexpr uint8_t kSkip = 0xFF;  // not part of the text
constexpr uint8_t kPad = 0x40;   // "=": kept, reads as zero

constexpr auto kClass = [] {
    std::array<uint8_t, 256> cls{};
    cls.fill(kSkip);
    for (uint8_t i = 0; i < 64; ++i) cls[static_cast<uint8_t>(kAlphabet[i])] = i;
    cls['='] = kPad;
    return cls;
}();

// Alphabet values pre-shifted into their place in a 24-bit group; anything else sets bit 24.
constexpr uint32_t kInvalid = 1u << 24;
constexpr auto MakeShifted(int shift) {
    std::array<uint32_t, 256> table{};
    for (size_t c = 0; c < 256; ++c) table[c] = kClass[c] < 64 ? uint32_t{kClass[c]} << shift : kInvalid;
    return table;
}
constexpr auto kShift18 = MakeShifted(18);
constexpr auto kShift12 = MakeShifted(12);
constexpr auto kShift6 = MakeShifted(6);
constexpr auto kShift0 = MakeShifted(0);

constexpr size_t EncodedSize(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes EncodedSize(size) characters, padded with "="; the kernel, if any, may read up to in + readable.
char* EncodeRun(Base64Kernel kernel, const uint8_t* in, size_t size, size_t readable, char* out) {
    if (kernel != nullptr) {
        const size_t done = kernel(in, size, readable, out);
        in += done;
        size -= done;
        out += done / 3 * 4;
    }
    for (; size >= 3; size -= 3, in += 3, out += 4) {
        const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
        std::memcpy(out, kPairs[v >> 12].data(), 2);
        std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
    }
    if (size > 0) {
        const uint32_t v = uint32_t{in[0]} << 16 | (size == 2 ? uint32_t{in[1]} << 8 : 0);
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = size == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

inline void PutGroup(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
}

const Base64Kernels& BestKernels() {
    static const Base64Kernels best = Base64KernelsFor(AvailableBase64Paths().back());
    return best;
}

void AppendWith(const Base64Kernels& kernels, std::string& out, std::string_view bytes, bool lineBreaks, int lineLength,
                std::string_view separator) {
    if (bytes.empty()) return;
    const Base64Kernel kernel = kernels.encode;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t encoded = EncodedSize(bytes.size());
    const size_t start = out.size();
    if (!lineBreaks || lineLength < 10 || separator.empty()) {
        out.resize(start + encoded);
        EncodeRun(kernel, in, bytes.size(), bytes.size(), out.data() + start);
        return;
    }

    const size_t width = static_cast<size_t>(lineLength);
    const size_t lines = encoded / width;  // full lines, each followed by the separator
    out.resize(start + encoded + lines * separator.size());
    char* o = out.data() + start;
    if (width % 4 == 0) {
        // Each full line is a whole number of groups: encode straight into place.
        const size_t perLine = width / 4 * 3;
        size_t left = bytes.size();
        // A two-character separator (CR LF) is copied with a fixed-size move, not a call per line.
        const bool pair = separator.size() == 2;
        size_t line = 0;
        if (kernels.encodeLines != nullptr) {
            line = kernels.encodeLines(in, lines, perLine, left, separator, o);
            in += line * perLine;
            left -= line * perLine;
            o += line * (width + separator.size());
        }
        for (; line < lines; ++line) {
            const size_t take = left < perLine ? left : perLine;
            o = EncodeRun(kernel, in, take, left, o);
            in += take;
            left -= take;
            if (pair) std::memcpy(o, separator.data(), 2);
            else std::memcpy(o, separator.data(), separator.size());
            o += separator.size();
        }
        EncodeRun(kernel, in, left, left, o);
    } else {
        std::string flat(encoded, '\0');
        EncodeRun(kernel, in, bytes.size(), bytes.size(), flat.data());
        const char* f = flat.data();
        for (size_t line = 0; line < lines; ++line, f += width) {
            std::memcpy(o, f, width);
            o += width;
            std::memcpy(o, separator.data(), separator.size());
            o += separator.size();
        }
        std::memcpy(o, f, encoded - lines * width);
    }
}

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes, bool lineBreaks, int lineLength,
                  std::string_view separator) {
    AppendWith(BestKernels(), out, bytes, lineBreaks, lineLength, separator);
}

void AppendBase64On(Base64Path path, std::string& out, std::string_view bytes, bool lineBreaks, int lineLength,
                    std::string_view separator) {
    AppendWith(Base64KernelsFor(path), out, bytes, lineBreaks, lineLength, separator);
}

std::string EncodeBase64(std::string_view bytes, bool lineBreaks, int lineLength, std::string_view separator) {
    std::string out;
    AppendBase64(out, bytes, lineBreaks, lineLength, separator);
    return out;
}

namespace {

std::string DecodeWith(Base64DecodeKernel kernel, std::string_view text) {
    if (text.size() < 3) return {};
    std::string out(text.size() / 4 * 3 + 3, '\0');
    auto* const begin = reinterpret_cast<uint8_t*>(out.data());
    uint8_t* o = begin;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* const end = p + text.size();

    uint32_t group = 0;
    int have = 0;
    while (p < end) {
        if (have == 0) {
            if (kernel != nullptr) {
                p += kernel(p, static_cast<size_t>(end - p), o);
            }
            while (end - p >= 4) {
                const uint32_t v = kShift18[p[0]] | kShift12[p[1]] | kShift6[p[2]] | kShift0[p[3]];
                if (v & kInvalid) break;
                PutGroup(o, v);
                o += 3;
                p += 4;
            }
            if (p == end) break;
        }
        const uint8_t value = kClass[*p++];
        if (value == kSkip) continue;
        group = group << 6 | (value == kPad ? 0 : value);
        if (++have == 4) {
            PutGroup(o, group);
            o += 3;
            group = 0;
            have = 0;
        }
    }

    // Trailing "=" (at most two count) shorten the last whole group; leftovers past it are ignored.
    size_t padding = 0;
    for (const uint8_t* q = end; q != reinterpret_cast<const uint8_t*>(text.data()) && padding < 2;) {
        const uint8_t value = kClass[*--q];
        if (value == kSkip) continue;
        if (value != kPad) break;
        ++padding;
    }
    const size_t written = static_cast<size_t>(o - begin);
    out.resize(written > padding ? written - padding : 0);
    return out;
}

}  // namespace

std::string DecodeBase64(std::string_view text) { return DecodeWith(BestKernels().decode, text); }

std::string DecodeBase64On(Base64Path path, std::string_view text) {
    return DecodeWith(Base64KernelsFor(path).decode, text);
}

}  // namespace quillpost
