// The exchanger lookup of direct delivery: the mail exchangers of the first recipient's domain
// (To, else Cc, else Bcc) as a ";"-separated server list. It does not connect to them.
#pragma once

#include "compose/smtp_message.h"

#include <string>

namespace quillpost {

// All exchangers when tryAll, only the first otherwise; empty when there are none. A failed query
// appends its native error text (tag "[QueryServer]") to failureText.
std::string LookupExchangers(const CSmtpMessage& message, bool tryAll, std::string& failureText);

}  // namespace quillpost
