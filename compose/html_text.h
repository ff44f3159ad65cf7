// HTML turned into plain text, and the references of an HTML document resolved against its base.
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

// Drops tags and decodes &lt;, &gt; and &nbsp;; other entities and all white space stay. Unless
// mode is 1, a tag ending in /tr, br, /p or hr gives CR LF and one ending in /td a space.
std::string ConvertHtmlToText(std::string_view html, int mode);

// A reference with a scheme (":"), an absolute path or a network path stays as it is; otherwise it
// is joined to the folder part of base (for a URL base, a reference starting with "/" to its host).
// Backslashes in the reference become "/".
std::string ResolveReference(std::string_view base, std::string_view reference);

}  // namespace quillpost
