// `quillpost dkim-record SETTINGS-FILE`: the DNS TXT record a domain owner publishes so that
// verifiers find the key of the signatures made with these settings.
#pragma once

#include <string>
#include <vector>

namespace quillpost::cli {

// Returns the exit status (1 when the settings or their key cannot be read); throws UsageError.
int RunDkimRecord(const std::vector<std::string>& arguments);

}  // namespace quillpost::cli
