// A file descriptor owned by one object and closed with it.
#pragma once

#include <unistd.h>
#include <utility>

namespace quillpost {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    // Closes now and reports the close's own failure (on some file systems a write error shows
    // only here).
    int Close() noexcept { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

}  // namespace quillpost
