// The description prefix of each failed send stage, as GetLastErrDescription and OnError show it
// in front of the engine's text.
#pragma once

#include "mail/cmail.h"

namespace quillpost {

// The worker's RSET failure reads "Error with RSET;", the synchronous sequence's "Error with RESET;".
inline const char* StageText(CMail::SendStage stage, bool worker = false) {
    switch (stage) {
        case CMail::kConnect: return "Error with connecting server;";
        case CMail::kHello: return "Error with sending HELO/EHLO;";
        case CMail::kAuthentication: return "Error with user authentication;";
        case CMail::kSender: return "Error with sending sender;";
        case CMail::kRecipients: return "Error with sending recipients;";
        case CMail::kData: return "Error with sending data;";
        case CMail::kReset: return worker ? "Error with RSET;" : "Error with RESET;";
        case CMail::kExchangerLookup: return "Error with dns lookup;";
        case CMail::kNoError:
        case CMail::kMessageBuild: break;
    }
    return "";
}

}  // namespace quillpost
