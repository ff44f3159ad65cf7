// The X-DK-File directive a queued message keeps for the service: taken out of the message, and the
// message signed with the settings file of that name in the service's own signing folder. Only the
// file name of the value counts, so a client can never make the service read a path it chose.
#pragma once

#include <string>

namespace quillpost::queued {

// True when the message may go out (signed, or without a directive); false with the reason when
// the directive names no usable file of the folder or the signature cannot be made.
bool ApplySigningDirective(std::string& message, const std::string& folder, std::string* reason);

}  // namespace quillpost::queued
