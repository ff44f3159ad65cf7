// Splitting of address texts: one display name with its address, and the recipient lists a
// caller hands in. No address is checked for validity here.
#include "compose/address_text.h"

#include "compose/header_text.h"
#include "platform/text/text_util.h"

namespace quillpost {
namespace {

// Cuts address texts into names and addresses by looking for "<" and trimming the ends, without
// parsing the address grammar. SplitNameAddress treats its text as one entry and can decode the
// name. AddRecipientList first splits at separators through ForEachToken, then trims each piece
// and hands it to the caller's function.
constexpr size_t kMaxRecipientText = 250;

// Calls token(text) for each piece between separators outside double quotes, and for the rest.
template <typename Token>
void ForEachToken(std::string_view text, std::string_view separators, Token token) {
    // A quote toggles the state and backslashes have no special meaning, so an unclosed quote
    // makes the rest one piece. Empty pieces are passed on too.
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && separators.find(c) != std::string_view::npos) {
            token(text.substr(start, i - start));
            start = i + 1;
        }
    }
    token(text.substr(start));
}

// Includes the carriage return that splitting CR LF at its line feed leaves behind.
constexpr std::string_view kTokenTrim = " ;,\r\n\t";

}  // namespace

NameAddress SplitNameAddress(std::string_view text, uint32_t codePage, bool decode) {
    constexpr std::string_view kTrim = " \"<>";
    NameAddress result;
    const size_t open = text.find('<');
    const std::string_view name = open == std::string_view::npos ? text : text.substr(0, open);
    const std::string_view address = open == std::string_view::npos ? text : text.substr(open);
    result.name = Trim(name, kTrim);
    result.address = Trim(address, kTrim);
    // The fallback comes before decoding, so a name taken from the address is decoded as well,
    // while the address itself stays as written.
    if (result.name.empty()) result.name = result.address;
    if (decode && !result.name.empty()) result.name = DecodeHeaderText(result.name, codePage);
    return result;
}

int AddRecipientList(std::string_view text,
                     const std::function<void(const std::string& address, const std::string& name)>& add) {
    int count = 0;
    // For "Sales, EU" <sales>; info the quoted comma does not split: the first piece gives address
    // sales and name Sales, EU, the second address info with an empty name, and the count is 2.
    ForEachToken(text, ",;\n", [&](std::string_view token) {
        const std::string_view trimmed = TrimView(token, kTokenTrim);
        if (trimmed.empty()) return;
        std::string address;
        std::string name;
        if (const size_t open = trimmed.find('<'); open == std::string_view::npos) {
            address = Trim(trimmed, " <>\"'");
        } else {
            address = Trim(trimmed.substr(open), " <>");
            name = Trim(trimmed.substr(0, open), " \"'");
        }
        // Lengths are in bytes and the limit is exclusive: 249 passes, while 250 in either part
        // skips the entry without ending the list.
        if (address.size() < kMaxRecipientText && name.size() < kMaxRecipientText) {
            add(address, name);
            ++count;
        }
    });
    return count;
}

}  // namespace quillpost
