// Where authentication joins the engine: the AUTH capability of an EHLO reply and the AUTH
// exchange itself. This build has no authentication: no mechanism is ever recorded (serverAuth
// stays 0) and Authenticate fails clearly.
#include "smtp/smtp_engine.h"

namespace quillpost {

void CSmtp::ParseAuthCapability(std::string_view /*ehloReply*/) {}

bool CSmtp::Authenticate() {
    lastError = "authentication is not available in this build\r\n";
    return false;
}

}  // namespace quillpost
