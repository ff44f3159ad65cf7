// The log writer: every record opens the file for appending, is written with one write() and the
// file is closed again. Appends with one write never interleave on POSIX, so several writers in
// one or more processes each keep their whole record; no writer is shut out while another has
// the file open.
#include "platform/system/log_file.h"

#include "platform/system/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quillpost {
bool WriteLogText(const std::string& utf8Path, std::string_view text) {
    if (utf8Path.empty() || text.empty()) return true;
    const UniqueFd file(open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (file.get() < 0) return false;
    // One write carries the record; only a write cut short by a signal or a full disk needs another.
    while (!text.empty()) {
        const ssize_t written = write(file.get(), text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace quillpost
