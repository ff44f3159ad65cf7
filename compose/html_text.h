// HTML turned into plain text, and the references of an HTML document resolved against its base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillpost {

// Drops tags, style sheets and scripts and decodes character references into text of codePage
// (&nbsp; as a space); all white space stays. Unless mode is 1, a tag ending in /tr, br, /p or hr
// gives CR LF and one ending in /td a space, and <br/>, a list item, a table row or a heading starts
// a line of its own.
std::string ConvertHtmlToText(std::string_view html, int mode, uint32_t codePage = 65001);

// The reader's layout of an HTML text (in codePage) for a text alternative: blocks on lines of their
// own, "* " and "1. " list items, headings set apart, <pre> kept, links as "text <url>", images as
// their alt text, tables row by row with " | " between cells, no style or script text, lines
// wrapped at 76 characters; CR LF between lines.
std::string RenderHtmlAsText(std::string_view html, uint32_t codePage);

// A reference with a scheme (":"), an absolute path or a network path stays as it is; otherwise it
// is joined to the folder part of base (for a URL base, a reference starting with "/" to its host).
// Backslashes in the reference become "/".
std::string ResolveReference(std::string_view base, std::string_view reference);

}  // namespace quillpost
