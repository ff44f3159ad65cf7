// Splitting of address texts: a display name with an address, lists of addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillpost {

struct NameAddress {
    std::string name;
    std::string address;
};

// With decode on, a non-empty name is replaced by DecodeHeaderText(name, codePage) (UTF-8).
NameAddress SplitNameAddress(std::string_view text, uint32_t codePage, bool decode);

// The list behind AddRecipientEx: each entry that passes the length checks is handed to add(address,
// name); the result counts those entries, whatever add answers.
int AddRecipientList(std::string_view text,
                     const std::function<void(const std::string& address, const std::string& name)>& add);

}  // namespace quillpost
