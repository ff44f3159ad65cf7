// Clock and identity of the running system, read from POSIX: the monotonic clock as a wrapping
// millisecond tick count, process and thread ids, local time and zone offset, and the host names.
#include "platform/system/system_info.h"

#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace quillpost {
namespace {

timespec Now(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now;
}

}  // namespace

int32_t TickCount() {
    const timespec now = Now(CLOCK_MONOTONIC);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// A thread keeps its id: the bulk sender asks for it at every event.
uint32_t CurrentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}

SYSTEMTIME LocalTimeNow() {
    const timespec now = Now(CLOCK_REALTIME);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(local.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    st.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    st.wDay = static_cast<uint16_t>(local.tm_mday);
    st.wHour = static_cast<uint16_t>(local.tm_hour);
    st.wMinute = static_cast<uint16_t>(local.tm_min);
    // A leap second (tm_sec 60) has no place in a SYSTEMTIME.
    st.wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    st.wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return st;
}

int32_t ZoneOffsetNow() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // The bias is UTC minus local time in minutes; the offset is written as signed HHMM, with
    // truncating division so that a bias of -330 gives 530 and one of 300 gives -500.
    const int32_t bias = static_cast<int32_t>(-(local.tm_gmtoff / 60));
    return -(100 * (bias / 60) + bias % 60);
}

double UnixTimeNow() {
    const timespec now = Now(CLOCK_REALTIME);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string ComputerName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string NetBiosName() {
    std::string name = ComputerName();
    name = name.substr(0, name.find('.'));
    if (name.size() > 15) name.resize(15);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return name;
}

std::optional<std::string> HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

}  // namespace quillpost
