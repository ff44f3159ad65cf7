// What `quillpost send` says under a failed send's own text (which stays as the object gave it):
// the meaning of the system error codes in it, and a hint of what to do for the failures a person
// can mend: a certificate refused (the names it holds, the date it expired, or --cafile), STARTTLS
// the server does not offer, a server that never greets, a password kept back from a plain link.
#pragma once

#include "tools/quillpost/session_log.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace quillpost::cli {

struct FailureContext {
    const SessionLog& session;
    bool startTlsRequired;                // --tls starttls, or auto on port 587
    uint32_t timeoutSeconds;
    std::chrono::steady_clock::duration took;  // how long the send ran
};

void PrintFailureHints(std::ostream& out, int32_t code, const std::string& description, const FailureContext& context);

}  // namespace quillpost::cli
