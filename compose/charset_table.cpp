// The charset-name <-> Windows code-page table shared by the composer and the message reader.
// Only the lookups live here; converting text between code pages is the platform layer's job.
#include "compose/charset_table.h"

#include "platform/text/code_page.h"
#include "platform/text/text_util.h"

namespace quillpost {
namespace {

struct CharsetRow {
    std::string_view name;
    uint32_t codePage;
};

// Searched in order, first match wins both ways. Some rows repeat a name: the second "iso-2022-jp"
// row is what 50220 maps back to; the second "euc-kr" and "hz-gb-2312" rows are never reached.
constexpr CharsetRow kCharsets[] = {
    {"DIN_66003", 20106},      {"NS_4551-1", 20108},     {"SEN_850200_B", 20107}, {"_autodetect", 50932},
    {"_autodetect_kr", 50949}, {"big5", 950},            {"csISO2022JP", 50221},  {"euc-kr", 51949},
    {"gb2312", 936},           {"gbk", 936},             {"euc_cn", 936},         {"hz-gb-2312", 52936},
    {"ibm852", 852},           {"ibm866", 866},          {"irv", 20105},          {"iso-2022-jp", 50222},
    {"iso-2022-jp", 50220},    {"iso-2022-kr", 50225},   {"euc-kr", 51949},       {"iso-8859-1", 28591},
    {"iso-8859-2", 28592},     {"iso-8859-3", 28593},    {"iso-8859-4", 28594},   {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},     {"iso-8859-7", 28597},    {"iso-8859-8", 28598},   {"iso-8859-9", 28599},
    {"iso-8859-15", 28605},    {"koi8-r", 20866},        {"ks_c_5601", 949},      {"ks_c_5601-1987", 949},
    {"shift-jis", 932},        {"unicode", 1200},        {"unicodeFEFF", 1201},   {"utf-7", 65000},
    {"utf-8", 65001},          {"windows-1250", 1250},   {"windows-1251", 1251},  {"windows-1252", 1252},
    {"windows-1253", 1253},    {"windows-1254", 1254},   {"windows-1255", 1255},  {"windows-1256", 1256},
    {"windows-1257", 1257},    {"windows-1258", 1258},   {"windows-874", 874},    {"GB18030", 54936},
    {"hz-gb-2312", 52936},     {"x-euc", 51932},
};
static_assert(std::size(kCharsets) == 50);

// Labels in use in mail that iconv does not know by that name.
constexpr CharsetRow kReadingAliases[] = {
    {"x-sjis", 932},          {"x-gbk", 936},           {"x-euc-jp", 51932},      {"latin-1", 28591},
    {"iso-8859-6-i", 28596},  {"iso-8859-6-e", 28596},  {"iso-8859-8-i", 28598},  {"iso-8859-8-e", 28598},
    {"x-mac-roman", 10000},   {"unicode-1-1-utf-7", 65000}, {"x-unicode20utf8", 65001},
};

// A label iconv may be asked about: a short name of the characters charset names use, so that a
// hostile message cannot make the list of iconv-named pages grow without end.
bool IsPlausibleCharsetName(std::string_view name) {
    if (name.empty() || name.size() > 40) return false;
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("-_.:+()").find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

uint32_t CodePageFromCharset(std::string_view name) {
    for (const auto& row : kCharsets)
        if (EqualsIgnoreCase(row.name, name)) return row.codePage;
    return 0;
}

std::string_view CharsetFromCodePage(uint32_t codePage) {
    for (const auto& row : kCharsets)
        if (row.codePage == codePage) return row.name;
    return "utf-8";
}

uint32_t CodePageForReading(std::string_view name) {
    if (const uint32_t codePage = CodePageFromCharset(name)) return codePage;
    for (const auto& row : kReadingAliases)
        if (EqualsIgnoreCase(row.name, name)) return row.codePage;
    return IsPlausibleCharsetName(name) ? CodePageFromIconvName(ToLowerAscii(name)) : 0;
}

MessageCharset ChooseMessageCharset(std::string_view name) {
    uint32_t codePage = CodePageFromCharset(name);
    if (codePage == 0) codePage = CodePageFromIconvName(name);
    if (codePage == 0 || !IsAsciiCompatible(codePage)) return {"utf-8", CP_UTF8};
    return {std::string(name), codePage};
}

}  // namespace quillpost
