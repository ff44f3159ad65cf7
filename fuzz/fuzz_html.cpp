// HTML to text and the HTML import's scan over hostile text: neither may read outside the text,
// whatever its tags, quotes and attribute names. References resolve below an empty folder, so
// nothing is embedded and the scan itself is what runs.
#include "compose/html_text.h"
#include "compose/smtp_message.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    quillpost::ConvertHtmlToText(html, 0);
    quillpost::ConvertHtmlToText(html, 1);
    quillpost::CSmtpMessage message;
    message.ImportHtmlBody(html, "/nonexistent-quillpost-fuzz/", true, size % 2 == 0);
    return 0;
}
