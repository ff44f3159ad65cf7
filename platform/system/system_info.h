// platform/system: what the running system provides: clock and identity, error codes and their texts, the
// log file, reading and atomic writing of files, large buffers, thread messages, the legacy crypto context.
// It knows no text conversion, no automation object and nothing of mail.

// Clock and identity of the running system: tick count, ids, local time and zone, machine names,
// the user's home folder.
#pragma once

#include <quillpost/automation.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quillpost {

int32_t TickCount();  // milliseconds of CLOCK_MONOTONIC, wrapping as a signed 32-bit number
uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

SYSTEMTIME LocalTimeNow();
// The local zone's offset as signed decimal HHMM (+0530 -> 530, -0500 -> -500).
int32_t ZoneOffsetNow();
// Seconds since the Unix epoch, with the fraction.
double UnixTimeNow();

std::string ComputerName();  // gethostname; empty when it fails
std::string NetBiosName();   // first label of the host name, upper case, at most 15 characters

// $HOME, else the account's home folder; nullopt when neither is known.
std::optional<std::string> HomeFolder();

}  // namespace quillpost
