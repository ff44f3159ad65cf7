// Windows code pages on Linux: the code-page -> iconv name table, strict conversions through iconv,
// the component's fall-back conversions and the system ANSI code page. It knows nothing of charset
// names as they appear in mail (that table lives with the codecs).
#include "platform/text/code_page.h"

#include "platform/text/seven_bit_pages.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quillpost {
namespace {

constexpr uint32_t kCpAcp = 0;
constexpr uint32_t kCpThreadAcp = 3;

struct CodePageName {
    uint32_t codePage;
    const char* iconvName;
};

// Every name is one glibc's iconv knows. Where glibc has no exact match the nearest one stands in:
// 20105 (IA5 IRV) -> ISO 646 IRV:1991, 50932/50949 (the auto-detecting pages) -> the usual mail
// encoding of the language. The Japanese ISO-2022 pages and HZ convert through seven_bit_pages;
// their rows here name what they are.
constexpr CodePageName kCodePages[] = {
    {37, "IBM037"},          {437, "IBM437"},         {500, "IBM500"},        {737, "CP737"},
    {775, "CP775"},          {850, "IBM850"},         {852, "IBM852"},        {855, "IBM855"},
    {857, "IBM857"},         {858, "IBM858"},         {860, "IBM860"},        {861, "IBM861"},
    {862, "IBM862"},         {863, "IBM863"},         {864, "IBM864"},        {865, "IBM865"},
    {866, "IBM866"},         {869, "IBM869"},         {874, "CP874"},         {875, "IBM875"},
    {932, "CP932"},          {936, "CP936"},          {949, "UHC"},           {950, "CP950"},
    {1026, "IBM1026"},       {1200, "UTF-16LE"},      {1201, "UTF-16BE"},     {1250, "CP1250"},
    {1251, "CP1251"},        {1252, "CP1252"},        {1253, "CP1253"},       {1254, "CP1254"},
    {1255, "CP1255"},        {1256, "CP1256"},        {1257, "CP1257"},       {1258, "CP1258"},
    {1361, "JOHAB"},         {10000, "MACINTOSH"},    {12000, "UTF-32LE"},    {12001, "UTF-32BE"},
    {20105, "ISO_646.IRV:1991"}, {20106, "DIN_66003"}, {20107, "SEN_850200_B"}, {20108, "NS_4551-1"},
    {20127, "ANSI_X3.4-1968"}, {20866, "KOI8-R"},     {20932, "EUC-JP"},      {20936, "EUC-CN"},
    {21866, "KOI8-U"},       {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},   {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {38598, "ISO-8859-8"},   {50220, "ISO-2022-JP"},  {50221, "ISO-2022-JP"},   {50222, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"},  {50932, "ISO-2022-JP"},  {50949, "UHC"},         {51932, "EUC-JP"},
    {51936, "EUC-CN"},       {51949, "EUC-KR"},       {52936, "HZ"},          {54936, "GB18030"},
    {65000, "UTF-7"},        {65001, "UTF-8"},
};

// Locale codesets whose name is not the iconv name of their code page in the table above.
// The C/POSIX locale's ASCII counts as UTF-8; EUC-JP and EUC-KR locales get the EUC pages that mail
// names "x-euc" and "euc-kr".
constexpr CodePageName kCodesetAliases[] = {
    {65001, "ANSI_X3.4-1968"}, {65001, "ASCII"},    {65001, "US-ASCII"}, {936, "GB2312"},
    {936, "EUC-CN"},           {936, "GBK"},        {932, "SHIFT_JIS"},  {932, "SJIS"},
    {950, "BIG5"},             {950, "BIG5-HKSCS"}, {874, "TIS-620"},    {51932, "EUC-JP"},
    {51949, "EUC-KR"},
};

constexpr const char* kNativeUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Charsets iconv knows by a name that has no Windows code page: each gets a number above every
// Windows page, the index into this list. A deque keeps each name where it is as the list grows.
constexpr uint32_t kFirstNamedCodePage = 0x10000000;
std::mutex namedPagesLock;
std::deque<std::string> namedPages;

const char* IconvName(uint32_t codePage) {
    for (const auto& row : kCodePages)
        if (row.codePage == codePage) return row.iconvName;
    if (codePage < kFirstNamedCodePage) return nullptr;
    const std::lock_guard lock(namedPagesLock);
    const size_t index = codePage - kFirstNamedCodePage;
    return index < namedPages.size() ? namedPages[index].c_str() : nullptr;
}

// Letters and digits only, upper case: "iso8859-1", "ISO-8859-1" and "ISO_8859_1" compare equal.
std::string CodesetKey(std::string_view name) {
    std::string key;
    for (char c : name) {
        if (c >= 'a' && c <= 'z') key += static_cast<char>(c - 32);
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key += c;
    }
    return key;
}

uint32_t CodePageFromCodeset(std::string_view codeset) {
    const std::string key = CodesetKey(codeset);
    if (key.empty()) return CP_UTF8;
    for (const auto& row : kCodesetAliases)
        if (CodesetKey(row.iconvName) == key) return row.codePage;
    for (const auto& row : kCodePages)
        if (CodesetKey(row.iconvName) == key) return row.codePage;
    return CP_UTF8;
}

uint32_t LocaleCodePage() {
    // A private locale object: the process locale stays as the host set it.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return CP_UTF8;
    const uint32_t codePage = CodePageFromCodeset(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
    return codePage;
}

class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (ok()) iconv_close(handle_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

// The converter for a pair of names, kept by the calling thread for its next conversion and reset
// to the initial state: glibc opens a converter under its process-wide lock and builds its steps
// anew each time, which threads that convert every event and every job argument would wait for.
// Null when iconv cannot convert between the two.
iconv_t ThreadConverter(const char* to, const char* from) {
    struct Kept {
        Kept(const char* toName, const char* fromName) : to(toName), from(fromName), handle(toName, fromName) {}
        std::string to;
        std::string from;
        IconvHandle handle;
    };
    thread_local std::vector<std::unique_ptr<Kept>> kept;
    for (const auto& converter : kept) {
        if (converter->to == to && converter->from == from) {
            iconv(converter->handle.get(), nullptr, nullptr, nullptr, nullptr);
            return converter->handle.get();
        }
    }
    auto converter = std::make_unique<Kept>(to, from);
    if (!converter->handle.ok()) return nullptr;
    kept.push_back(std::move(converter));
    return kept.back()->handle.get();
}

// Converts all of the input or nothing: an unconvertible or incomplete sequence, or a character
// iconv could only approximate, fails the whole conversion. The output is collected a block at a
// time into a text of Out's characters (bytes, or UTF-16 units: iconv ends a block only after a
// whole character), so a large text costs about its converted size. The room reserved for it is
// what the input can become in the usual cases; pages of it that are never written cost nothing.
template <class Out>
std::optional<Out> Convert(const char* to, const char* from, const char* data, size_t size) {
    using Unit = typename Out::value_type;
    const iconv_t cd = ThreadConverter(to, from);
    if (!cd) return std::nullopt;
    Out out;
    out.reserve((size * 2 + 16) / sizeof(Unit));
    char block[65536];
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    bool flushing = false;
    for (;;) {
        char* dest = block;
        size_t destLeft = sizeof block;
        // The final call with no input lets stateful encodings (ISO-2022-*) return to their initial shift state.
        const size_t result = flushing ? iconv(cd, nullptr, nullptr, &dest, &destLeft)
                                       : iconv(cd, &in, &inLeft, &dest, &destLeft);
        out.append(reinterpret_cast<const Unit*>(block), static_cast<size_t>(dest - block) / sizeof(Unit));
        if (result == static_cast<size_t>(-1)) {
            if (errno != E2BIG) return std::nullopt;
            continue;
        }
        if (result != 0) return std::nullopt;
        if (flushing) break;
        flushing = true;
    }
    return out;
}

// The platform's nearest character for one the target has not ("Ā" -> "A" in windows-1252), as
// plain ASCII; empty when there is none. Only ASCII is taken, so no shift state can be left open.
// The converter is opened at the first unit asked for and kept for the rest, and each answer is
// kept for the unit's next time (a text repeats the characters its page lacks). iconv takes its
// transliterations from the thread's locale, which is "C" (without any) unless the host set one:
// the C.UTF-8 locale lends its table for the call, whatever the host's locale.
class BestFit {
public:
    BestFit(const char* to, const char* from) : to_(to), from_(from) {}
    std::string For(std::string_view unit) {
        const auto [known, added] = answers_.try_emplace(std::string(unit));
        if (added) known->second = Ask(unit);
        return known->second;
    }

private:
    std::string Ask(std::string_view unit) {
        static const locale_t table = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!cd_) cd_ = std::make_unique<IconvHandle>((to_ + "//TRANSLIT").c_str(), from_);
        if (!cd_->ok() || table == static_cast<locale_t>(0)) return {};
        iconv(cd_->get(), nullptr, nullptr, nullptr, nullptr);
        char out[16];
        char* in = const_cast<char*>(unit.data());
        size_t inLeft = unit.size();
        char* dest = out;
        size_t destLeft = sizeof out;
        const locale_t previous = uselocale(table);
        const size_t result = iconv(cd_->get(), &in, &inLeft, &dest, &destLeft);
        uselocale(previous);
        if (result == static_cast<size_t>(-1) || inLeft != 0) return {};
        std::string fit(out, sizeof out - destLeft);
        for (const char c : fit)
            if (c < 0x20 || c > 0x7E) return {};
        return fit == "?" ? std::string() : fit;
    }

    std::string to_;
    const char* from_;
    std::unique_ptr<IconvHandle> cd_;
    std::unordered_map<std::string, std::string> answers_;
};

// Converts every unit that has a character in the target and puts the replacement (already in the
// target encoding) in place of each one that has none, as the platform's conversions do when no
// strictness is asked for; with bestFit the platform's nearest character comes first. The
// replacement is written in the initial shift state, so a stateful target (ISO-2022-*) stays
// readable around it. Empty only when the conversion cannot be opened.
std::string ConvertReplacing(const char* to, const char* from, std::string_view data, size_t unitSize,
                             std::string_view replacement, bool bestFit = false) {
    const iconv_t cd = ThreadConverter(to, from);
    if (!cd) return {};
    std::string out(data.size() + 16, '\0');
    char* in = const_cast<char*>(data.data());
    size_t inLeft = data.size();
    size_t used = 0;
    BestFit nearest(to, from);
    const auto call = [&](char** input, size_t* inputLeft) {
        for (;;) {
            char* dest = out.data() + used;
            size_t destLeft = out.size() - used;
            const size_t result = iconv(cd, input, inputLeft, &dest, &destLeft);
            used = out.size() - destLeft;
            if (result != static_cast<size_t>(-1) || errno != E2BIG) return result;
            out.resize(out.size() * 2);
        }
    };
    while (call(&in, &inLeft) == static_cast<size_t>(-1)) {
        // An invalid or incomplete unit: return to the initial state, replace the unit, go on after it.
        call(nullptr, nullptr);
        const size_t skip = inLeft < unitSize ? inLeft : unitSize;
        const std::string fit = bestFit ? nearest.For(std::string_view(in, skip)) : std::string();
        const std::string_view mark = fit.empty() ? replacement : std::string_view(fit);
        // Written over the free end of the buffer, never inserted: the text after it is not moved.
        if (out.size() - used < mark.size()) out.resize(out.size() * 2 + mark.size());
        std::memcpy(out.data() + used, mark.data(), mark.size());
        used += mark.size();
        in += skip;
        inLeft -= skip;
        if (inLeft == 0) break;
    }
    call(nullptr, nullptr);
    out.resize(used);
    return out;
}

uint32_t Resolve(uint32_t codePage) {
    return (codePage == kCpAcp || codePage == kCpThreadAcp) ? SystemAnsiCodePage() : codePage;
}

bool WritesAsciiAsAscii(const char* iconvName) {
    // The characters every ASCII-compatible charset writes as themselves, UTF-7 included.
    static constexpr std::string_view kProbe = "Az09 '(),-./:?\r\n\t";
    std::u16string wide(kProbe.begin(), kProbe.end());
    const auto bytes = Convert<std::string>(iconvName, kNativeUtf16, reinterpret_cast<const char*>(wide.data()),
                                            wide.size() * sizeof(char16_t));
    return bytes && *bytes == kProbe;
}

}  // namespace

uint32_t SystemAnsiCodePage() {
    if (const char* forced = std::getenv("QUILLPOST_ACP"); forced && *forced) {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(forced, &end, 10);
        if (errno == 0 && *end == '\0' && value > kCpThreadAcp && value <= UINT32_MAX)
            return static_cast<uint32_t>(value);
    }
    static const uint32_t fromLocale = LocaleCodePage();
    return fromLocale;
}

uint32_t ThreadAnsiCodePage() { return SystemAnsiCodePage(); }

bool IsAsciiCompatible(uint32_t codePage) {
    if (IsSevenBitPage(Resolve(codePage))) return true;
    const char* name = IconvName(Resolve(codePage));
    return name && WritesAsciiAsAscii(name);
}

uint32_t CodePageFromIconvName(std::string_view name) {
    const std::string text(name);
    // A "//" suffix would change how iconv converts, not which charset it writes.
    if (text.empty() || text.find('/') != std::string::npos || !WritesAsciiAsAscii(text.c_str())) return 0;
    const std::lock_guard lock(namedPagesLock);
    const auto known = std::find(namedPages.begin(), namedPages.end(), text);
    const uint32_t codePage = kFirstNamedCodePage + static_cast<uint32_t>(known - namedPages.begin());
    if (known == namedPages.end()) namedPages.push_back(text);
    return codePage;
}

std::optional<std::u16string> MultiByteToWide(uint32_t codePage, std::string_view text) {
    const char* name = IconvName(Resolve(codePage));
    if (!name) return std::nullopt;
    if (text.empty()) return std::u16string();
    if (IsSevenBitPage(Resolve(codePage))) return DecodeSevenBit(Resolve(codePage), text, std::nullopt);
    return Convert<std::u16string>(kNativeUtf16, name, text.data(), text.size());
}

std::optional<std::string> WideToMultiByte(uint32_t codePage, std::u16string_view text) {
    const char* name = IconvName(Resolve(codePage));
    if (!name) return std::nullopt;
    if (text.empty()) return std::string();
    if (IsSevenBitPage(Resolve(codePage))) return EncodeSevenBit(Resolve(codePage), text, std::nullopt);
    return Convert<std::string>(name, kNativeUtf16, reinterpret_cast<const char*>(text.data()),
                                text.size() * sizeof(char16_t));
}

bool MultiByteToWideInto(uint32_t codePage, std::string_view text, std::span<char16_t> out) {
    const uint32_t page = Resolve(codePage);
    const char* name = IconvName(page);
    if (!name || IsSevenBitPage(page)) return false;
    const iconv_t cd = ThreadConverter(kNativeUtf16, name);
    if (!cd) return false;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* dest = reinterpret_cast<char*>(out.data());
    size_t destLeft = out.size_bytes();
    // As Convert: an unconvertible, incomplete or approximated character fails it all.
    if (iconv(cd, &in, &inLeft, &dest, &destLeft) != 0 || inLeft != 0) return false;
    return iconv(cd, nullptr, nullptr, &dest, &destLeft) == 0 && destLeft == 0;
}

size_t Utf16LengthOfUtf8(std::string_view text) {
    size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80 ? 1 : 0;  // a character's first byte
        units += byte >= 0xF0 ? 1 : 0;           // beyond U+FFFF: a surrogate pair
    }
    return units;
}

// The given page converts the text, with U+FFFD for every byte it cannot read; only a page that is
// not known (or page 0) leaves the text to the ANSI page.
std::u16string ToUtf16(std::string_view text, uint32_t codePage) {
    if (text.empty()) return {};
    const uint32_t page = Resolve(IconvName(Resolve(codePage)) ? codePage : kCpAcp);
    if (auto wide = MultiByteToWide(page, text)) return std::move(*wide);
    static constexpr char16_t kReplacement = u'\xFFFD';
    if (IsSevenBitPage(page)) return DecodeSevenBit(page, text, kReplacement).value_or(std::u16string());
    const char* name = IconvName(page);
    if (!name) return {};
    const std::string bytes = ConvertReplacing(
        kNativeUtf16, name, text, 1, std::string_view(reinterpret_cast<const char*>(&kReplacement), sizeof kReplacement));
    std::u16string wide(bytes.size() / 2, u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(char16_t));
    return wide;
}

// A character the page has no bytes for becomes the page's "?" (UTF-8 writes U+FFFD for a lone
// surrogate), one for each UTF-16 unit, so the rest of the text is kept.
std::string FromUtf16(std::u16string_view text, uint32_t codePage) {
    if (text.empty()) return {};
    std::string bytes;
    if (auto whole = WideToMultiByte(codePage, text)) {
        bytes = std::move(*whole);
    } else if (IsSevenBitPage(Resolve(codePage))) {
        bytes = EncodeSevenBit(Resolve(codePage), text, '?').value_or(std::string());
    } else if (const char* name = IconvName(Resolve(codePage))) {
        const std::u16string_view mark = Resolve(codePage) == CP_UTF8 ? u"\xFFFD" : u"?";
        const std::string replacement = WideToMultiByte(codePage, mark).value_or(std::string());
        bytes = ConvertReplacing(name, kNativeUtf16,
                                 std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2), 2,
                                 replacement, true);
    }
    if (const size_t zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
    return bytes;
}

std::string ToUtf8Text(std::string_view text, uint32_t codePage) {
    std::u16string wide = ToUtf16(text, codePage);
    for (char16_t& unit : wide)
        if (unit == u'\0') unit = u'\xFFFD';
    return FromUtf16(wide, CP_UTF8);
}

}  // namespace quillpost
