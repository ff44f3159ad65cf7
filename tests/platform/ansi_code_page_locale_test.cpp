// The system ANSI code page taken from the locale's codeset. Each case runs this test program
// again in a fresh process, with locales compiled by localedef into a private folder.
#include "tests/test_support.h"

#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace quillpost {
namespace {

// Carries the expected number to the child and also marks a process as the child: without it
// ChildReport skips, so a normal run of the whole program is not tied to the machine's own locale.
constexpr const char* kExpectedVariable = "QUILLPOST_TEST_EXPECTED_ACP";

TEST(AnsiCodePageLocale, ChildReport) {
    const char* expected = std::getenv(kExpectedVariable);
    if (!expected) GTEST_SKIP() << "runs only inside AnsiCodePageLocale.FromTheLocaleCodeset";
    EXPECT_EQ(SystemAnsiCodePage(), std::strtoul(expected, nullptr, 10));
    EXPECT_EQ(ThreadAnsiCodePage(), std::strtoul(expected, nullptr, 10));
    // Reading the codeset leaves the process locale as the program set it.
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

// "env -i" clears the inherited environment, so a LANG or LC_ALL of the caller can't change the
// result. The path uses this process's number because /proc/self would mean whichever program
// opens it. The shell splits the environment text at spaces, which allows several assignments but
// no spaces within a value.
std::string RunChild(const std::string& environment, const std::string& expected) {
    const std::string command = "env -i " + environment + " " + kExpectedVariable + "=" + expected + " /proc/" +
                                std::to_string(getpid()) + "/exe --gtest_filter=AnsiCodePageLocale.ChildReport 2>&1";
    // If popen fails, the loop is skipped, pclose is not called on the null pointer, and the empty
    // output fails the caller's check.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
    return output;
}

TEST(AnsiCodePageLocale, FromTheLocaleCodeset) {
    test::TempDir dir;
    const struct {
        const char* source;
        const char* charmap;
        const char* name;
    } locales[] = {{"ru_RU", "CP1251", "ru_RU.CP1251"},
                   {"ru_RU", "KOI8-R", "ru_RU.KOI8-R"},
                   {"de_DE", "ISO-8859-1", "de_DE.ISO-8859-1"},
                   {"ja_JP", "EUC-JP", "ja_JP.EUC-JP"},
                   {"zh_CN", "GB2312", "zh_CN.GB2312"},
                   {"en_US", "UTF-8", "en_US.UTF-8"}};
    // Each folder is named exactly as its locale, because the C library looks for that name under
    // LOCPATH.
    for (const auto& l : locales) {
        const std::string command = std::string("localedef -i ") + l.source + " -f " + l.charmap + " " +
                                    (dir.path() / l.name).string() + " >/dev/null 2>&1";
        (void)std::system(command.c_str());  // warnings give a non-zero status; the folder is what counts
        if (!std::filesystem::exists(dir.path() / l.name / "LC_CTYPE")) GTEST_SKIP() << "localedef cannot build " << l.name;
    }
    // LC_ALL outranks LC_CTYPE, which outranks LANG: with LC_CTYPE at CP1251 and LC_ALL at EUC-JP
    // the answer is 51932. C, POSIX, no setting at all and a locale that isn't installed give
    // 65001. QUILLPOST_ACP wins over the locale, so 1252 is expected although LC_ALL says CP1251.
    const struct {
        const char* environment;
        const char* expected;
    } cases[] = {
        {"LC_ALL=ru_RU.CP1251", "1251"},
        {"LANG=ru_RU.KOI8-R", "20866"},
        {"LANG=ru_RU.CP1251 LC_CTYPE=de_DE.ISO-8859-1", "28591"},
        {"LC_CTYPE=ru_RU.CP1251 LC_ALL=ja_JP.EUC-JP", "51932"},
        {"LC_ALL=zh_CN.GB2312", "936"},
        {"LC_ALL=en_US.UTF-8", "65001"},
        {"LC_ALL=C", "65001"},
        {"LC_ALL=POSIX", "65001"},
        {"", "65001"},
        {"LC_ALL=xx_XX.NOT-INSTALLED", "65001"},
        {"LC_ALL=ru_RU.CP1251 QUILLPOST_ACP=1252", "1252"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        const std::string environment = "LOCPATH=" + dir.path().string() + " " + c.environment;
        const std::string output = RunChild(environment, c.expected);
        // Looks for the OK line because a child that skipped its test, or matched none, would not
        // print it.
        EXPECT_NE(output.find("[       OK ] AnsiCodePageLocale.ChildReport"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace quillpost
