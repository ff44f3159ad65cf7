// The service's log writer.
#include "tools/quillpost-queued/service_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace quillpost::queued {
namespace {

// Writes log lines to stderr until LogToSyslog sets the flag, and to syslog from then on. The
// mutex orders the stderr writers only; the flag is atomic because Log reads it without the lock.
std::atomic<bool> useSyslog{false};
std::mutex logMutex;

}  // namespace

void LogToSyslog() {
    useSyslog = true;
    ::openlog("quillpost-queued", LOG_PID, LOG_MAIL);
}

void Log(const std::string& line) {
    if (useSyslog) {
        ::syslog(LOG_INFO, "%s", line.c_str());
        return;
    }
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "quillpost-queued: %s\n", line.c_str());
}

}  // namespace quillpost::queued
