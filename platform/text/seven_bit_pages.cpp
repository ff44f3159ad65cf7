// The Japanese ISO-2022 pages on the CP932 repertoire and HZ on GB2312: a table of the 94 x 94
// double-byte codes, read once from iconv, and the escape sequences of each page around it.
#include "platform/text/seven_bit_pages.h"

#include <iconv.h>

#include <array>
#include <memory>
#include <vector>

namespace quillpost {
namespace {

constexpr uint32_t kJis = 50220;          // half-width katakana written as full-width
constexpr uint32_t kJisKana = 50221;      // half-width katakana after ESC ( I
constexpr uint32_t kJisShiftOut = 50222;  // half-width katakana accepted after SO, written full-width
constexpr uint32_t kHz = 52936;

constexpr char16_t kHalfKanaFirst = 0xFF61;
constexpr char16_t kHalfKanaLast = 0xFF9F;
// U+FF61..U+FF9F as the full-width characters that stand for them.
constexpr std::u16string_view kFullKana =
    u"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜";
static_assert(kFullKana.size() == kHalfKanaLast - kHalfKanaFirst + 1);

// The double-byte codes of a charset by their 7-bit row and cell (0x21..0x7E each), both ways.
class DoubleByteTable {
public:
    using BytesOf = std::array<char, 2> (*)(int row, int cell);
    DoubleByteTable(const char* iconvName, BytesOf bytesOf) : fromUnicode_(0x10000, 0) { Read(iconvName, bytesOf, true); }
    // Characters of a second charset over the same codes are written too, where the first has none
    // of its own; reading stays the first charset's.
    DoubleByteTable(const char* iconvName, BytesOf bytesOf, const char* alsoWritten, BytesOf alsoBytesOf)
        : DoubleByteTable(iconvName, bytesOf) {
        Read(alsoWritten, alsoBytesOf, false);
    }
    uint16_t CodeOf(char16_t unit) const { return fromUnicode_[unit]; }
    char16_t UnitOf(int row, int cell) const { return toUnicode_[Index(static_cast<uint16_t>(row << 8 | cell))]; }

private:
    static size_t Index(uint16_t code) { return ((code >> 8) - 0x21) * 94 + ((code & 0xFF) - 0x21); }

    void Read(const char* iconvName, BytesOf bytesOf, bool forReading) {
        const iconv_t cd = iconv_open("UTF-16LE", iconvName);
        if (cd == reinterpret_cast<iconv_t>(-1)) return;
        for (int row = 0x21; row <= 0x7E; ++row) {
            for (int cell = 0x21; cell <= 0x7E; ++cell) {
                std::array<char, 2> in = bytesOf(row, cell);
                char out[8];
                char* inPtr = in.data();
                size_t inLeft = in.size();
                char* outPtr = out;
                size_t outLeft = sizeof out;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outLeft != 6)
                    continue;
                const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                                            static_cast<unsigned char>(out[1]) << 8);
                const uint16_t code = static_cast<uint16_t>(row << 8 | cell);
                if (forReading) toUnicode_[Index(code)] = unit;
                // The first code of a character wins, as in CP932: "≒" of both row 2 and NEC row 13
                // is written in row 2. The IBM extensions have no 7-bit code; their NEC-selected
                // twins in rows 89 to 92 stand for them.
                if (fromUnicode_[unit] == 0) fromUnicode_[unit] = code;
            }
        }
        iconv_close(cd);
    }

    std::vector<uint16_t> fromUnicode_;
    std::array<char16_t, 94 * 94> toUnicode_{};
};

// Shift_JIS bytes of a JIS X 0208 row and cell.
std::array<char, 2> ShiftJisBytes(int row, int cell) {
    const int lead = ((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0);
    const int trail = cell + ((row & 1) != 0 ? (cell >= 0x60 ? 0x20 : 0x1F) : 0x7E);
    return {static_cast<char>(lead), static_cast<char>(trail)};
}

std::array<char, 2> EucBytes(int row, int cell) { return {static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)}; }

// JIS X 0208 as EUC-JP writes it adds what Unix text holds where CP932 has a twin: "〜" (U+301C)
// beside "～" (U+FF5E), "−" beside "－", and the like.
const DoubleByteTable& Cp932() {
    static const DoubleByteTable table("WINDOWS-31J", ShiftJisBytes, "EUC-JP", EucBytes);
    return table;
}

const DoubleByteTable& Gb2312() {
    static const DoubleByteTable table("GB2312", EucBytes);
    return table;
}

bool IsJapanese(uint32_t codePage) { return codePage == kJis || codePage == kJisKana || codePage == kJisShiftOut; }

enum class Mode { kAscii, kDouble, kKana };

// Writes the escape sequence (or HZ's shift) that enters mode, when the text is not in it already.
class ShiftWriter {
public:
    explicit ShiftWriter(uint32_t codePage) : hz_(codePage == kHz) {}
    void Enter(Mode mode, std::string& out) {
        if (mode == mode_) return;
        if (hz_) out += mode == Mode::kDouble ? "~{" : "~}";
        else out += mode == Mode::kDouble ? "\x1b$B" : mode == Mode::kKana ? "\x1b(I" : "\x1b(B";
        mode_ = mode;
    }

private:
    bool hz_;
    Mode mode_ = Mode::kAscii;
};

}  // namespace

bool IsSevenBitPage(uint32_t codePage) { return IsJapanese(codePage) || codePage == kHz; }

std::optional<std::string> EncodeSevenBit(uint32_t codePage, std::u16string_view text, std::optional<char> replacement) {
    const bool hz = codePage == kHz;
    const DoubleByteTable& table = hz ? Gb2312() : Cp932();
    std::string out;
    out.reserve(text.size() * 2);
    ShiftWriter shift(codePage);
    for (char16_t unit : text) {
        if (unit >= kHalfKanaFirst && unit <= kHalfKanaLast) {
            if (codePage == kJisKana) {
                shift.Enter(Mode::kKana, out);
                out += static_cast<char>(unit - kHalfKanaFirst + 0x21);
                continue;
            }
            if (!hz) unit = kFullKana[unit - kHalfKanaFirst];
        }
        if (unit < 0x80) {
            shift.Enter(Mode::kAscii, out);
            if (hz && unit == '~') out += '~';
            out += static_cast<char>(unit);
            continue;
        }
        const uint16_t code = table.CodeOf(unit);
        if (code == 0) {
            if (!replacement) return std::nullopt;
            shift.Enter(Mode::kAscii, out);
            out += *replacement;
            continue;
        }
        shift.Enter(Mode::kDouble, out);
        out += static_cast<char>(code >> 8);
        out += static_cast<char>(code & 0xFF);
    }
    shift.Enter(Mode::kAscii, out);
    return out;
}

std::optional<std::u16string> DecodeSevenBit(uint32_t codePage, std::string_view bytes,
                                              std::optional<char16_t> replacement) {
    const bool hz = codePage == kHz;
    const DoubleByteTable& table = hz ? Gb2312() : Cp932();
    std::u16string out;
    out.reserve(bytes.size());
    Mode mode = Mode::kAscii;
    Mode beforeShiftOut = Mode::kAscii;
    const auto bad = [&]() {
        if (!replacement) return false;
        out += *replacement;
        return true;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const std::string_view rest = bytes.substr(i);
        if (hz && byte == '~') {
            const char next = rest.size() > 1 ? rest[1] : '\0';
            if (next == '~') out += u'~';
            else if (next == '{') mode = Mode::kDouble;
            else if (next == '}') mode = Mode::kAscii;
            else if (next == '\n') {}  // a line continued
            else if (!bad()) return std::nullopt;
            ++i;
            continue;
        }
        if (!hz && byte == 0x1B) {
            static constexpr std::pair<std::string_view, Mode> kEscapes[] = {
                {"\x1b(B", Mode::kAscii}, {"\x1b(J", Mode::kAscii},  {"\x1b$B", Mode::kDouble},
                {"\x1b$@", Mode::kDouble}, {"\x1b(I", Mode::kKana}};
            bool known = false;
            for (const auto& [escape, entered] : kEscapes) {
                if (!rest.starts_with(escape)) continue;
                mode = entered;
                i += escape.size() - 1;
                known = true;
                break;
            }
            if (!known && !bad()) return std::nullopt;
            continue;
        }
        if (!hz && (byte == 0x0E || byte == 0x0F)) {
            if (byte == 0x0E && mode != Mode::kKana) beforeShiftOut = mode, mode = Mode::kKana;
            else if (byte == 0x0F && mode == Mode::kKana) mode = beforeShiftOut;
            continue;
        }
        if (byte >= 0x80) {
            if (!bad()) return std::nullopt;
            continue;
        }
        if (mode == Mode::kAscii || byte < 0x21 || byte == 0x7F) {
            out += static_cast<char16_t>(byte);
        } else if (mode == Mode::kKana) {
            if (byte > 0x5F) {
                if (!bad()) return std::nullopt;
                continue;
            }
            out += static_cast<char16_t>(kHalfKanaFirst + byte - 0x21);
        } else {
            const auto cell = rest.size() > 1 ? static_cast<unsigned char>(rest[1]) : 0;
            const char16_t unit = cell >= 0x21 && cell <= 0x7E ? table.UnitOf(byte, cell) : 0;
            if (unit == 0) {
                if (!bad()) return std::nullopt;
            } else {
                out += unit;
            }
            if (cell >= 0x21 && cell <= 0x7E) ++i;
        }
    }
    return out;
}

}  // namespace quillpost
