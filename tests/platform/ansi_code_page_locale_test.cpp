// The system ANSI code page taken from the locale's codeset. Each case starts a small program in a
// fresh environment, with the locales it names compiled by localedef into a private folder.
#include "tests/peers/peer_process.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace quillpost {
namespace {

struct Locale {
    const char* source;
    const char* charmap;
    const char* name;
};

const Locale kLocales[] = {{"ru_RU", "CP1251", "ru_RU.CP1251"},   {"ru_RU", "KOI8-R", "ru_RU.KOI8-R"},
                           {"de_DE", "ISO-8859-1", "de_DE.ISO-8859-1"}, {"ja_JP", "EUC-JP", "ja_JP.EUC-JP"},
                           {"zh_CN", "GB2312", "zh_CN.GB2312"},   {"en_US", "UTF-8", "en_US.UTF-8"}};

struct LocaleCase {
    const char* name;  // the case's name
    const char* environment;
    const char* expected;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << '"' << c.environment << '"'; }

class AnsiCodePageLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(AnsiCodePageLocale, FromTheLocaleCodeset) {
    const LocaleCase& c = GetParam();
    test::TempDir dir;
    // Builds each locale the environment names that localedef knows; others stay missing on purpose.
    std::istringstream assignments(c.environment);
    for (std::string assignment; assignments >> assignment;) {
        const std::string value = assignment.substr(assignment.find('=') + 1);
        for (const Locale& l : kLocales) {
            if (value != l.name) continue;
            const std::string command = std::string("localedef -i ") + l.source + " -f " + l.charmap + " " +
                                        (dir.path() / l.name).string() + " >/dev/null 2>&1";
            (void)std::system(command.c_str());  // warnings give a non-zero status; the folder is what counts
            if (!std::filesystem::exists(dir.path() / l.name / "LC_CTYPE"))
                GTEST_SKIP() << "localedef cannot build " << l.name;
        }
    }
    const test::CommandResult report = test::Shell("env -i LOCPATH=" + dir.path().string() + " " + c.environment +
                                                   " " + QUILLPOST_ANSI_CODE_PAGE_REPORT);
    // Reading the codeset leaves the process locale as the program set it.
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.output, std::string(c.expected) + " " + c.expected + " C\n");
}

INSTANTIATE_TEST_SUITE_P(
    Codesets, AnsiCodePageLocale,
    ::testing::Values(LocaleCase{"AllCp1251", "LC_ALL=ru_RU.CP1251", "1251"},
                      LocaleCase{"LangKoi8R", "LANG=ru_RU.KOI8-R", "20866"},
                      LocaleCase{"CtypeOverLang", "LANG=ru_RU.CP1251 LC_CTYPE=de_DE.ISO-8859-1", "28591"},
                      LocaleCase{"AllOverCtype", "LC_CTYPE=ru_RU.CP1251 LC_ALL=ja_JP.EUC-JP", "51932"},
                      LocaleCase{"AllGb2312", "LC_ALL=zh_CN.GB2312", "936"},
                      LocaleCase{"AllUtf8", "LC_ALL=en_US.UTF-8", "65001"},
                      LocaleCase{"C", "LC_ALL=C", "65001"},
                      LocaleCase{"Posix", "LC_ALL=POSIX", "65001"},
                      LocaleCase{"NoLocale", "", "65001"},
                      LocaleCase{"NotInstalled", "LC_ALL=xx_XX.NOT-INSTALLED", "65001"},
                      LocaleCase{"ForcedOverLocale", "LC_ALL=ru_RU.CP1251 QUILLPOST_ACP=1252", "1252"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillpost
