// SSE2 and AVX2 kernels for the quoted-printable escaping pass, the AVX2 one compiled for that
// instruction set alone so the rest of the build needs no flags. A block of 16 or 32 bytes is
// classified at once, with the byte after and the byte before each one loaded beside it for the CR
// LF and dot rules; it is stored whole, and each byte that needs an escape (usually none, rarely more
// than two) is written as its three characters followed by the rest of the block again.
#include "compose/quoted_printable_simd.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillpost {
namespace {

#if defined(__x86_64__)

// "=XY" for every byte, padded to four so one store writes it; the pad is written over next.
constexpr auto kEscapeText = [] {
    constexpr char hex[] = "0123456789ABCDEF";
    std::array<std::array<char, 4>, 256> text{};
    for (size_t b = 0; b < 256; ++b) text[b] = {'=', hex[b >> 4], hex[b & 15], 0};
    return text;
}();

// Writes the block of width bytes at p whose escaped bytes have their bits set in mask; p has width
// bytes readable past the block. Returns the end of what it wrote. Inlined into each kernel, whose
// instruction set the fixed-size copies then use.
template <size_t width>
__attribute__((always_inline)) inline char* PutBlock(const uint8_t* p, uint32_t mask, char* o) {
    std::memcpy(o, p, width);
    size_t done = 0;
    while (mask != 0) {
        const auto k = static_cast<size_t>(__builtin_ctz(mask));
        mask &= mask - 1;
        o += k - done;
        std::memcpy(o, kEscapeText[p[k]].data(), 4);
        o += 3;
        done = k + 1;
        std::memcpy(o, p + done, width);
    }
    return o + (width - done);
}

// Bytes escaped in the block of sixteen at p (p[-1] and p[16] are read): controls other than TAB, LF
// and a CR that starts CR LF; DEL and every 8-bit byte; "="; a dot right after a CR or LF.
inline uint32_t EscapeMask128(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const auto is = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v);
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(127)), v);
    const __m128i kept = _mm_or_si128(_mm_or_si128(is(v, '\t'), is(v, '\n')), _mm_and_si128(is(v, '\r'), is(next, '\n')));
    const __m128i dot = _mm_and_si128(is(v, '.'), _mm_or_si128(is(before, '\r'), is(before, '\n')));
    const __m128i escaped =
        _mm_or_si128(_mm_or_si128(_mm_andnot_si128(kept, control), high), _mm_or_si128(is(v, '='), dot));
    return static_cast<uint32_t>(_mm_movemask_epi8(escaped));
}

// A block is taken while two blocks' bytes are left: the classification reads one past the block, the
// copies after an escape up to a block past it. Output: a block writes at most three bytes for each of
// its own and one block more, inside the room the bytes after it leave.
size_t EscapeSse2(const uint8_t* in, size_t from, size_t size, char*& out) {
    size_t i = from;
    char* o = out;
    for (; i + 32 <= size; i += 16) o = PutBlock<16>(in + i, EscapeMask128(in + i), o);
    out = o;
    return i;
}

__attribute__((target("avx2"))) inline __m256i Is256(__m256i x, char c) {
    return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c));
}

__attribute__((target("avx2"))) inline uint32_t EscapeMask256(const uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const auto is = Is256;
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(31)), v);
    const __m256i high = _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(127)), v);
    const __m256i kept =
        _mm256_or_si256(_mm256_or_si256(is(v, '\t'), is(v, '\n')), _mm256_and_si256(is(v, '\r'), is(next, '\n')));
    const __m256i dot = _mm256_and_si256(is(v, '.'), _mm256_or_si256(is(before, '\r'), is(before, '\n')));
    const __m256i escaped =
        _mm256_or_si256(_mm256_or_si256(_mm256_andnot_si256(kept, control), high), _mm256_or_si256(is(v, '='), dot));
    return static_cast<uint32_t>(_mm256_movemask_epi8(escaped));
}

__attribute__((target("avx2"))) size_t EscapeAvx2(const uint8_t* in, size_t from, size_t size, char*& out) {
    size_t i = from;
    char* o = out;
    for (; i + 64 <= size; i += 32) o = PutBlock<32>(in + i, EscapeMask256(in + i), o);
    out = o;
    return EscapeSse2(in, i, size, out);
}

#endif

}  // namespace

QuotedPrintableKernel QuotedPrintableKernelFor(QuotedPrintablePath path) {
#if defined(__x86_64__)
    if (path == QuotedPrintablePath::kSse2) return EscapeSse2;
    if (path == QuotedPrintablePath::kAvx2) return EscapeAvx2;
#endif
    (void)path;
    return nullptr;
}

std::vector<QuotedPrintablePath> AvailableQuotedPrintablePaths() {
    std::vector<QuotedPrintablePath> paths{QuotedPrintablePath::kScalar};
#if defined(__x86_64__)
    paths.push_back(QuotedPrintablePath::kSse2);  // every x86-64 has it
    if (__builtin_cpu_supports("avx2")) paths.push_back(QuotedPrintablePath::kAvx2);
#endif
    return paths;
}

}  // namespace quillpost
