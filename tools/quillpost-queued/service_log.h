// The service's log: one line per event, to stderr (journald keeps it under the unit) or, once
// detached, to syslog. Safe from every thread.
#pragma once

#include <string>

namespace quillpost::queued {

void Log(const std::string& line);
void LogToSyslog();

}  // namespace quillpost::queued
