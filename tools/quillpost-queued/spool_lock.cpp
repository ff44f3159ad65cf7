// The spool lock.
#include "tools/quillpost-queued/spool_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>

namespace quillpost::queued {

// Claims the spool for one process with a non-blocking exclusive flock on a file in the folder,
// kept as long as the descriptor stays open. The result is one of three: held_ is set, or holder_
// and holderSocket_ tell who has it, or error_ carries an errno. The text in the file only
// informs; the flock alone decides.
SpoolLock SpoolLock::Take(const std::string& folder, const std::string& socketPath) {
    SpoolLock lock;
    lock.fd_ = UniqueFd(::open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.fd_.get() < 0) {
        lock.error_ = errno;
        return lock;
    }
    if (::flock(lock.fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        lock.error_ = errno == EWOULDBLOCK ? 0 : errno;
        char text[4200];
        const ssize_t got = ::pread(lock.fd_.get(), text, sizeof text, 0);
        const std::string_view content(text, got > 0 ? static_cast<size_t>(got) : 0);
        const size_t line = content.find('\n');
        // From "412\n/run/q.sock\n" this reads 412 and then the path; an empty file gives 0 and no
        // path.
        lock.holder_ = static_cast<pid_t>(std::atol(std::string(content.substr(0, line)).c_str()));
        if (line != std::string_view::npos) {
            const std::string_view rest = content.substr(line + 1);
            lock.holderSocket_ = std::string(rest.substr(0, rest.find('\n')));
        }
        lock.fd_ = UniqueFd();
        return lock;
    }
    lock.held_ = true;
    const std::string content = std::to_string(::getpid()) + "\n" + socketPath + "\n";
    // Emptied first, or a longer old text would leave its tail behind the new one.
    if (::ftruncate(lock.fd_.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(lock.fd_.get(), content.data(), content.size(), 0);
    }
    return lock;
}

}  // namespace quillpost::queued
