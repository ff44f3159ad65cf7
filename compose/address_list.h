// Reading the address fields of a received message (From, To, Cc, Reply-To) by the RFC 5322
// grammar, obsolete forms included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

struct MailboxAddress {
    std::string name;     // the display name decoded to UTF-8; empty when there is none
    std::string address;  // local-part@domain without comments or folding white space
};

// Every mailbox of an address list, in order: a group gives its members (none for an empty
// group), comments are dropped from the address, and a comment after an address without a display
// name gives its name. Text that breaks the grammar is read as far as it goes, never rejected.
// Bytes outside encoded-words are read in codePage.
std::vector<MailboxAddress> ParseAddressList(std::string_view text, uint32_t codePage);

}  // namespace quillpost
