// Started by the locale tests in a fresh environment: prints the system and thread ANSI code pages
// this process takes from its locale, then its LC_CTYPE locale, which reading them must leave alone.
#include "platform/text/code_page.h"

#include <clocale>
#include <cstdio>

// glibc keeps the LOCPATH list newlocale builds for the life of the process; LeakSanitizer would
// report it, on the output the tests compare, when they run this program from a sanitizer build.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "print_suppressions=0";
}

int main() {
    const unsigned system = quillpost::SystemAnsiCodePage();
    const unsigned thread = quillpost::ThreadAnsiCodePage();
    std::printf("%u %u %s\n", system, thread, std::setlocale(LC_CTYPE, nullptr));
}
