// Inline images named in an HTML body before their Content-IDs exist.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quillpost::cli {

// Every src or background attribute whose value is "cid:NAME" or "NAME" (quoted with " or ', or
// unquoted), NAME the base name of an inline file, is rewritten to "cid:" and the part's Content-ID.
// inlines holds (base name, Content-ID) pairs.
std::string LinkInlineImages(std::string html, const std::vector<std::pair<std::string, std::string>>& inlines);

}  // namespace quillpost::cli
