// RFC 2822 date text with English day and month names.
#pragma once

#include <quillpost/automation.h>

#include <string>

namespace quillpost {

// "ddd, d MMM yyyy HH:mm:ss +HHMM"; zoneOffset is signed decimal HHMM.
std::string FormatRfc2822Date(const SYSTEMTIME& time, int zoneOffset);
std::string FormatRfc2822DateNow();  // the current local time and zone

}  // namespace quillpost
