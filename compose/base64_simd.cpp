// SSSE3 and AVX2 base64 encoding and decoding, compiled for those instruction sets function by function so the
// rest of the build needs no flags. Each step turns 12 input bytes (four groups) per 128-bit lane
// into 16 characters: a shuffle puts each group's bytes where two multiplies can cut out its four
// 6-bit values, and a 16-entry lookup gives the offset that maps each range of values to its letter.
#include "compose/base64_simd.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quillpost {
namespace {

#if defined(__x86_64__) || defined(__i386__)

// Group bytes a b c become the 32-bit lane b a c b (low byte first): a and b share the low half,
// b and c the high half, so each 6-bit value is one masked 16-bit field.
__attribute__((target("ssse3"))) inline __m128i SplitShuffle() {
    return _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
}
// Offsets added to a value to give its character, indexed as the letter steps compute: 0 for 26..51,
// 1..10 for 52..61, 11 for 62, 12 for 63, 13 for 0..25.
__attribute__((target("ssse3"))) inline __m128i Offsets() {
    return _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
}

__attribute__((target("ssse3"))) inline __m128i Values128(__m128i bytes) {
    const __m128i lanes = _mm_shuffle_epi8(bytes, SplitShuffle());
    // Values 0 and 2 (a's top six bits; b's low four with c's top two) by a multiply-high shift right
    // into bytes 0 and 2; values 1 and 3 (a's low two with b's top four; c's low six) by a
    // multiply-low shift left into bytes 1 and 3.
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(lanes, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(lanes, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    return _mm_or_si128(high, low);
}

__attribute__((target("ssse3"))) inline __m128i Letters128(__m128i values) {
    __m128i index = _mm_subs_epu8(values, _mm_set1_epi8(51));
    index = _mm_or_si128(index, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
    return _mm_add_epi8(values, _mm_shuffle_epi8(Offsets(), index));
}

__attribute__((target("ssse3"))) inline void Step128(const uint8_t* in, char* out) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Letters128(Values128(bytes)));
}

// Steps of 12 bytes while a 16-byte load stays readable, then one last step that ends at the last
// whole group of take, rewriting characters already written with the same ones.
__attribute__((target("ssse3"))) inline size_t Finish128(const uint8_t* in, size_t done, size_t take,
                                                          size_t readable, char* out) {
    for (; done + 12 <= take && done + 16 <= readable; done += 12) Step128(in + done, out + done / 3 * 4);
    const size_t whole = take / 3 * 3;
    if (done < whole && whole >= 12 && whole - 12 + 16 <= readable) {
        Step128(in + whole - 12, out + (whole - 12) / 3 * 4);
        done = whole;
    }
    return done;
}

__attribute__((target("ssse3"))) size_t EncodeSsse3(const uint8_t* in, size_t take, size_t readable, char* out) {
    return Finish128(in, 0, take, readable, out);
}

// 24 bytes, 12 in each 128-bit lane (the shuffle works within a lane), into 32 characters; reads 28.
__attribute__((target("avx2"))) inline void Step256(const uint8_t* in, char* out) {
    const __m256i bytes =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
    const __m256i lanes = _mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(SplitShuffle()));
    const __m256i high =
        _mm256_mulhi_epu16(_mm256_and_si256(lanes, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
    const __m256i low =
        _mm256_mullo_epi16(_mm256_and_si256(lanes, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(high, low);
    __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    index = _mm256_or_si256(index, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values), _mm256_set1_epi8(13)));
    const __m256i offsets = _mm256_broadcastsi128_si256(Offsets());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index)));
}

__attribute__((target("avx2"))) size_t EncodeAvx2(const uint8_t* in, size_t take, size_t readable, char* out) {
    size_t done = 0;
    for (; done + 24 <= take && done + 28 <= readable; done += 24) Step256(in + done, out + done / 3 * 4);
    return Finish128(in, done, take, readable, out);
}

// Whole lines in one call: each line in steps of 24 bytes, the last one ending at the line's end
// (rewriting characters already written with the same ones), then the separator.
__attribute__((target("avx2"))) size_t EncodeLinesAvx2(const uint8_t* in, size_t lines, size_t perLine,
                                                       size_t readable, std::string_view separator, char* out) {
    if (perLine < 24) return 0;
    const size_t chars = perLine / 3 * 4;
    const bool pair = separator.size() == 2;
    size_t line = 0;
    // The last step of a line reads four bytes past its end.
    for (; line < lines && (line + 1) * perLine + 4 <= readable; ++line, in += perLine, out += chars + separator.size()) {
        for (size_t done = 0; done + 24 < perLine; done += 24) Step256(in + done, out + done / 3 * 4);
        Step256(in + perLine - 24, out + (perLine - 24) / 3 * 4);
        if (pair) std::memcpy(out + chars, separator.data(), 2);
        else std::memcpy(out + chars, separator.data(), separator.size());
    }
    return line;
}

// Decoding: a block of 16 (SSSE3) or 32 (AVX2) characters gives bytes for its whole groups of
// alphabet characters up to the first other one; line breaks between groups are passed over, as the
// scalar decoder drops them. Anything else (junk, "=", a group cut by a line break) stops the kernel
// and the scalar code reads on from there, so both give the same bytes.
// What a block left the decoder to do next.
enum class Moved { kNot, kOn, kPastLineBreak };

// Takes a block's whole groups before its first character outside the alphabet (valid has a bit set
// for each alphabet character, and every bit past the block), then the line breaks after them.
inline Moved Advance(const uint8_t* in, size_t size, uint32_t valid, size_t block, size_t& done, uint8_t*& out) {
    const size_t taken = valid == ~0u ? block : static_cast<size_t>(__builtin_ctz(~valid)) & ~size_t{3};
    done += taken;
    out += taken / 4 * 3;
    if (taken == block) return Moved::kOn;
    const size_t start = done;
    while (done < size && (in[done] == '\r' || in[done] == '\n')) ++done;
    if (done > start) return Moved::kPastLineBreak;
    return taken > 0 ? Moved::kOn : Moved::kNot;
}

// A character is in the alphabet when the entries for its low and its high four bits share no bit;
// the amount that turns it into its value depends on its high four bits alone, once "/" is moved to
// a slot of its own (the one below "+"'s).
__attribute__((target("ssse3"))) inline __m128i LowNibbleClass() {
    return _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
}
__attribute__((target("ssse3"))) inline __m128i HighNibbleClass() {
    return _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
}
__attribute__((target("ssse3"))) inline __m128i ValueShifts() {
    return _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
}
// Each 32-bit lane's three bytes, high first, into the low twelve bytes of a 128-bit lane.
__attribute__((target("ssse3"))) inline __m128i PackShuffle() {
    return _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
}

// Sixteen characters' bytes in the low twelve of the result; valid gets a bit for each alphabet character.
__attribute__((target("ssse3"))) inline __m128i Unpack128(__m128i c, uint32_t& valid) {
    const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), _mm_set1_epi8(0x0F));
    const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(LowNibbleClass(), _mm_and_si128(c, _mm_set1_epi8(0x0F))),
                                          _mm_shuffle_epi8(HighNibbleClass(), high));
    valid = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_setzero_si128())));
    const __m128i shift = _mm_shuffle_epi8(ValueShifts(), _mm_add_epi8(high, _mm_cmpeq_epi8(c, _mm_set1_epi8('/'))));
    // Four values to one 24-bit group per 32-bit lane, then its three bytes high first.
    const __m128i pairs = _mm_maddubs_epi16(_mm_add_epi8(c, shift), _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    return _mm_shuffle_epi8(groups, PackShuffle());
}

// Output has room for a whole block's bytes wherever a whole block of text is left (DecodeBase64
// sizes it so); bytes past the groups taken are written over later or cut off.
__attribute__((target("ssse3"))) size_t DecodeSsse3(const uint8_t* in, size_t size, uint8_t*& result) {
    uint8_t* out = result;  // a local pointer, so the stores through it need not reload it
    size_t done = 0;
    while (done + 16 <= size) {
        uint32_t valid = 0;
        const __m128i bytes = Unpack128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done)), valid);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(out + 8, &last, 4);
        if (Advance(in, size, valid | 0xFFFF0000u, 16, done, out) == Moved::kNot) break;
    }
    result = out;
    return done;
}

__attribute__((target("avx2"))) inline __m256i Unpack256(__m256i c, uint32_t& valid) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
    const __m256i classes =
        _mm256_and_si256(_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(LowNibbleClass()), _mm256_and_si256(c, nibble)),
                         _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(HighNibbleClass()), high));
    valid = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())));
    const __m256i shift = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(ValueShifts()),
                                              _mm256_add_epi8(high, _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'))));
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_add_epi8(c, shift), _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i laneBytes = _mm256_shuffle_epi8(groups, _mm256_broadcastsi128_si256(PackShuffle()));
    // The two lanes' twelve bytes side by side.
    return _mm256_permutevar8x32_epi32(laneBytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}

// Decodes a block of 32 characters into 24 bytes at out; returns its alphabet bits.
__attribute__((target("avx2"))) inline uint32_t Block256(const uint8_t* in, uint8_t* out) {
    uint32_t valid = 0;
    const __m256i bytes = Unpack256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), valid);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
    return valid;
}

// A text of lines mostly has lines of one length. A line of 32 to 128 alphabet characters, a whole
// number of groups, then CR LF or LF, is found once, and the lines after it that have the same length
// and break are decoded whole: blocks at fixed places in the line, the last one ending at its end
// (overlapping the one before), so no block waits to learn where the one before it stopped.
struct LineShape {
    size_t length = 0;  // 0: no line to repeat
    size_t breakSize = 0;
    uint16_t lineBreak = 0;  // its bytes, as read from memory
};

__attribute__((target("avx2"))) inline LineShape LineAt(const uint8_t* in, size_t size) {
    for (size_t k = 0; k < 128 && k + 32 <= size; k += 32) {
        uint32_t valid = 0;
        Unpack256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k)), valid);
        if (valid == ~0u) continue;
        const size_t length = k + static_cast<size_t>(__builtin_ctz(~valid));
        if (length % 4 != 0 || length < 32 || length + 2 > size) return {};
        if (in[length] == '\r' && in[length + 1] == '\n') {
            uint16_t lineBreak = 0;
            std::memcpy(&lineBreak, in + length, 2);
            return {length, 2, lineBreak};
        }
        if (in[length] == '\n') return {length, 1, '\n'};
        return {};
    }
    return {};
}

__attribute__((target("avx2"))) inline bool LineBreakAt(const uint8_t* at, const LineShape& shape) {
    if (shape.breakSize == 1) return *at == '\n';
    uint16_t lineBreak = 0;
    std::memcpy(&lineBreak, at, 2);
    return lineBreak == shape.lineBreak;
}

// Output room: a line starts at most at three quarters of its offset in the output and writes only
// inside its own length / 4 * 3 bytes, with the whole line and its break inside the text.
__attribute__((target("avx2"))) inline size_t DecodeLines(const uint8_t* in, size_t done, size_t size,
                                                          const LineShape& shape, uint8_t*& out) {
    const size_t length = shape.length;
    while (done + length + shape.breakSize <= size) {
        const uint8_t* line = in + done;
        uint32_t valid = ~0u;
        for (size_t k = 0; k + 32 < length; k += 32) valid &= Block256(line + k, out + k / 4 * 3);
        valid &= Block256(line + length - 32, out + (length - 32) / 4 * 3);
        if (valid != ~0u || !LineBreakAt(line + length, shape)) break;
        done += length + shape.breakSize;
        out += length / 4 * 3;
    }
    return done;
}

__attribute__((target("avx2"))) size_t DecodeAvx2(const uint8_t* in, size_t size, uint8_t*& result) {
    uint8_t* out = result;
    size_t done = 0;
    LineShape shape;
    while (done + 32 <= size) {
        if (shape.length != 0) {
            done = DecodeLines(in, done, size, shape, out);
            shape = {};
            continue;
        }
        const uint32_t valid = Block256(in + done, out);
        const Moved moved = Advance(in, size, valid, 32, done, out);
        if (moved == Moved::kNot) break;
        if (moved == Moved::kPastLineBreak) shape = LineAt(in + done, size - done);
    }
    result = out;
    const size_t rest = DecodeSsse3(in + done, size - done, result);
    return done + rest;
}

#endif

}  // namespace

Base64Kernels Base64KernelsFor(Base64Path path) {
#if defined(__x86_64__) || defined(__i386__)
    if (path == Base64Path::kSsse3) return {EncodeSsse3, DecodeSsse3, nullptr};
    if (path == Base64Path::kAvx2) return {EncodeAvx2, DecodeAvx2, EncodeLinesAvx2};
#endif
    (void)path;
    return {};
}

std::vector<Base64Path> AvailableBase64Paths() {
    std::vector<Base64Path> paths{Base64Path::kScalar};
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3")) paths.push_back(Base64Path::kSsse3);
    if (__builtin_cpu_supports("avx2")) paths.push_back(Base64Path::kAvx2);
#endif
    return paths;
}

}  // namespace quillpost
