// Lowercase hexadecimal MD5 and SHA-1 digests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

enum class DigestKind { Md5, Sha1 };

std::optional<std::string> HexDigest(std::string_view text, DigestKind kind);
// Two lowercase hexadecimal digits per byte.
std::string LowerHex(std::string_view bytes);

}  // namespace quillpost
