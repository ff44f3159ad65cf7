// Quoted-printable lines that survive the way to a verifier of a signed part. Relays strip white
// space at the end of a line and mbox writers put ">" before a line that begins with "From ";
// either change breaks a signature over the part. The encoder leaves both as they are, so a signed
// part's encoded text is made safe afterwards: a blank at a line end and the "F" of a leading
// "From " are escaped, and a line that grows past 76 characters is split with a soft break.
#pragma once

#include <cstddef>
#include <string>

namespace quillpost {

// Rewrites the quoted-printable text (CR LF line breaks) that starts at from; it decodes as before.
void ProtectSignedQuotedPrintable(std::string& text, size_t from);

}  // namespace quillpost
