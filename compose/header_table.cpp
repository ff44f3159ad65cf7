// The composer's ordered header table.
#include "compose/header_table.h"

#include <algorithm>

namespace quillpost {

void HeaderTable::Set(std::string_view name, std::string value) {
    Drop(name);
    entries_.push_back({std::string(name), std::move(value)});
}

void HeaderTable::Drop(std::string_view name) {
    // At most one entry per exact name exists, so the first match is the only one.
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
    if (it != entries_.end()) entries_.erase(it);
}

const std::string* HeaderTable::Find(std::string_view name) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
    return it == entries_.end() ? nullptr : &it->value;
}

}  // namespace quillpost
