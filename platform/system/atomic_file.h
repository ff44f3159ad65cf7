// Files that appear in a folder whole or not at all, for folders another process watches (a pickup
// folder, the queue service's spool). The bytes go to a hidden temporary name in the same folder
// (O_EXCL | O_NOFOLLOW, mode 0600), are written in full and flushed with fsync, and only then get
// their final name by rename; the folder is flushed after it. On any failure the temporary file is
// removed. What the bytes hold (a pickup format, a spool record) is the caller's business.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillpost {

// Temporary names start with this; readers of a watched folder skip every name that starts with ".".
inline constexpr std::string_view kTemporaryFilePrefix = ".tmp-";

// A name no other writer on this machine makes: process id, thread id, tick count and a counter of
// this process, separated by "-", so that no two tuples run together into the same digits.
std::string UniqueFileStem();

// Writes bytes as a new file of folder named UniqueFileStem() + suffix, never replacing a file that
// is there; with a source descriptor, what it still holds follows the bytes (copied in pieces, for
// files too large to hold in memory). Returns 0 and sets *finalPath, or the Windows error code of
// the step that failed.
uint32_t WriteNewFileAtomically(const std::string& folder, std::string_view suffix, std::string_view bytes,
                                std::string* finalPath, int source = -1);

// Writes bytes as a new file at exactly path; fails with 80 (file exists) when something is there.
uint32_t WriteFileAtomically(const std::string& path, std::string_view bytes);

// Replaces the file at path (or creates it) with bytes, whole.
uint32_t ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// fsync of a folder, so that a rename or an unlink in it survives a crash.
uint32_t SyncFolder(const std::string& folder);

}  // namespace quillpost
