// The delivery schedule: spool ids with the time of their next attempt. Workers block in Take until
// an id is due or the schedule is closed; an id is held at most once.
#pragma once

#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace quillpost::queued {

class Schedule {
public:
    void Add(const std::string& id, std::time_t when);
    // The next due id, or nothing once Close was called.
    std::optional<std::string> Take();
    void Close();
    // Every waiting id is due now; how many there are.
    size_t DueNow();
    // Takes a waiting id out; false when it is not waiting (a worker has it, or it is unknown).
    bool Remove(const std::string& id);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::time_t, std::string> due_;
    std::set<std::string> held_;
    bool closed_ = false;
};

}  // namespace quillpost::queued
