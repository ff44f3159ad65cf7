// A text that the caller's thread and an asynchronous send's worker both read and write (the last
// error description): every access takes its lock and hands out a copy.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace quillpost {

class GuardedText {
public:
    GuardedText& operator=(std::string text) {
        const std::lock_guard lock(mutex_);
        text_ = std::move(text);
        return *this;
    }
    void clear() { *this = std::string(); }
    std::string Get() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace quillpost
