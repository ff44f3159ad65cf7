// Started by the locale tests in a fresh environment: prints the system and thread ANSI code pages
// this process takes from its locale, then its LC_CTYPE locale, which reading them must leave alone.
#include "platform/code_page.h"

#include <clocale>
#include <cstdio>

int main() {
    const unsigned system = quillpost::SystemAnsiCodePage();
    const unsigned thread = quillpost::ThreadAnsiCodePage();
    std::printf("%u %u %s\n", system, thread, std::setlocale(LC_CTYPE, nullptr));
}
