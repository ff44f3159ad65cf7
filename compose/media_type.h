// The media type of a part from its file name: the machine's /etc/mime.types first, then the built-in
// table of common extensions.
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

// "application/octet-stream" for a name without "." or an extension nobody knows. The extension is
// the text from the last "." and compares ignoring letter case. QUILLPOST_MIME_TYPES names another
// file to ask instead of /etc/mime.types; set but empty, no file is asked.
std::string ContentTypeForName(std::string_view name);

}  // namespace quillpost
