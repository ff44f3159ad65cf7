// HTML to text (both layouts) and the HTML import's scan over hostile text: neither may read outside the text,
// whatever its tags, quotes and attribute names. References resolve below an empty folder, so
// nothing is embedded and the scan itself is what runs. The text is never longer than the HTML
// (a tag gives at most CR LF, an entity one character), and text without markup left in it reads
// back unchanged.
#include "compose/html_text.h"
#include "compose/smtp_message.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    for (const int mode : {0, 1}) {
        const std::string text = quillpost::ConvertHtmlToText(html, mode);
        if (text.size() > size) __builtin_trap();
        if (text.find_first_of("<&") == std::string::npos && quillpost::ConvertHtmlToText(text, mode) != text)
            __builtin_trap();
    }
    quillpost::CSmtpMessage message;
    message.ImportHtmlBody(html, "/nonexistent-quillpost-fuzz/", true, size % 2 == 0);
    return 0;
}
