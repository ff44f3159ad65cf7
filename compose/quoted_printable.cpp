// Quoted-printable as the component writes and reads it. The encoder escapes a piece of the input
// at a time into a preallocated buffer, then cuts that escaped text into lines with block
// searches: no output line starts with a dot, no escape is split, and no line is longer than the
// line length. The decoder copies runs between "=" signs and reads soft breaks, the ".." after a
// soft break and escapes.
#include "compose/quoted_printable.h"

#include "compose/quoted_printable_simd.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillpost {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

enum : uint8_t { kCopy, kEscape, kLineBreak };

constexpr auto kEncodeClass = [] {
    std::array<uint8_t, 256> cls{};
    for (size_t b = 0; b < 256; ++b)
        cls[b] = (b == '=' || b == 127 || b < 32 || b > 127) ? kEscape : kCopy;
    cls['\t'] = kCopy;
    cls['\r'] = kLineBreak;
    cls['\n'] = kLineBreak;
    return cls;
}();

inline char* PutEscape(char* out, uint8_t byte) {
    out[0] = '=';
    out[1] = kHexUpper[byte >> 4];
    out[2] = kHexUpper[byte & 15];
    return out + 3;
}

// The first pass, a byte at a time. A CR is kept only as the first half of CR LF: the line builder
// reads every CR as the start of a line break and steps over the character after it, so a lone CR is
// escaped instead of costing the byte that follows it. A dot right after a CR or LF is escaped, unless
// that CR or LF is the first byte.
inline void EscapeByte(const uint8_t* in, size_t i, size_t n, char*& o) {
    const uint8_t b = in[i];
    bool escape = true;
    switch (kEncodeClass[b]) {
    case kCopy:
        escape = b == '.' && i >= 2 && (in[i - 1] == '\r' || in[i - 1] == '\n');
        break;
    case kEscape:
        break;
    default:
        escape = b == '\r' && (i + 1 == n || in[i + 1] != '\n');
    }
    if (escape) o = PutEscape(o, b);
    else *o++ = static_cast<char>(b);
}

// Writes to escaped, which has room for three bytes per input byte; returns the length written. The
// kernel, when there is one, takes over from the third byte for as far as it goes.
size_t EscapeBytes(std::string_view bytes, char* escaped, QuotedPrintableKernel kernel) {
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    char* o = escaped;
    size_t i = 0;
    for (; i < n && i < 2; ++i) EscapeByte(in, i, n, o);
    if (kernel != nullptr && i < n) i = kernel(in, i, n, o);
    for (; i < n; ++i) EscapeByte(in, i, n, o);
    return static_cast<size_t>(o - escaped);
}

// The first CR of c[0, length), else nullptr. With SSE2 it reads up to length rounded up to sixteen
// bytes (the scratch buffer has them): a libc call per line costs more than the search.
inline const char* FindCr(const char* c, size_t length) {
#if defined(__SSE2__)
    for (size_t at = 0; at < length; at += 16) {
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + at)), _mm_set1_epi8('\r'))));
        if (mask != 0) {
            const size_t k = at + static_cast<size_t>(__builtin_ctz(mask));
            return k < length ? c + k : nullptr;
        }
    }
    return nullptr;
#else
    return static_cast<const char*>(std::memchr(c, '\r', length));
#endif
}

inline bool EndsHardLineBadly(char c) { return c == ' ' || c == '.' || c == '\t'; }

constexpr auto kHexValue = [] {
    std::array<uint8_t, 256> value{};
    value.fill(254);
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 10);
    value['='] = 255;
    return value;
}();


// Encodes the lines of one piece of the text. Only the final piece has the final-piece rule (its
// rest shorter than a line is written as it is); any other piece ends with CR LF and is encoded as
// the whole text would be there.
// scratch has room for kHeadroom bytes, three per byte of the piece and kSlack; the escaped text
// starts after the headroom, so that a dot at the start of a line can always become "=2E" in place,
// and is followed by kSlack zero bytes that the CR search may read.
constexpr size_t kHeadroom = 2;
constexpr size_t kSlack = 16;

void AppendQuotedPrintableLines(std::string& out, std::string_view bytes, int lineLength, std::string_view separator,
                                bool final, char* scratch, QuotedPrintableKernel kernel) {
    // Below four characters a line cannot always hold one whole escape and its soft break.
    const size_t width = lineLength < 4 ? 4 : static_cast<size_t>(lineLength);
    char* const e = scratch;
    const size_t end = kHeadroom + EscapeBytes(bytes, scratch + kHeadroom, kernel);
    std::memset(e + end, 0, kSlack);
    out.reserve(out.size() + end + (end / (width - 3) + 2) * (separator.size() + 3));

    const auto softBreak = [&](const char* line, size_t length) {
        out.append(line, length);
        out += '=';
        out.append(separator);
    };

    size_t pos = kHeadroom;
    while (pos < end) {
        if (e[pos] == '.') {
            // The characters before pos are already written out (or are the headroom), so the
            // escape can take their place.
            pos -= 2;
            std::memcpy(e + pos, "=2E", 3);
        }
        const char* c = e + pos;
        const size_t left = end - pos;
        if (left < width && final) {
            out.append(c, left);
            out.append(separator);
            break;
        }
        size_t length = std::min(width, left);
        for (;;) {
            if (c[0] == '\r') {
                out.append(separator);
                pos += 2;
                break;
            }
            if (const char* cr = FindCr(c, length)) {
                const auto crAt = static_cast<size_t>(cr - c);
                const char last = c[crAt - 1];
                if (EndsHardLineBadly(last)) {
                    if (crAt > width - 2) {
                        length = crAt - 1;
                        continue;
                    }
                    out.append(c, crAt - 1);
                    char escape[3];
                    PutEscape(escape, static_cast<uint8_t>(last));
                    out.append(escape, 3);
                } else {
                    out.append(c, crAt);
                }
                out.append(separator);
                pos += crAt + 2;
                break;
            }
            if (const size_t space = std::string_view(c, length).rfind(' '); space != std::string_view::npos) {
                if (space + 1 < width) {
                    softBreak(c, space + 1);
                    pos += space + 1;
                    break;
                }
                length = space;
                continue;
            }
            if (c[length - 1] == '=') {
                --length;
            } else if (length >= 2 && c[length - 2] == '=' && !EndsHardLineBadly(c[length - 1])) {
                length -= 2;
            } else if (length > width - 1) {
                --length;
            } else {
                softBreak(c, length);
                pos += length;
                break;
            }
        }
    }
}

// The text is encoded in pieces of about 64 KB, each ending after a CR LF whose next line does not
// begin with ".": a piece starts a fresh line, so the pieces encode exactly as the whole text
// would, and the escaped copy the encoder works on stays small instead of three times the text.
void AppendQuotedPrintableWith(QuotedPrintableKernel kernel, std::string& out, std::string_view bytes, int lineLength,
                               std::string_view separator) {
    constexpr size_t kPiece = 65536;
    // One scratch buffer for all pieces, never cleared: every byte of it is written before it is read.
    std::unique_ptr<char[]> scratch;
    size_t room = 0;
    while (!bytes.empty()) {
        size_t end = bytes.size();
        for (size_t at = bytes.find("\r\n", kPiece); at != std::string_view::npos; at = bytes.find("\r\n", at + 2)) {
            if (at + 2 < bytes.size() && bytes[at + 2] == '.') continue;
            end = at + 2;
            break;
        }
        if (room < kHeadroom + 3 * end + kSlack) {
            room = kHeadroom + 3 * std::max(end, kPiece + kPiece / 4) + kSlack;
            scratch = std::make_unique_for_overwrite<char[]>(room);
        }
        AppendQuotedPrintableLines(out, bytes.substr(0, end), lineLength, separator, end == bytes.size(), scratch.get(),
                                   kernel);
        bytes.remove_prefix(end);
    }
}

}  // namespace

void AppendQuotedPrintable(std::string& out, std::string_view bytes, int lineLength, std::string_view separator) {
    static const QuotedPrintableKernel best = QuotedPrintableKernelFor(AvailableQuotedPrintablePaths().back());
    AppendQuotedPrintableWith(best, out, bytes, lineLength, separator);
}

void AppendQuotedPrintableOn(QuotedPrintablePath path, std::string& out, std::string_view bytes, int lineLength,
                             std::string_view separator) {
    AppendQuotedPrintableWith(QuotedPrintableKernelFor(path), out, bytes, lineLength, separator);
}

std::string EncodeQuotedPrintable(std::string_view bytes, int lineLength, std::string_view separator) {
    std::string out;
    AppendQuotedPrintable(out, bytes, lineLength, separator);
    return out;
}

std::string DecodeQuotedPrintable(std::string_view text) {
    std::string out(text.size(), '\0');
    char* o = out.data();
    const char* t = text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const void* eq = std::memchr(t + i, '=', n - i);
        const size_t at = eq ? static_cast<size_t>(static_cast<const char*>(eq) - t) : n;
        std::memcpy(o, t + i, at - i);
        o += at - i;
        i = at;
        if (i == n) break;
        if (i + 1 < n && t[i + 1] == '\r') {
            i += 2;
            while (i < n && t[i] == '\n') ++i;
            if (n - i >= 4 && t[i] == '.' && t[i + 1] == '.') ++i;
            continue;
        }
        if (n - i < 3) break;
        const uint8_t high = kHexValue[static_cast<uint8_t>(t[i + 1])];
        const uint8_t low = kHexValue[static_cast<uint8_t>(t[i + 2])];
        *o++ = static_cast<char>(static_cast<uint8_t>(16 * high + low));
        i += 3;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

}  // namespace quillpost
