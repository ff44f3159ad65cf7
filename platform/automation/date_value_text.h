// Automation dates as text, the way an English (United States) system writes and reads them when a
// VARIANT date is coerced to or from a string: "12/22/2026 3:04:05 PM", a date alone when the time
// is midnight, a time alone on day 0. Reading also takes "2026-12-22 15:04:05" and "...T15:04".
#pragma once

#include <quillpost/automation.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

// nullopt when the date lies outside years 100..9999.
std::optional<std::string> DateValueToText(DATE date);
std::optional<DATE> DateValueFromText(std::string_view text);

}  // namespace quillpost
